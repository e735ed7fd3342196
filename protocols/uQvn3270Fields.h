#pragma once
// The 3270 kind of host field, and the builder that turns a 3270 presentation
// space into a field list (what a 3270 session's GenHostFields runs after
// every screen).

#include "protocols/uQvn3270Display.h"
#include "session/uQvnBasFld.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qvn {

class TQvn3270Field : public TQvnField {
public:
    using TQvnField::TQvnField;
    TQvnFieldClass ClassType() const override { return FieldClassOf<TQvn3270Field>(); }

    // Marks the field modified, then stores the text.
    void SetData(const QByteArray &Value) override;
    int GetHllApiAttr() override;
    int GetHllApiEab() override;
    void SetHllApiAttr(int B) override;
    void SetHllApiEab(int B) override;

    // Sets the attribute set as it is, without the group rules of SetAttr.
    void SetAttrSet(TQVNFieldAttribute Value) { FAttr = Value; }
    // A field as a field-list build makes it, and a kept one made that again (the builders'
    // side: uQvn3270Fields.cpp).
    inline explicit TQvn3270Field(const TFieldLayout &L) noexcept;
    using TQvnField::Renew;
};

// The attribute set of a 3270 field attribute byte.
TQVNFieldAttribute AttrFrom3270(std::uint8_t A);

struct T3270FieldOptions {
    // Nulls inside a field's text become blanks.
    bool ReplaceNullWithBlank = true;
    // The session keeps host (EBCDIC) text: a blank is then 0x40.
    bool EbcdicText = false;
};

// What the last build made, shared with the next (uQvn3270Fields_p.h).
class T3270FieldCache;

// Appends the fields of Screen to List (which is not emptied first): one field
// per field of the screen and row, cut at row ends. Sets the list's window,
// size and 1-based cursor position. Returns true when every field's text is
// empty (blank or null). Scans the screen in blocks from field attribute to
// field attribute; with a Cache, makes texts only for pieces that changed since
// the last build with it, and when the screen has that build's fields, lays the
// list out from that build's without a scan.
bool Build3270Fields(const T3270Snapshot &Screen, THostFields &List, const T3270FieldOptions &Options = {},
                     T3270FieldCache *Cache = nullptr);

// The text Build3270Fields gives the field piece of Len positions from 0-based Start.
QByteArray Field3270Text(const T3270Snapshot &Screen, const T3270FieldOptions &Options, int Start, int Len);

// Whether Now holds the fields of Was: both of the same sizes, the same attribute plane and
// the field attributes where Was held them, with their Eabs, so only texts differ. [Lo, Hi)
// then holds every position whose character or Eab differs (Lo == Hi when none). When Now is
// the snapshot its display made right after Was, what it says changed is taken instead of
// comparing the planes (the range may then hold positions that are the same).
bool Same3270Fields(const T3270Snapshot &Was, const T3270Snapshot &Now, int &Lo, int &Hi);

// Whether positions [Start, Start + Len) hold the same characters and Eabs in A and B (screens
// of the same sizes; positions past a plane count as the same). Inline: a build of a screen of
// one-position fields asks it per field.
inline bool Same3270Characters(const T3270Snapshot &A, const T3270Snapshot &B, int Start, int Len)
{
    const auto same = [Start, Len](const QByteArray &a, const QByteArray &b) {
        const int n = std::clamp(int(b.size()) - Start, 0, Len);
        return a.constData() == b.constData() ||
               std::memcmp(a.constData() + Start, b.constData() + Start, std::size_t(n)) == 0;
    };
    return same(A.Data, B.Data) && same(A.Eab, B.Eab);
}

// What Build3270Fields returns, without building the fields.
bool Is3270TextEmpty(const T3270Snapshot &Screen, const T3270FieldOptions &Options = {});

} // namespace qvn
