/*
 * A position keeps row and column as its state; the linear form is computed on demand by the
 * conversion functions, which also turn a linear position back into row and column.
 */
#include "access/uQvnOhio.h"

#include "session/uQvnBasFld.h"

namespace qvn {

TQvnOhio::TQvnOhio(void *VendorObject)
    : fOhioVersion(OhioVersion), fVendorName(OhioVendorName), fVendorProductVersion(OhioVendorProductVersion),
      fVendorObject(VendorObject)
{
}

TQvnOhioPosition *TQvnOhio::createOhioPosition(int Row, int Col) const { return new TQvnOhioPosition(Row, Col); }

TQvnOhioPosition::TQvnOhioPosition(int RowOrPos, int ColOrCols, bool ByPos)
{
    if (ByPos)
        PosToRowCol(RowOrPos, ColOrCols, fRow, fCol);
    else {
        fRow = RowOrPos;
        fCol = ColOrCols;
    }
}

// Row 2, column 5 gives 5 + 1 * 80 = 85 while fCols is 0, and 137 with 132 columns.
int TQvnOhioPosition::getPos() const { return RowColToPos(fRow, fCol, fCols); }

void TQvnOhioPosition::setPos(int Pos) { PosToRowCol(Pos, fCols, fRow, fCol); }

void TQvnOhioPosition::refresh(THostFields *Fields, int Pos)
{
    PosToRowCol(Pos == -1 ? Fields->GetCursorPos() : Pos, Fields->GetCols(), fRow, fCol);
    fRows = Fields->GetRows();
    fCols = Fields->GetCols();
}

} // namespace qvn
