#pragma once
// The screen style of a terminal screen control: colour rules of host fields,
// the mapping of 3270 extended colours and of 5250 display attributes, the font
// with its spacing, cursor shape, frames and behaviour switches; and the part of
// the host screen a control shows (TScreenViewport). Part of the screen unit.
//
// A style travels as a binary record (the factory snapshot, compound-file
// profiles, style files) and as a "ScreenStyle" XML document (XML profiles and
// files). The record reader takes untrusted files: every value is checked.

#include "foundation/Colors.h"
#include "runtime/Stream.h"

#include <QObject>
#include <QFont>
#include <QPoint>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace qvn {

class ValueReader;
class ValueWriter;
namespace screenstyle { class TXMLScreenLayoutType; }

// Declared to the meta-object, so that form editors show and store the names.
inline namespace ScreenEnums {
Q_NAMESPACE

enum TScreenStyle : std::uint8_t { spStandard, spWindows, spWhite, spTarvix };
Q_ENUM_NS(TScreenStyle)
enum TEBStyle : std::uint8_t { ebsNone, ebsPlain, ebs3D };
enum TQvnRulerType : std::uint8_t { rtNone, rtCrossHair, rtVertical, rtHorizontal };
Q_ENUM_NS(TQvnRulerType)

} // namespace ScreenEnums
enum THSExtendedColors : std::uint8_t { ecLime, ecBlue, ecAqua, ecRed, ecYellow, ecFuchsia, ecWhite };

// The 3270 base colours by protection and intensity.
class THostBasicColors {
public:
    void Assign(const THostBasicColors &Source) { *this = Source; }
    void WriteTo(ValueWriter &wr) const;
    void ReadFrom(ValueReader &re);

    TColor FPNColor = 0, FPHColor = 0, FUNColor = 0, FUHColor = 0;
    TFontStyles FPNStyle = 0, FPHStyle = 0, FUNStyle = 0, FUHStyle = 0;
};

// What each of the seven host colours is shown as, in normal and in reverse video.
class THostExtendedColors {
public:
    void Assign(const THostExtendedColors &Source) { *this = Source; }
    void WriteTo(ValueWriter &wr) const;
    // A first integer in 1..10 is a version; reverse-video colours follow only for 1..9.
    void ReadFrom(ValueReader &re);

    // Indexed by THSExtendedColors.
    std::array<TColor, 7> FExColor{};
    std::array<TFontStyles, 7> FExColorStyle{};
    std::array<TColor, 7> FExColorBack{};
};

// The part of the host screen a control shows: 1-based rows and columns.
class TScreenViewport {
public:
    // Changed (may be empty) runs after each change of a bound.
    explicit TScreenViewport(std::function<void()> Changed) : FChanged(std::move(Changed)) {}
    int GetTopRow() const { return fTopRow; }
    int GetBottomRow() const { return fBottomRow; }
    int GetLeftCol() const { return fLeftCol; }
    int GetRightCol() const { return fRightCol; }
    void SetTopRow(int v) { Change(fTopRow, v); }
    void SetBottomRow(int v) { Change(fBottomRow, v); }
    void SetLeftCol(int v) { Change(fLeftCol, v); }
    void SetRightCol(int v) { Change(fRightCol, v); }
    // A 0-based cell clamped into the viewport (upper bound first, then lower).
    QPoint Restrict(QPoint Cell) const;

    int fWinTop = 1, fWinBottom = 24, fWinLeft = 1, fWinRight = 80;

private:
    void Change(int &Field, int Value);
    int fTopRow = 1, fBottomRow = 24, fLeftCol = 1, fRightCol = 80;
    std::function<void()> FChanged;
};

class TScreenProps {
public:
    TScreenProps();
    virtual ~TScreenProps();
    TScreenProps(const TScreenProps &) = delete;
    TScreenProps &operator=(const TScreenProps &) = delete;

    void Assign(const TScreenProps &Source);
    void SetStyle(TScreenStyle Style);
    // 3: spTarvix; 1: spWindows; otherwise the factory snapshot (taken first when empty).
    void RevertToFactoryDefault(int Index);
    void SaveFactoryDefault();
    // clNone outside $20..$3E; the setter ignores such bytes.
    TColor GetAttr5250Color(int Attr) const;
    void SetAttr5250Color(int Attr, TColor Color);
    void FillAttr5250ColorsArray();
    void NewId();

    // The binary record: version 8, colours, borders, cursor, font, switches and
    // both colour sets. Older versions leave what they lack as it is; EReadError
    // when the record ends early or holds a value of another kind.
    void WriteToWriter(ValueWriter &wr) const;
    void ReadFromReader(ValueReader &re);
    // The record at the stream's position; loading reads from the stream's start.
    void SaveToStream(TStream &Stream) const;
    void LoadFromStream(TStream &Stream);

    // The "ScreenStyle" document: the reader starts from the factory snapshot with
    // the Standard colours and overrides what the document holds; the writer leaves
    // out what equals the Standard style and gives the style an Id when it has none.
    virtual void ReadFromXML(screenstyle::TXMLScreenLayoutType Layout);
    virtual screenstyle::TXMLScreenLayoutType WriteToXML();

    const QFont &GetFont() const { return FFont; }
    void SetFont(const QFont &Font) { FFont = Font; }
    void SetCursor(int Value) { FCursor = Value; }
    void SetCharSpacing(int Value) { FCharSpacing = Value; }
    void SetRowSpacing(int Value) { FRowSpacing = Value; }
    void SetEnableBlinking(bool Value) { FEnableBlinking = Value; }
    TScreenStyle GetStyle() const { return FStyle; }

    TQvnRulerType FRulerType = rtNone;
    bool FUse5250Attributes = false;
    std::array<TColor, 31> FAttr5250Colors{}; // $20..$3E
    TColor FEditBackColor = 0;
    TColor FBackColor = 0;
    TEBStyle FEditBorderStyle = ebsNone;
    THostBasicColors FBasicColors;
    THostExtendedColors FHostExtendedColors;
    TEBStyle FReverseStyle = ebsNone;
    int FCursor = 0; // 0 block, 1 vertical bar, 2 underline
    int FFontCharset = 0; // the font's character set (0-255), which QFont does not carry
    int FCharSpacing = 1;
    int FRowSpacing = 1;
    bool FFontAutoSize = true;
    bool FMonoSpaced = true;
    bool FUseInvalidCharsAsMask = true;
    QByteArray FConnType = "TN5250";
    QString FID;
    // The profile name FID belongs to: a style saved under another name takes a new
    // Id first, so that it never replaces the profile it was read from.
    QString FIdName;
    QString FName;
    const QString FStandardName = QStringLiteral("[Standard]");
    const QString FGuiName = QStringLiteral("[GUI]");
    const QString FTarvixName = QStringLiteral("[Tarvix]");
    bool FEnableBlinking = true;
    bool FCursorBlinking = false;
    bool FMoveCursorWithClick = true;

private:
    // The font-file routine: the face when installed, else registered from our font files.
    bool UseFontFile(const QString &Face, const QString &File);
    // The colours of the field mapping (backgrounds, basic and extended colours) of a built-in style.
    void SetStyleColours(TScreenStyle Style);
    void SetFace(const QString &Face);

    QFont FFont;
    TMemoryStream FMsDefault;
    TScreenStyle FStyle = spStandard;
    bool bFontAdded = false;
    QString FFontFilename;
};

} // namespace qvn
