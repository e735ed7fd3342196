// Screen styles as binary records, XML documents and files, and named profiles
// of XML and compound-file stores.

#include "ScreenTestSupport.h"
#include "foundation/uQvnProfiles.h"
#include "runtime/ModulePath.h"
#include "runtime/ValueStream.h"
#include "screen/uQvnScreen_xml.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>

namespace qvn {
namespace {

using namespace screenstyle;

// Tests compare two styles by these bytes. Name, Id and the 5250 colours have no place in the
// records built by hand below, so a test that cares about them has to compare them separately.
QByteArray Record(const TScreenProps &p)
{
    TMemoryStream m;
    p.SaveToStream(m);
    return m.Data();
}

// A style unlike every built-in one in each value the record and the document carry.
void MakeUnusual(TScreenProps &p)
{
    // A built-in style is laid down first and the assignments then depart from it; calling
    // SetStyle after them would put the built-in values back.
    p.SetStyle(spWindows);
    p.FEditBackColor = 0x123456;
    p.FBackColor = clNavy;
    p.FEditBorderStyle = ebsPlain;
    p.FReverseStyle = ebs3D;
    p.FCursor = 2;
    // The font is changed on a copy and handed back through SetFont, so family and size arrive in
    // one step.
    QFont f = p.GetFont();
    f.setFamily(QStringLiteral("Courier New"));
    f.setPointSize(13);
    p.SetFont(f);
    p.FFontCharset = 204;
    p.FCharSpacing = 3;
    p.FFontAutoSize = false;
    p.FMonoSpaced = false;
    p.FEnableBlinking = false;
    p.FUse5250Attributes = true;
    p.FRulerType = rtVertical;
    p.FCursorBlinking = false;
    p.FMoveCursorWithClick = false;
    p.FBasicColors.FPNStyle = fsBold;
    p.FBasicColors.FUNColor = clFuchsia;
    p.FHostExtendedColors.FExColor[ecRed] = 0x0A0B0C;
    p.FHostExtendedColors.FExColorStyle[ecWhite] = fsBold;
    p.FHostExtendedColors.FExColorBack[ecAqua] = clBlack;
    p.SetAttr5250Color(0x2B, 0x808080);
}

class ScreenStyle : public ::testing::Test, public test::WithApp {};

// First a full round trip at the current version, then one hand-built record per older version,
// and last a truncated record and one with values out of range.
TEST_F(ScreenStyle, RecordRoundTripAndOlderVersions)
{
    TScreenProps a, b;
    MakeUnusual(a);
    // MakeUnusual does not touch row spacing, so it gets its own value here for the round trip to
    // carry.
    a.FRowSpacing = 2;
    // The target starts as a different style, so equality below can only come from the load.
    b.SetStyle(spStandard);
    TMemoryStream m;
    a.SaveToStream(m); // loading reads from the start

    b.LoadFromStream(m);
    EXPECT_EQ(Record(b), Record(a));
    // Equal records would not reveal a value that SaveToStream left out on both sides, so a few
    // values are also checked directly.
    EXPECT_EQ(b.FFontCharset, 204);
    EXPECT_EQ(b.GetFont().family(), QStringLiteral("Courier New"));
    EXPECT_EQ(b.FRulerType, rtVertical);

    // Older records: what a version lacks keeps its value.
    struct Row {
        // Version is written into the record; the other members are what the style must hold after
        // loading. Where a version lacks a value, that is what p held before: the preset below, or
        // the font and charset a new TScreenProps has.
        int Version;
        QString Face;
        int Size, Charset, Spacing;
        bool Auto;
        TQvnRulerType Ruler;
        int RowSpacing;
    };
    // Each row shows where a value starts to be stored. Spacing is still the preset 7 in version 3
    // and becomes the stored 4 in version 4, while Auto stays true until version 5 stores false.
    // Version 6 has no row, as the one boolean it adds is not among the columns.
    const Row rows[] = {
        {1, QStringLiteral("Quolvane"), 10, 0, 7, true, rtHorizontal, 9},
        {2, QStringLiteral("Courier New"), 11, 0, 7, true, rtHorizontal, 9},
        {3, QStringLiteral("Courier New"), 11, 161, 7, true, rtHorizontal, 9},
        {4, QStringLiteral("Courier New"), 11, 161, 4, true, rtHorizontal, 9},
        {5, QStringLiteral("Courier New"), 11, 161, 4, false, rtHorizontal, 9},
        {7, QStringLiteral("Courier New"), 11, 161, 4, false, rtCrossHair, 9},
        {8, QStringLiteral("Courier New"), 11, 161, 4, false, rtCrossHair, 5},
        {99, QStringLiteral("Courier New"), 11, 161, 4, false, rtCrossHair, 5}, // read as 8
    };
    for (const Row &r : rows) {
        TMemoryStream s;
        ValueWriter w(s);
        // The version comes first because it tells the reader which of the later values to expect.
        // Each condition below appends what that version added, so the order of these writes is
        // the format and must match LoadFromStream.
        w.WriteInteger(r.Version);
        // Six integers that each version has, starting with the edit background, which is why
        // clWhite is expected there in every row.
        for (int v : {int(clWhite), int(clBlack), 1, 0, 2, 1})
            w.WriteInteger(v);
        if (r.Version >= 2) {
            w.WriteString(QStringLiteral("Courier New"));
            w.WriteInteger(11);
        }
        if (r.Version >= 3)
            w.WriteInteger(161);
        if (r.Version >= 4)
            w.WriteInteger(4);
        if (r.Version >= 5)
            w.WriteBoolean(false);
        if (r.Version >= 6)
            w.WriteBoolean(true);
        if (r.Version >= 7) {
            // Version 7 puts the ruler between two pairs of booleans. The pairs have to be written
            // although no check reads them, or the ruler would be read from the wrong position.
            for (bool v : {true, false})
                w.WriteBoolean(v);
            w.WriteInteger(rtCrossHair);
            for (bool v : {true, true})
                w.WriteBoolean(v);
        }
        if (r.Version >= 8)
            w.WriteInteger(5);
        // The colour tables close the record in every version. They come from the unusual style,
        // so finding clFuchsia in FUNColor afterwards shows that the reader consumed exactly the
        // values before them: one too many or too few would shift the tables.
        a.FBasicColors.WriteTo(w);
        a.FHostExtendedColors.WriteTo(w);

        TScreenProps p;
        // The presets differ from what the records store (7 against 4, 9 against 5, true against
        // false, horizontal against cross hair), so a kept value and a loaded one cannot be
        // confused.
        p.FCharSpacing = 7;
        p.FRowSpacing = 9;
        p.FFontAutoSize = true;
        p.FRulerType = rtHorizontal;
        p.LoadFromStream(s);
        SCOPED_TRACE(r.Version);
        EXPECT_EQ(p.FEditBackColor, clWhite);
        EXPECT_EQ(p.FCursor, 1);
        EXPECT_EQ(p.GetFont().family(), r.Face);
        EXPECT_EQ(p.GetFont().pointSize(), r.Size);
        EXPECT_EQ(p.FFontCharset, r.Charset);
        EXPECT_EQ(p.FCharSpacing, r.Spacing);
        EXPECT_EQ(p.FFontAutoSize, r.Auto);
        EXPECT_EQ(p.FRulerType, r.Ruler);
        EXPECT_EQ(p.FRowSpacing, r.RowSpacing);
        EXPECT_EQ(p.FBasicColors.FUNColor, clFuchsia);
    }

    // A record cut short raises; out-of-range values are held to what the style can take.
    TMemoryStream cut;
    // m still holds the complete record of a. Dropping its last three bytes cuts into the colour
    // tables, so the reader fails at the very end, after all the single values were read.
    cut.Write(m.Data().constData(), m.Data().size() - 3);
    EXPECT_THROW(b.LoadFromStream(cut), EReadError);
    TMemoryStream wild;
    ValueWriter w(wild);
    w.WriteInteger(1);
    // 77, -5 and 1000 lie outside what the style can hold. The load does not raise for them; the
    // style ends up with ebs3D, ebsNone and cursor 2 instead of the raw numbers. Version 1 keeps
    // the record as short as possible.
    for (int v : {0, 0, 77, 0, -5, 1000})
        w.WriteInteger(v);
    a.FBasicColors.WriteTo(w);
    a.FHostExtendedColors.WriteTo(w);
    b.LoadFromStream(wild);
    EXPECT_EQ(b.FEditBorderStyle, ebs3D);
    EXPECT_EQ(b.FReverseStyle, ebsNone);
    EXPECT_EQ(b.FCursor, 2);
}

TEST_F(ScreenStyle, StandardStyleDocument)
{
    TScreenProps p;
    p.SetStyle(spStandard);
    // With no Id in the style, WriteToXML has to make one. It also stores it back into p, which is
    // why the root's attribute can be compared with p.FID.
    p.FID.clear();
    const TXMLScreenLayoutType doc = p.WriteToXML();
    EXPECT_EQ(p.FID.size(), 36);
    const TXmlNode root = doc.Node();
    EXPECT_EQ(root.Attribute(QStringLiteral("Id")), p.FID);
    QStringList children;
    for (const TXmlNode &c : root.Children())
        children << c.Tag();
    EXPECT_EQ(children, (QStringList{"Attr5250Colors", "General", "FieldMapping"}));
    // The element is written even when no colour departs from the standard ones, so it is present
    // but has no children.
    EXPECT_TRUE(root.Child(QStringLiteral("FieldMapping")).Children().empty());
    const auto look = root.Child(QStringLiteral("General")).Child(QStringLiteral("Appearance")).Attributes();
    ASSERT_EQ(look.size(), 1u);
    EXPECT_EQ(look[0].first, QStringLiteral("CursorBlinking"));
    const auto attrs = root.Child(QStringLiteral("Attr5250Colors")).Attributes();
    // Index 7 is Attr26 and index 8 is Attr28, so Attr27 is not written. Attr28 to Attr3E spans 23
    // codes but only 21 positions, so two more are left out there.
    ASSERT_EQ(attrs.size(), 29u);
    EXPECT_EQ(attrs[1], (std::pair<QString, QString>{"Attr20", "Lime"}));
    EXPECT_EQ(attrs[7].first, QStringLiteral("Attr26"));
    EXPECT_EQ(attrs[8].first, QStringLiteral("Attr28"));
    EXPECT_EQ(attrs[28].first, QStringLiteral("Attr3E"));
    const TXmlNode font = root.Child(QStringLiteral("General")).Child(QStringLiteral("Font"));
    EXPECT_FALSE(font.HasAttribute(QStringLiteral("Size"))); // auto size
    // -1 stands for true in the document; the reader test below takes Mono='-1' the same way.
    EXPECT_EQ(font.Attribute(QStringLiteral("Auto")), QStringLiteral("-1"));
}

TEST_F(ScreenStyle, DocumentRoundTripKeepsEveryValue)
{
    TScreenProps a, b;
    MakeUnusual(a);
    a.FName = QStringLiteral("Caf\u00e9");
    // The snapshot is the standard style and the live values are Tarvix, both unlike a, so
    // anything the reader fails to set shows up as a difference.
    b.SetStyle(spStandard);
    b.SaveFactoryDefault();
    b.SetStyle(spTarvix);
    // The document goes through text and the parser instead of being passed on directly, so the
    // spelling of values and the non-ASCII name are tested as well.
    b.ReadFromXML(GetScreenLayout(TXmlDocument::ParseText(a.WriteToXML().Node().Xml())));
    EXPECT_EQ(Record(b), Record(a));
    EXPECT_EQ(b.FName, a.FName);
    EXPECT_EQ(b.FID, a.FID);
    // The record comparison does not cover the 5250 colours, so they are compared here.
    EXPECT_EQ(b.FAttr5250Colors, a.FAttr5250Colors);
    // The standard style too, read on a style whose snapshot is another one.
    TScreenProps s, gui;
    s.SetStyle(spStandard);
    gui.SetStyle(spWindows);
    gui.SaveFactoryDefault();
    gui.ReadFromXML(GetScreenLayout(TXmlDocument::ParseText(s.WriteToXML().Node().Xml())));
    // The standard document has an empty FieldMapping, so these colours are not in it. They have
    // to come from the reader's own standard defaults; taking them from gui's snapshot would give
    // the Windows colours.
    EXPECT_EQ(gui.FBackColor, clBlack);
    EXPECT_EQ(gui.FBasicColors.FPHColor, clWhite);
    EXPECT_EQ(gui.FBasicColors.FPNColor, clAqua);
    EXPECT_EQ(gui.FHostExtendedColors.FExColor, s.FHostExtendedColors.FExColor);
    EXPECT_EQ(gui.FHostExtendedColors.FExColorBack, s.FHostExtendedColors.FExColorBack);
}

TEST_F(ScreenStyle, ReaderRules)
{
    struct Row {
        const char *Xml;
        std::function<void(const TScreenProps &)> Check;
    };
    // Builds a document with a single field map, whose Input attributes select the colour slot and
    // whose Output attributes say what to put there.
    const auto map = [](const char *in, const char *out) {
        return QStringLiteral("<ScreenStyle><FieldMapping><FieldMap><Input %1/><Output %2/></FieldMap>"
                              "</FieldMapping></ScreenStyle>")
            .arg(QLatin1String(in), QLatin1String(out))
            .toStdString();
    };
    // Rows hold bare char pointers, so the strings built by map need an owner that outlives the
    // loop. A list never moves its elements when it grows; in a vector, growth could leave earlier
    // pointers dangling.
    std::list<std::string> keep;
    auto x = [&](const std::string &s) { return keep.emplace_back(s).c_str(); };
    const Row rows[] = {
        {"<ScreenStyle/>",
         [](const TScreenProps &p) {
             EXPECT_TRUE(p.FName.isEmpty());
             EXPECT_TRUE(p.FID.isEmpty());
             EXPECT_EQ(p.GetFont().pointSize(), 10);
             EXPECT_EQ(p.GetFont().family(), QStringLiteral("Quolvane"));
             EXPECT_EQ(p.FFontCharset, 0);
             EXPECT_FALSE(p.FMonoSpaced);
             // Off although p was standard before the read: a missing attribute means the reader's
             // default, not the previous value. This is why the writer spells out Auto for the
             // standard style, and CursorBlinking likewise.
             EXPECT_FALSE(p.FFontAutoSize);
             EXPECT_EQ(p.FCharSpacing, 0);
             EXPECT_TRUE(p.FEnableBlinking);
             EXPECT_FALSE(p.FCursorBlinking);
             EXPECT_TRUE(p.FMoveCursorWithClick);
             EXPECT_EQ(p.FRulerType, rtNone);
             EXPECT_EQ(p.FEditBorderStyle, ebsNone);
             EXPECT_EQ(p.FCursor, 0);
         }},
        {"<ScreenStyle><General><Appearance Cursor='underline'/></General></ScreenStyle>",
         [](const TScreenProps &p) { EXPECT_EQ(p.FCursor, 2); }},
        {"<ScreenStyle><General><Appearance Cursor='whatever' RulerType='cross' ReverseVideo='plain' "
         "UnprotectedField='3d'/></General></ScreenStyle>",
         [](const TScreenProps &p) {
             // An unknown word gives 2, the same as 'underline', whereas a missing attribute gives
             // 0, the same as 'block'.
             EXPECT_EQ(p.FCursor, 2);
             EXPECT_EQ(p.FRulerType, rtCrossHair);
             EXPECT_EQ(p.FReverseStyle, ebsPlain);
             EXPECT_EQ(p.FEditBorderStyle, ebs3D);
         }},
        {"<ScreenStyle><General><Appearance Cursor='block'/><Font Encoding='x' Size='abc' Mono='-1'/>"
         "</General></ScreenStyle>",
         [](const TScreenProps &p) {
             // Text that is not a number falls back to the same charset 0 and size 10 as a missing
             // attribute, without raising.
             EXPECT_EQ(p.FCursor, 0);
             EXPECT_EQ(p.FFontCharset, 0);
             EXPECT_EQ(p.GetFont().pointSize(), 10);
             EXPECT_TRUE(p.FMonoSpaced);
         }},
        {x(map("Background='x' Unprotected='false'", "Color='Red'")),
         [](const TScreenProps &p) {
             EXPECT_EQ(p.FBackColor, clRed);
             EXPECT_EQ(p.FEditBackColor, clBlack);
         }},
        {x(map("Background='x' Unprotected='0'", "Color='Red'")),
         [](const TScreenProps &p) {
             // In a background map '0' does not select the protected side as 'false' does in the
             // row before, so red goes to the edit background. For High, further down, '0' does
             // mean normal intensity.
             EXPECT_EQ(p.FBackColor, clBlack);
             EXPECT_EQ(p.FEditBackColor, clRed);
         }},
        {x(map("ExtColor='white'", "FontStyle='Bold underline'")),
         [](const TScreenProps &p) {
             // The colour name matches in any case. A map that gives only a font style leaves the
             // colour at its default, and other colours are not affected.
             EXPECT_EQ(p.FHostExtendedColors.FExColorStyle[ecWhite], fsBold | fsUnderline);
             EXPECT_EQ(p.FHostExtendedColors.FExColor[ecWhite], clWhite);
             EXPECT_EQ(p.FHostExtendedColors.FExColorStyle[ecRed], 0);
         }},
        {x(map("ExtColor='Pink'", "Color='Red'")),
         [](const TScreenProps &p) { EXPECT_EQ(p.FHostExtendedColors.FExColor[ecRed], clRed); }},
        {x(map("High='True' Unprotected='False'", "FontStyle='Bold  italic'")),
         [](const TScreenProps &p) {
             // The double space between the two style words does no harm; both are applied.
             EXPECT_EQ(p.FBasicColors.FPHColor, clWhite); // the reader's default is the Standard one
             EXPECT_EQ(p.FBasicColors.FPHStyle, fsBold | fsItalic);
         }},
        {x(map("High='False'", "FontStyle='italic a b Bold'")),
         [](const TScreenProps &p) {
             // Without an Unprotected attribute the map applies to protected fields. Bold after
             // the two unknown words is not picked up, so only italic remains.
             EXPECT_EQ(p.FBasicColors.FPNColor, clAqua);
             EXPECT_EQ(p.FBasicColors.FPNStyle, fsItalic);
         }},
        {x(map("High='1' Unprotected='1'", "Color='#0000FF'")),
         [](const TScreenProps &p) { EXPECT_EQ(p.FBasicColors.FUHColor, 0x0000FFu); }},
        {x(map("High='0' Unprotected='true'", "Color='Navy'")),
         [](const TScreenProps &p) { EXPECT_EQ(p.FBasicColors.FUNColor, clNavy); }},
        {x(map("ExtColor='Blue'", "Color='' BackColor='Lime'")),
         [](const TScreenProps &p) {
             EXPECT_EQ(p.FHostExtendedColors.FExColor[ecBlue], clNone);
             EXPECT_EQ(p.FHostExtendedColors.FExColorBack[ecBlue], clLime);
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Xml);
        TScreenProps p;
        // Each row starts from a fresh standard style, so rows do not depend on their order.
        p.SetStyle(spStandard);
        p.ReadFromXML(GetScreenLayout(TXmlDocument::ParseText(QString::fromUtf8(r.Xml))));
        r.Check(p);
    }
}

// The host's colours on the black screen of the dark styles stay readable: a
// contrast of at least 4.5 (luminance ratio of the two colours).
TEST_F(ScreenStyle, ExtendedColoursReadableOnBlack)
{
    // The low byte of a TColor is red and the third byte blue, so the weights follow that order.
    // Pure 0x0000FF has luminance 0.2126 and contrast 0.2626 / 0.05, about 5.3, and would pass;
    // pure 0xFF0000 reaches only 0.1222 / 0.05, about 2.4.
    const auto luminance = [](TColor c) {
        const auto channel = [](unsigned v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c & 0xFF) + 0.7152 * channel((c >> 8) & 0xFF) + 0.0722 * channel((c >> 16) & 0xFF);
    };
    for (const TScreenStyle style : {spStandard, spTarvix}) {
        TScreenProps p;
        p.SetStyle(style);
        // The ratio below uses 0.05 alone as its divisor, which holds only for a background of
        // luminance 0. On any other background the figures would mean nothing, so the test stops
        // here.
        ASSERT_EQ(p.FBackColor, clBlack);
        for (std::size_t i = 0; i < p.FHostExtendedColors.FExColor.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "style " << int(style) << ", colour " << i);
            EXPECT_GE((luminance(p.FHostExtendedColors.FExColor[i]) + 0.05) / 0.05, 4.5);
        }
    }
}

TEST_F(ScreenStyle, WriterLeavesOutStandardValues)
{
    TScreenProps p;
    p.SetStyle(spStandard);
    // Three departures from the standard style, set in another order than the writer emits them:
    // it puts backgrounds first, then the basic colours, then the extended ones.
    p.FHostExtendedColors.FExColorBack[ecYellow] = clBlack;
    p.FBasicColors.FPNStyle = fsBold;
    p.FEditBackColor = clWhite;
    const TXmlNode maps = p.WriteToXML().Node().Child(QStringLiteral("FieldMapping"));
    QStringList got;
    for (const TXmlNode &m : maps.Children()) {
        QStringList parts;
        for (const auto &[n, v] : m.Child(QStringLiteral("Input")).Attributes())
            parts << n + '=' + v;
        parts << "->";
        for (const auto &[n, v] : m.Child(QStringLiteral("Output")).Attributes())
            parts << n + '=' + v;
        got << parts.join(' ');
    }
    // A basic colour with a changed style is written together with its unchanged colour Aqua,
    // while the extended Yellow gets only the BackColor that differs.
    EXPECT_EQ(got, (QStringList{"Unprotected=True Background=True -> Color=White",
                                "High=False Unprotected=False -> Color=Aqua FontStyle=Bold",
                                "ExtColor=Yellow -> BackColor=Black"}));
}

class ScreenProfiles : public ScreenStyle {
protected:
    // The module path override outlives a single test, so TearDown must clear it or later tests
    // would resolve paths in a folder that is gone.
    void SetUp() override { SetModulePathOverride(Files.Path()); }
    void TearDown() override { ClearModulePathOverride(); }
    // An XML store on one writable file.
    std::unique_ptr<TQvnProfiles> XmlStore(const QString &Name = QStringLiteral("styles.xml"))
    {
        // The empty document is written only when the file has no content yet. A second call with
        // the same name therefore opens the profiles that an earlier store committed.
        if (Files.Get(Name).isEmpty()) {
            EXPECT_TRUE(Files.Put(Name, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<QUOLVANE/>\n"));
        }
        auto s = std::make_unique<TQvnProfiles>();
        // Files the store may list by itself are dropped first, so the one added next has index 0
        // and is the one selected for writing.
        s->ClearFiles();
        s->AddFile(QStringLiteral("ns0"), Files.File(Name), false);
        s->SetNamespaceIndex(0);
        return s;
    }
    QStringList Stored(TQvnProfiles &Store)
    {
        TStringList list;
        Store.Enum(QStringLiteral("ScreenStyles"), list, QString(), true, true, false);
        return list.ToStringList();
    }
    // Lives as long as the fixture, so several stores opened in one test work on the same file.
    test::TempFiles Files;
};

TEST_F(ScreenProfiles, XmlFilesWithAndWithoutDeclaration)
{
    TQvnScreen a, b;
    MakeUnusual(a.ScreenProps());
    a.ScreenProps().FName = QStringLiteral("Caf\u00e9");
    const QString file = Files.File(QStringLiteral("style.xml"));
    a.SaveToXMLFile(file);
    EXPECT_TRUE(Files.Get(QStringLiteral("style.xml")).startsWith(XmlLatin1Declaration));
    b.LoadFromXMLFile(file);
    EXPECT_EQ(Record(b.ScreenProps()), Record(a.ScreenProps()));
    EXPECT_EQ(b.ScreenProps().FName, QStringLiteral("Caf\u00e9"));

    // Files written before the declaration: 8-bit text without one.
    ASSERT_TRUE(Files.Put(QStringLiteral("old.xml"),
                          "<ScreenStyle Name=\"Caf\xe9\" Id=\"X\"><General><Font Size=\"12\" Auto=\"0\"/></General>"
                          "</ScreenStyle>\r\n"));
    // The byte E9 is é in Latin-1 but not valid UTF-8 at this place, so the name comes out right
    // only if text without a declaration is read as Latin-1.
    b.LoadFromXMLFile(Files.File(QStringLiteral("old.xml")));
    EXPECT_EQ(b.ScreenProps().FName, QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(b.ScreenProps().GetFont().pointSize(), 12);
    b.ReadXML(QStringLiteral("<ScreenStyle Name=\"Text\"/>"));
    EXPECT_EQ(b.ScreenProps().FName, QStringLiteral("Text"));
    EXPECT_THROW(b.LoadFromXMLFile(Files.File(QStringLiteral("none.xml"))), EXmlError);

    // The Id is made once.
    a.ScreenProps().FID.clear();
    // The first call makes the Id and keeps it in the style; a new one on each call would make the
    // two texts differ.
    const QString first = a.WriteToXMLStr();
    EXPECT_FALSE(first.contains(QStringLiteral("<?xml")));
    EXPECT_EQ(a.WriteToXMLStr(), first);
}

TEST_F(ScreenProfiles, XmlProfilesRoundTripAndGetNewIds)
{
    auto store = XmlStore();
    TQvnScreen a;
    a.SetQvnProfiles(store.get());
    EXPECT_EQ(a.GetStyleName(), QStringLiteral("[Standard]"));
    MakeUnusual(a.ScreenProps());
    a.WriteProfile(QStringLiteral("Mine"));
    a.WriteProfile(QStringLiteral("Mine")); // replaces itself
    EXPECT_EQ(Stored(*store).size(), 1);
    // Marking the profile as current and committing puts both into the file, where the second
    // store below can find them.
    store->SetCurrent(QStringLiteral("ScreenStyles"), QStringLiteral("Mine"), QString(), QString());
    store->Commit();

    // Another store on the file: the current profile comes with the store.
    auto again = XmlStore();
    TQvnScreen b;
    b.SetQvnProfiles(again.get());
    // No name was set on b; attaching the store was enough to load its current profile.
    EXPECT_EQ(b.GetStyleName(), QStringLiteral("Mine"));
    EXPECT_EQ(Record(b.ScreenProps()), Record(a.ScreenProps()));
    const QString mineId = b.ScreenProps().FID;

    // Saved under another name: a profile of its own; Mine stays.
    b.WriteProfile(QStringLiteral("Copy"));
    EXPECT_NE(b.ScreenProps().FID, mineId);
    // A missed read keeps the values but not the right to Copy's Id.
    b.ReadProfile(QStringLiteral("Nowhere"));
    EXPECT_EQ(b.GetNameSpace(), 0);
    b.ScreenProps().FBackColor = clRed;
    b.WriteProfile(QStringLiteral("Nowhere"));
    // Mine, Copy and Nowhere. Had the last write still used Copy's Id, it would have replaced Copy
    // and left two.
    EXPECT_EQ(Stored(*again).size(), 3);
    b.ReadProfile(QStringLiteral("Mine"));
    EXPECT_EQ(b.ScreenProps().FID, mineId);
    EXPECT_EQ(Record(b.ScreenProps()), Record(a.ScreenProps()));
    b.ReadProfile(QStringLiteral("Copy"));
    // Still the navy of the original style: the red set after the missed read went only into
    // Nowhere.
    EXPECT_EQ(b.ScreenProps().FBackColor, clNavy);
}

TEST_F(ScreenProfiles, NamesWithoutAndWithAStore)
{
    TQvnScreen s;
    s.SetStyleName(QString());
    EXPECT_EQ(s.GetStyleName(), QStringLiteral("[Standard]"));
    EXPECT_EQ(s.ScreenProps().FBackColor, clBlack);
    s.SetStyleName(QStringLiteral("[gui]"));
    // Built-in names match in any case, but the name is kept as it was typed.
    EXPECT_EQ(s.GetStyleName(), QStringLiteral("[gui]"));
    EXPECT_EQ(s.ScreenProps().FBackColor, clBtnFace);
    s.SetStyleName(QStringLiteral("[Tarvix]"));
    EXPECT_EQ(s.ScreenProps().FCursor, 2);
    try {
        s.WriteProfile(QStringLiteral("A"));
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Property QvnProfiles is empty!"));
    }
    // A stored profile named like a built-in style overrides it.
    auto store = XmlStore();
    s.SetQvnProfiles(store.get());
    s.ScreenProps().FBackColor = clPurple;
    s.WriteProfile(QStringLiteral("[GUI]"));
    // Going through the standard style first removes purple from the live values, so finding it
    // afterwards proves it was read from the store.
    s.SetStyleName(QStringLiteral("[Standard]"));
    s.SetStyleName(QStringLiteral("[GUI]"));
    EXPECT_EQ(s.ScreenProps().FBackColor, clPurple);
    // At design time the name is only stored.
    TQvnScreen d;
    d.SetDesigning(true);
    d.SetStyleName(QStringLiteral("[GUI]"));
    EXPECT_EQ(d.GetStyleName(), QStringLiteral("[GUI]"));
    EXPECT_EQ(d.ScreenProps().FBackColor, clBlack);
    // While loading too; Loaded reads it.
    TQvnScreen l;
    l.BeginLoading();
    l.SetStyleName(QStringLiteral("[GUI]"));
    // The name is set but its style is not yet applied, so a new screen's black background is
    // still there until Loaded runs.
    EXPECT_EQ(l.ScreenProps().FBackColor, clBlack);
    l.Loaded();
    EXPECT_EQ(l.ScreenProps().FBackColor, clBtnFace);
    EXPECT_EQ(l.GetStyleName(), QStringLiteral("[GUI]"));
}

TEST_F(ScreenProfiles, ReadOnlyStoreRaisesItsError)
{
    // A file that does not parse is never written.
    ASSERT_TRUE(Files.Put(QStringLiteral("bad.xml"), "<QUOLVANE><ScreenStyles>"));
    auto store = std::make_unique<TQvnProfiles>();
    store->ClearFiles();
    store->AddFile(QStringLiteral("bad"), Files.File(QStringLiteral("bad.xml")), false);
    TQvnScreen s;
    s.SetQvnProfiles(store.get());
    // The only file failed to parse, so the store offers no namespace to write to, and
    // WriteProfile raises instead of overwriting the damaged file.
    EXPECT_EQ(s.GetNameSpace(), -1);
    try {
        s.WriteProfile(QStringLiteral("A"));
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The target configuration file is readonly"));
    }
}

TEST_F(ScreenProfiles, CompoundFileProfiles)
{
    auto store = std::make_unique<TQvnProfiles>();
    store->SetStreamingType(stOLEDOC);
    store->SetFileName(Files.File(QStringLiteral("styles.cfb")));
    TQvnScreen a, b;
    a.SetQvnProfiles(store.get());
    EXPECT_EQ(a.GetSubKey(), QStringLiteral("QvnScreen"));
    MakeUnusual(a.ScreenProps());
    a.WriteProfile(QStringLiteral("Boxed"));
    // Both screens share one store object, so this covers writing and reading through it, not
    // reopening the file.
    b.SetQvnProfiles(store.get());
    b.SetStyleName(QStringLiteral("Boxed"));
    EXPECT_EQ(Record(b.ScreenProps()), Record(a.ScreenProps()));
    EXPECT_EQ(b.GetStyleName(), QStringLiteral("Boxed"));
    // A profile the file does not hold leaves the snapshot.
    b.SetStyleName(QStringLiteral("Other"));
    // b held Boxed's navy background until now, so black shows that the missing profile did not
    // simply leave the loaded values in place.
    EXPECT_EQ(b.ScreenProps().FBackColor, clBlack);
}

} // namespace
} // namespace qvn
