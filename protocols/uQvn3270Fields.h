#pragma once
// The 3270 kind of host field, and the builder that turns a 3270 presentation
// space into a field list (what a 3270 session's GenHostFields runs after
// every screen).

#include "protocols/uQvn3270Display.h"
#include "session/uQvnBasFld.h"

#include <cstdint>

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
};

// The attribute set of a 3270 field attribute byte.
TQVNFieldAttribute AttrFrom3270(std::uint8_t A);

struct T3270FieldOptions {
    // Nulls inside a field's text become blanks.
    bool ReplaceNullWithBlank = true;
    // The session keeps host (EBCDIC) text: a blank is then 0x40.
    bool EbcdicText = false;
};

// Appends the fields of Screen to List (which is not emptied first): one field
// per field of the screen and row, cut at row ends. Sets the list's window,
// size and 1-based cursor position. Returns true when every field's text is
// empty (blank or null). Runs in one pass over the screen.
bool Build3270Fields(const T3270Snapshot &Screen, THostFields &List, const T3270FieldOptions &Options = {});

// What Build3270Fields returns, without building the fields.
bool Is3270TextEmpty(const T3270Snapshot &Screen, const T3270FieldOptions &Options = {});

} // namespace qvn
