#pragma once
// The 5250 kind of host field, and the builder that turns a 5250 presentation
// space into a field list (what a 5250 session builds from a screen when its fields
// are first read).

#include "protocols/uQvn5250Display.h"
#include "session/uQvnBasFld.h"

#include <cstdint>
#include <vector>

namespace qvn {

class TQvn5250Field : public TQvnField {
public:
    TQvn5250Field(int Cols, int Rows) noexcept : TQvnField(Cols, Rows) {}
    // A field as a build lays it out (the builder's side, in its unit).
    struct Layout;
    inline explicit TQvn5250Field(const Layout &L) noexcept;
    inline void Renew(const Layout &L) noexcept;
    TQvnFieldClass ClassType() const override { return FieldClassOf<TQvn5250Field>(); }

    void Assign(TQvnField *Source) override;
    // Marks the field modified; a monocase input field keeps upper case.
    void SetData(const QByteArray &Value) override;
    int GetHllApiAttr() override;
    int GetHllApiEab() override;
    void SetHllApiAttr(int B) override;
    void SetHllApiEab(int B) override;

    bool GetBypass() const { return FAttr.Has(attByPass); }
    bool GetMonocase() const { return FAttr.Has(attMonoCase); }
    bool GetAutoEnter() const { return FAttr.Has(attAutoEnter); }
    // Sets the attribute set as it is, without the group rules of SetAttr.
    void SetAttrSet(TQVNFieldAttribute Value) { FAttr = Value; }

    std::uint16_t FFFW = 0;
    std::uint16_t FFCW = 0;
    // The format-table number of the input field this piece belongs to; -1 for none.
    std::int32_t FFldNum = -1;
};

// The extended attribute byte (colour, reverse, underline, ...) of a 5250
// attribute byte; bytes outside 0x20..0x3F are returned as they are.
std::uint8_t Eab5250(std::uint8_t Attribute);
// The attribute set of a field: the attribute byte, and the format word of its
// format-table entry when it is an input field (Entry may be null).
TQVNFieldAttribute AttrFrom5250(std::uint8_t Attribute, const TField5250 *Entry);

// What the last build made, shared with the next (uQvn5250Fields_p.h).
class T5250FieldCache;

// Appends the fields of Screen to List: one field per field of the screen and
// row (pieces of one input field keep its number). Sets the list's window,
// size and 1-based cursor. Returns true when every field's text is blank.
// With a Cache, takes what the last build with it made of unchanged pieces.
bool Build5250Fields(const T5250Snapshot &Screen, THostFields &List, T5250FieldCache *Cache = nullptr);
// What Build5250Fields returns for Screen, without building anything.
bool Is5250TextEmpty(const T5250Snapshot &Screen);

} // namespace qvn
