#pragma once
// The 5250 field builder's cache: not installed, only the builder's unit, the session that owns
// the cache and the tests include it.

#include "protocols/uQvn5250Fields.h"

#include <QByteArray>

#include <mutex>
#include <vector>

namespace qvn {

// What the last build with it made of each field piece, so that the next build shares the
// attributes and Eabs of every piece laid out as before, and the text of every such piece
// whose characters did not change, instead of making them again (a screen read after each
// small update keeps most of its fields). The fields themselves are made new by every build:
// a list somebody holds shares only texts, which nobody changes in place. Builds with one
// cache take turns.
class T5250FieldCache {
public:
    struct Piece {
        int Start = 0, Len = 0; // 0-based
        std::uint8_t Attr = 0;  // the field attribute byte
        // Worked out from the above once, for every build that takes the piece over.
        std::int16_t Row = 1, Col = 1; // 1-based
        std::uint8_t Eab = 0;          // of Attr
        int Number = -1;        // of the input field, -1 for none
        // Of the input field's format-table entry (zeros for none).
        std::uint8_t FFW[2] = {0, 0}, FCW[2] = {0, 0};
        std::uint8_t MDT = 0, TabOrder = 0;
        // What the build made of the above, and of the characters (Blank: none above a blank).
        TQVNFieldAttribute Attrs;
        QByteArray Text, Eabs;
        bool Blank = true;
        bool SameLayout(const Piece &O) const
        {
            return Start == O.Start && Len == O.Len && Attr == O.Attr && Number == O.Number && FFW[0] == O.FFW[0] &&
                   FFW[1] == O.FFW[1] && FCW[0] == O.FCW[0] && FCW[1] == O.FCW[1] && MDT == O.MDT &&
                   TabOrder == O.TabOrder;
        }
    };

    struct State {
        QByteArray Data;           // the characters of the last build's screen
        std::vector<Piece> Pieces; // of the last build, in screen order, one after another
        int NonBlank = 0;          // of Pieces, those not Blank
        std::vector<Piece> Made;   // the work space of a build, kept with its capacity
        // The rest of the last build's screen that decides where its pieces lie, valid when Laid:
        // a screen alike in these, whose changed characters hold no attribute mark now or
        // before, has the same pieces, and only those over the changed characters need a text.
        int Rows = 0, Cols = 0;
        QByteArray Eab;
        std::shared_ptr<const std::vector<std::uint16_t>> Map;
        std::shared_ptr<const std::vector<TField5250>> Fields; // without their text
        std::uint64_t Serial = 0;       // of the snapshot of the last build
        bool Laid = false;
    };

private:
    friend bool Build5250Fields(const T5250Snapshot &, THostFields &, T5250FieldCache *);
    std::mutex Lock;
    State Last;
};

} // namespace qvn
