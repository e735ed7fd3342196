// The binary screen image of a field list (what a trace records for each screen):
// its bytes must stay those of the plain encoding, one value at a time with every
// text converted, on every recorded screen and on made-up screens that reach the
// encoding's corners. Trace files are kept and read by other programs.

#include "foundation/uQvnTables.h"
#include "protocols/uQvn3270Fields.h"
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

} // namespace

TEST(ScreenImage, EveryRecordedScreenIsWrittenAsThePlainEncodingWritesIt)
{
    QDirIterator it(qvn::test::TestDataDir() + QStringLiteral("/x3270-traces"), {QStringLiteral("*.trc")},
                    QDir::Files, QDirIterator::Subdirectories);
    int screens = 0, nonAscii = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        TracePlayer t;
        ASSERT_TRUE(t.Load(path));
        Stream3270Harness h(t.Rows() > 0 ? t.Rows() : 24, t.Cols() > 0 ? t.Cols() : 80);
        T3270FieldCache cache;
        // One image cache per page and masking, each following the screens as a trace does.
        TFieldImageCache images[std::size(kPages)][2];
        for (std::size_t idx : t.HostRecords()) {
            const TraceEvent &ev = t.Events()[idx];
            h.Stream().SetAllowTN3270E(ev.Tn3270E);
            try {
                h.Feed(ev.Bytes);
            } catch (const std::exception &) {
                continue; // malformed on purpose: the stream's own tests judge these
            }
            TQVNFields list;
            Build3270Fields(h.Screen().Snapshot(), list, {}, &cache);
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
        }
    }
    EXPECT_GT(screens, 200);
    EXPECT_GT(nonAscii, 0); // the converting path is among them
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
