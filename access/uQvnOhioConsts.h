#pragma once
// Constants and conversion functions of the OHIO objects: 1-based positions,
// the OHIO attention-key codes and the colour bytes of the colour and extended
// planes.

#include "session/uQvnBasFld.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace qvn {

// The result of every getData: one byte per cell (or per field).
using TCharArr = QByteArray;

inline constexpr char OhioVersion[] = "OHIO 1.00";
inline constexpr char OhioVendorName[] = "Orvandel Software";
inline constexpr char OhioVendorProductVersion[] = "Quolvane Velmiro";

// Planes of getData.
inline constexpr int OHIO_PLANE_TEXT = 1;
inline constexpr int OHIO_PLANE_COLOR = 2;
inline constexpr int OHIO_PLANE_FIELD = 4;
inline constexpr int OHIO_PLANE_EXTENDED = 8;
// Directions of findString and findByString.
inline constexpr int OHIO_DIRECTION_FORWARD = 0;
inline constexpr int OHIO_DIRECTION_BACKWARD = 1;

// Errors of the OHIO objects.
inline const QString SOhioSessionGone = QStringLiteral("The session of this OHIO object was destroyed.");
inline const QString SOhioNoInputField = QStringLiteral("No input field at that position.");
inline const QString SOhioBadConnectionType = QStringLiteral("Bad Connection Type.");
inline const QString SOhioBadSessionName = QStringLiteral("Bad Session Name.");
inline const QString SOhioBadConfiguration = QStringLiteral("Error in Configuration Resource.");
inline const QString SOhioBadHostname = QStringLiteral("Bad Hostname Address provided.");
inline const QString SOhioPortNotNumber =
    QStringLiteral("Data provided in \"Port\" configuration field is not a number.");
inline const QString SOhioPortOutOfRange =
    QStringLiteral("Data provided in \"Port\" configuration field is out of range.");
inline const QString SOhioSessionExists = QStringLiteral("Already exists a session with that name.");

// With c = Cols, or 80 when Cols is 0: Row = (Pos - 1) / c + 1, Col = (Pos - 1) % c + 1
// (division truncating toward zero, so position 0 gives row 1, column 0).
void PosToRowCol(int Pos, int Cols, int &Row, int &Col);
// Col + (Row - 1) * c, c as above.
int RowColToPos(int Row, int Col, int Cols);

// The session's name of an OHIO attention-key code ("ENTER" for 397, "PF1".."PF24"
// for 416..439, ...); empty for an unknown code.
QByteArray ConvertIntAidToStrAid(int Aid);
// The code of such a name, compared exactly (case-sensitive); 0 for an unknown name.
int ConvertStrAidToIntAid(const QByteArray &Aid);

// The seven display colours (0x00BBGGRR) as plane-2 colours 1..7 (blue, green,
// cyan, red, magenta, yellow, white); 0 for any other colour.
std::uint8_t TColorToOhioPlaneColor(TQvnColor Color);
// The same colours as the three-bit extended colour in bits 3-5 (blue 1, red 2,
// magenta 3, green 4, cyan 5, yellow 6, white 7); 0 for any other colour.
std::uint8_t TColorToOhioExtendedColor(TQvnColor Color);

} // namespace qvn
