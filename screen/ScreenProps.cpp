/*
 * Holds the look of a screen, meaning its font, spacing, cursor, ruler and colours, and moves it
 * to and from a binary record and an XML document. Built-in styles set whole groups of values at
 * once, and the factory default is itself a binary record kept in memory. Reading XML first
 * restores that default and the Standard colours, then applies what the document says, because the
 * writer leaves out field colours equal to the Standard ones. The colours by 5250 attribute are
 * computed from the extended colours whenever a style or the default is loaded.
 */
#include "screen/ScreenProps.h"

#include "runtime/Exception.h"
#include "runtime/ValueStream.h"
#include "screen/ScreenFonts.h"
#include "screen/uQvnScreen_xml.h"
#include "runtime/Rtl.h"

#include <QUuid>

namespace qvn {

// ---------------------------------------------------------------- colour sets

void THostBasicColors::WriteTo(ValueWriter &wr) const
{
    // All four colours come before the four bold flags, and ReadFrom takes them in this same
    // order. Of each font style only the bold bit is kept.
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
    // A record without a version number starts directly with the first colour. A first integer
    // from 1 to 10 is taken as the version and the colour is read next; any other value, such as
    // 0xFF00, is the colour itself and version stays 0.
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
    // The bounds count from 1 and the cell from 0. With columns 1 to 80, x 95 becomes min(95, 79)
    // = 79 and x -3 becomes max(-3, 0) = 0. The lower bound is applied last, so it wins if the
    // bounds ever cross.
    int x = std::max(std::min(Cell.x(), fRightCol - 1), fLeftCol - 1);
    int y = std::max(std::min(Cell.y(), fBottomRow - 1), fTopRow - 1);
    return {x, y};
}

// Stores the value before calling FChanged, so the callback sees the new one. An equal value
// causes no call, and an empty callback is skipped.
void TScreenViewport::Change(int &Field, int Value)
{
    if (Field == Value)
        return;
    Field = Value;
    if (FChanged)
        FChanged();
}

// ---------------------------------------------------------------- TScreenProps

TScreenProps::TScreenProps()
{
    NewId();
    // The first face whose font is at hand wins; Tarvix is drawn without spacing.
    if (UseFontFile(QStringLiteral("Tarvix"), QStringLiteral("tarvix.ttf"))) {
        FCharSpacing = FRowSpacing = 0;
    } else if (!UseFontFile(QStringLiteral("Quolvane"), QStringLiteral("quolvane.fon"))) {
        // This last choice is not tested. The calls above have already entered Liberation Mono as
        // the substitute for this face through ScreenFontInstalled.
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

// Makes Face the font's family if this style holds or can register File, or if the face was known
// already. Returns false with the family unchanged if neither is so. A file this style already
// holds is not counted again.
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
    // Takes a registration of its own before copying the font, so the face stays available when
    // Source is destroyed.
    if (Source.bFontAdded)
        UseFontFile(Source.FFont.family(), Source.FFontFilename);
    FFont = Source.FFont;
    FReverseStyle = Source.FReverseStyle;
    FCursor = Source.FCursor;
    FFontCharset = Source.FFontCharset;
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
    FIdName = Source.FIdName;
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
    SetFace(Style == spTarvix ? QStringLiteral("Tarvix") : QStringLiteral("Quolvane"));
    if (Style == spTarvix)
        FCharSpacing = FRowSpacing = 0;
    FEditBorderStyle = (Style == spWindows || Style == spWhite) ? ebs3D : ebsNone;
    SetStyleColours(Style);
    // 0 is the block, 1 the I-beam and 2 the underline cursor, as ReadCursor has them.
    FCursor = Style == spStandard ? 0 : Style == spTarvix ? 2 : 1;
    FCursorBlinking = Style != spTarvix;
    // Has to follow SetStyleColours, since the table is computed from the extended colours set
    // there.
    FillAttr5250ColorsArray();
    FStyle = Style;
}

namespace {
// The host's extended colours on a black screen (the Standard style's). Pure blue
// is hardly readable on black: a lighter blue, still apart from aqua.
constexpr std::array<TColor, 7> DarkExColors{clLime, 0xFF8050, clAqua, clRed, clYellow, clFuchsia, clWhite};
} // namespace

// Sets colours and bold flags only. ReadFromXML calls it on its own to get the Standard colours
// without touching face, spacing or cursor.
void TScreenProps::SetStyleColours(TScreenStyle Style)
{
    auto &b = FBasicColors;
    auto &x = FHostExtendedColors;
    const bool gui = Style == spWindows || Style == spWhite;
    switch (Style) {
    case spWindows: FBackColor = clBtnFace; FEditBackColor = clWhite; break;
    case spWhite: FBackColor = FEditBackColor = clWhite; break;
    default: FBackColor = FEditBackColor = clBlack; break;
    }
    if (gui) {
        b.FPNColor = clNavy, b.FPHColor = clBlack, b.FUNColor = clMaroon, b.FUHColor = clNavy;
        b.FPHStyle = b.FUHStyle = fsBold;
        x.FExColor = {clGreen, clNavy, clBlue, clRed, clYellow, clPurple, clBlack};
    } else {
        b.FPNColor = clAqua, b.FPHColor = clWhite, b.FUNColor = clLime, b.FUHColor = clRed;
        b.FPNStyle = b.FPHStyle = b.FUNStyle = b.FUHStyle = 0;
        x.FExColor = DarkExColors;
        x.FExColorStyle.fill(0);
    }
    if (Style == spWindows) {
        x.FExColorBack.fill(clWhite);
        x.FExColorBack[ecYellow] = clBlack;
    } else {
        x.FExColorBack.fill(clNone);
    }
}

void TScreenProps::SetFace(const QString &Face)
{
    // Our own faces come from our font files where they are not installed.
    if (Face.compare(QStringLiteral("Tarvix"), Qt::CaseInsensitive) == 0)
        UseFontFile(QStringLiteral("Tarvix"), QStringLiteral("tarvix.ttf"));
    else if (Face.compare(QStringLiteral("Quolvane"), Qt::CaseInsensitive) == 0)
        UseFontFile(QStringLiteral("Quolvane"), QStringLiteral("quolvane.fon"));
    FFont.setFamily(Face);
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
    // With nothing stored yet, the settings of this moment become the default, so
    // SaveFactoryDefault has to run before any change that should not become part of it.
    if (FMsDefault.GetSize() == 0)
        SaveFactoryDefault();
    LoadFromStream(FMsDefault);
    FName = FStandardName;
    // The record does not contain the 5250 colours, so they are computed again from the extended
    // colours just loaded.
    FillAttr5250ColorsArray();
}

void TScreenProps::SaveFactoryDefault()
{
    FMsDefault.Clear();
    SaveToStream(FMsDefault);
    FMsDefault.Seek(0, soBeginning);
}

// ---------------------------------------------------------------- binary record

namespace {

// Raise this when the record gets a new field, and read that field only from the new version on,
// so older records still load.
constexpr int RecordVersion = 8;

// A value of the record limited to what the style can hold.
int Bounded(std::int32_t Value, int Low, int High) { return std::clamp(int(Value), Low, High); }

} // namespace

// The record carries no field names, so the order of these calls is the format. ReadFromReader
// must take the same fields in the same order.
void TScreenProps::WriteToWriter(ValueWriter &wr) const
{
    wr.WriteInteger(RecordVersion);
    wr.WriteInteger(std::int32_t(FEditBackColor));
    wr.WriteInteger(std::int32_t(FBackColor));
    wr.WriteInteger(FEditBorderStyle);
    wr.WriteInteger(FFont.fixedPitch() ? 2 : 0);
    wr.WriteInteger(FReverseStyle);
    wr.WriteInteger(FCursor);
    wr.WriteString(FFont.family());
    // Qt gives -1 for a font sized in pixels; the reader then leaves its size alone.
    wr.WriteInteger(FFont.pointSize());
    wr.WriteInteger(FFontCharset);
    wr.WriteInteger(FCharSpacing);
    for (bool b : {FFontAutoSize, FMonoSpaced, FEnableBlinking, FUse5250Attributes})
        wr.WriteBoolean(b);
    wr.WriteInteger(FRulerType);
    wr.WriteBoolean(FCursorBlinking);
    wr.WriteBoolean(FMoveCursorWithClick);
    wr.WriteInteger(FRowSpacing);
    FBasicColors.WriteTo(wr);
    FHostExtendedColors.WriteTo(wr);
}

// Reads records of older versions too. Fields a version lacks keep the value they had, apart from
// face, size and charset, which get defaults.
void TScreenProps::ReadFromReader(ValueReader &re)
{
    const int v = std::min(int(re.ReadInteger()), RecordVersion);
    FEditBackColor = TColor(re.ReadInteger());
    FBackColor = TColor(re.ReadInteger());
    // Limiting the number first keeps the enum within its known values: a stored 7 becomes ebs3D
    // and a negative one ebsNone.
    FEditBorderStyle = TEBStyle(Bounded(re.ReadInteger(), ebsNone, ebs3D));
    FFont.setFixedPitch(re.ReadInteger() == 2);
    FReverseStyle = TEBStyle(Bounded(re.ReadInteger(), ebsNone, ebs3D));
    FCursor = Bounded(re.ReadInteger(), 0, 2);
    QString face = QStringLiteral("Quolvane");
    int points = 10;
    FFontCharset = 0;
    if (v >= 2) {
        face = re.ReadString();
        points = re.ReadInteger();
        if (v >= 3)
            FFontCharset = Bounded(re.ReadInteger(), 0, 255);
    }
    SetFace(face);
    // A size no font has leaves the size as it was.
    if (points > 0 && points <= 1000)
        FFont.setPointSize(points);
    // Each block is read only if the version has it. A version 5 record, for example, supplies
    // character spacing and automatic size here, then goes straight on to the colours.
    if (v >= 4)
        SetCharSpacing(Bounded(re.ReadInteger(), 0, 100));
    if (v >= 5)
        FFontAutoSize = re.ReadBoolean();
    if (v >= 6)
        FMonoSpaced = re.ReadBoolean();
    if (v >= 7) {
        FEnableBlinking = re.ReadBoolean();
        FUse5250Attributes = re.ReadBoolean();
        FRulerType = TQvnRulerType(Bounded(re.ReadInteger(), rtNone, rtHorizontal));
        FCursorBlinking = re.ReadBoolean();
        FMoveCursorWithClick = re.ReadBoolean();
    }
    if (v >= 8)
        SetRowSpacing(Bounded(re.ReadInteger(), 0, 100));
    // Colours close the record in every version, so new fields belong before them, as in the
    // writer.
    FBasicColors.ReadFrom(re);
    FHostExtendedColors.ReadFrom(re);
}

void TScreenProps::SaveToStream(TStream &Stream) const
{
    ValueWriter wr(Stream);
    WriteToWriter(wr);
}

void TScreenProps::LoadFromStream(TStream &Stream)
{
    Stream.Seek(0, soBeginning);
    ValueReader re(Stream);
    ReadFromReader(re);
}

// ---------------------------------------------------------------- XML document

namespace {

using namespace screenstyle;

// Value 0 writes no attribute; the texts of 1, 2 and 3.
struct TEnumText {
    const char *Texts[3];
};
constexpr TEnumText RulerTexts{{"Cross", "Vertical", "Horizontal"}};
constexpr TEnumText BorderTexts{{"Plain", "3D", nullptr}};
constexpr TEnumText CursorTexts{{"I-Beam", "Underline", nullptr}};

bool Same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

int ReadRuler(const QString &t)
{
    // The text at place i stands for value i + 1, so "Horizontal" at place 2 gives 3. Missing or
    // unknown text gives rtNone.
    for (int i = 0; i < 3; ++i)
        if (Same(t, RulerTexts.Texts[i]))
            return i + 1;
    return rtNone;
}

int ReadBorder(const QString &t) { return Same(t, "3D") ? ebs3D : Same(t, "Plain") ? ebsPlain : ebsNone; }

int ReadCursor(const QString &t)
{
    if (Same(t, "Block"))
        return 0;
    return Same(t, "I-Beam") ? 1 : 2;
}

bool HasEnumText(int Value, const TEnumText &Texts)
{
    // The range test comes first because it protects the index. Value 3 with BorderTexts passes it
    // but meets nullptr, so the result is false.
    return Value >= 1 && Value <= 3 && Texts.Texts[Value - 1] != nullptr;
}

void WriteEnum(TXmlNode Node, const char *Attr, int Value, const TEnumText &Texts)
{
    if (HasEnumText(Value, Texts))
        Node.SetAttribute(QString::fromLatin1(Attr), QString::fromLatin1(Texts.Texts[Value - 1]));
}

// The host colours in the order the document names and writes them.
constexpr std::array<std::pair<THSExtendedColors, const char *>, 7> ExtendedNames{{{ecLime, "Lime"},
                                                                                   {ecBlue, "Blue"},
                                                                                   {ecAqua, "Aqua"},
                                                                                   {ecRed, "Red"},
                                                                                   {ecYellow, "Yellow"},
                                                                                   {ecFuchsia, "Fuchsia"},
                                                                                   {ecWhite, "White"}}};

// The 28 display attribute bytes that have a colour attribute.
std::vector<int> Attr5250Bytes()
{
    std::vector<int> bytes;
    // The low three bits are 7 in 0x27, 0x2F and 0x37. Leaving these out of the 31 bytes from 0x20
    // to 0x3E gives 28.
    for (int b = 0x20; b <= 0x3E; ++b)
        if ((b & 7) != 7)
            bytes.push_back(b);
    return bytes;
}

} // namespace

// Loads a style from the document over the factory default. Settings the document does not carry,
// such as row spacing, therefore end up with the default's value and not the one held before the
// call.
void TScreenProps::ReadFromXML(TXMLScreenLayoutType Layout)
{
    RevertToFactoryDefault(0);
    // The colours start from the Standard style, which is what the writer leaves out.
    SetStyleColours(spStandard);
    FID = Layout.Get_Id();
    FName = Layout.Get_Name();
    FIdName = FName;

    TXMLGeneralType general = Layout.Get_General();
    TXMLFontType font = general.Get_Font();
    FMonoSpaced = font.Bool("Mono", false);
    SetCharSpacing(std::clamp(font.Get_ChSpacing(0), 0, 100));
    // The writer leaves Size out while automatic sizing is on, and 10 points is then used, as it
    // is for a size outside 1 to 1000.
    const int points = font.Get_Size(10);
    FFont.setPointSize(points > 0 && points <= 1000 ? points : 10);
    FFontAutoSize = font.Bool("Auto", false);
    FFontCharset = std::clamp(StrToIntDef(font.Get_Encoding(QStringLiteral("0")), 0), 0, 255);
    SetFace(font.Get_Name(QStringLiteral("Quolvane")));

    TXMLAttr5250ColorsType attrs = Layout.Get_Attr5250Colors();
    FUse5250Attributes = attrs.Get_Enabled(FUse5250Attributes);
    // An attribute missing from the document falls back to the colour now in the table, which the
    // revert above computed from the default's extended colours.
    for (int b : Attr5250Bytes())
        SetAttr5250Color(b, StyleNameToColor(attrs.Get_Attr(b, ColorToStyleName(GetAttr5250Color(b)))));

    TXMLScreenType look = general.Get_Appearance();
    // The defaults passed here must agree with what WriteToXML omits: blinking on, steady cursor,
    // click moves the cursor.
    SetEnableBlinking(look.Get_EnableBlinking(true));
    FCursorBlinking = look.Get_CursorBlinking(false);
    FMoveCursorWithClick = look.Get_MoveCursorWithClick(true);
    FRulerType = TQvnRulerType(ReadRuler(look.Get_RulerType()));
    FEditBorderStyle = TEBStyle(ReadBorder(look.Get_UnprotectedField()));
    FReverseStyle = TEBStyle(ReadBorder(look.Get_ReverseVideo()));
    SetCursor(ReadCursor(look.Get_Cursor(QStringLiteral("Block"))));

    // A later FieldMap overrides an earlier one.
    for (TXMLFieldMapType map : Layout.Get_FieldMapping().Items()) {
        TXMLInputType in = map.Get_Input();
        TXMLOutputType out = map.Get_Output();
        const TFontStyles style = StyleNamesToStyle(out.Get_FontStyle());
        // The attributes present on Input decide what a map sets: Background is looked for first,
        // then ExtColor, then High. A map with none of them has no effect.
        if (in.Has(QStringLiteral("Background"))) {
            const TColor c = StyleNameToColor(out.Get_Color(QStringLiteral("Black")));
            (Same(in.Get_Unprotected(QStringLiteral("False")), "False") ? FBackColor : FEditBackColor) = c;
        } else if (in.Has(QStringLiteral("ExtColor"))) {
            const QString name = in.Get_ExtColor();
            for (const auto &[index, text] : ExtendedNames) {
                if (!Same(name, text))
                    continue;
                auto &x = FHostExtendedColors;
                // Without a Color attribute the colour's own name is used. For Blue that is the
                // colour named Blue, not the lighter blue of DarkExColors.
                x.FExColor[index] = StyleNameToColor(out.Get_Color(QString::fromLatin1(text)));
                x.FExColorBack[index] = StyleNameToColor(out.Get_BackColor(QStringLiteral("None")));
                x.FExColorStyle[index] = style;
                break;
            }
        } else if (in.Has(QStringLiteral("High"))) {
            const bool u = in.Bool("Unprotected", false);
            const bool h = in.Bool("High", false);
            auto &b = FBasicColors;
            // Unprotected and High pick one of four pairs: u true and h false gives FUNColor with
            // FUNStyle, and Lime when no colour is named.
            TColor &c = u ? (h ? b.FUHColor : b.FUNColor) : (h ? b.FPHColor : b.FPNColor);
            TFontStyles &st = u ? (h ? b.FUHStyle : b.FUNStyle) : (h ? b.FPHStyle : b.FPNStyle);
            const char *def = u ? (h ? "Red" : "Lime") : (h ? "White" : "Aqua");
            c = StyleNameToColor(out.Get_Color(QString::fromLatin1(def)));
            st = style;
        }
    }
}

// Writes the document ReadFromXML reads, leaving out field maps that its starting colours already
// supply. Not const, because a style without an ID gets one here and keeps it.
TXMLScreenLayoutType TScreenProps::WriteToXML()
{
    TXMLScreenLayoutType layout = NewScreenLayout();
    if (FID.isEmpty())
        NewId();
    layout.Set_Id(FID);
    layout.Set_Name(FName);

    TXMLAttr5250ColorsType attrs = layout.Get_Attr5250Colors();
    attrs.Set_Enabled(FUse5250Attributes);
    for (int b : Attr5250Bytes())
        attrs.Set_Attr(b, ColorToStyleName(GetAttr5250Color(b)));

    TXMLGeneralType general = layout.Get_General();
    TXMLFontType font = general.Get_Font();
    font.Set_Mono(FMonoSpaced ? QStringLiteral("-1") : QStringLiteral("0"));
    font.Set_Auto(FFontAutoSize ? QStringLiteral("-1") : QStringLiteral("0"));
    if (!FFontAutoSize)
        font.Set_Size(FFont.pointSize());
    font.Set_ChSpacing(FCharSpacing);
    font.Set_Name(FFont.family());
    font.Set_Encoding(QString::number(FFontCharset));

    // Appearance only when it holds something.
    const bool look = HasEnumText(FEditBorderStyle, BorderTexts) || HasEnumText(FReverseStyle, BorderTexts) ||
                      HasEnumText(FCursor, CursorTexts) || HasEnumText(FRulerType, RulerTexts) ||
                      !FEnableBlinking || FCursorBlinking || !FMoveCursorWithClick;
    // Each attribute written in this block needs its own term in the condition above, or it is
    // lost whenever it is the only one that differs.
    if (look) {
        TXMLScreenType a = general.Get_Appearance();
        WriteEnum(a.Node(), "UnprotectedField", FEditBorderStyle, BorderTexts);
        WriteEnum(a.Node(), "ReverseVideo", FReverseStyle, BorderTexts);
        WriteEnum(a.Node(), "Cursor", FCursor, CursorTexts);
        WriteEnum(a.Node(), "RulerType", FRulerType, RulerTexts);
        if (!FEnableBlinking)
            a.Set_EnableBlinking(false);
        if (FCursorBlinking)
            a.Set_CursorBlinking(true);
        if (!FMoveCursorWithClick)
            a.Set_MoveCursorWithClick(false);
    }

    TXMLFieldMappingType mapping = layout.Get_FieldMapping();
    auto differs = [](const QString &text, const char *name) { return !Same(text, name); };
    auto background = [&](TColor c, bool unprotected) {
        const QString text = ColorToStyleName(c);
        if (!differs(text, "Black"))
            return;
        TXMLFieldMapType map = mapping.Add();
        TXMLInputType in = map.Get_Input();
        if (unprotected)
            in.Set_Unprotected(QStringLiteral("True"));
        in.Set_Background(QStringLiteral("True"));
        map.Get_Output().Set_Color(text);
    };
    background(FBackColor, false);
    background(FEditBackColor, true);
    auto basic = [&](TColor c, TFontStyles st, bool h, bool u, const char *standard) {
        const QString text = ColorToStyleName(c);
        // Skipped only when the colour is the Standard one and no style is set. A bold Lime for
        // unprotected normal is still written, since the bold would be lost otherwise.
        if (!differs(text, standard) && st == 0)
            return;
        TXMLFieldMapType map = mapping.Add();
        TXMLInputType in = map.Get_Input();
        const QString hText = h ? QStringLiteral("True") : QStringLiteral("False");
        const QString uText = u ? QStringLiteral("True") : QStringLiteral("False");
        // Unprotected normal names Unprotected first, the others High first.
        if (u && !h) {
            in.Set_Unprotected(uText);
            in.Set_High(hText);
        } else {
            in.Set_High(hText);
            in.Set_Unprotected(uText);
        }
        TXMLOutputType out = map.Get_Output();
        out.Set_Color(text);
        const QString words = JoinStyleNames(st);
        if (!words.isEmpty())
            out.Set_FontStyle(words);
    };
    const auto &b = FBasicColors;
    basic(b.FUHColor, b.FUHStyle, true, true, "Red");
    basic(b.FUNColor, b.FUNStyle, false, true, "Lime");
    basic(b.FPHColor, b.FPHStyle, true, false, "White");
    basic(b.FPNColor, b.FPNStyle, false, false, "Aqua");
    for (const auto &[index, name] : ExtendedNames) {
        const auto &x = FHostExtendedColors;
        const QString fore = ColorToStyleName(x.FExColor[index]);
        const QString words = JoinStyleNames(x.FExColorStyle[index]);
        const QString back = ColorToStyleName(x.FExColorBack[index]);
        // Left out when it is the Standard style's; the colour's own name needs no Color.
        const bool standard = fore.compare(ColorToStyleName(DarkExColors[index]), Qt::CaseInsensitive) == 0;
        if (standard && words.isEmpty() && !differs(back, "None"))
            continue;
        TXMLFieldMapType map = mapping.Add();
        map.Get_Input().Set_ExtColor(QString::fromLatin1(name));
        TXMLOutputType out = map.Get_Output();
        // The Standard blue differs from the name Blue, so a bold Standard blue is written with
        // its Color and does not come back as plain blue.
        if (differs(fore, name))
            out.Set_Color(fore);
        if (!words.isEmpty())
            out.Set_FontStyle(words);
        if (differs(back, "None"))
            out.Set_BackColor(back);
    }
    return layout;
}

TColor TScreenProps::GetAttr5250Color(int Attr) const
{
    // Slot 0 belongs to 0x20, so 0x22 is slot 2. Outside 0x20 to 0x3E there is no slot and clNone
    // is returned.
    if (Attr < 0x20 || Attr > 0x3E)
        return clNone;
    return FAttr5250Colors[std::size_t(Attr - 0x20)];
}

void TScreenProps::SetAttr5250Color(int Attr, TColor Color)
{
    if (Attr >= 0x20 && Attr <= 0x3E)
        FAttr5250Colors[std::size_t(Attr - 0x20)] = Color;
}

// Spreads the extended colours over the attribute bytes in four groups of eight. In each group
// offsets 0, 1, 4 and 5 take the first colour and 2, 3 and 6 the second. For g 2 and offset 3 the
// byte is 0x20 + 16 + 3 = 0x33, which gets the ecYellow colour. Offset 7 is left untouched.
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
