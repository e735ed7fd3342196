#pragma once
// The 3270 field builder's cache: not installed, only the builder's unit, the session that owns
// the cache and the tests include it.

#include "protocols/uQvn3270Fields.h"

#include <QByteArray>

#include <mutex>
#include <vector>

namespace qvn {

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

} // namespace qvn
