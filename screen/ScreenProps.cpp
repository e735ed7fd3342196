#include "screen/ScreenProps.h"

#include "runtime/Exception.h"
#include "runtime/ValueStream.h"
#include "screen/ScreenFonts.h"
#include "screen/uQvnScreen.h"

#include <QUuid>

namespace qvn {

// ---------------------------------------------------------------- colour sets

void THostBasicColors::WriteTo(ValueWriter &wr) const
{
    for (TColor c : {FPNColor, FPHColor, FUNColor, FUHColor})
        wr.WriteInteger(std::int32_t(c));
    for (TFontStyles s : {FPNStyle, FPHStyle, FUNStyle, FUHStyle})
        wr.WriteBoolean((s & fsBold) != 0);
}

void THostBasicColors::ReadFrom(ValueReader &re)
{
    for (TColor *c : {&FPNColor, &FPHColor, &FUNColor, &FUHColor})
        *c = TColor(re.ReadInteger());
    for (TFontStyles *s : {&FPNStyle, &FPHStyle, &FUNStyle, &FUHStyle})
        *s = re.ReadBoolean() ? fsBold : 0;
}

void THostExtendedColors::WriteTo(ValueWriter &wr) const
{
    wr.WriteInteger(1);
    for (TColor c : FExColor)
        wr.WriteInteger(std::int32_t(c));
    for (TColor c : FExColorBack)
        wr.WriteInteger(std::int32_t(c));
    for (TFontStyles s : FExColorStyle)
        wr.WriteBoolean((s & fsBold) != 0);
}

void THostExtendedColors::ReadFrom(ValueReader &re)
{
    int version = 0;
    std::int32_t first = re.ReadInteger();
    if (first >= 1 && first <= 10) {
        version = first;
        first = re.ReadInteger();
    }
    FExColor[0] = TColor(first);
    for (std::size_t i = 1; i < FExColor.size(); ++i)
        FExColor[i] = TColor(re.ReadInteger());
    if (version >= 1 && version <= 9)
        for (TColor &c : FExColorBack)
            c = TColor(re.ReadInteger());
    for (TFontStyles &s : FExColorStyle)
        s = re.ReadBoolean() ? fsBold : 0;
}

// ---------------------------------------------------------------- viewport

QPoint TScreenViewport::Restrict(QPoint Cell) const
{
    int x = std::max(std::min(Cell.x(), fRightCol - 1), fLeftCol - 1);
    int y = std::max(std::min(Cell.y(), fBottomRow - 1), fTopRow - 1);
    return {x, y};
}

void TScreenViewport::Change(int &Field, int Value)
{
    if (Field == Value)
        return;
    Field = Value;
    if (fEmulator)
        fEmulator->ViewportChanged();
}

// ---------------------------------------------------------------- TScreenProps

TScreenProps::TScreenProps()
{
    NewId();
    // The first face whose font is at hand wins; Tarvix is drawn without spacing.
    if (UseFontFile(QStringLiteral("Tarvix"), QStringLiteral("tarvix.ttf"))) {
        FCharSpacing = FRowSpacing = 0;
    } else if (!UseFontFile(QStringLiteral("Quolvane"), QStringLiteral("quolvane.fon"))) {
        FFont.setFamily(QStringLiteral("Courier New"));
        FCharSpacing = FRowSpacing = 0;
    }
    FFont.setPointSize(10);
}

TScreenProps::~TScreenProps()
{
    if (bFontAdded)
        ReleaseScreenFontFile(FFontFilename);
}

bool TScreenProps::UseFontFile(const QString &Face, const QString &File)
{
    const bool installed = ScreenFontInstalled(Face);
    // Every style holds its own counted registration, so that another style letting go
    // of the same file cannot take the face away; the new one is taken before the old goes.
    if (!bFontAdded || FFontFilename.compare(File, Qt::CaseInsensitive) != 0) {
        const bool added = AddScreenFontFile(File);
        if (bFontAdded)
            ReleaseScreenFontFile(FFontFilename);
        bFontAdded = added;
        FFontFilename = added ? File : QString();
    }
    if (!bFontAdded && !installed)
        return false;
    FFont.setFamily(Face);
    return true;
}

void TScreenProps::Assign(const TScreenProps &Source)
{
    FEditBackColor = Source.FEditBackColor;
    FBackColor = Source.FBackColor;
    FEditBorderStyle = Source.FEditBorderStyle;
    if (Source.bFontAdded)
        UseFontFile(Source.FFont.family(), Source.FFontFilename);
    FFont = Source.FFont;
    FReverseStyle = Source.FReverseStyle;
    FCursor = Source.FCursor;
    FBasicColors.Assign(Source.FBasicColors);
    FHostExtendedColors.Assign(Source.FHostExtendedColors);
    FMsDefault.Clear();
    FMsDefault.Write(Source.FMsDefault.Data().constData(), Source.FMsDefault.Data().size());
    FMsDefault.Seek(0, soBeginning);
    FCharSpacing = Source.FCharSpacing;
    FRowSpacing = Source.FRowSpacing;
    FFontAutoSize = Source.FFontAutoSize;
    FMonoSpaced = Source.FMonoSpaced;
    FCursorBlinking = Source.FCursorBlinking;
    FEnableBlinking = Source.FEnableBlinking;
    FID = Source.FID;
    FUseInvalidCharsAsMask = Source.FUseInvalidCharsAsMask;
}

void TScreenProps::SetStyle(TScreenStyle Style)
{
    FEnableBlinking = true;
    FRulerType = rtNone;
    FMonoSpaced = FFontAutoSize = true;
    FCharSpacing = FRowSpacing = 1;
    FUse5250Attributes = false;
    FMoveCursorWithClick = true;
    // The face the style names, from our own font file where it is not installed.
    const QString face = Style == spTarvix ? QStringLiteral("Tarvix") : QStringLiteral("Quolvane");
    UseFontFile(face, Style == spTarvix ? QStringLiteral("tarvix.ttf") : QStringLiteral("quolvane.fon"));
    FFont.setFamily(face);
    FCursorBlinking = true;

    auto &b = FBasicColors;
    auto &x = FHostExtendedColors;
    const bool gui = Style == spWindows || Style == spWhite;
    if (Style == spTarvix)
        FCharSpacing = FRowSpacing = 0;
    switch (Style) {
    case spWindows: FBackColor = clBtnFace; FEditBackColor = clWhite; break;
    case spWhite: FBackColor = FEditBackColor = clWhite; break;
    default: FBackColor = FEditBackColor = clBlack; break;
    }
    FEditBorderStyle = gui ? ebs3D : ebsNone;
    if (gui) {
        b.FPNColor = clNavy, b.FPHColor = clBlack, b.FUNColor = clMaroon, b.FUHColor = clNavy;
        b.FPHStyle = b.FUHStyle = fsBold;
        x.FExColor = {clGreen, clNavy, clBlue, clRed, clYellow, clPurple, clBlack};
    } else {
        b.FPNColor = clAqua, b.FPHColor = clWhite, b.FUNColor = clLime, b.FUHColor = clRed;
        b.FPNStyle = b.FPHStyle = b.FUNStyle = b.FUHStyle = 0;
        x.FExColor = {clLime, clBlue, clAqua, clRed, clYellow, clFuchsia, clWhite};
        x.FExColorStyle.fill(0);
    }
    if (Style == spWindows) {
        x.FExColorBack.fill(clWhite);
        x.FExColorBack[ecYellow] = clBlack;
    } else {
        x.FExColorBack.fill(clNone);
    }
    FCursor = Style == spStandard ? 0 : Style == spTarvix ? 2 : 1;
    FCursorBlinking = Style != spTarvix;
    FillAttr5250ColorsArray();
    FStyle = Style;
}

void TScreenProps::RevertToFactoryDefault(int Index)
{
    if (Index == 3) {
        SetStyle(spTarvix);
        FName = FTarvixName;
        return;
    }
    if (Index == 1) {
        SetStyle(spWindows);
        FName = FGuiName;
        return;
    }
    if (FMsDefault.GetSize() == 0)
        SaveFactoryDefault();
    FMsDefault.Seek(0, soBeginning);
    ValueReader re(FMsDefault);
    ReadValues(re);
    FName = FStandardName;
    FillAttr5250ColorsArray();
}

void TScreenProps::SaveFactoryDefault()
{
    FMsDefault.Clear();
    ValueWriter wr(FMsDefault);
    WriteValues(wr);
    FMsDefault.Seek(0, soBeginning);
}

// The snapshot holds what Assign copies, besides the snapshot itself.
void TScreenProps::WriteValues(ValueWriter &wr) const
{
    wr.WriteInteger(std::int32_t(FEditBackColor));
    wr.WriteInteger(std::int32_t(FBackColor));
    wr.WriteInteger(FEditBorderStyle);
    wr.WriteString(FFont.family());
    wr.WriteInteger(FFont.pointSize());
    wr.WriteInteger(FReverseStyle);
    wr.WriteInteger(FCursor);
    FBasicColors.WriteTo(wr);
    FHostExtendedColors.WriteTo(wr);
    wr.WriteInteger(FCharSpacing);
    wr.WriteInteger(FRowSpacing);
    for (bool b : {FFontAutoSize, FMonoSpaced, FCursorBlinking, FEnableBlinking, FUseInvalidCharsAsMask})
        wr.WriteBoolean(b);
}

void TScreenProps::ReadValues(ValueReader &re)
{
    FEditBackColor = TColor(re.ReadInteger());
    FBackColor = TColor(re.ReadInteger());
    FEditBorderStyle = TEBStyle(std::clamp(re.ReadInteger(), 0, 2));
    FFont.setFamily(re.ReadString());
    const int points = re.ReadInteger();
    if (points > 0)
        FFont.setPointSize(points);
    FReverseStyle = TEBStyle(std::clamp(re.ReadInteger(), 0, 2));
    FCursor = re.ReadInteger();
    FBasicColors.ReadFrom(re);
    FHostExtendedColors.ReadFrom(re);
    FCharSpacing = re.ReadInteger();
    FRowSpacing = re.ReadInteger();
    for (bool *b : {&FFontAutoSize, &FMonoSpaced, &FCursorBlinking, &FEnableBlinking, &FUseInvalidCharsAsMask})
        *b = re.ReadBoolean();
}

TColor TScreenProps::GetAttr5250Color(int Attr) const
{
    if (Attr < 0x20 || Attr > 0x3E)
        return clNone;
    return FAttr5250Colors[std::size_t(Attr - 0x20)];
}

void TScreenProps::SetAttr5250Color(int Attr, TColor Color)
{
    if (Attr >= 0x20 && Attr <= 0x3E)
        FAttr5250Colors[std::size_t(Attr - 0x20)] = Color;
}

void TScreenProps::FillAttr5250ColorsArray()
{
    const auto &x = FHostExtendedColors.FExColor;
    const TColor groups[4][2] = {{x[ecLime], x[ecWhite]},
                                 {x[ecRed], x[ecRed]},
                                 {x[ecAqua], x[ecYellow]},
                                 {x[ecFuchsia], x[ecBlue]}};
    for (int g = 0; g < 4; ++g) {
        for (int off : {0, 1, 4, 5})
            SetAttr5250Color(0x20 + 8 * g + off, groups[g][0]);
        for (int off : {2, 3, 6})
            SetAttr5250Color(0x20 + 8 * g + off, groups[g][1]);
    }
}

void TScreenProps::NewId()
{
    FID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace qvn
