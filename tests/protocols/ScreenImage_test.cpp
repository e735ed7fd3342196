// The binary screen image of a field list (what a trace records for each screen):
// its bytes must stay those of the plain encoding, one value at a time with every
// text converted, on every recorded screen and on made-up screens that reach the
// encoding's corners. Trace files are kept and read by other programs.

#include "foundation/uQvnTables.h"
#include "protocols/uQvn3270Fields_p.h"
#include "protocols/uQvn3270Image.h"
#include "session/uQvnFieldViews.h"
#include "runtime/Stream.h"
#include "runtime/ValueStream.h"
#include "support/Stream3270Harness.h"
#include "support/TestPaths.h"
#include "support/TracePlayer.h"

#include <QDirIterator>

#include <functional>

#include <gtest/gtest.h>

using namespace qvn;
using qvn::test::Hex;
using qvn::test::Stream3270Harness;
using qvn::test::TraceEvent;
using qvn::test::TracePlayer;

namespace {

constexpr int kPages[] = {1252, 1251, 874};

// The image written value by value through a stream, each text widened from its page.
QByteArray PlainImage(THostFields &List, bool HidePasswords, int AnsiCp)
{
    TMemoryStream ms;
    ValueWriter w(ms);
    for (int v : {List.GetTypeTerm(), List.GetCursorPos(), List.GetWinTop(), List.GetWinLeft(), List.GetWinBottom(),
                  List.GetWinRight(), 2, List.GetScreenId()})
        w.WriteInteger(v);
    w.WriteString(AnsiToUnicode(List.GetAidString().isEmpty() ? QByteArray(" ") : List.GetAidString(), AnsiCp));
    w.WriteListBegin();
    auto field = [&](TQvnField *f, bool hide) {
        for (int v : {f->GetRow(), f->GetCol(), f->GetLen(), f->GetVersion(), Attr2Int(f->GetAttr()), int(f->GetEab())})
            w.WriteInteger(v);
        QByteArray text = f->GetData();
        if (hide && f->GetAttr().Has(attUnProtected) && f->GetAttr().Has(attNonDisplay))
            text.fill('*');
        w.WriteString(AnsiToUnicode(text, AnsiCp));
        w.WriteInteger(f->GetTemplate());
        if (f->GetVersion() > 1)
            for (int v : {f->GetSameFieldPrior(), f->GetSameFieldNext(), f->GetSameFieldGroup()})
                w.WriteInteger(v);
    };
    field(List.GetErrorField(), false);
    for (int i = 0; i < List.GetCount(); ++i)
        field(List.GetItems(i), HidePasswords);
    w.WriteListEnd();
    return ms.Data();
}

// Empty when the image is as the plain encoding gives it (also through a stream,
// and made with Cache when given), else where it differs.
std::string ImageDifference(THostFields &List, bool HidePasswords, int AnsiCp, TFieldImageCache *Cache = nullptr)
{
    const QByteArray plain = PlainImage(List, HidePasswords, AnsiCp);
    TMemoryStream saved;
    List.SaveToStream(saved, HidePasswords, AnsiCp);
    const QByteArray ours = Cache ? List.Image(HidePasswords, AnsiCp, Cache) : List.Image(HidePasswords, AnsiCp);
    if (ours == plain && saved.Data() == plain)
        return {};
    qsizetype at = 0;
    while (at < ours.size() && at < plain.size() && ours[at] == plain[at])
        ++at;
    return "page " + std::to_string(AnsiCp) + ", first difference at byte " + std::to_string(at) + " of " +
           std::to_string(plain.size()) + (saved.Data() == plain ? "" : " (through a stream too)");
}

TQvnField *NewField(int Row, int Col, const QByteArray &Text, TQVNFieldAttribute Attr)
{
    auto *f = new TQvnField(80, 24);
    f->SetRow(Row);
    f->SetCol(Col);
    f->SetLen(int(Text.size()));
    f->SetAttr(Attr);
    f->SetData(Text);
    return f;
}

// One 3270 session's screens imaged as its trace images them while nobody reads the
// fields: rewritten from the last image where it can be, else from the lists built as
// the session's pending steps build them.
class TracedScreens {
public:
    TracedScreens(bool Hide, int Page, bool ExcludeEmpty, T3270FieldOptions Options = {})
        : FHide(Hide), FPage(Page), FExcludeEmpty(ExcludeEmpty), FOptions(Options)
    {
    }

    // Empty when the trace's image of Screen is that of its lists built anew, else where it differs;
    // Rewritten tells whether the trace's image was made without building the lists.
    std::string Next(const T3270Snapshot &Screen, bool &Rewritten)
    {
        ++FId;
        const QByteArray expected = Built(Screen, nullptr);
        auto source = std::make_shared<T3270ImageSource>();
        source->Session = this;
        source->Screen = Screen;
        source->ExcludeEmptyFields = FExcludeEmpty;
        source->Options = FOptions;
        Rewritten = true;
        const QByteArray ours = Screen3270Image(source, FId, FHide, FPage, FImages, [&] {
            Rewritten = false;
            return Built(Screen, &FImages);
        });
        if (ours == expected)
            return {};
        qsizetype at = 0;
        while (at < ours.size() && at < expected.size() && ours[at] == expected[at])
            ++at;
        return "screen " + std::to_string(FId) + (Rewritten ? " (rewritten)" : "") + ", page " +
               std::to_string(FPage) + (FHide ? ", masked" : "") + ": first difference at byte " +
               std::to_string(at) + " of " + std::to_string(expected.size());
    }

private:
    QByteArray Built(const T3270Snapshot &Screen, TFieldImageCache *Cache)
    {
        TQVNFields host;
        TQVNFields edit(&host, &host, true);
        Build3270Fields(Screen, host, FOptions, &FFields);
        BuildEditFields(&host, &edit, FExcludeEmpty, Screen.Data.isEmpty() ? 0 : std::uint8_t(Screen.Data[0]));
        host.SetScreenId(FId);
        const QByteArray image = host.Image(FHide, FPage, Cache);
        host.FreeFields();
        return image;
    }

    const bool FHide;
    const int FPage;
    const bool FExcludeEmpty;
    const T3270FieldOptions FOptions;
    int FId = 0;
    T3270FieldCache FFields;
    TFieldImageCache FImages;
};

// Feeds the host records of every recorded session to a harness of its size: Trace starts each
// session, Screen sees each record fed whole (malformed ones, kept on purpose, are the stream's
// own tests' to judge). Stops at the first fatal failure.
void ForEachRecordedScreen(const std::function<void(const QString &)> &Trace,
                           const std::function<void(Stream3270Harness &, const QString &, std::size_t)> &Screen)
{
    QDirIterator it(qvn::test::TestDataDir() + QStringLiteral("/x3270-traces"), {QStringLiteral("*.trc")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext() && !::testing::Test::HasFatalFailure()) {
        const QString path = it.next();
        TracePlayer t;
        ASSERT_TRUE(t.Load(path)) << path.toStdString();
        Stream3270Harness h(t.Rows() > 0 ? t.Rows() : 24, t.Cols() > 0 ? t.Cols() : 80);
        Trace(path);
        for (std::size_t idx : t.HostRecords()) {
            const TraceEvent &ev = t.Events()[idx];
            h.Stream().SetAllowTN3270E(ev.Tn3270E);
            try {
                h.Feed(ev.Bytes);
            } catch (const std::exception &) {
                continue;
            }
            Screen(h, path, idx);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

} // namespace

TEST(ScreenImage, EveryRecordedScreenIsWrittenAsThePlainEncodingWritesIt)
{
    int screens = 0, nonAscii = 0;
    std::unique_ptr<T3270FieldCache> cache;
    // One image cache per page and masking, each following the screens as a trace does.
    std::unique_ptr<TFieldImageCache[][2]> images;
    ForEachRecordedScreen(
        [&](const QString &) {
            cache = std::make_unique<T3270FieldCache>();
            images = std::make_unique<TFieldImageCache[][2]>(std::size(kPages));
        },
        [&](Stream3270Harness &h, const QString &path, std::size_t idx) {
            TQVNFields list;
            Build3270Fields(h.Screen().Snapshot(), list, {}, cache.get());
            list.SetScreenId(screens);
            for (int i = 0; i < list.GetCount(); ++i)
                for (const char c : list.GetItems(i)->GetData())
                    nonAscii += (static_cast<unsigned char>(c) & 0x80) != 0;
            for (std::size_t p = 0; p < std::size(kPages); ++p)
                for (const bool hide : {false, true}) {
                    ASSERT_EQ(ImageDifference(list, hide, kPages[p]), "") << path.toStdString() << " event " << idx;
                    ASSERT_EQ(ImageDifference(list, hide, kPages[p], &images[p][hide]), "")
                        << path.toStdString() << " event " << idx << ", with the last screen's image";
                }
            list.FreeFields();
            ++screens;
        });
    EXPECT_GT(screens, 200);
    EXPECT_GT(nonAscii, 0); // the converting path is among them
}

// The lists the session's builds make with their cache (which lays a screen that kept the
// last build's fields out from that build's) are those a build without one makes, whether
// every screen is built or only some.
TEST(ScreenImage, RecordedScreensBuiltWithTheLastBuildsFieldsAreAsBuiltAnew)
{
    int screens = 0;
    std::unique_ptr<T3270FieldCache> every, third;
    ForEachRecordedScreen(
        [&](const QString &) {
            every = std::make_unique<T3270FieldCache>();
            third = std::make_unique<T3270FieldCache>();
        },
        [&](Stream3270Harness &h, const QString &path, std::size_t idx) {
            const T3270Snapshot screen = h.Screen().Snapshot();
            TQVNFields plain;
            const bool empty = Build3270Fields(screen, plain);
            for (T3270FieldCache *cache : {every.get(), screens % 3 == 0 ? third.get() : nullptr}) {
                if (cache == nullptr)
                    continue;
                TQVNFields list;
                EXPECT_EQ(Build3270Fields(screen, list, {}, cache), empty) << path.toStdString() << " event " << idx;
                ASSERT_EQ(qvn::test::FieldListDifference(list, plain), "") << path.toStdString() << " event " << idx;
                list.FreeFields();
            }
            plain.FreeFields();
            ++screens;
        });
    EXPECT_GT(screens, 200);
}

TEST(ScreenImage, MadeUpScreensAreWrittenAsThePlainEncodingWritesThem)
{
    const TQVNFieldAttribute input{attUnProtected, attAlphanumeric, attDisplay, attNonModified};
    const TQVNFieldAttribute hidden{attUnProtected, attAlphanumeric, attNonDisplay, attModified};
    const TQVNFieldAttribute label{attProtected, attAlphanumeric, attDisplay, attNonModified};
    QByteArray row(1920, 'x');
    row[1000] = char(0xE9);
    struct Case {
        const char *What;
        std::vector<std::pair<QByteArray, TQVNFieldAttribute>> Fields;
        QByteArray Aid;
        int ScreenId, Cursor;
    };
    const Case cases[] = {
        {"no fields, no attention key", {}, QByteArray(), 0, 0},
        {"plain texts and an empty one", {{"USERID ===>", label}, {"", input}, {"JOHN", input}}, "ENTER", 1, 90},
        {"a password, hidden or not", {{"Password", label}, {"secret", hidden}}, "PF3", 127, 128},
        {"texts past the scratch size", {{QByteArray(251, 'a'), label}, {QByteArray(1920, 'b'), input}}, "", -129, 1919},
        {"8-bit texts", {{Hex("e9e8e0"), label}, {"caf" + Hex("e9"), input}, {Hex("cff0e8e2e5f2"), input}}, Hex("e9"),
         70000, 32768},
        {"an 8-bit byte in the middle of a long text", {{row, input}}, "CLEAR", -70000, 40000},
        {"control bytes", {{Hex("00011f7f"), label}}, "PA1", 32767, -32769},
    };
    for (const Case &c : cases) {
        TQVNFields list;
        list.SetRows(24);
        list.SetCols(80);
        list.SetWinBottom(24);
        list.SetWinRight(80);
        list.SetScreenId(c.ScreenId);
        list.SetCursorPos(c.Cursor);
        list.SetAidString(c.Aid);
        int col = 1;
        for (const auto &[text, attr] : c.Fields) {
            TQvnField *f = NewField(1 + col / 80, 1 + col % 80, text, attr);
            f->SetSameFieldGroup(col);
            list.Add(f);
            col += int(text.size()) + 1;
        }
        list.GetErrorField()->SetData("PROG 750");
        for (const int page : kPages)
            for (const bool hide : {false, true})
                EXPECT_EQ(ImageDifference(list, hide, page), "") << c.What << (hide ? ", passwords hidden" : "");
        list.FreeFields();
    }
}

TEST(ScreenImage, FieldsChangedSinceTheLastImageAreWrittenAnew)
{
    // One list changed step by step, each image made with the last one's fields at hand.
    const TQVNFieldAttribute input{attUnProtected, attAlphanumeric, attDisplay, attNonModified};
    const TQVNFieldAttribute label{attProtected, attAlphanumeric, attDisplay, attNonModified};
    TQVNFields list;
    list.SetRows(24);
    list.SetCols(80);
    TQvnField *title = NewField(1, 2, "caf" + Hex("e9"), label);
    TQvnField *name = NewField(3, 2, "JOHN", input);
    TQvnField *pass = NewField(4, 2, "secret", input);
    for (TQvnField *f : {title, name, pass})
        list.Add(f);
    TQvnField *added = nullptr;
    struct Step {
        const char *What;
        std::function<void()> Change;
        int Page = 1252;
        bool Hide = true;
    };
    const Step steps[] = {
        {"first image", [] {}},
        {"nothing changed", [] {}},
        {"a text of the same length", [&] { name->SetData("JANE"); }},
        {"a text edited", [&] { name->SetData(name->GetData().replace(0, 1, "D")); }},
        {"an attribute", [&] { pass->SetAttr(pass->GetAttr() + attNonDisplay); }},
        {"masking off", [] {}, 1252, false},
        {"another page for the same 8-bit text", [] {}, 1251, false},
        {"a field before the others", [&] {
             added = NewField(1, 1, "X", label);
             list.Insert(0, added);
         }, 1251, false},
        {"a field gone", [&] {
             list.Remove(name);
             delete name;
         }, 1251, false},
        {"a number after the text", [&] { pass->SetSameFieldGroup(7); }, 1251, false},
    };
    TFieldImageCache cache;
    for (const Step &step : steps) {
        step.Change();
        EXPECT_EQ(ImageDifference(list, step.Hide, step.Page, &cache), "") << step.What;
    }
    list.FreeFields();
}

TEST(ScreenImage, RecordedScreensRewrittenFromTheLastImageAreAsBuilt)
{
    int screens = 0, rewritten = 0;
    std::vector<std::unique_ptr<TracedScreens>> traces;
    ForEachRecordedScreen(
        [&](const QString &) {
            // Each page and masking; one leaves empty fields out, one keeps nulls, one keeps host text.
            traces.clear();
            for (const int page : kPages)
                for (const bool hide : {false, true})
                    traces.push_back(std::make_unique<TracedScreens>(hide, page, page == 874 && hide));
            traces.push_back(std::make_unique<TracedScreens>(true, 1252, false, T3270FieldOptions{false, false}));
            traces.push_back(std::make_unique<TracedScreens>(true, 1252, false, T3270FieldOptions{true, true}));
        },
        [&](Stream3270Harness &h, const QString &path, std::size_t idx) {
            const T3270Snapshot screen = h.Screen().Snapshot();
            for (const auto &trace : traces) {
                bool again = false;
                ASSERT_EQ(trace->Next(screen, again), "") << path.toStdString() << " event " << idx;
                rewritten += again;
            }
            ++screens;
        });
    EXPECT_GT(screens, 200);
    EXPECT_GT(rewritten, 0);
}

TEST(ScreenImage, RecordsThatMoveNoFieldAttributeRewriteTheLastImage)
{
    // Fields at 5 (protected), 80 (input, not displayed), 160 (input) and 1910 (input, running
    // over the screen's end into positions 0-4); 14-bit addresses.
    const char *screen = "F5C2 110005 1D60 E3C9E3D3C5 110050 1D4C E2C5C3D9C5E3 1100A0 1D40 D1D6C8D5 110776 1D40 C1C2C3";
    struct Step {
        const char *What;
        const char *Record;
        bool Rewritten;
    };
    const Step steps[] = {
        {"the first screen", screen, false},
        {"an input field's text", "F1C2 1100A1 C1D5C5", true},
        {"a text not displayed, masked or not", "F1C2 110052 D7E6", true},
        {"graphic escapes", "F1C2 1100A2 08C5 08A2", true},
        {"the wrapped field's end, at the screen's start", "F1C2 110000 E7E8", true},
        {"the wrapped field's start, at the screen's end", "F1C2 11077A E9", true},
        {"texts in two fields, field attributes between them", "F1C2 110001 F1 1100A5 F3", true},
        {"a character after nulls", "F1C2 1100B0 D8", true},
        {"the cursor only", "F1C2 110100 13", true},
        {"a highlight only", "F1C2 1100A1 2841F2 C1D5C5", true},
        {"a new field attribute", "F1C2 110190 1D60 D5C5E6", false},
        {"a text after it", "F1C2 110194 C1", true},
        {"a field attribute overwritten by text", "F1C2 110190 C1", false},
        {"a screen without field attributes", "F5C2 110010 C8C5D3D3D6", false},
        {"a text on it", "F1C2 110400 E6", true},
    };
    for (const int page : kPages)
        for (const bool hide : {false, true}) {
            Stream3270Harness h;
            TracedScreens trace(hide, page, false);
            for (const Step &step : steps) {
                h.FeedHex(step.Record);
                bool rewritten = false;
                EXPECT_EQ(trace.Next(h.Screen().Snapshot(), rewritten), "") << step.What;
                EXPECT_EQ(rewritten, step.Rewritten) << step.What;
            }
        }
}
