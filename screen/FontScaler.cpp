#include "screen/FontScaler.h"

#include "screen/ScreenFonts.h"
#include "screen/ScreenProps.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {
// Points of the sizes a scalable face is tried in; pixels at 96 per inch.
constexpr int ScalablePoints[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
constexpr int PixelsPerInch = 96;
// The largest pixel size looked for in a bitmap face.
constexpr int MaxBitmapPixels = 72;

// Every character of the font takes one advance (narrow, wide and punctuation alike).
bool Monospaced(const QFont &Font)
{
    const QFontMetrics m(Font);
    const int w = m.horizontalAdvance(QLatin1Char('W'));
    return w > 0 && m.horizontalAdvance(QLatin1Char('i')) == w && m.horizontalAdvance(QLatin1Char('.')) == w;
}

// Font as a terminal draws it: fixed pitch. Font matching puts the default face,
// often a proportional or serif one, in place of a face that is missing or lacks
// the size asked for; then the system's fixed-pitch face is drawn instead.
QFont FixedPitch(QFont Font)
{
    Font.setStyleHint(QFont::TypeWriter);
    Font.setFixedPitch(true);
    if (Monospaced(Font))
        return Font;
    for (const QString &family : {QFontDatabase::systemFont(QFontDatabase::FixedFont).family(),
                                  QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                  QStringLiteral("Monospace")}) {
        Font.setFamily(family);
        if (Monospaced(Font))
            return Font;
    }
    return Font;
}
} // namespace

TQvnFontScaler::TQvnFontScaler(TScreenProps *Props, bool GraphicFont)
    : FScreenProps(Props), FGraphicFont(GraphicFont), FFont(FixedPitch(BaseFont()))
{
    EnumFontSizes();
    ReadWidths();
    int h = 0, w = 0;
    Measure(h, w);
    FHeight = h;
    FWidth = w + FCharacterSpacing;
    FCellHeight = std::max(FCellHeight, h);
    FCellWidth = std::max(FCellWidth, w);
}

QFont TQvnFontScaler::BaseFont() const
{
    if (FGraphicFont) {
        // Graphic-escape codes are drawn from the Tarvix face at U+F000 + code.
        static const bool added = AddScreenFontFile(QStringLiteral("tarvix.ttf"));
        (void)added;
        return QFont(QStringLiteral("Tarvix"));
    }
    return FScreenProps ? FScreenProps->GetFont() : QFont();
}

void TQvnFontScaler::Measure(int &Height, int &Width) const
{
    const QFontMetrics m(FFont);
    Height = m.height();
    Width = m.horizontalAdvance(QLatin1Char('X'));
}

void TQvnFontScaler::ReadWidths()
{
    const QFontMetrics m(FFont);
    for (int i = 0; i < 256; ++i) {
        FChws[std::size_t(i)] = m.horizontalAdvance(QChar(char16_t(i)));
        FChws[std::size_t(256 + i)] = m.horizontalAdvance(QChar(char16_t(0xF000 + i)));
    }
}

int TQvnFontScaler::Baseline() const
{
    const QFontMetrics m(FFont);
    return std::max(0, (FCellHeight - (m.height() + FRowSpacing)) / 2) + m.ascent();
}

QString TQvnFontScaler::Family() const
{
    // A face that is not there is not enumerated: its sizes would all be another face's.
    const QString family = BaseFont().family();
    return QFontDatabase::hasFamily(family) ? family : FixedPitch(QFont(family)).family();
}

void TQvnFontScaler::EnumFontSizes()
{
    if (FLoading)
        return;
    FLogFonts.clear();
    const QString family = Family();
    if (QFontDatabase::isSmoothlyScalable(family)) {
        for (int pt : ScalablePoints)
            FLogFonts.push_back({pt * PixelsPerInch / 72, 0, 400});
    } else {
        // A bitmap face: each of its files is one pixel size, in a regular and maybe a bold weight.
        // The database lists point sizes, which round several pixel sizes together; a size the
        // face really has is one it matches exactly.
        for (const int weight : {400, 700}) {
            for (int px = 1; px <= MaxBitmapPixels; ++px) {
                QFont f(family);
                f.setPixelSize(px);
                f.setWeight(weight >= 700 ? QFont::Bold : QFont::Normal);
                const QFontInfo info(f);
                if (info.pixelSize() != px || info.bold() != (weight >= 700))
                    continue;
                FLogFonts.push_back({px, QFontMetrics(f).horizontalAdvance(QLatin1Char('X')), weight});
            }
        }
    }
    std::sort(FLogFonts.begin(), FLogFonts.end(), [](const TLogFont &a, const TLogFont &b) {
        return std::tie(a.Width, a.Height, a.Weight) < std::tie(b.Width, b.Height, b.Weight);
    });
}

bool TQvnFontScaler::SetClientArea(int Height, int Width)
{
    FClientHeight = Height;
    FClientWidth = Width;
    const int rowHeight = Height / (FRows == 0 ? 1 : FRows);
    const int colWidth = Width / (FCols == 0 ? 1 : FCols);
    if (FLoading)
        return true;
    return ChangeFont(rowHeight, colWidth);
}

void TQvnFontScaler::SetRows(int Value)
{
    if (Value == FRows)
        return;
    FRows = Value;
    SetClientArea(FClientHeight, FClientWidth);
}

void TQvnFontScaler::SetCols(int Value)
{
    if (Value == FCols)
        return;
    FCols = Value;
    SetClientArea(FClientHeight, FClientWidth);
}

void TQvnFontScaler::SetAntiAlias(bool Value)
{
    if (Value == FAntiAlias)
        return;
    FAntiAlias = Value;
    ChangeFont(FCellHeight, FCellWidth);
}

bool TQvnFontScaler::ChangeFont(int H, int W)
{
    FHeight = int(std::lround(H * FSizeFactor / 100.0));
    FWidth = int(std::lround(W * FSizeFactor / 100.0));
    FCellHeight = H;
    FCellWidth = W;
    EnumFontSizes();
    const QString family = Family();
    const bool scalable = QFontDatabase::isSmoothlyScalable(family);
    FBoldAvailable = scalable;
    int chosen = -1;
    for (int i = int(FLogFonts.size()) - 1; i >= 0; --i) {
        const TLogFont &lf = FLogFonts[std::size_t(i)];
        if (lf.Width > 0) {
            // The text is drawn in the regular weight; a bold size only tells whether bold can be drawn.
            if (chosen < 0 && lf.Weight < 700 && lf.Height <= FHeight - FRowSpacing &&
                lf.Width <= FWidth - FCharacterSpacing)
                chosen = i;
        } else {
            // A scalable size fits when both its height and its advance fit the cell.
            QFont f(family);
            f.setPixelSize(std::max(1, lf.Height));
            const int advance = QFontMetrics(f).horizontalAdvance(QLatin1Char('X'));
            if (lf.Height <= FHeight - FRowSpacing && advance <= FWidth - FCharacterSpacing) {
                chosen = i;
                break;
            }
        }
    }
    if (chosen >= 0) {
        const TLogFont &lf = FLogFonts[std::size_t(chosen)];
        if (lf.Width > 0)
            FBoldAvailable = std::find(FLogFonts.begin(), FLogFonts.end(), TLogFont{lf.Height, lf.Width, 700}) !=
                             FLogFonts.end();
        QFont f(family);
        f.setPixelSize(std::max(1, lf.Height));
        f.setWeight(QFont::Normal);
        f.setStyleStrategy(FAntiAlias ? QFont::PreferAntialias : QFont::NoAntialias);
        FFont = FixedPitch(f);
        ReadWidths();
        const QFontMetrics m(FFont);
        FHeight = FRowSpacing + m.height();
        if (FFixedDisplaySize || FCellHeight < FHeight)
            FCellHeight = FHeight;
        if (FFixedDisplaySize || FCellWidth < FWidth)
            FCellWidth = FWidth;
        return true;
    }
    int h = 0, w = 0;
    Measure(h, w);
    FHeight = FRowSpacing + h;
    FWidth = FCharacterSpacing + w;
    FCellHeight = std::max(FCellHeight, FHeight);
    FCellWidth = std::max(FCellWidth, FWidth);
    ReadWidths();
    return false;
}

} // namespace qvn
