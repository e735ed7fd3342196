// Hotspots: matching on recorded and made screens, splicing, clicks, documents
// and ".qvh" files, profiles.
#include "FakeSession.h"

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "foundation/uQvnTables.h"
#include "protocols/uQvn3270Fields.h"
#include "runtime/Stream.h"
#include "session/uQvnHotspot.h"
#include "session/uQvnHotspot_xml.h"
#include "support/Stream3270Harness.h"
#include "support/TempFiles.h"
#include "support/TestPaths.h"
#include "support/TracePlayer.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qvn {
namespace {

using namespace qvn::test;

// The field list of a recorded screen, built as a live session builds it.
void LoadTrace(const QString &Name, TQVNFields &Fields)
{
    TracePlayer trace;
    // ASSERT_TRUE returns from this helper only. The caller goes on with an unfilled list and has
    // to fail on its own checks.
    ASSERT_TRUE(trace.Load(TestDataDir() + Name));
    // A trace that gives no positive size is played on a 24 by 80 screen.
    const int rows = trace.Rows() > 0 ? trace.Rows() : 24, cols = trace.Cols() > 0 ? trace.Cols() : 80;
    Stream3270Harness host(rows, cols);
    for (std::size_t idx : trace.HostRecords()) {
        // The flag is kept per record and must be set before that record's bytes are fed, because
        // it decides whether they are read with a TN3270E header.
        host.Stream().SetAllowTN3270E(trace.Events()[idx].Tn3270E);
        host.Feed(trace.Events()[idx].Bytes);
    }
    // Built once after the last record, so the fields show the final screen and none of the steps
    // before it.
    Build3270Fields(host.Screen().Snapshot(), Fields);
}

// Makes a field as long as its text and hands it to the list; Screen frees it later. The field
// takes its dimensions from the list, so the list's rows and columns must be set first. An input
// field keeps the attributes it was constructed with, while the others are marked protected.
TQvnField *AddField(THostFields &list, int row, int col, const QByteArray &text, bool input = false)
{
    auto *f = new TQvnField(list.GetCols(), list.GetRows());
    f->SetRow(row);
    f->SetCol(col);
    f->SetLen(int(text.size()));
    if (!input)
        f->SetAttr(TQVNFieldAttribute{attProtected, attAlphanumeric, attDisplay, attNonModified});
    f->SetData(text);
    list.Add(f);
    return f;
}

// "row,col:text" of every field, hotspot fields marked with "*" and their action.
QStringList Describe(THostFields &list)
{
    QStringList out;
    // Fields are written in list order, so comparing the result checks their order as well as
    // their text and positions.
    for (TQvnField *f : list.Items()) {
        QString s = QStringLiteral("%1,%2:%3").arg(f->GetRow()).arg(f->GetCol()).arg(QString::fromLatin1(f->GetData()));
        if (auto *h = dynamic_cast<TQvnHotSpotField *>(f))
            s = QLatin1Char('*') + s + QLatin1Char('>') + QString::fromLatin1(h->GetAction());
        out << s;
    }
    return out;
}

// A list of fields that frees them.
struct Screen : TQVNFields {
    // The size is set here because AddField passes it to each new field.
    Screen()
    {
        SetRows(24);
        SetCols(80);
    }
    ~Screen() override { FreeFields(); }
};

// The pattern doubles as the description. Tests that match through items pass an empty pattern and
// then call AddItem. The set owns the hotspot, so the returned pointer is good only while the
// hotspot stays in the set.
TQvnHotspot *AddHotspot(TQvnHotspots &set, const QString &pattern, const QString &action,
                        TQvnHotspotViewAs view = hsButton)
{
    TQvnHotspot *h = set.GetItems().Add();
    h->SetDescription(pattern);
    h->SetPattern(pattern);
    h->SetActionFieldData(action);
    h->SetViewAs(view);
    return h;
}

struct FieldSpec {
    int row, col;
    const char *text;
    bool input = false;
};

// Appends an item that the hotspot owns. The order of calls matters, since the first item that
// matches gives the action.
THotSpotItem *AddItem(TQvnHotspot *h, const QString &pattern, const QString &action, bool regex = true,
                      bool leading = true, bool caseSensitive = true)
{
    // The flags go to the constructor in another order than this helper takes them: case, leading
    // blank, a fixed false, then regex. All are bool, so the compiler would not notice a swap.
    h->GetItems().push_back(std::make_unique<THotSpotItem>(pattern, action, QString(), 0, caseSensitive, leading,
                                                           false, regex));
    return h->GetItems().back().get();
}

// Each case states the whole field list after Execute, with rows and columns counted from 1. In
// the first case "Menu PF3 Exit" has its match at column 6 with length 3, so the field becomes
// "Menu " at 1, the hotspot at 6 and " Exit" at 9. The action {PF$1} takes group 1, which is 3.
// PF4 on row 2 would match too, but it lies in an input field and stays as it is.
TEST(HotspotMatch, SplicesFieldsOnMadeScreens)
{
    struct Case {
        const char *name;
        std::vector<FieldSpec> fields;
        std::function<void(TQvnHotspots &)> make;
        QStringList expected;
    };
    const auto one = [](const char *pattern, TQvnHotspotViewAs view = hsButton) {
        // The returned function runs after this call has ended, so it captures by value. The
        // pattern pointer stays good because the callers pass string literals.
        return [=](TQvnHotspots &s) { AddHotspot(s, QString::fromLatin1(pattern), QStringLiteral("x"), view); };
    };
    const Case cases[] = {
        {"a group fills the action; input fields are not matched",
         {{1, 1, "Menu PF3 Exit"}, {2, 8, "PF4", true}, {3, 1, "PF12 Cancel"}},
         [](TQvnHotspots &s) { AddHotspot(s, QStringLiteral("PF(\\d+)"), QStringLiteral("{PF$1}")); },
         {"1,1:Menu ", "*1,6:PF3>{PF3}", "1,9: Exit", "2,8:PF4", "*3,1:PF12>{PF12}", "3,5: Cancel"}},
        {"six letters with a hotspot on the third and fourth", {{1, 1, "ABCDEF"}}, one("CD"),
         {"1,1:AB", "*1,3:CD>x", "1,5:EF"}},
        {"a match to the field's end shortens it", {{1, 1, "axb a.b"}}, one("a\\.b"), {"1,1:axb ", "*1,5:a.b>x"}},
        {"hsNone matches and makes no field", {{1, 1, "ABCDEF"}}, one("CD", hsNone), {"1,1:ABCDEF"}},
        {"blank-only matches make no field", {{1, 1, "AB  CD"}}, one(" +"), {"1,1:AB  CD"}},
        {"rows 2 to 2; a field as long as the match goes",
         {{1, 1, "PF1"}, {2, 1, "PF2"}, {3, 1, "PF3"}},
         [](TQvnHotspots &s) {
             // Both bounds are inclusive, so rows 2 to 2 still search one row.
             TQvnHotspot *h = AddHotspot(s, QStringLiteral("PF\\d"), QStringLiteral("x"));
             h->SetStartRow(2);
             h->SetEndRow(2);
         },
         {"1,1:PF1", "*2,1:PF2>x", "3,1:PF3"}},
        {"an end row below the start row searches to the last line",
         {{1, 1, "PF1"}, {2, 1, "PF2"}, {3, 1, "PF3"}},
         [](TQvnHotspots &s) {
             // The end row 1 lies before the start row 2. The area is not taken as empty: rows 2
             // and 3 are both searched.
             TQvnHotspot *h = AddHotspot(s, QStringLiteral("PF\\d"), QStringLiteral("x"));
             h->SetStartRow(2);
             h->SetEndRow(1);
         },
         {"1,1:PF1", "*2,1:PF2>x", "*3,1:PF3>x"}},
        {"start column; negative values count as 1",
         {{1, 1, "PF1 PF2"}, {2, 1, "PF3"}},
         [](TQvnHotspots &s) {
             // PF2 begins at column 5 exactly, so the start column is inclusive.
             AddHotspot(s, QStringLiteral("PF2"), QStringLiteral("x"))->SetStartCol(5);
             TQvnHotspot *h = AddHotspot(s, QStringLiteral("PF3"), QStringLiteral("y"));
             h->SetStartRow(-4);
             h->SetStartCol(-9);
         },
         {"1,1:PF1 ", "*1,5:PF2>x", "*2,1:PF3>y"}},
        {"the first of two hotspots on one place keeps it",
         {{1, 1, "PF12 Cancel"}},
         [](TQvnHotspots &s) {
             // Both patterns find PF12 at column 1, so the order in which the hotspots were added
             // decides, and the action is "a".
             AddHotspot(s, QStringLiteral("PF\\d+"), QStringLiteral("a"));
             AddHotspot(s, QStringLiteral("PF12"), QStringLiteral("b"));
         },
         {"*1,1:PF12>a", "1,5: Cancel"}},
        {"a plain item matches its text only; an AID name is braced; a leading blank is not shown",
         {{1, 1, "axb a.b"}},
         [](TQvnHotspots &s) {
             // With regex off the dot is an ordinary character, so "axb" is passed over. The blank
             // before "a.b" stays in the field to the left, and the hotspot starts at column 5.
             TQvnHotspot *h = AddHotspot(s, QString(), QString());
             AddItem(h, QStringLiteral("a.b"), QStringLiteral("PF3"), false);
         },
         {"1,1:axb ", "*1,5:a.b>{PF3}"}},
        {"items: the first that matches gives the action; case-insensitive items; | is literal",
         {{1, 1, "HELP EXIT a|b"}},
         [](TQvnHotspots &s) {
             // HELP stands at column 1 with no blank before it, and its item is the one with the
             // leading blank turned off. The actions show the bracing rule: the bare name "clear"
             // becomes {clear} with its case kept, {PF1} is not braced twice, and "t\x" goes
             // through unchanged.
             TQvnHotspot *h = AddHotspot(s, QString(), QString());
             AddItem(h, QStringLiteral("help"), QStringLiteral("{PF1}"), true, false, false);
             AddItem(h, QStringLiteral("EXIT"), QStringLiteral("clear"), true, true);
             AddItem(h, QStringLiteral("a|b"), QStringLiteral("t\\x"), false, true);
         },
         {"*1,1:HELP>{PF1}", "1,5: ", "*1,6:EXIT>{clear}", "1,10: ", "*1,11:a|b>t\\x"}},
        {"a bad expression matches nothing", {{1, 1, "ABC"}}, one("(AB"), {"1,1:ABC"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new screen and set, because Execute rewrites the field list it is
        // given.
        Screen screen;
        for (const FieldSpec &f : c.fields)
            AddField(screen, f.row, f.col, f.text, f.input);
        TQvnHotspots set;
        c.make(set);
        set.Execute(&screen, 1252);
        EXPECT_EQ(Describe(screen), c.expected);
    }
}

// Another thread may hold the list's fields while the hotspots run: a protected field they
// cut or take out is left as it was (the list gets a cut copy or loses the entry) and is
// freed with the list; an input field under a hotspot stays in the list as it was.
TEST(HotspotMatch, FieldsHeldElsewhereAreNotChangedOrFreed)
{
    // The local pointers play the part of the other thread: they are kept across Execute and read
    // afterwards.
    Screen screen;
    TQvnField *split = AddField(screen, 1, 1, "ABCDEF");
    TQvnField *whole = AddField(screen, 2, 1, "PF12");
    TQvnField *label = AddField(screen, 3, 1, "PF3 ");
    TQvnField *input = AddField(screen, 3, 5, "Exit", true);
    TQvnField *after = AddField(screen, 3, 9, "done");
    TQvnHotspots set;
    // The third alternative runs across fields. Row 3 is "PF3 ", the input field "Exit" and
    // "done"; the input field counts as four blanks, so the match is "PF3", five blanks and "do",
    // ten columns in all. What is left of "done" is "ne" at column 11.
    AddHotspot(set, QStringLiteral("CD|PF12|PF3 +do"), QStringLiteral("x"));
    set.Execute(&screen, 1252);
    EXPECT_EQ(Describe(screen), (QStringList{"1,1:AB", "*1,3:CD>x", "1,5:EF", "*2,1:PF12>x", "*3,1:PF3     do>x",
                                             "3,5:Exit", "3,11:ne"}));
    for (const auto &[field, text] :
         {std::pair{split, "ABCDEF"}, {whole, "PF12"}, {label, "PF3 "}, {after, "done"}}) {
        EXPECT_EQ(field->GetData(), text);
        EXPECT_EQ(field->GetLen(), int(qstrlen(text)));
        // A field that was cut is replaced in the list by copies, so the original pointer is no
        // longer found even where part of its text remains.
        EXPECT_EQ(screen.IndexOf(field), -1) << text;
    }
    EXPECT_NE(screen.IndexOf(input), -1);
}

TEST(HotspotMatch, FieldCarriesStyleColoursAndAttributes)
{
    Screen screen;
    // This attribute belongs to the field on the screen; the hotspot field cut from it has to take
    // it over.
    AddField(screen, 1, 1, "ABCDEF")->SetEab(0x04);
    TQvnHotspots set;
    TQvnHotspot *h = AddHotspot(set, QStringLiteral("CD"), QStringLiteral("x"), hsLink);
    h->SetColor(0x0000FF);
    h->SetToolbar(QStringLiteral("bar"));
    set.Execute(&screen, 1252);
    // The split gives AB, CD and EF, so the hotspot field is at index 1.
    auto *f = dynamic_cast<TQvnHotSpotField *>(screen.GetItems(1));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetViewAs(), hsLink);
    EXPECT_EQ(f->GetForeground(), 0x0000FFu);
    EXPECT_EQ(f->GetBackground(), TQvnColor(clNone));
    EXPECT_EQ(f->GetToolbar(), "bar");
    EXPECT_EQ(f->GetEab(), 0x04);
    EXPECT_EQ(f->GetLen(), 2);
    EXPECT_TRUE(f->GetAttr().Has(attProtected) && f->GetAttr().Has(attDisplay) && !f->GetModified());
    EXPECT_EQ(f->GetHotSpot().get(), h);
    // Style defaults follow ViewAs.
    h->SetViewAs(hsButton);
    // Changing the style replaces a colour that was set by hand: 0x0000FF from above is now 0. Own
    // colours must therefore be set after the style.
    EXPECT_EQ(h->GetColor(), 0);
    EXPECT_EQ(h->GetBackground(), TColor(0xFF00000F));
}

// Screen text, patterns and actions go through the session's code page: one row per
// page, the screen's bytes in, the hotspot's text and action bytes out.
TEST(HotspotMatch, TextAndActionsInTheSessionsCodePage)
{
    // The rows use characters that depend on the page. The euro sign is byte 0x80 in 1252 but 0x88
    // in 1251, and Cyrillic letters do not exist in 1252, so using the wrong page changes the text
    // or the bytes.
    const struct {
        int Cp;
        QString Screen, Pattern, Action;
    } rows[] = {
        {1251, QStringLiteral("PF3=Выход"), QStringLiteral("PF3=Выход"), QStringLiteral("Да{Enter}")},
        {1252, QStringLiteral("Total 5 €"), QStringLiteral("\\d €"), QStringLiteral("€{Enter}")},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Cp);
        Screen screen;
        AddField(screen, 1, 1, UnicodeToAnsi(r.Screen, r.Cp));
        TQvnHotspots set;
        AddHotspot(set, r.Pattern, r.Action);
        set.Execute(&screen, r.Cp);
        TQvnHotSpotField *hot = nullptr;
        for (TQvnField *f : screen.Items())
            if (auto *h = dynamic_cast<TQvnHotSpotField *>(f))
                hot = h;
        if (hot == nullptr) {
            // A failure with continue, not an ASSERT, so that the other code page is still tested.
            ADD_FAILURE() << "the pattern did not match";
            continue;
        }
        // The expected text comes from running the same pattern on the Unicode text. For 1252, "\d
        // €" finds "5 €" in "Total 5 €".
        EXPECT_EQ(AnsiToUnicode(hot->GetData(), r.Cp), QRegularExpression(r.Pattern).match(r.Screen).captured(0));
        EXPECT_EQ(hot->GetAction(), UnicodeToAnsi(r.Action, r.Cp));
    }
}

TEST(HotspotMatch, RecordedLogonScreen)
{
    Screen screen;
    LoadTrace(QStringLiteral("/x3270-traces/s3270/login.trc"), screen);
    // Counted before Execute, as the check at the end is relative to it.
    const int fields = screen.GetCount();
    TQvnHotspots set;
    // This hotspot has no row limits and finds IBM02C on row 3; group 1 is 02, which gives "system
    // 02".
    AddHotspot(set, QStringLiteral("IBM(\\d+)C"), QStringLiteral("system $1"), hsLink);
    TQvnHotspot *items = AddHotspot(set, QString(), QString(), hsPlain);
    // With regex off the parentheses are plain characters, and with case ignored the item finds
    // "(User)". As an expression it would be a group and the brackets would be left out of the
    // match.
    AddItem(items, QStringLiteral("(user)"), QStringLiteral("PF1"), false, true, false);
    AddItem(items, QStringLiteral("Q[A-Z]+"), QStringLiteral("@E"));
    // The limits are set on the hotspot and hold for both of its items: their matches lie on rows
    // 4 to 6.
    items->SetStartRow(4);
    items->SetEndRow(6);
    set.Execute(&screen, 1252);
    QStringList hot;
    for (const QString &f : Describe(screen))
        if (f.startsWith(u'*'))
            hot << f;
    EXPECT_EQ(hot, (QStringList{"*3,70:IBM02C>system 02", "*4,70:QINTER>@E", "*5,70:QPADEV>@E", "*6,14:(User)>{PF1}"}));
    // Four hotspots were found inside longer fields. One field turning into three adds two
    // entries, so the list grows by eight.
    EXPECT_EQ(screen.GetCount(), fields + 4 + 4); // each hotspot splits its field in three
    // Splitting keeps the text around the hotspot.
    EXPECT_EQ(screen.GetItems(screen.IndexOf(screen.FindFieldInXY(6, 14, false)) - 1)->GetData(), "Uzivatel ");
}

TEST(HotspotMatch, RunawayPatternStopsAtTheMatchLimit)
{
    Screen screen;
    // The closing "b" keeps "$" from ever matching after the run of a's. Sixty a's can be divided
    // into pieces of one and two in about 2.5 trillion ways, so plain backtracking would not end
    // in useful time.
    AddField(screen, 1, 1, QByteArray(60, 'a') + "b");
    AddField(screen, 2, 1, QByteArray(60, 'a') + "b");
    TQvnHotspots set;
    AddHotspot(set, QStringLiteral("(a|aa)+$"), QStringLiteral("x"));
    const auto start = std::chrono::steady_clock::now();
    set.Execute(&screen, 1252);
    // The bound is loose on purpose of slow machines: it tells a stopped search from a runaway one
    // and does not measure speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(screen.GetCount(), 2); // nothing spliced
}

// A set with defaults, an inactive hotspot with its own colours and area, and one made of items.
void FillSet(TQvnHotspots &set)
{
    // These are the set's defaults. The first hotspot overrides the start row and the style but
    // not the end column, and the second overrides none of them, so reading back tests both own
    // and inherited values.
    set.SetStartRow(2);
    set.SetEndCol(70);
    set.SetViewAs(hsLink);
    TQvnHotspot *a = AddHotspot(set, QStringLiteral("PF(\\d+)"), QStringLiteral("{PF$1}"), hsPlain);
    a->SetActive(false);
    // Zero is an explicit value here and must not be taken for "not set", or the set's 2 would
    // come back in its place.
    a->SetStartRow(0);
    // The colours follow the style that AddHotspot has already set, because a later change of
    // style would replace them.
    a->SetColor(0x123456);
    a->SetBackground(clNone);
    a->SetToolbar(QStringLiteral("tools"));
    a->SetAllowedIn(TQvnHostTypes{ht5250});
    TQvnHotspot *b = set.GetItems().Add();
    b->SetDescription(QStringLiteral("items"));
    AddItem(b, QStringLiteral("a.b"), QStringLiteral("PF3"), false, false, false);
    // AddItem has no parameters for these two fields, so they are changed on the item just added,
    // before the next call puts another one at the back.
    b->GetItems().back()->FTrailingSpace = true;
    b->GetItems().back()->FActionType = 2;
    AddItem(b, QStringLiteral("x+"), QStringLiteral("@E"));
}

TEST(HotspotDocument, BindingRules)
{
    const std::shared_ptr<IXMLHotspotsType> group = NewHotspots();
    EXPECT_EQ(group->GetNode().Xml(), QStringLiteral("<HotspotGroup/>"));
    EXPECT_EQ(NewHotspotItem()->GetNode().Xml(), QStringLiteral("<Hotspot/>"));

    const std::shared_ptr<IXMLHotspotItemType> h = group->Add();
    h->Set_Description(QStringLiteral("d"));
    const std::shared_ptr<IXMLHostTypeType> host = h->Get_HostType(); // appended empty
    // An attribute that is not there reads as false.
    EXPECT_FALSE(host->Get_AllowedIn3270());
    struct Case {
        const char *text;
        int expected; // 0 false, 1 true, -1 conversion error
    };
    // Blank text counts as false, and both surrounding blanks and letter case are ignored. Text
    // that is no boolean raises instead of falling back to false. The order matters: "yes" comes
    // last and is therefore the value that appears in the document compared below.
    for (const Case &c : {Case{"", 0}, Case{"  \t", 0}, Case{" true ", 1}, Case{"TRUE", 1}, Case{"0", 0},
                          Case{"yes", -1}}) {
        SCOPED_TRACE(c.text);
        host->GetNode().SetAttribute(QStringLiteral("AllowedIn3270"), QString::fromLatin1(c.text));
        if (c.expected < 0)
            EXPECT_THROW(host->Get_AllowedIn3270(), EConvertError);
        else
            EXPECT_EQ(host->Get_AllowedIn3270(), c.expected == 1);
    }
    host->Set_AllowedInVT(true);
    const std::shared_ptr<IXMLHotspotSubItemType> item = h->Add();
    // A missing number raises while a missing text reads as empty, so a reader must expect a
    // conversion error from an item without a type.
    EXPECT_THROW(item->Get_ActionType(), EConvertError);
    EXPECT_EQ(item->Get_Pattern(), QString());
    item->Set_ActionFieldData(QStringLiteral("k"));
    item->Set_ActionType(1);
    item->Set_IsRegExp(false);
    EXPECT_FALSE(item->Get_IsRegExp());
    // Adds a second, empty item. The count is 2, so the HostType child is not counted among the
    // items.
    h->Add();
    EXPECT_EQ(h->Count(), 2);
    h->Set_ActionFieldData(QStringLiteral("a"));
    // Attributes appear in the order they were set, so moving a setter changes this text. The
    // names in the document differ from those of the methods: a description is written as Name,
    // and an item's action data as Action.
    EXPECT_EQ(group->GetNode().Xml().toStdString(),
              std::string("<HotspotGroup><Hotspot Name=\"d\" ActionFieldData=\"a\"><HostType AllowedIn3270=\"yes\" "
                             "AllowedInVt=\"true\"/><Item Action=\"k\" Type=\"1\" IsRegExp=\"false\"/><Item/>"
                             "</Hotspot></HotspotGroup>"));
    // Indexes start at 0 and the group holds one hotspot, so 1 is just past the end.
    EXPECT_THROW(group->Get_Hotspot(1), ERangeError);
}

TEST(HotspotDocument, SetRoundTripsThroughXmlAndReadsDefaults)
{
    TQvnHotspots set;
    FillSet(set);
    const QString xml = set.WriteToXMLStr();
    TQvnHotspots back;
    back.ReadXML(xml);
    // Equal documents show that reading loses nothing that was written. A value that was never
    // written would pass unnoticed, so the single values are checked as well.
    EXPECT_EQ(back.WriteToXMLStr(), xml);
    EXPECT_EQ(back.GetStartRow(), 2);
    EXPECT_EQ(back.GetViewAs(), hsLink);
    ASSERT_EQ(back.GetItems().Count(), 2);
    const TQvnHotspot *a = back.GetItems().Items(0);
    EXPECT_FALSE(a->GetActive());
    EXPECT_EQ(a->GetStartRow(), 0);
    // The hotspot has no end column of its own; 70 comes from the set.
    EXPECT_EQ(a->GetEndCol(), 70);
    EXPECT_EQ(a->GetViewAs(), hsPlain);
    EXPECT_EQ(a->GetColor(), 0x123456);
    EXPECT_EQ(a->GetBackground(), clNone);
    EXPECT_EQ(a->GetAllowedIn(), TQvnHostTypes{ht5250});
    EXPECT_EQ(a->GetId(), set.GetItems().Items(0)->GetId());
    const TQvnHotspot *b = back.GetItems().Items(1);
    // The style was given on the set alone, so it has to reach this hotspot as a default.
    EXPECT_EQ(b->GetViewAs(), hsLink);
    ASSERT_EQ(b->GetItems().size(), 2u);
    EXPECT_FALSE(b->GetItems()[0]->FIsRegExp);
    EXPECT_FALSE(b->GetItems()[0]->FCaseSensitive);
    EXPECT_TRUE(b->GetItems()[0]->FTrailingSpace);
    EXPECT_EQ(b->GetItems()[0]->FActionType, 2);
    EXPECT_TRUE(b->GetItems()[1]->FLeadingSpace);

    // A single hotspot's document; texts of the view style read as the style.
    TQvnHotspot one;
    // This document leaves out most attributes. The checks below give the values used then:
    // active, a non-null id, all three host types, and items that are case-sensitive expressions
    // with a leading blank. The colour follows from the style.
    one.ReadXML(QStringLiteral("<Hotspot Name=\"h\" ViewAs=\"hoover\" StartRow=\"3\"><Item Pattern=\"p\"/></Hotspot>"));
    EXPECT_EQ(one.GetViewAs(), hsHover);
    EXPECT_EQ(one.GetColor(), 0xFF0000);
    EXPECT_EQ(one.GetStartRow(), 3);
    EXPECT_TRUE(one.GetActive());
    EXPECT_FALSE(one.GetId().isNull());
    EXPECT_EQ(one.GetAllowedIn(), (TQvnHostTypes{ht3270, ht5250, htVt}));
    ASSERT_EQ(one.GetItems().size(), 1u);
    EXPECT_TRUE(one.GetItems()[0]->FCaseSensitive && one.GetItems()[0]->FLeadingSpace && one.GetItems()[0]->FIsRegExp);
    // Names are read without regard to case, and the style's number is accepted as text, so "4" is
    // hsHover. A number out of range, unknown text and empty text all give hsNone.
    const std::pair<const char *, TQvnHotspotViewAs> texts[] = {
        {"Plain", hsPlain}, {"LINK", hsLink}, {"button", hsButton}, {"4", hsHover}, {"9", hsNone}, {"junk", hsNone}, {"", hsNone}};
    for (const auto &[text, view] : texts)
        EXPECT_EQ(TextToHotspotViewAs(QString::fromLatin1(text)), view) << text;
}

TEST(HotspotFile, RoundTripsAndNamesTheSet)
{
    TempFiles tmp;
    TQvnHotspots set;
    FillSet(set);
    set.SaveToFile(tmp.File(QStringLiteral("a.qvh")));
    TQvnHotspots back;
    back.LoadFromFile(tmp.File(QStringLiteral("a.qvh")));
    // The name is the full path, not just the file name.
    EXPECT_EQ(back.GetHotspotName(), tmp.File(QStringLiteral("a.qvh")));
    EXPECT_EQ(back.GetStartRow(), 2);
    ASSERT_EQ(back.GetItems().Count(), 2);
    EXPECT_EQ(back.GetItems().Items(0)->GetColor(), 0x123456);
    EXPECT_EQ(back.GetItems().Items(0)->GetViewAs(), hsPlain);
    EXPECT_FALSE(back.GetItems().Items(0)->GetActive());
    EXPECT_EQ(back.GetItems().Items(1)->GetId(), set.GetItems().Items(1)->GetId());
    // The file thus keeps less than the XML document does: this hotspot returns with its id but
    // without the items it matches through.
    EXPECT_TRUE(back.GetItems().Items(1)->GetItems().empty()); // items are not part of the file
    // A missing file is not read, and still names the set.
    back.LoadFromFile(tmp.File(QStringLiteral("none.qvh")));
    EXPECT_EQ(back.GetItems().Count(), 2);
    EXPECT_EQ(back.GetHotspotName(), tmp.File(QStringLiteral("none.qvh")));
}

TEST(HotspotFile, CorruptFilesRaiseAndChangeNothing)
{
    TQvnHotspots set;
    FillSet(set);
    TMemoryStream good;
    set.SaveToStream(good);
    const QByteArray bytes = good.Data();
    // Every cut, and a count far beyond the bytes (the count follows the second version tag).
    std::vector<QByteArray> bad;
    // Starts with an empty stream and stops one byte short, since the full length is the valid
    // file.
    for (int n = 0; n < bytes.size(); ++n)
        bad.push_back(bytes.left(n));
    QByteArray huge = bytes;
    const int countAt = int(bytes.indexOf(QByteArray("\x02\x02\x02\x02\x01", 5))); // version 2, count 2, list
    // If the layout changes, the search gives -1 and the replacement below would hit the wrong
    // bytes, so the test stops here.
    ASSERT_GE(countAt, 0);
    // Two bytes are replaced by five, so the rest of the stream moves but stays complete. Only the
    // count is wrong, and it must be caught by running out of data.
    huge.replace(countAt + 2, 2, QByteArray("\x04\xFF\xFF\xFF\x7F", 5));
    bad.push_back(huge);
    for (const QByteArray &b : bad) {
        TQvnHotspots target;
        AddHotspot(target, QStringLiteral("keep"), QString());
        TMemoryStream in(b);
        EXPECT_THROW(target.LoadFromStream(in), EReadError) << b.size();
        ASSERT_EQ(target.GetItems().Count(), 1);
        EXPECT_EQ(target.GetItems().Items(0)->GetPattern(), QStringLiteral("keep"));
        // The stored set has start row 2. Still finding 0 shows that not even the set's own values
        // are taken over before the whole stream has been read.
        EXPECT_EQ(target.GetStartRow(), 0);
    }
}

TEST(HotspotProfiles, WritingTheSetDeletesProfilesOfRemovedHotspots)
{
    TempFiles tmp;
    TQvnProfiles store;
    store.SetFileName(tmp.File(QStringLiteral("p.xml")));
    TQvnHotspots set;
    EXPECT_THROW(set.WriteProfile(QString()), EQvnException); // no store
    set.SetQvnProfiles(&store);
    EXPECT_EQ(set.GetSubKey(), QStringLiteral("HotSpots"));
    AddHotspot(set, QStringLiteral("one"), QStringLiteral("1"));
    AddHotspot(set, QStringLiteral("two"), QStringLiteral("2"));
    set.WriteProfile(QStringLiteral("S"));
    set.Commit();
    // Removes "one" in memory only. Its stored profile is still in the file, so the next write has
    // to delete it as well as save "two".
    set.GetItems().Delete(0);
    set.WriteProfile(QString());
    set.Commit();

    // A second store on the same file, so the result comes from what Commit saved and not from the
    // first store's memory.
    TQvnProfiles again;
    again.SetFileName(tmp.File(QStringLiteral("p.xml")));
    TQvnHotspots read;
    read.SetQvnProfiles(&again);
    read.ReadProfile(QString());
    ASSERT_EQ(read.GetItems().Count(), 1);
    EXPECT_EQ(read.GetItems().Items(0)->GetDescription(), QStringLiteral("two"));
    EXPECT_EQ(read.GetItems().Items(0)->GetActionFieldData(), QStringLiteral("2"));
}

// Records the keys in the order they arrive. Unlike FakeSession it takes no lock, so it may only
// be used from the test's own thread.
class FakeEmulator : public QObject, public IQvnEmulator {
public:
    void SendKeys(const QByteArray &Keys) override { Sent << Keys; }
    QList<QByteArray> Sent;
};

TEST(HotspotClick, SendsThroughSessionOrEmulatorAndNothingOnceTheHotspotIsGone)
{
    FakeSession session;
    FakeEmulator emulator;
    Screen screen;
    AddField(screen, 1, 1, "Menu PF3 Exit");
    TQvnHotspots set;
    AddHotspot(set, QStringLiteral("PF(\\d)"), QStringLiteral("{PF$1}"));
    set.Execute(&screen, 1252);
    auto *field = dynamic_cast<TQvnHotSpotField *>(screen.GetItems(1));
    ASSERT_NE(field, nullptr);

    ExecuteHotspotAction(&session, field); // no handler: nothing
    EXPECT_TRUE(session.Sent().isEmpty());
    int calls = 0;
    set.OnHotspotPressed = [&](TQvnHotSpotField *Sender, bool &ExecuteDefault) {
        EXPECT_EQ(Sender, field);
        ++calls;
        // The handler decides whether the action is sent; setting this lets ExecuteHotspotAction
        // go on to SendKeys.
        ExecuteDefault = true;
    };
    ExecuteHotspotAction(&session, field);
    ExecuteHotspotAction(&emulator, field);
    // Each target has its action once: the click before the handler was set left nothing behind,
    // and the emulator's click did not reach the session.
    EXPECT_EQ(session.Sent(), QList<QByteArray>{"{PF3}"});
    EXPECT_EQ(emulator.Sent, QList<QByteArray>{"{PF3}"});

    // The set changed: the field's hotspot is gone and the click does nothing.
    set.ReadXML(QStringLiteral("<HotspotGroup/>"));
    ExecuteHotspotAction(&session, field);
    // The screen still owns the field, so the pointer may be used, but its hotspot is gone. The
    // count stays at 2 because the handler is not called either.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(session.Sent().size(), 1);
}

} // namespace
} // namespace qvn
