#pragma once
// TQvnOhio, the base of the OHIO objects (version, vendor, and the library
// object each one stands for), and TQvnOhioPosition, a 1-based row and column
// on a host screen.

#include "access/uQvnOhioConsts.h"

#include <QByteArray>

namespace qvn {

class THostFields;
class TQvnOhioPosition;

class TQvnOhio {
public:
    // VendorObject: the library object this OHIO object stands for (not owned).
    explicit TQvnOhio(void *VendorObject = nullptr);
    virtual ~TQvnOhio() = default;
    TQvnOhio(const TQvnOhio &) = delete;
    TQvnOhio &operator=(const TQvnOhio &) = delete;

    // "OHIO 1.00".
    QByteArray getOhioVersion() const { return fOhioVersion; }
    QByteArray getVendorName() const { return fVendorName; }
    QByteArray getVendorProductVersion() const { return fVendorProductVersion; }
    // The session (screen, fields, session), the host field (field) or the object itself (OIA).
    void *getVendorObject() const { return fVendorObject; }
    void SetVendorObject(void *Value) { fVendorObject = Value; }
    // A new position from row and column, without a column count; the caller owns it.
    TQvnOhioPosition *createOhioPosition(int Row, int Col) const;

private:
    QByteArray fOhioVersion;
    QByteArray fVendorName;
    QByteArray fVendorProductVersion;
    void *fVendorObject;
};

// A position. Made from row and column it has no column count: its linear
// position is computed with 80 columns until refresh gives it the screen's size.
class TQvnOhioPosition {
public:
    TQvnOhioPosition() = default;
    // ByPos false: row and column. ByPos true: a linear position and the column
    // count to convert it with (the count is not kept).
    TQvnOhioPosition(int RowOrPos, int ColOrCols, bool ByPos = false);

    int getRow() const { return fRow; }
    void setRow(int Value) { fRow = Value; }
    int getColumn() const { return fCol; }
    void setColumn(int Value) { fCol = Value; }
    int getPos() const;
    void setPos(int Pos);
    // Row and column of Pos (the list's cursor position when -1) with the list's
    // column count; the list's size becomes the position's.
    void refresh(THostFields *Fields, int Pos);

private:
    int fRow = 0;
    int fCol = 0;
    int fRows = 0;
    int fCols = 0;
};

} // namespace qvn
