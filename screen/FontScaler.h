#pragma once
// TQvnFontScaler: picks, for a grid of Rows x Cols cells that must fill a client
// area, the largest size of the screen's face whose glyphs fit a cell, and keeps
// the cell size and the characters' advance widths.

#include <QFont>

#include <array>
#include <vector>

namespace qvn {

class TScreenProps;

class TQvnFontScaler {
public:
    // One candidate size of the face: pixel height, width (0 for a scalable size), weight.
    struct TLogFont {
        int Height = 0;
        int Width = 0;
        int Weight = 400;
        bool operator==(const TLogFont &) const = default;
    };

    explicit TQvnFontScaler(TScreenProps *Props, bool GraphicFont = false);

    // Stores the area; the cell is Height / Rows by Width / Cols (1 for 0 rows or
    // columns). The result is that of ChangeFont (True while loading).
    bool SetClientArea(int Height, int Width);
    // False when no size fits; the font then stays and the cells grow to it.
    bool ChangeFont(int H, int W);
    void EnumFontSizes();
    void SetRows(int Value);
    void SetCols(int Value);
    void SetAntiAlias(bool Value);
    void SetCharacterSpacing(int Value) { FCharacterSpacing = Value; }
    void SetRowSpacing(int Value) { FRowSpacing = Value; }
    void SetFixedDisplaySize(bool Value) { FFixedDisplaySize = Value; }
    void SetSizeFactor(int Percent) { FSizeFactor = Percent; }
    void SetLoading(bool Value) { FLoading = Value; }

    const QFont &GetFont() const { return FFont; }
    int GetCellWidth() const { return FCellWidth; }
    int GetCellHeight() const { return FCellHeight; }
    int GetHeight() const { return FHeight; }
    int GetWidth() const { return FWidth; }
    int GetRows() const { return FRows; }
    int GetCols() const { return FCols; }
    bool GetBoldAvailable() const { return FBoldAvailable; }
    const std::vector<TLogFont> &GetLogFonts() const { return FLogFonts; }
    // Advance of character c (0..255) or of U+F000 + c - 256 (256..511).
    int CharWidth(int Index) const { return Index >= 0 && Index < 512 ? FChws[std::size_t(Index)] : 0; }
    // Pixels from a cell's top to the baseline of the centred glyphs.
    int Baseline() const;

private:
    QFont BaseFont() const;
    // The face the sizes are taken from: the style's, or a fixed-pitch one where it is missing.
    QString Family() const;
    void ReadWidths();
    void Measure(int &Height, int &Width) const;

    TScreenProps *FScreenProps;
    bool FGraphicFont;
    QFont FFont;
    std::vector<TLogFont> FLogFonts;
    int FHeight = 0, FWidth = 0, FCellWidth = 7, FCellHeight = 14;
    bool FAntiAlias = true;
    int FCharacterSpacing = 0, FRowSpacing = 0;
    int FRows = 24, FCols = 80;
    int FClientHeight = 0, FClientWidth = 0;
    bool FLoading = false;
    bool FFixedDisplaySize = false;
    int FSizeFactor = 100;
    bool FBoldAvailable = false;
    std::array<int, 512> FChws{};
};

} // namespace qvn
