#include "screen/DrawCommands.h"

#include <QFontMetrics>
#include <QPaintEngine>

#include <algorithm>
#include <climits>
#include <functional>
#include <QGuiApplication>
#include <QPainter>
#include <QGlyphRun>
#include <QPalette>
#include <QRawFont>
#include <QRegion>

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
        const QFontMetrics metrics(Font);
        const int advance = metrics.horizontalAdvance(QLatin1Char('X'));
        this->Font.setLetterSpacing(QFont::AbsoluteSpacing, CellWidth - advance);
        Offset = std::max(0, (CellWidth - advance + 1) / 2);
        Raw = QRawFont::fromFont(this->Font);
        InCell = Offset + metrics.minLeftBearing() >= 0 && Offset + advance - metrics.minRightBearing() <= CellWidth;
    }
    QFont Font;
    // The same face for drawing glyphs at cell positions without laying out text.
    QRawFont Raw;
    int Offset = 0;
    // No glyph reaches beyond its cell's sides.
    bool InCell = false;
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

// The text of one row in one font and colour: a string with a cell for each column from Left
// (blanks where other runs are), drawn at once and clipped to the runs it holds.
struct TTextBatch {
    const TCellFont *Font;
    TColor Fg;
    int Left;
    QString Text;
    QRegion Clip;
};

} // namespace

void ExecuteDrawList(QPainter &p, const TDrawList &List, const TDrawFonts &Fonts, TColor Filled)
{
    const TCellFont text(Fonts.Text, Fonts.CellWidth), bold(Fonts.Bold, Fonts.CellWidth),
        graphic(Fonts.Graphic, Fonts.CellWidth);
    const int cellWidth = std::max(1, Fonts.CellWidth);
    // Text is clipped to its runs within whatever clip the caller set.
    const bool clipped = p.hasClipping();
    const QRegion callerClip = clipped ? p.clipRegion() : QRegion();
    // Laying out text costs far more per call than per character, so a row's runs are drawn one
    // string per font and colour once the row is filled. Underlines and column lines come in the
    // run's own colour, so drawing the text after them changes no pixel; anything else waits.
    std::vector<TTextBatch> batches;
    // Decorations drawn so far in this row and the one above, with what they reach beyond their
    // rectangle: a run they reach into is filled again.
    std::vector<QRect> reaches, reachesAbove;
    int reachesRow = INT_MIN;
    int rowTop = 0, rowHeight = -1;
    std::vector<quint32> indexes;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    // Each character at its cell; text a face has no glyph for goes through text layout, which
    // finds a face that has one.
    auto draw = [&](const TTextBatch &b) {
        const QPoint origin(b.Left + b.Font->Offset, rowTop + Fonts.Baseline);
        int n = int(b.Text.size());
        indexes.resize(std::size_t(n));
        glyphs.clear();
        positions.clear();
        bool missing = !b.Font->Raw.isValid() ||
                       !b.Font->Raw.glyphIndexesForChars(b.Text.constData(), n, indexes.data(), &n) ||
                       n != b.Text.size();
        for (int i = 0; i < n && !missing; ++i) {
            if (b.Text[i] == u' ')
                continue;
            missing = indexes[std::size_t(i)] == 0;
            glyphs.append(indexes[std::size_t(i)]);
            positions.append(QPointF(i * cellWidth, 0));
        }
        if (missing) {
            p.setFont(b.Font->Font);
            p.drawText(origin, b.Text);
            return;
        }
        QGlyphRun run;
        run.setRawFont(b.Font->Raw);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        p.drawGlyphRun(origin, run);
    };
    auto flush = [&] {
        for (const TTextBatch &b : batches) {
            // Glyphs that stay in their cells need only their row's band, a clip far cheaper to draw in
            // than the runs themselves.
            const QRegion clip = b.Font->InCell ? QRegion(b.Clip.boundingRect()) : b.Clip;
            p.setClipRegion(clipped ? clip.intersected(callerClip) : clip);
            p.setPen(ToQColor(b.Fg));
            draw(b);
        }
        if (!batches.empty()) {
            if (clipped)
                p.setClipRegion(callerClip);
            else
                p.setClipping(false);
        }
        batches.clear();
    };
    for (const TDrawCommand &c : List) {
        const QRect &r = c.Rect;
        const bool keepsText = c.Kind == TDrawKind::Underline || c.Kind == TDrawKind::ColumnLines ||
                               (c.Kind == TDrawKind::Text && r.top() == rowTop && r.height() == rowHeight);
        if (!keepsText) {
            flush();
            rowTop = r.top();
            rowHeight = c.Kind == TDrawKind::Text ? r.height() : -1;
        }
        if (c.Kind != TDrawKind::Text && c.Kind != TDrawKind::Fill)
            reaches.push_back(c.Rect.adjusted(-1, -1, 1, 1));
        switch (c.Kind) {
        case TDrawKind::Fill:
            p.fillRect(r, ToQColor(c.Bg));
            break;
        case TDrawKind::Text: {
            if (r.top() != reachesRow) {
                reachesAbove = std::move(reaches);
                reaches.clear();
                reachesRow = r.top();
            }
            auto reached = [&r](const std::vector<QRect> &v) {
                return std::any_of(v.begin(), v.end(), [&r](const QRect &x) { return x.intersects(r); });
            };
            if (c.Bg != Filled || reached(reaches) || reached(reachesAbove))
                p.fillRect(r, ToQColor(c.Bg));
            if (BlankText(c.Text))
                break;
            const TCellFont &f = c.Graphic ? graphic : c.Bold ? bold : text;
            auto b = std::find_if(batches.begin(), batches.end(),
                                  [&](const TTextBatch &x) { return x.Font == &f && x.Fg == c.Fg; });
            // A run left of its batch or off its cell grid starts the row's drawing afresh.
            if (b != batches.end() && (r.left() < b->Left + b->Text.size() * cellWidth ||
                                       (r.left() - b->Left) % cellWidth != 0)) {
                flush();
                b = batches.end();
            }
            if (b == batches.end())
                b = batches.insert(batches.end(), TTextBatch{&f, c.Fg, r.left(), {}, {}});
            b->Text.resize((r.left() - b->Left) / cellWidth, u' ');
            b->Text += c.Text;
            b->Clip += r;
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
    flush();
}

} // namespace qvn
