#include "session/uQvnBasFld.h"
#include "session/uQvnBasFld_p.h"
#include "session/uQvnScreenHistory_p.h"

#include "runtime/Exception.h"
#include "runtime/Stream.h"
#include "runtime/ValueStream.h"
#include "support/SessionCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace qvn;
using qvn::test::LogicalRead;
using qvn::test::ReadLogical;

namespace {

TQvnField *MakeField(int row, int col, int len, const QByteArray &text, bool editable, int cols = 80)
{
    auto *f = new TQvnField(cols, 24);
    f->SetAttr(f->GetAttr() + attNormal);
    f->SetRow(row);
    f->SetCol(col);
    f->SetLen(len);
    if (!editable)
        f->SetAttr(f->GetAttr() + attProtected);
    f->SetData(text);
    return f;
}

// A 24 x 80 screen:
//   row 1: "Name:" (protected, col 2) and an input field at col 8 (len 10)
//   row 2: input field at col 10 "abc"
//   row 24: protected field at col 75, len 10, runs past the end of the row
struct Screen {
    std::unique_ptr<THostFields> list = std::make_unique<THostFields>();
    TQvnField *label, *name, *second, *last;
    Screen()
    {
        list->SetRows(24);
        list->SetCols(80);
        label = MakeField(1, 2, 5, "Name:", false);
        name = MakeField(1, 8, 10, "John", true);
        second = MakeField(2, 10, 5, "abc", true);
        last = MakeField(24, 75, 10, "0123456789", false);
        for (auto *f : {label, name, second, last})
            list->Add(f);
    }
};

// A field that starts from an exact attribute set.
struct ExactField : TQvnField {
    explicit ExactField(TQVNFieldAttribute a) : TQvnField(80, 24) { FAttr = a; }
};

} // namespace

TEST(BasFldAttr, SetAttrGroupRules)
{
    using A = TQVNFieldAttribute;
    const A base{attUnProtected, attAlphanumeric, attDisplay, attNonModified, attNormal};
    struct Case {
        const char *what;
        A start;
        A value;
        A expected;
    } cases[] = {
        {"set naming no protection toggles protected to unprotected",
         {attProtected, attAlphanumeric, attDisplay, attNonModified, attNormal},
         {attAlphanumeric, attDisplay, attNonModified, attNormal},
         {attUnProtected, attAlphanumeric, attDisplay, attNonModified, attNormal}},
        {"removing modified leaves non-modified",
         {attUnProtected, attAlphanumeric, attDisplay, attModified, attNormal},
         {attUnProtected, attAlphanumeric, attDisplay, attNormal},
         {attUnProtected, attAlphanumeric, attDisplay, attNonModified, attNormal}},
        {"noadjust never kept, mandatory fill beats right zero and blank",
         base,
         base + attNoAdjust + attRightZero + attRightBlank + attMandatoryFill,
         base + attMandatoryFill},
        {"right zero beats right blank", base, base + attRightZero + attRightBlank, base + attRightZero},
        {"mandatory is added", base, base + attMandatory, base + attMandatory},
        {"mandatory is never removed", base + attMandatory, base, base + attMandatory},
        {"non-display on a displayed field adds invisible", base, base + attNonDisplay,
         (base - attDisplay) + attNonDisplay + attInvisible},
        {"invisible adds non-display", base, base + attInvisible, (base - attDisplay) + attNonDisplay + attInvisible},
        {"numeric replaces alphanumeric and magnetic stripe", base + attMagneticStripe, base + attNumeric,
         (base - attAlphanumeric) + attNumeric},
        {"flags copied as they are", base + attByPass, base + attAutoEnter, base + attAutoEnter},
        {"same set changes nothing", base, base, base},
    };
    for (const auto &c : cases) {
        ExactField f(c.start);
        f.SetAttr(c.value);
        EXPECT_EQ(f.GetAttr().Bits(), c.expected.Bits()) << c.what;
    }
}

TEST(BasFldAttr, IntConversionsAndErrorField)
{
    EXPECT_EQ(Int2Attr(-1).Bits(), 0x7FFFFFFFu); // bit 31 unused
    EXPECT_EQ(Attr2Int(TQVNFieldAttribute{attProtected, attSelectable}), 1 | (1 << 30));
    EXPECT_EQ(TestFlags2Int(Int2TestFlags(0xFF)), 0x1F);

    // A list's image is the same before and after its error field is first asked for, and
    // threads asking at once get one field.
    THostFields list;
    const QByteArray image = list.Image(false);
    THostBasicField *seen[2] = {};
    std::thread other([&] { seen[1] = list.GetErrorField(); });
    seen[0] = list.GetErrorField();
    other.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(list.Image(false), image);
    const auto a = seen[0]->GetAttr();
    EXPECT_EQ(a.Bits(),
              (TQVNFieldAttribute{attProtected, attAlphanumeric, attHigh, attDisplay, attNonModified}).Bits());
}

TEST(BasFldField, ColoursFlagsNamesPositions)
{
    struct Case {
        std::uint8_t eab;
        bool editable, high;
        TQvnColor colour;
    } cases[] = {
        {0x28, false, false, 0xFFFF00}, {0x00, true, false, 0x008000}, {0x00, true, true, 0x0000FF},
        {0x00, false, true, 0xFFFFFF},  {0x00, false, false, 0xFF0000}, {0x38, true, false, 0xFFFFFF},
        {0x08, true, false, 0xFF0000},
    };
    for (const auto &c : cases) {
        TQvnField f(80, 24);
        f.SetAttr(f.GetAttr() + (c.editable ? attUnProtected : attProtected) + (c.high ? attHigh : attNormal));
        f.SetEab(c.eab);
        EXPECT_EQ(f.GetColor(), c.colour) << int(c.eab);
    }

    TQvnField f(80, 24);
    f.SetRow(3);
    f.SetCol(12);
    EXPECT_EQ(f.GetName(), QByteArray("R3C12"));
    f.SetRow(4);
    EXPECT_EQ(f.GetName(), QByteArray("R3C12")); // kept
    TQvnField g(80, 24);
    g.Assign(&f);
    EXPECT_EQ(g.GetName(), QByteArray("R3C12"));

    TQvnField p(80, 24);
    p.SetPos(160);
    EXPECT_EQ(p.GetRow(), 2);
    EXPECT_EQ(p.GetCol(), 80);
    EXPECT_EQ(p.GetPos(), 160);
    p.SetPos(0);
    EXPECT_EQ(p.GetRow(), 0);
    EXPECT_EQ(p.GetCol(), 0);
    EXPECT_EQ(p.GetPos(), 0);

    TQvnField wide(132, 27);
    wide.SetPos(133);
    EXPECT_EQ(wide.GetRow(), 2);
    EXPECT_EQ(wide.GetCol(), 1);

    TQvnField noCols(0, 0); // no screen size: 80 columns
    noCols.SetPos(81);
    EXPECT_EQ(noCols.GetRow(), 2);
    EXPECT_EQ(noCols.GetCol(), 1);
    EXPECT_EQ(noCols.GetPos(), 81);
}

TEST(BasFldField, ChildrenSpreadAndJoinText)
{
    TQvnField a(80, 24), b(80, 24), logical(80, 24);
    a.SetLen(5);
    b.SetLen(3);
    a.SetData("AB");
    b.SetData("XYZ");
    logical.SetData("old");
    logical.AddChild(&a);
    logical.AddChild(&b);
    EXPECT_EQ(logical.GetRawData(), QByteArray());
    EXPECT_EQ(logical.GetData(), QByteArray("AB   XYZ"));
    logical.SetData("123456789");
    EXPECT_EQ(a.GetData(), QByteArray("12345"));
    EXPECT_EQ(b.GetData(), QByteArray("678"));

    TQvnField cut(80, 24);
    cut.SetLen(3);
    cut.SetData("abcdef");
    EXPECT_EQ(cut.GetData(), QByteArray("abc"));
}

TEST(BasFldField, HotSpotAssignNeedsHotSpotSource)
{
    TQvnHotSpotField src(80, 24), dst(80, 24);
    src.SetAction("{PF3}");
    src.SetViewAs(2);
    src.SetForeground(0x123456);
    dst.Assign(&src);
    EXPECT_EQ(dst.GetAction(), QByteArray("{PF3}"));
    EXPECT_EQ(dst.GetViewAs(), 2);
    EXPECT_EQ(dst.GetForeground(), 0x123456u);
    TQvnField plain(80, 24);
    EXPECT_THROW(dst.Assign(&plain), EInvalidCast);
}

TEST(BasFldList, ScreenRowsTextAndWrap)
{
    Screen s;
    EXPECT_EQ(s.list->GetScreenRow(1), QByteArray(" Name: John      ") + QByteArray(63, ' '));
    // The field at row 24 column 75 is cut at the end of the row.
    EXPECT_EQ(s.list->GetScreenRow(24).right(6), QByteArray("012345"));
    EXPECT_EQ(s.list->GetScreenRow(24).size(), 80);
    EXPECT_THROW(s.list->GetScreenRow(0), Exception);
    EXPECT_THROW(s.list->GetScreenRow(25), Exception);

    const QByteArray all = s.list->GetScreenText(1, 24 * 80, false, false);
    EXPECT_EQ(all.size(), 24 * 80);
    EXPECT_EQ(all.mid(80 + 9, 3), QByteArray("abc"));
    EXPECT_EQ(s.list->GetScreenText(2, 4, false, false), QByteArray("Nam"));
    EXPECT_EQ(s.list->GetScreenText(2, 4, false, true), QByteArray("N a m "));
    EXPECT_EQ(s.list->GetScreenText(-5, 2, false, false), QByteArray(" N"));
    EXPECT_EQ(s.list->GetScreenText(80 + 10, 80 + 12, false, false), QByteArray("abc"));
    EXPECT_EQ(s.list->GetScreenText(24 * 80 + 1, 0, false, false), QByteArray()); // past the end
    EXPECT_EQ(s.list->GetScreenRowEx(2, false, true).size(), 160);
    EXPECT_TRUE(s.list->AsPlainText().startsWith(s.list->GetScreenRow(1) + "\r\n"));

    THostFields empty;
    EXPECT_EQ(empty.GetScreenText(1, 10, false, false), QByteArray());
}

TEST(BasFldList, LookupsByIndexNameAndPosition)
{
    Screen s;
    EXPECT_EQ(s.list->GetItems(QStringLiteral("r2c10")), s.second);
    EXPECT_EQ(s.list->GetItems(QStringLiteral("R1C8L10")), s.name);
    EXPECT_EQ(s.list->GetItems(-1), nullptr);
    EXPECT_EQ(s.list->GetItems(s.list->GetCount()), nullptr);
    EXPECT_EQ(s.list->GetItems(QString()), nullptr);
    EXPECT_EQ((*s.list)[1], s.name);

    EXPECT_EQ(s.list->FindFieldAtXY(2, 10), s.second);
    EXPECT_EQ(s.list->FindFieldAtXYFrom(3, true, 1, 2), s.label); // found by rolling back
    EXPECT_EQ(s.list->FindFieldAtXYFrom(3, false, 1, 2), nullptr);
    EXPECT_EQ(s.list->FindFieldInXY(2, 9, false), nullptr);
    EXPECT_EQ(s.list->FindFieldInXY(2, 9, true), s.second); // attribute position before it
    EXPECT_EQ(s.list->FindFieldInXY(2, 15, true), s.second); // and the one after it
    EXPECT_EQ(s.list->FindFieldInXY(1, 7, true), s.label);  // the first field whose span holds it
    EXPECT_EQ(s.list->FindFieldContaining("JOHN", false), s.name);
    EXPECT_EQ(s.list->FindFieldContaining("JOHN", true), nullptr);

    // The cursor on the attribute position just before a field selects it.
    s.list->SetCursorPos(80 + 9);
    EXPECT_EQ(s.list->GetCursorField(), s.second);
    s.list->SetCursorField(s.name);
    EXPECT_EQ(s.list->GetCursorPos(), 8);
}

// The position look-up follows changes of the list and of its fields' places.
TEST(BasFldList, PositionLookupFollowsChanges)
{
    Screen s;
    EXPECT_EQ(s.list->FindFieldInXY(2, 12, false), s.second);
    s.second->SetCol(30); // moved on its own, not through the list
    EXPECT_EQ(s.list->FindFieldInXY(2, 12, false), nullptr);
    EXPECT_EQ(s.list->FindFieldInXY(2, 31, false), s.second);
    s.second->SetPos(80 * 4 + 1);
    EXPECT_EQ(s.list->FindFieldInXY(5, 1, false), s.second);
    EXPECT_EQ(s.list->FindFieldInXY(2, 31, false), nullptr);

    // Overlapping fields: the first in list order wins, also after an insertion in front.
    auto *cover = MakeField(5, 1, 3, "xyz", false);
    s.list->Insert(0, cover);
    EXPECT_EQ(s.list->FindFieldInXY(5, 1, false), cover);
    s.list->Remove(cover);
    EXPECT_EQ(s.list->FindFieldInXY(5, 1, false), s.second);
    delete cover;
    s.list->Clear();
    EXPECT_EQ(s.list->FindFieldInXY(5, 1, true), nullptr);
    for (auto *f : {s.label, s.name, s.second, s.last})
        delete f;
}

TEST(BasFldList, EditViewFindsInputFieldsByLabel)
{
    Screen s;
    THostFields edit(s.list.get(), s.list.get(), true);
    edit.Add(s.name);
    edit.Add(s.second);
    EXPECT_EQ(edit.FindEditFieldEx(QStringLiteral("name")), s.name);
    EXPECT_EQ(edit.GetItems(QStringLiteral("Name")), s.name);
    EXPECT_EQ(edit.FindEditField(QStringLiteral("NAME")), s.name);
    EXPECT_EQ(edit.GetItems(QStringLiteral("nothing")), nullptr);

    // Column header with input fields below it: "Qty(2)" is the second one.
    THostFields grid;
    grid.SetRows(24);
    grid.SetCols(80);
    auto *hdr = MakeField(5, 10, 3, "Qty", false);
    auto *q1 = MakeField(6, 10, 3, "", true);
    auto *q2 = MakeField(7, 10, 3, "", true);
    for (auto *f : {hdr, q1, q2})
        grid.Add(f);
    EXPECT_EQ(grid.FindEditField(QStringLiteral("Qty")), q1);
    EXPECT_EQ(grid.FindEditField(QStringLiteral("Qty(2)")), q2);
    EXPECT_EQ(grid.FindEditField(QStringLiteral("Qty(3)")), nullptr);
    grid.FreeFields();
}

TEST(BasFldList, SplitAndJoin)
{
    THostFields list;
    list.SetRows(24);
    list.SetCols(80);
    auto *f = MakeField(3, 10, 8, "ABCDEFGH", true);
    list.Add(f);

    TQvnField *tail = list.SplitField(f, 3);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.IndexOf(tail), 1);
    EXPECT_EQ(f->GetLen(), 3);
    EXPECT_EQ(f->GetData(), QByteArray("ABC"));
    EXPECT_EQ(tail->GetLen(), 5);
    EXPECT_EQ(tail->GetCol(), 13);
    EXPECT_EQ(tail->GetData(), QByteArray("DEFGH"));
    EXPECT_EQ(list.SplitField(f, 0), nullptr);
    EXPECT_EQ(list.SplitField(f, 3), nullptr);

    // Joining the later field into the earlier one and the other way round.
    list.JoinFields(tail, f);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(tail->GetCol(), 10);
    EXPECT_EQ(tail->GetLen(), 8);
    EXPECT_EQ(tail->GetData(), QByteArray("ABCDEFGH"));

    auto *gap = MakeField(3, 20, 4, "XY", true);
    list.Add(gap);
    list.JoinFields(tail, gap);
    EXPECT_EQ(tail->GetLen(), 14);
    EXPECT_EQ(tail->GetData(), QByteArray("ABCDEFGH  XY"));

    auto *other = MakeField(4, 1, 2, "zz", true);
    TQvnField stranger(80, 24);
    list.Add(other);
    EXPECT_THROW(list.JoinFields(tail, other), Exception);
    EXPECT_THROW(list.JoinFields(tail, &stranger), Exception);
    EXPECT_THROW(list.SplitField(&stranger, 1), Exception);
    list.FreeFields();

    // In a view the removed field stays alive: it belongs to the master.
    THostFields master;
    auto *a = MakeField(1, 1, 2, "ab", true);
    auto *b = MakeField(1, 4, 2, "cd", true);
    master.Add(a);
    master.Add(b);
    {
        THostFields view(&master);
        view.Add(a);
        view.Add(b);
        view.JoinFields(a, b);
        EXPECT_EQ(view.GetCount(), 1);
    }
    EXPECT_EQ(b->GetData(), QByteArray("cd"));
}

// Fields made together go one by one through every path that frees a field (a join,
// a list's FreeFields, a plain delete); the sanitizer builds see a double free or a leak.
TEST(BasFldList, FieldsMadeInOneBlockAreFreedOneByOne)
{
    TQvnHotSpotField *block = MakeFieldBlock<TQvnHotSpotField>(3, 80, 24);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(MakeFieldBlock<TQvnField>(0, 80, 24), nullptr);
    THostFields list;
    for (int i = 0; i < 3; ++i) {
        block[i].SetRow(1);
        block[i].SetCol(1 + 10 * i);
        block[i].SetLen(4);
        block[i].SetRawData("abcd");
        block[i].SetAction("action that outlives the small-string size");
    }
    list.Add(&block[0]);
    list.Add(&block[1]);
    list.JoinFields(&block[0], &block[1]);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(block[0].GetData(), QByteArray("abcd      abcd"));
    list.FreeFields();
    TQvnField *last = &block[2];
    delete last;
}

// A field that counts how often it is destroyed.
struct CountedField : TQvnField {
    using TQvnField::TQvnField;
    ~CountedField() override { ++Destroyed; }
    static inline int Destroyed = 0;
};

// An owner frees the fields of several blocks, mixed with a field of its own and an empty
// entry, block by block in one pass, whichever way it goes; a field taken out and freed by
// its taker (as a hotspot does) is not freed again. The sanitizer builds see a double free
// or a block left behind.
TEST(BasFldList, AnOwnerFreesTheFieldsOfItsBlocksOnceEach)
{
    // Fills Host, then takes a field of the first block out and frees it.
    const auto fill = [](THostFields *Host) {
        CountedField *a = MakeFieldBlock<CountedField>(3, 80, 24);
        CountedField *b = MakeFieldBlock<CountedField>(2, 80, 24);
        const std::initializer_list<TQvnField *> entries{&a[0], &b[0], &a[1], new CountedField(80, 24), nullptr, &b[1],
                                                         &a[2]};
        for (TQvnField *f : entries)
            Host->Add(f);
        TQvnField *taken = &a[1];
        Host->Remove(taken);
        delete taken;
    };
    enum How { FreeFields, ListGoes, EntryGoes };
    for (const How how : {FreeFields, ListGoes, EntryGoes}) {
        CountedField::Destroyed = 0;
        if (how == EntryGoes) {
            auto entry = std::make_unique<TQvnFieldsInfo>(1);
            entry->AddPendingStep([&fill](TQVNFields *Host, TQVNFields *) { fill(Host); });
            EXPECT_EQ(entry->GetHostFields()->GetCount(), 6);
        } else {
            THostFields list;
            fill(&list);
            if (how == FreeFields) {
                list.FreeFields();
                EXPECT_EQ(list.GetCount(), 0);
            }
        }
        EXPECT_EQ(CountedField::Destroyed, 6) << how;
    }
}

// A large block freed is kept and made again for the next build: the fields made in it
// are new ones, and a larger build never gets a kept block too small for it (the sanitizer
// builds see an overflow or a leak).
TEST(BasFldList, LargeBlocksMadeAgainHoldNewFields)
{
    const auto fill = [](TQvnHotSpotField *block, int count) {
        for (int i = 0; i < count; ++i) {
            block[i].SetRow(2);
            block[i].SetLen(4);
            block[i].SetRawData("abcd");
            block[i].SetAction("action that outlives the small-string size");
        }
    };
    const auto freeAll = [](TQvnHotSpotField *block, int count) {
        for (int i = count - 1; i >= 0; --i) {
            TQvnField *f = &block[i];
            delete f;
        }
    };
    for (const int count : {2000, 2000, 4000, 100, 3000}) {
        TQvnHotSpotField *block = MakeFieldBlock<TQvnHotSpotField>(std::size_t(count), 132, 27);
        ASSERT_NE(block, nullptr);
        for (const int i : {0, count / 2, count - 1}) {
            EXPECT_EQ(block[i].GetRow(), 0) << count;
            EXPECT_TRUE(block[i].GetRawData().isEmpty()) << count;
            EXPECT_TRUE(block[i].GetAction().isEmpty()) << count;
            EXPECT_EQ(block[i].GetCols(), 132) << count;
        }
        fill(block, count);
        freeAll(block, count);
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define QVN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVN_TEST_ASAN 1
#endif
#endif

#ifdef QVN_TEST_ASAN
// Frees a list of fields made in one block that keeps its fields for renewal, then reads one
// of them: the block now waits for the next build, its fields left constructed.
void ReadAFieldOfAKeptBlock()
{
    // Held, so that no spare slot is taken and the block freed below is kept.
    for (int i = 0; i < 4; ++i)
        MakeFieldBlock<TQvnField>(8192, 80, 24);
    TQvnField *fields = MakeFieldBlockWith<TQvnField>(
        64, [](void *Place, std::size_t) noexcept { return new (Place) TQvnField(80, 24); },
        [](TQvnField &, std::size_t) noexcept {});
    THostFields list;
    for (int i = 0; i < 64; ++i)
        list.Add(&fields[i]);
    list.FreeFields();
    volatile int row = fields[3].GetRow();
    (void)row;
    std::_Exit(0);
}

// A field pointer kept past its list's FreeFields is reported at its first use under
// AddressSanitizer, also when its block is kept with the fields constructed.
TEST(BasFldListDeathTest, AFieldOfAKeptBlockIsReportedWhenRead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ReadAFieldOfAKeptBlock(), "use-after-poison");
}
#endif

// Threads that take a list's lock in turns, re-entering it and trying it, all get through:
// no wake-up is lost and no count under the lock is torn.
TEST(BasFldList, ListLockTakenInTurnsByManyThreads)
{
    TFieldListLock lock;
    long counted = 0;
    constexpr int Threads = 4, Rounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i) {
                std::lock_guard<TFieldListLock> outer(lock);
                std::lock_guard<TFieldListLock> inner(lock);
                if (lock.try_lock()) {
                    ++counted;
                    lock.unlock();
                }
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(counted, long(Threads) * Rounds);
}

// Every change keeps the entries in order; a list that grows past its storage, is set in one
// step larger or smaller, or emptied, answers by index as a plain vector would.
TEST(BasFldList, EntriesFollowEveryChange)
{
    std::vector<std::unique_ptr<TQvnField>> pool;
    for (int i = 0; i < 40; ++i)
        pool.push_back(std::make_unique<TQvnField>(80, 24));
    TQvnField *const a = pool[0].get();
    THostFields list(nullptr, nullptr, false);
    std::vector<TQvnField *> model;
    const auto same = [&](const char *step) {
        ASSERT_EQ(list.GetCount(), int(model.size())) << step;
        for (int i = 0; i < int(model.size()); ++i)
            EXPECT_EQ(list.GetItems(i), model[std::size_t(i)]) << step << " " << i;
        EXPECT_EQ(list.GetItems(int(model.size())), nullptr) << step;
        EXPECT_EQ(list.Items(), model) << step;
    };
    for (int i = 0; i < 20; ++i) { // past the first storage, several times
        list.Add(pool[std::size_t(i)].get());
        model.push_back(pool[std::size_t(i)].get());
    }
    same("add");
    list.Insert(0, pool[20].get());
    model.insert(model.begin(), pool[20].get());
    list.Insert(5, pool[21].get());
    model.insert(model.begin() + 5, pool[21].get());
    list.Insert(999, pool[22].get()); // clamped to the end
    model.push_back(pool[22].get());
    same("insert");
    list.Delete(0);
    model.erase(model.begin());
    list.Delete(int(model.size()) - 1);
    model.pop_back();
    list.Delete(int(model.size())); // no entry: nothing happens
    EXPECT_EQ(list.Remove(a), 0);
    model.erase(model.begin());
    EXPECT_EQ(list.Remove(a), -1);
    same("delete");
    list.SetItems(3, pool[23].get());
    model[3] = pool[23].get();
    list.SetItems(-1, pool[24].get());
    same("replace");
    std::vector<TQvnField *> bigger;
    for (auto &f : pool)
        bigger.push_back(f.get());
    list.SetList(bigger);
    model = bigger;
    same("set larger");
    list.SetList({pool[5].get(), pool[6].get()});
    model = {pool[5].get(), pool[6].get()};
    same("set smaller");
    list.Clear();
    model.clear();
    same("clear");
    list.Add(a);
    model.push_back(a);
    same("add after clear");
    list.Clear(); // the pool owns the fields
}

// A reader reads by index without the list's lock while a writer changes the list: what it
// gets is nothing or a field the list held, never freed or torn storage.
TEST(BasFldList, ReadByIndexWhileAnotherThreadChanges)
{
    std::vector<std::unique_ptr<TQvnField>> pool;
    for (int i = 0; i < 64; ++i)
        pool.push_back(std::make_unique<TQvnField>(80, 24));
    const std::set<TQvnField *> known = [&] {
        std::set<TQvnField *> k;
        for (auto &f : pool)
            k.insert(f.get());
        return k;
    }();
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<long> strangers{0};
    // A new list each round: every round grows its storage from nothing.
    auto list = std::make_unique<THostFields>(nullptr, nullptr, false);
    std::atomic<THostFields *> current{list.get()};
    std::vector<std::unique_ptr<THostFields>> finished; // freed only after the reader ends
    std::thread reader([&] {
        while (!done.load()) {
            THostFields *l = current.load();
            for (int i = -1, n = l->GetCount() + 2; i < n; ++i) {
                TQvnField *f = l->GetItems(i);
                if (f != nullptr && known.count(f) == 0)
                    strangers.fetch_add(1);
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    for (int round = 0; round < 1000; ++round) {
        THostFields &l = *list;
        for (int i = 0; i < 40; ++i)
            l.Add(pool[std::size_t(i)].get());
        for (int i = 0; i < 10; ++i)
            l.Insert(i * 3, pool[std::size_t(40 + i)].get());
        for (int i = 0; i < 10; ++i)
            l.Delete(i);
        l.SetItems(1, pool[50].get());
        l.SetList(std::vector<TQvnField *>(100, pool[51].get())); // larger: taken as the storage
        l.SetList({pool[52].get()});
        l.Clear();
        finished.push_back(std::move(list));
        list = std::make_unique<THostFields>(nullptr, nullptr, false);
        current.store(list.get());
    }
    // The reader is judged by what it saw, however few reads a loaded machine let it make.
    while (reads.load() == 0)
        std::this_thread::yield();
    done.store(true);
    reader.join();
    EXPECT_EQ(strangers.load(), 0);
}

TEST(BasFldList, AssignKeepsSizeOf132ColumnScreens)
{
    THostFields src;
    src.SetWinBottom(27);
    src.SetWinRight(132);
    src.SetAidString("PF3");
    src.SetScreenId(7);
    auto *f = new THostBasicField(132, 27);
    f->SetPos(2 * 132 + 100);
    f->SetLen(10);
    f->SetData("wide");
    src.Add(f);

    THostFields dst;
    dst.Assign(&src);
    ASSERT_EQ(dst.GetCount(), 1);
    auto *copy = dynamic_cast<THostBasicField *>(dst.GetItems(0));
    ASSERT_NE(copy, nullptr); // class taken from the source's first field
    EXPECT_EQ(dst.GetRows(), 27);
    EXPECT_EQ(dst.GetCols(), 132);
    EXPECT_EQ(dst.GetAidString(), QByteArray("PF3"));
    EXPECT_EQ(dst.GetScreenId(), 7);
    EXPECT_EQ(copy->GetCols(), 132);
    EXPECT_EQ(copy->GetPos(), f->GetPos());
    EXPECT_EQ(copy->GetData(), QByteArray("wide"));

    dst.AssignEx(&src, FieldClassOf<TQvnField>()); // appends
    EXPECT_EQ(dst.GetCount(), 2);
    EXPECT_THROW(dst.AssignEx(&src, FieldClassOf<TQvnHotSpotField>()), EInvalidCast);
    EXPECT_EQ(dst.GetCount(), 2);
}

TEST(BasFldList, MasterAndViewsShareSizesAndUnlink)
{
    auto master = std::make_unique<THostFields>();
    THostFields first(master.get());
    auto view = std::make_unique<THostFields>(master.get(), master.get(), true);
    THostFields other(master.get(), nullptr, false);
    view->SetRows(27);
    view->SetCursorPos(99);
    EXPECT_EQ(master->GetRows(), 27);
    EXPECT_EQ(other.GetRows(), 27);
    EXPECT_EQ(other.GetCursorPos(), 99);
    master->SetScreenId(5);
    EXPECT_EQ(view->GetScreenId(), 5);

    view.reset(); // unlinks itself from between the other two
    master->SetCols(132);
    EXPECT_EQ(other.GetCols(), 132);
    EXPECT_EQ(first.GetCols(), 132);

    auto *f = MakeField(1, 1, 1, "x", true);
    master->Add(f);
    other.Add(f);
    master.reset(); // frees f; the view forgets its master
    EXPECT_EQ(other.GetMaster(), nullptr);
    EXPECT_EQ(first.GetMaster(), nullptr);
    other.Clear();
    other.SetRows(3); // no dangling master
    EXPECT_EQ(other.GetRows(), 3);
}

// A value set again, which the master already holds, still reaches a view made after it was
// first set, and a view of a view keeps what its own master was told.
TEST(BasFldList, ValueSetAgainReachesLaterViews)
{
    THostFields master;
    master.SetRows(27);
    master.SetCols(132);
    master.SetCursorPos(40);
    master.SetScreenId(3);
    THostFields late(&master);
    EXPECT_EQ(late.GetRows(), 0);
    master.SetRows(27);
    late.SetCols(132); // through the view
    master.SetCursorPos(40);
    master.SetScreenId(3);
    EXPECT_EQ(late.GetRows(), 27);
    EXPECT_EQ(late.GetCols(), 132);
    EXPECT_EQ(late.GetCursorPos(), 40);
    EXPECT_EQ(late.GetScreenId(), 3);

    THostFields inner(&late); // a view of a view
    inner.SetRows(5);         // the view and its own views
    EXPECT_EQ(late.GetRows(), 5);
    EXPECT_EQ(master.GetRows(), 27);
    master.SetRows(7); // reaches the view, not the view's views
    EXPECT_EQ(late.GetRows(), 7);
    EXPECT_EQ(inner.GetRows(), 5);
    inner.SetRows(5);
    EXPECT_EQ(late.GetRows(), 5);
}

// An entry that leaves the history is freed after the history's lock is let go, whichever
// way it leaves: when it goes, a reader on another thread gets through to the history.
TEST(ScreenHistoryEntries, LeaveTheHistoryBeforeTheyAreFreed)
{
    struct Probe {
        ScreenHistory *History;
        std::thread *Reader;
        bool *Reached;
        ~Probe()
        {
            auto through = std::make_shared<std::promise<void>>();
            std::future<void> done = through->get_future();
            *Reader = std::thread([History = History, through] {
                History->Count();
                through->set_value();
            });
            *Reached = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        }
    };
    // Holds the probe once the entry's lists are made (showing an empty screen in place of
    // an entry makes them), so the probe goes with the entry's fields.
    struct ProbeField : TQvnField {
        ProbeField(std::shared_ptr<Probe> P) : TQvnField(80, 24), Held(std::move(P)) {}
        std::shared_ptr<Probe> Held;
    };
    enum How { Replaced, Oldest, Shortened, Cleared, Emptied, Released };
    for (const How how : {Replaced, Oldest, Shortened, Cleared, Emptied, Released}) {
        ScreenHistory history;
        history.NewScreen(false, 5);
        history.NewScreen(false, 5);
        std::thread reader;
        bool reached = false;
        // Braces: clang takes no parenthesised initialisation of an aggregate.
        std::shared_ptr<Probe> probe(new Probe{&history, &reader, &reached});
        // The probe is in the newest entry, or in the oldest of two.
        ASSERT_TRUE(history.SetIndex(how == Replaced || how == Shortened ? 0 : 1));
        history.Shown()->AddPendingStep([probe](TQVNFields *Host, TQVNFields *) { Host->Add(new ProbeField(probe)); });
        probe.reset();
        switch (how) {
        case Replaced: history.NewScreen(true, 5); break; // nobody typed into the newest: it goes
        case Oldest: history.NewScreen(false, 2); break;
        case Shortened: history.NewScreen(false, 1); break; // both older entries go
        case Cleared: history.Clear(); break;
        case Emptied: history.EmptyShown(); break;
        case Released: history.Release(); break;
        }
        ASSERT_TRUE(reader.joinable()) << how;
        reader.join();
        EXPECT_TRUE(reached) << how;
    }
}

namespace {

// 900 host fields on a 27 x 132 screen: 600 that follow one another (one logical field with
// many pieces) and a gap, then 100 runs of three with a gap after each (100 logical fields).
void AddManyFields(IQvnFieldsInfo &Info)
{
    Info.AddPendingStep([](TQVNFields *Host, TQVNFields *) {
        Host->SetRows(27);
        Host->SetCols(132);
        int pos = 0; // 0-based
        auto add = [&](bool editable) {
            const QByteArray text(1, char('A' + pos % 26));
            Host->Add(MakeField(pos / 132 + 1, pos % 132 + 1, 1, text, editable, 132));
            ++pos;
        };
        for (int i = 0; i < 600; ++i)
            add(false);
        ++pos;
        for (int run = 0; run < 100; ++run) {
            for (int i = 0; i < 3; ++i)
                add(run % 2 == 0);
            ++pos;
        }
    });
    Info.RebuildLogicalFields();
}

} // namespace

// Threads that ask for an entry's logical lists at once all get them whole: the count and
// every text a build on one thread gives, never a list another thread is still filling.
TEST(ScreenHistoryEntries, LogicalListsAreHandedOutWhole)
{
    TQvnFieldsInfo alone(1);
    AddManyFields(alone);
    const LogicalRead expected = ReadLogical(alone);
    ASSERT_EQ(expected.Count, 101);
    ASSERT_EQ(expected.Inputs, 50);
    ASSERT_EQ(expected.Texts.front().size(), 600);

    constexpr int Readers = 3;
    std::atomic<int> wrong{0};
    std::unique_ptr<TQvnFieldsInfo> entry;
    std::barrier start(Readers + 1), done(Readers + 1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < Readers; ++t)
        readers.emplace_back([&] {
            for (;;) {
                start.arrive_and_wait();
                if (stop)
                    return;
                if (!(ReadLogical(*entry) == expected))
                    ++wrong;
                done.arrive_and_wait();
            }
        });
    for (int round = 0; round < 500; ++round) {
        entry = std::make_unique<TQvnFieldsInfo>(round + 1);
        AddManyFields(*entry);
        start.arrive_and_wait();
        done.arrive_and_wait();
    }
    stop = true;
    start.arrive_and_wait();
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A holder of the entry keeps reading the logical lists it was given while they are made
// again from changed host fields: they are not freed under it.
TEST(ScreenHistoryEntries, RebuiltLogicalListsLeaveHeldOnesAlone)
{
    TQvnFieldsInfo entry(1);
    AddManyFields(entry);
    TQVNFields *held = entry.GetFields();
    TQvnField *first = held->GetItems(0);
    ASSERT_NE(first, nullptr);
    const QByteArray before = first->GetData();

    // One more host field after the last run: the next build has one more logical field.
    entry.AddPendingStep([](TQVNFields *Host, TQVNFields *) { Host->Add(MakeField(20, 1, 5, "TAIL", false, 132)); });
    entry.RebuildLogicalFields();
    EXPECT_EQ(entry.GetFields()->GetCount(), 102);
    EXPECT_EQ(first->GetData(), before);
    EXPECT_EQ(held->GetItems(0), first);
    EXPECT_EQ(held->GetCount(), 101);
}

TEST(BasFldList, TemplateScore)
{
    THostFields screen;
    auto *target = MakeField(2, 5, 4, "MENU", false);
    screen.Add(target);
    TScreenFieldsMap map;
    for (int c = 5; c < 9; ++c)
        map.Set(2, c, target);

    auto templ = [](int row, int col, THostTestFlags flags, THostTestFieldType type, const QByteArray &text) {
        auto *t = new THostBasicField(80, 24);
        t->SetRow(row);
        t->SetCol(col);
        t->SetLen(4);
        t->SetAttr(t->GetAttr() + attProtected);
        t->SetData(text);
        t->SetTestFlags(flags);
        t->SetTestType(type);
        return t;
    };
    struct Case {
        const char *what;
        int row, col;
        THostTestFlags flags;
        THostTestFieldType type;
        QByteArray text;
        int score;
    } cases[] = {
        {"match by position and text", 2, 5, {tfRow, tfCol, tfData}, tfRequired, "menu", 1},
        {"required field missing", 3, 5, {tfRow, tfCol}, tfRequired, "", 0},
        {"outside the map counts as empty", 60, 200, {tfRow, tfCol}, tfRequired, "", 0},
        {"outside the map, not required", 60, 200, {tfRow, tfCol}, tfNotRequired, "", 0},
        {"text mismatch, not required", 2, 5, {tfRow, tfCol, tfData}, tfNotRequired, "MAIN", -1},
        {"column scan", 9, 5, {tfCol, tfType}, tfNotRequired, "", 1},
        {"row scan outside the map", 45, 1, {tfRow}, tfNotRequired, "", 0},
        {"no test type", 2, 5, {tfRow, tfCol}, tfNone, "", 0},
    };
    for (const auto &c : cases) {
        THostFields t;
        t.Add(templ(c.row, c.col, c.flags, c.type, c.text));
        EXPECT_EQ(t.IsValidTemplate(map), c.score) << c.what;
        t.FreeFields();
    }
    screen.FreeFields();
}

TEST(BasFldImage, RoundTripMasksPasswordsAndTrimsAid)
{
    Screen s;
    s.list->SetWinBottom(24);
    s.list->SetWinRight(80);
    s.list->SetScreenId(42);
    s.list->SetCursorPos(8);
    s.list->SetTypeTerm(2);
    auto *pw = MakeField(3, 10, 8, "secret12", true);
    pw->SetAttr(pw->GetAttr() + attNonDisplay);
    auto *hiddenProt = MakeField(4, 10, 4, "shh!", false);
    hiddenProt->SetAttr(hiddenProt->GetAttr() + attNonDisplay);
    s.list->Add(pw);
    s.list->Add(hiddenProt);
    s.name->SetSameFieldNext(1);
    s.list->GetErrorField()->SetLen(20);
    s.list->GetErrorField()->SetData("error text");

    TMemoryStream ms;
    s.list->SaveToStream(ms, true);
    EXPECT_EQ(ms.GetPosition(), 0);
    EXPECT_EQ(s.list->GetAidString(), QByteArray(" "));

    THostFields back;
    back.Add(MakeField(9, 9, 1, "x", true)); // loading appends
    back.LoadFromStream(ms, FieldClassOf<TQvnField>());
    EXPECT_EQ(ms.GetPosition(), 0);
    ASSERT_EQ(back.GetCount(), 1 + s.list->GetCount());
    EXPECT_EQ(back.GetAidString(), QByteArray());
    EXPECT_EQ(back.GetScreenId(), 42);
    EXPECT_EQ(back.GetCursorPos(), 8);
    EXPECT_EQ(back.GetRows(), 24);
    EXPECT_EQ(back.GetCols(), 80);
    EXPECT_EQ(back.GetTypeTerm(), 2);
    EXPECT_EQ(back.GetErrorField()->GetData(), QByteArray("error text"));
    for (int i = 0; i < s.list->GetCount(); ++i) {
        TQvnField *o = s.list->GetItems(i);
        TQvnField *r = back.GetItems(i + 1);
        EXPECT_EQ(r->GetPos(), o->GetPos());
        EXPECT_EQ(r->GetLen(), o->GetLen());
        EXPECT_EQ(r->GetAttr().Bits(), o->GetAttr().Bits());
        EXPECT_EQ(r->GetSameFieldNext(), o->GetSameFieldNext());
        EXPECT_EQ(r->GetCols(), 80);
        if (o == pw)
            EXPECT_EQ(r->GetData(), QByteArray("********"));
        else
            EXPECT_EQ(r->GetData(), o->GetData());
    }
    back.FreeFields();
}

TEST(BasFldImage, OlderVersionsAndTruncatedImages)
{
    // Image version 1 with a version-1 field record that carries no text.
    TMemoryStream ms;
    {
        ValueWriter wr(ms);
        for (int v : {0, 5, 0, 0, 24, 80})
            wr.WriteInteger(v);
        wr.WriteInteger(1); // image version
        wr.WriteInteger(77);
        wr.WriteListBegin();
        THostFields tmp;
        tmp.GetErrorField()->WriteToWriter(wr, false);
        for (int v : {2, 3, 4, 1, Attr2Int({attUnProtected, attDisplay}), 0})
            wr.WriteInteger(v);
        wr.WriteBoolean(false); // one tag consumed instead of text and template
        wr.WriteListEnd();
    }
    ms.SetPosition(0);
    THostFields v1;
    v1.SetAidString("keep");
    v1.LoadFromStream(ms, nullptr);
    EXPECT_EQ(v1.GetScreenId(), 77);
    EXPECT_EQ(v1.GetAidString(), QByteArray("keep"));
    ASSERT_EQ(v1.GetCount(), 1);
    EXPECT_EQ(v1.GetItems(0)->GetLen(), 4);
    EXPECT_EQ(v1.GetItems(0)->GetData(), QByteArray());
    v1.FreeFields();

    // Every cut of a valid image fails cleanly with EReadError.
    Screen s;
    TMemoryStream full;
    s.list->SaveToStream(full, false);
    const QByteArray bytes = full.Data();
    for (int cut = 0; cut < bytes.size(); ++cut) {
        TMemoryStream part(bytes.left(cut));
        THostFields l;
        EXPECT_THROW(l.LoadFromStream(part, FieldClassOf<TQvnField>()), EReadError) << cut;
        l.FreeFields();
    }
}

TEST(BasFldQueue, PopList)
{
    THostFieldsQueue q;
    EXPECT_EQ(q.PopList(3), nullptr);
    auto *a = new THostFields, *b = new THostFields, *c = new THostFields;
    EXPECT_EQ(q.Add(a), 0);
    EXPECT_EQ(q.PopList(5), a);
    q.Add(b);
    q.Add(c);
    EXPECT_EQ(q.PopList(10), c); // at most Count - 1 freed
    EXPECT_EQ(q.GetCount(), 1);
    q.Delete(5);
    EXPECT_EQ(q.GetLists(0), c);
}
