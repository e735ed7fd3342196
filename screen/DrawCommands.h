#pragma once
// A paint pass of the screen control as a list of drawing steps: the control
// works out what to draw (runs of equally coloured cells, decorations, outlines,
// ruler, selection), and the paint handler executes the list with one painter.

#include "screen/ScreenProps.h"

#include <QFont>
#include <QRect>
#include <QString>

#include <vector>

class QPainter;

namespace qvn {

enum class TDrawKind : std::uint8_t {
    Fill,         // Rect in Bg
    Text,         // Text, one character per cell, on Bg in Fg
    Underline,    // a line in Fg along the bottom of Rect
    ColumnLines,  // Count vertical lines in Fg at every cell boundary from Rect's left
    RaisedEdge,   // a raised frame round Rect
    SunkenEdge,   // a sunken frame round Rect
    PlainEdge,    // the sides in Sides as lines in Fg
    Outline,      // a rectangle outline in Fg (sent-field shapes)
    Ruler,        // an inverted line along Rect (one pixel wide or high)
    Selection,    // an inverted rectangle outline
};

// Sides of PlainEdge.
enum : std::uint8_t { sdLeft = 1, sdTop = 2, sdRight = 4, sdBottom = 8 };

struct TDrawCommand {
    TDrawKind Kind = TDrawKind::Fill;
    QRect Rect;
    TColor Fg = 0;
    TColor Bg = 0;
    QString Text{};
    bool Bold = false;
    bool Graphic = false; // Text drawn in the graphic font
    int Count = 0;
    std::uint8_t Sides = 0;
    bool operator==(const TDrawCommand &) const = default;
};

using TDrawList = std::vector<TDrawCommand>;

// What the list is drawn with.
struct TDrawFonts {
    QFont Text;
    QFont Bold;
    QFont Graphic;
    int CellWidth = 7;
    int CellHeight = 14;
    // Pixels from a cell's top to the text's baseline.
    int Baseline = 11;
};

QColor ToQColor(TColor Color);
// True when Text holds nothing but spaces: such a run draws only its background.
bool BlankText(const QString &Text);
// Filled: the colour the painter's area was just filled with (clNone: none), which text
// runs of that background need not fill again.
void ExecuteDrawList(QPainter &Painter, const TDrawList &List, const TDrawFonts &Fonts, TColor Filled = clNone);

} // namespace qvn
