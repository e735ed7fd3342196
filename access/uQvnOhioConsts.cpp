/*
 * Stateless conversions: positions are computed, while key codes, names and colours are looked up
 * in constant tables, with an empty or zero result when nothing matches.
 */
#include "access/uQvnOhioConsts.h"

namespace qvn {

namespace {

struct OhioAid {
    int Code;
    const char *Name;
};

// PF keys are not listed because both conversions compute them from the range kPf1 to kPf24.
constexpr OhioAid kAids[] = {
    {386, "ATTN"}, {390, "CLEAR"}, {397, "ENTER"},  {406, "PA1"},    {407, "PA2"},
    {408, "PA3"},  {412, "SYSREQ"}, {448, "PRINT"}, {449, "PGUP"},  {450, "PGDOWN"},
    {494, "HELP"},
};
constexpr int kPf1 = 416;
constexpr int kPf24 = 439;

struct OhioColor {
    TQvnColor Color;
    std::uint8_t Plane;
    std::uint8_t Extended;
};

constexpr OhioColor kColors[] = {
    {0xFF0000, 1, 0x08}, {0x008000, 2, 0x20}, {0xFFFF00, 3, 0x28}, {0x0000FF, 4, 0x10},
    {0xFF00FF, 5, 0x18}, {0x00FFFF, 6, 0x30}, {0xFFFFFF, 7, 0x38},
};

const OhioColor *FindColor(TQvnColor Color)
{
    for (const OhioColor &c : kColors)
        if (c.Color == Color)
            return &c;
    return nullptr;
}

} // namespace

void PosToRowCol(int Pos, int Cols, int &Row, int &Col)
{
    const int c = Cols == 0 ? 80 : Cols;
    // With 80 columns, position 80 gives row 1, column 80, and position 81 gives row 2, column 1.
    // Shifting to a 0-based value first keeps the last column on its own row.
    Row = (Pos - 1) / c + 1;
    Col = (Pos - 1) % c + 1;
}

int RowColToPos(int Row, int Col, int Cols)
{
    const int c = Cols == 0 ? 80 : Cols;
    return Col + (Row - 1) * c;
}

QByteArray ConvertIntAidToStrAid(int Aid)
{
    if (Aid >= kPf1 && Aid <= kPf24)
        return "PF" + QByteArray::number(Aid - kPf1 + 1);
    for (const OhioAid &a : kAids)
        if (a.Code == Aid)
            return a.Name;
    return {};
}

int ConvertStrAidToIntAid(const QByteArray &Aid)
{
    // Comparing whole generated names means "PF24" gives 439, while "PF01" and "PF25" match
    // nothing here or in the table and give 0.
    for (int n = 1; n <= kPf24 - kPf1 + 1; ++n)
        if (Aid == "PF" + QByteArray::number(n))
            return kPf1 + n - 1;
    for (const OhioAid &a : kAids)
        if (Aid == a.Name)
            return a.Code;
    return 0;
}

std::uint8_t TColorToOhioPlaneColor(TQvnColor Color)
{
    const OhioColor *c = FindColor(Color);
    return c != nullptr ? c->Plane : 0;
}

std::uint8_t TColorToOhioExtendedColor(TQvnColor Color)
{
    const OhioColor *c = FindColor(Color);
    return c != nullptr ? c->Extended : 0;
}

} // namespace qvn
