#pragma once
// The 3270 kind of host field, and the builder that turns a 3270 presentation
// space into a field list (what a 3270 session's GenHostFields runs after
// every screen).

#include "protocols/uQvn3270Display.h"
#include "session/uQvnBasFld.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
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

// What the last build with it made of each field piece (texts, Eabs, graphic
// codes) and of each field, so that the next build takes them, shared, for every
// piece whose characters did not change instead of making them again, and the
// fields' layout when the screen kept them. Builds with one cache take turns.
class T3270FieldCache {
public:
    struct Piece {
        int Start = 0; // 0-based position of its first character
        std::uint8_t FieldEab = 0;
        bool HasText = false; // not only blanks and nulls
        QByteArray Text, Eabs, Graphic;
    };
    // A field of the list being made, in list order: the fields are made once the screen is scanned.
    struct FieldSpec {
        int Pos;                // 1-based
        std::int16_t Row, Col;  // of Pos, as the field reads them
        int Len;
        TQVNFieldAttribute Attr;
        std::uint8_t Eab;
        int PieceIndex; // in the build's pieces (Made, then Pieces); -1 for an empty field
    };
    struct State {
        T3270Snapshot Screen;
        T3270FieldOptions Options;
        std::vector<Piece> Pieces; // in screen order
        int PiecesWithText = 0;    // of Pieces
        // A build's work space, emptied but kept with its capacity: on a large screen, blocks
        // handed back to the system after every build are faulted in again by the next.
        std::vector<Piece> Made;
        std::vector<FieldSpec> Specs;
        // Per row of this build's screen: whether its characters and Eabs are as in the last
        // build's (1), not (0), or not yet compared (-1).
        std::vector<std::int8_t> RowSame;
        // By length: Eabs of one value throughout (most pieces' Eabs), shared by the pieces that have them.
        std::vector<QByteArray> UniformEabs;
        // Specs and Pieces are the last build's, of Screen (Specs' piece indices then point into
        // Pieces): a screen with the same fields is laid out from them.
        bool Laid = false;
    };

private:
    friend bool Build3270Fields(const T3270Snapshot &, THostFields &, const T3270FieldOptions &, T3270FieldCache *);
    std::mutex Lock;
    State Last;
};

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
