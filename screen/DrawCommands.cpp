#include "screen/DrawCommands.h"

#include <QFontMetrics>
#include <QPaintEngine>

#include <algorithm>
#include <functional>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

namespace qvn {

QColor ToQColor(TColor Color)
{
    if (Color == clNone)
        return Qt::transparent;
    if ((Color & 0xFF000000u) == 0xFF000000u) {
        const QPalette pal = QGuiApplication::palette();
        switch (Color & 0xFF) {
        case 0x0F: return pal.color(QPalette::Button);
        case 0x12: return pal.color(QPalette::ButtonText);
        case 0x05: return pal.color(QPalette::Base);
        case 0x08: return pal.color(QPalette::Text);
        default: return pal.color(QPalette::Window);
        }
    }
    return QColor(int(Color & 0xFF), int((Color >> 8) & 0xFF), int((Color >> 16) & 0xFF));
}

bool BlankText(const QString &Text)
{
    return std::all_of(Text.begin(), Text.end(), [](QChar ch) { return ch == u' '; });
}

namespace {

// A font whose every character advances one cell, and where its glyph starts in a cell.
struct TCellFont {
    TCellFont(const QFont &Font, int CellWidth) : Font(Font)
    {
        const int advance = QFontMetrics(Font).horizontalAdvance(QLatin1Char('X'));
        this->Font.setLetterSpacing(QFont::AbsoluteSpacing, CellWidth - advance);
        Offset = std::max(0, (CellWidth - advance + 1) / 2);
    }
    QFont Font;
    int Offset = 0;
};

void Edge(QPainter &p, const QRect &r, bool Raised)
{
    const QColor light = Raised ? QColor(Qt::white) : QColor(0x80, 0x80, 0x80);
    const QColor dark = Raised ? QColor(0x80, 0x80, 0x80) : QColor(Qt::white);
    p.setPen(light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

void Inverted(QPainter &p, const std::function<void()> &Draw)
{
    p.save();
    if (p.paintEngine() && p.paintEngine()->hasFeature(QPaintEngine::RasterOpModes))
        p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    Draw();
    p.restore();
}

} // namespace

void ExecuteDrawList(QPainter &p, const TDrawList &List, const TDrawFonts &Fonts)
{
    const TCellFont text(Fonts.Text, Fonts.CellWidth), bold(Fonts.Bold, Fonts.CellWidth),
        graphic(Fonts.Graphic, Fonts.CellWidth);
    // Font and clipping are changed only where a command needs it: both cost more than drawing a run.
    const TCellFont *font = nullptr;
    for (const TDrawCommand &c : List) {
        const QRect &r = c.Rect;
        const bool drawsText = c.Kind == TDrawKind::Text && !BlankText(c.Text);
        if (drawsText)
            p.setClipRect(r);
        else if (p.hasClipping())
            p.setClipping(false);
        switch (c.Kind) {
        case TDrawKind::Fill:
            p.fillRect(r, ToQColor(c.Bg));
            break;
        case TDrawKind::Text: {
            p.fillRect(r, ToQColor(c.Bg));
            if (!drawsText)
                break;
            const TCellFont &f = c.Graphic ? graphic : c.Bold ? bold : text;
            if (font != &f) {
                p.setFont(f.Font);
                font = &f;
            }
            p.setPen(ToQColor(c.Fg));
            p.drawText(QPoint(r.left() + f.Offset, r.top() + Fonts.Baseline), c.Text);
            break;
        }
        case TDrawKind::Underline:
            p.setPen(ToQColor(c.Fg));
            p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
            break;
        case TDrawKind::ColumnLines:
            p.setPen(ToQColor(c.Fg));
            for (int i = 0; i < c.Count; ++i) {
                const int x = r.left() + i * Fonts.CellWidth;
                p.drawLine(x, r.top(), x, r.bottom());
            }
            break;
        case TDrawKind::RaisedEdge:
        case TDrawKind::SunkenEdge:
            Edge(p, r, c.Kind == TDrawKind::RaisedEdge);
            break;
        case TDrawKind::PlainEdge:
            p.setPen(ToQColor(c.Fg));
            if (c.Sides & sdTop)
                p.drawLine(r.topLeft(), r.topRight());
            if (c.Sides & sdBottom)
                p.drawLine(r.bottomLeft(), r.bottomRight());
            if (c.Sides & sdLeft)
                p.drawLine(r.topLeft(), r.bottomLeft());
            if (c.Sides & sdRight)
                p.drawLine(r.topRight(), r.bottomRight());
            break;
        case TDrawKind::Outline:
            p.setPen(ToQColor(c.Fg));
            p.setBrush(Qt::NoBrush);
            p.drawRect(r);
            break;
        case TDrawKind::Ruler:
            Inverted(p, [&] { p.drawLine(r.topLeft(), r.bottomRight()); });
            break;
        case TDrawKind::Selection:
            Inverted(p, [&] { p.drawRect(r); });
            break;
        }
    }
    p.setClipping(false);
}

} // namespace qvn
