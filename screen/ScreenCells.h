#pragma once
// The cell arrays of a screen control: per cell a byte (0 nothing, 1 attribute
// position, 2 first position of a graphic field, else a character), the index of
// the owning field (-1 none, -2 the error line). At most 134
// columns and 68 rows; every access outside them is refused (reads give the
// empty cell), so screens of any size or origin never write past the arrays.

#include <array>
#include <cstdint>

namespace qvn {

class TScreenCells {
public:
    static constexpr int MaxCols = 134;
    static constexpr int MaxRows = 68;

    static constexpr bool In(int Col, int Row) { return Col >= 0 && Col < MaxCols && Row >= 0 && Row < MaxRows; }

    std::uint8_t Buf(int Col, int Row) const { return In(Col, Row) ? FBuf[Slot(Col, Row)] : 0; }
    std::int16_t Field(int Col, int Row) const { return In(Col, Row) ? FFields[Slot(Col, Row)] : -1; }
    // False (nothing written) outside the arrays.
    bool SetBuf(int Col, int Row, std::uint8_t Value)
    {
        if (!In(Col, Row))
            return false;
        FBuf[Slot(Col, Row)] = Value;
        return true;
    }
    bool SetField(int Col, int Row, std::int16_t Index)
    {
        if (!In(Col, Row))
            return false;
        FFields[Slot(Col, Row)] = Index;
        return true;
    }
    bool Set(int Col, int Row, std::uint8_t Value, std::int16_t Index)
    {
        return SetBuf(Col, Row, Value) && SetField(Col, Row, Index);
    }
    // Every cell empty and without field.
    void Clear()
    {
        FBuf.fill(0);
        FFields.fill(-1);
    }

private:
    // Column by column; the slots of column index 0 are never used.
    static constexpr int Slot(int Col, int Row) { return (Col + 1) * MaxRows + Row; }
    static constexpr int Slots = (MaxCols + 1) * MaxRows;
    std::array<std::uint8_t, Slots> FBuf{};
    std::array<std::int16_t, Slots> FFields{};
};

} // namespace qvn
