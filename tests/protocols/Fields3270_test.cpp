// The 3270 field class and the field-list builder.

#include "protocols/uQvn3270Fields_p.h"
#include "session/uQvnBasFld_p.h"
#include "support/Stream3270Harness.h"

#include <gtest/gtest.h>

using namespace qvn;
using qvn::test::Hex;
using qvn::test::Stream3270Harness;

namespace {

struct Built {
    TQVNFields List;
    bool Empty = false;
    explicit Built(Stream3270Harness &h) { Empty = Build3270Fields(h.Screen().Snapshot(), List); }
    ~Built() { List.FreeFields(); }
    TQvnField *At(int i) { return List.GetItems(i); }
};

bool Unprotected(TQvnField *f)
{
    return f->GetAttr().Has(attUnProtected) && f->GetAttr().Has(attAlphanumeric) && f->GetAttr().Has(attNormal) &&
           f->GetAttr().Has(attDisplay) && f->GetAttr().Has(attNonModified);
}

} // namespace

TEST(Fields3270, UnformattedScreenGivesOneUnprotectedFieldPerRow)
{
    Stream3270Harness h;
    h.FeedHex("F5C2 C1C2");
    Built b(h);
    ASSERT_EQ(b.List.GetCount(), 24);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(b.At(i)->GetRow(), i + 1);
        EXPECT_EQ(b.At(i)->GetCol(), 1);
        EXPECT_EQ(b.At(i)->GetLen(), 80);
        EXPECT_TRUE(Unprotected(b.At(i))) << i;
    }
    EXPECT_EQ(b.At(0)->GetData().left(2), "AB");
    EXPECT_FALSE(b.At(0)->GetModified());
    EXPECT_FALSE(b.Empty);
    EXPECT_EQ(b.List.GetRows(), 24);
    EXPECT_EQ(b.List.GetCols(), 80);
    EXPECT_EQ(b.List.GetCursorPos(), 1);
}

TEST(Fields3270, FieldAttributeInTheLastPositionWraps)
{
    Stream3270Harness h;
    h.FeedHex("F5C2 115D7F 1DE0 C1C2");
    Built b(h);
    ASSERT_EQ(b.List.GetCount(), 24);
    TQvnField *first = b.At(0);
    EXPECT_EQ(first->GetPos(), 1);
    EXPECT_TRUE(first->GetAttr().Has(attProtected));
    EXPECT_EQ(first->GetData().left(2), "AB");
    TQvnField *last = b.At(23);
    EXPECT_EQ(last->GetRow(), 24);
    EXPECT_EQ(last->GetLen(), 79);
    EXPECT_TRUE(last->GetAttr().Has(attProtected));
}

TEST(Fields3270, FieldsAreCutAtRowEndsAndEmptyFieldsBetweenAttributesKept)
{
    Stream3270Harness h;
    // protected "Name" at 1, unprotected at 10 running to column 79 of row 1,
    // two adjacent attributes at 100/101, unprotected numeric high field after.
    h.FeedHex("F5C2 114040 1D60 D5819485 114049 1D40 C1 11C1E3 1D60 1D58 F1F2");
    Built b(h);
    std::vector<std::tuple<int, int, int>> spans;
    for (int i = 0; i < b.List.GetCount(); ++i)
        spans.emplace_back(b.At(i)->GetRow(), b.At(i)->GetCol(), b.At(i)->GetLen());
    ASSERT_GE(spans.size(), 5u);
    EXPECT_EQ(spans[0], std::make_tuple(1, 2, 8));
    EXPECT_EQ(spans[1], std::make_tuple(1, 11, 70));
    EXPECT_EQ(spans[2], std::make_tuple(2, 1, 19));
    EXPECT_EQ(spans[3], std::make_tuple(2, 21, 0));
    EXPECT_EQ(spans[4], std::make_tuple(2, 22, 59));
    EXPECT_EQ(b.At(0)->GetData().left(4), "Name");
    EXPECT_TRUE(b.At(1)->GetEditable());
    EXPECT_TRUE(b.At(2)->GetEditable()); // the row-2 piece continues the unprotected field
    EXPECT_TRUE(b.At(3)->GetAttr().Has(attProtected));
    EXPECT_TRUE(b.At(4)->GetAttr().Has(attNumeric));
    EXPECT_TRUE(b.At(4)->GetHigh());
    EXPECT_EQ(b.At(4)->GetData().left(2), "12");
}

TEST(Fields3270, NullsInsideTextBecomeBlanksAndEabsComeFromTheScreen)
{
    Stream3270Harness h;
    h.FeedHex("F5C2 114040 2902 C060 42F2 C1 00 C2 2842F4 C3");
    Built b(h);
    TQvnField *f = b.At(0);
    EXPECT_EQ(f->GetData().left(5), QByteArray("A BC") + '\0');
    EXPECT_EQ(f->GetEab(), 0x10);
    EXPECT_EQ(std::uint8_t(f->GetEabs()[0]), 0x10);
    EXPECT_EQ(std::uint8_t(f->GetEabs()[3]), 0x20);
}

TEST(Fields3270, EmptyScreen)
{
    Stream3270Harness h;
    h.FeedHex("F5C2 114040 1D60 40404040");
    Built b(h);
    EXPECT_TRUE(b.Empty);
}

TEST(Fields3270, TextEmptyLooksAtEveryPosition)
{
    // 3 x 7: the last positions do not fill a machine word.
    struct Case {
        int Pos;
        std::uint8_t Data, Eab;
        bool Ebcdic, Empty;
    } cases[] = {
        {0, 'A', 0, false, false},     {7, 'A', 0, false, false},
        {8, 'A', 0, false, false},     {15, 'A', 0, false, false},
        {16, 'A', 0, false, false},    {20, 'A', 0, false, false},
        {20, ' ', 0, false, true},     {20, FA_MARK, 0, false, true},
        {20, 0x40, 0, true, true},     {20, 0x40, 0, false, false},
        {13, 0x20, EAB_GRAPHIC_ESCAPE, false, true}, {13, 0xA2, EAB_GRAPHIC_ESCAPE, false, false},
        {-1, 0, 0, false, true},
    };
    for (const Case &c : cases) {
        T3270Snapshot s;
        s.Rows = 3;
        s.Cols = 7;
        s.Data = QByteArray(21, '\0');
        s.Attr = QByteArray(21, '\0');
        s.Eab = QByteArray(21, '\0');
        if (c.Pos >= 0) {
            s.Data[c.Pos] = char(c.Data);
            s.Eab[c.Pos] = char(c.Eab);
        }
        T3270FieldOptions options;
        options.EbcdicText = c.Ebcdic;
        EXPECT_EQ(Is3270TextEmpty(s, options), c.Empty) << "at " << c.Pos << " byte " << int(c.Data);
    }
}

TEST(Fields3270, HllApiAttributeAndEab)
{
    TQvn3270Field f(80, 24);
    f.SetHllApiAttr(0xED);
    EXPECT_TRUE(f.GetAttr().Has(attProtected));
    EXPECT_TRUE(f.GetAttr().Has(attNonDisplay));
    EXPECT_TRUE(f.GetAttr().Has(attModified));
    EXPECT_EQ(f.GetHllApiAttr(), 0xED);
    struct Case { int in; std::uint8_t eab; int out; } cases[] = {
        {0xC0, 0x04, 0xC0}, {0x80, 0x80, 0x80}, {0x40, 0x40, 0x40}, {0x00, 0x00, 0x00},
    };
    for (const auto &c : cases) {
        f.SetHllApiEab(c.in);
        EXPECT_EQ(f.GetEab(), c.eab) << c.in;
        EXPECT_EQ(f.GetHllApiEab(), c.out) << c.in;
    }
    f.SetEab(0xC0 | 0x28);
    EXPECT_EQ(f.GetHllApiEab(), 0xC0 | 0x28);
    f.SetHllApiAttr(0x00);
    f.SetData("x");
    EXPECT_TRUE(f.GetModified());
}

TEST(Fields3270, FieldTextOfGraphicEscapeAndNonDisplayPositions)
{
    // codes: the host's graphic-escape codes the field keeps beside its text (none: empty).
    struct Case { const char *name; const char *record; QByteArray text; QByteArray codes; } cases[] = {
        {"box line", "F5C2 114040 1D60 08C5 08A2 08A2 08D5", "+--+", Hex("C5 A2 A2 D5")},
        {"code without a near character", "F5C2 114040 1D60 C1 08B3 C2", "A B", Hex("00 B3 00")},
        {"non-display text is kept", "F5C2 114040 1D4C A2F3839985A3", "s3cret", {}},
    };
    for (const auto &c : cases) {
        Stream3270Harness h;
        h.FeedHex(c.record);
        Built b(h);
        ASSERT_GE(b.List.GetCount(), 1) << c.name;
        EXPECT_EQ(b.At(0)->GetData().left(c.text.size()), c.text) << c.name;
        EXPECT_EQ(b.At(0)->GetGraphicCodes().left(c.codes.size()), c.codes) << c.name;
        if (c.codes.isEmpty()) {
            EXPECT_TRUE(b.At(0)->GetGraphicCodes().isEmpty()) << c.name;
        }
    }
}

// A build with a cache takes the texts of the pieces that did not change from the
// build before it, and its layout when the screen kept that build's fields: after
// every record its list is the one a build without a cache makes, also when builds
// skip screens.
TEST(Fields3270, BuildWithCacheMatchesBuildWithoutOne)
{
    // Stay: the record leaves the fields of the screen before it where they were. A step without
    // a record is a local edit: Put written into the field of PutLen positions at PutAt, or without
    // Put, the field of PutAt marked modified.
    struct Step { const char *Record; bool Stay; int PutAt = 0, PutLen = 0; const char *Put = nullptr; } steps[] = {
        {"F5C2 114040 1D60 D5819485 114049 1D40 C1C2 11C1E3 1D60 1D58 F1F2", false}, // an empty field between attributes
        {"F1C2 11404A C3C4", true},                                                // text inside the input field
        {"F1C2", true},                                                            // nothing changes
        {"F1C2 11404E 2841F2 C5", true},                                           // an Eab written with the text
        {"F1C2 11404F 08C5 08A2", true},                                           // graphic escapes
        {"F1C2 11C14E C1C2C3C4", true},                                            // across a row's end
        {"F1C2 11C1E5 F3F4F5", true},                                              // after two attributes
        {"F1C2 114041 C1 11C1E6 C2", true},                                        // texts in two fields, attributes between
        {"F1C2 114049 1D40", true},                                                // the same attribute again
        {"F1C2 114049 2902 C040 42F2", false},                                     // the same attribute with an Eab
        {"F1C2 114049 1D60", false},                                               // its attribute, same characters
        {"F1C2 114040 1DC8 08C5 08A2", false},                                     // graphic escapes, an intensified field
        {"F1C2 114045 0000", true},                                                // nulls inside text
        {"F1C2 11C1E3 C1C2C3", false},                                             // over an attribute
        {"F1C2 115D7F 1DE0 C1C2", false},                                          // a field round the end of the buffer
        {"F1C2 115D7E C3 C4C5", false},                                            // over that attribute, round the end
        {"F5C2 115D7B 1D40 C1C2C3 1140C1 1D60", false},                           // an input field round the end
        {"F1C2 115D7E C4C5C6", true},                                              // text round the end
        {"F5C2 115D7B 1D40 C1C7C4C5C6 1D60", true},                                // Erase/Write: same fields, new text
        {"F5C2 115D7B 1D40 C1C7 1140C2 1D60", false},                              // Erase/Write: a field moved
        {"F5C2 C1C2", false},                                                      // unformatted
        {"F1C2 114045 C3 2842F4 C4", true},                                        // text and an Eab on it
        {"F5C2 114040 2902 C060 42F2 C1 11404A 1D60 C2 114054 1D60", false},      // equal lengths, different Eabs
        {"F1C2 11404B 2842F1 C2", true},                                           // an Eab alone, same character
        {"F5C2 114040 1D60 D5819485 114049 1D40 C1C2C3C4C5C6 114050 1D60", false}, // an input field
        {nullptr, false, 10, 6, "XY"},                                             // typed: the field is modified
        {"F1C2 114041 C1", false},                                                 // the typed marks cleared
        {"F1C3", false},                                                           // the modified flags reset alone
        {nullptr, false, 10, 6, "Q"},                                              // typed again: the rest is cleared
        {"F1C2 114041 C2", false},
        {nullptr, false, 1},                                                       // a protected field marked modified
        {"F1C2 11404A 12404E", true},                                              // EUA
        {"F1C2 114045 3C404900", true},                                            // RA of nulls
        {"F1C2 11404A C1C2C3", true},
        {"6F", false},                                                             // EAU: the modified flags reset too
        {"F1C2 114049 2C0141F1", false},                                           // MF: the field's highlighting alone
        {"F1C2 11404A C1", true},
    };
    for (bool ebcdic : {false, true}) {
        Stream3270Harness h;
        // One cache built after every record, one after every third.
        T3270FieldCache every, third;
        T3270FieldOptions options;
        options.EbcdicText = ebcdic;
        T3270Snapshot last;
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            const Step &step = steps[i];
            const char *record = step.Record != nullptr ? step.Record : step.Put != nullptr ? step.Put : "(modified)";
            if (step.Record != nullptr)
                h.FeedHex(record);
            else if (step.Put != nullptr)
                h.Screen().putfield(step.PutAt, step.PutLen, step.Put);
            else
                h.Screen().setFieldModified(step.PutAt);
            const T3270Snapshot snap = h.Screen().Snapshot();
            // A snapshot may share the attribute plane of the one before: it must still be the screen's.
            const QByteArray attr(reinterpret_cast<const char *>(h.Screen().attr), h.Screen().Size());
            EXPECT_EQ(snap.Attr, attr) << record;
            int lo = 0, hi = 0;
            EXPECT_EQ(Same3270Fields(last, snap, lo, hi), steps[i].Stay) << record;
            last = snap;
            TQVNFields plain, cached;
            const bool emptyPlain = Build3270Fields(snap, plain, options);
            EXPECT_EQ(Build3270Fields(snap, cached, options, &every), emptyPlain) << record;
            EXPECT_EQ(qvn::test::FieldListDifference(cached, plain), "") << record;
            cached.FreeFields();
            if (i % 3 == 2) {
                EXPECT_EQ(Build3270Fields(snap, cached, options, &third), emptyPlain) << record;
                EXPECT_EQ(qvn::test::FieldListDifference(cached, plain), "") << record << ", every third";
                cached.FreeFields();
            }
            plain.FreeFields();
        }
    }
}

namespace {

// Everything a reader can learn of a field.
std::string FieldState(TQvnField *f)
{
    std::string s;
    for (const int n : {f->GetRow(), f->GetCol(), f->GetLen(), int(f->GetAttr().Bits()), int(f->GetEab()),
                        int(f->GetTemplate()), f->GetVersion(), f->GetCols(), f->GetRows(), f->GetTabOrder(),
                        f->GetSameFieldPrior(), f->GetSameFieldNext(), f->GetSameFieldGroup(), f->ChildCount(),
                        int(f->GetRawData().isNull()), f->GetHllApiAttr(), f->GetHllApiEab()})
        s += std::to_string(n) + ' ';
    for (const QByteArray &t : {f->GetRawData(), f->GetEabs(), f->GetGraphicCodes(), f->GetData(), f->GetName()})
        s += '[' + t.toHex().toStdString() + ']';
    return s;
}

// Changes whatever a reader may change in a field; with a child, its text goes to the child.
void Scribble(TQvnField *f, TQvnField *child)
{
    f->SetName("scribbled");
    f->SetTemplate(0x80);
    f->SetTabOrder(7);
    f->SetSameFieldPrior(1);
    f->SetSameFieldNext(2);
    f->SetSameFieldGroup(3);
    f->SetCols(132);
    f->SetRows(27);
    f->SetRow(3);
    f->SetCol(4);
    f->SetLen(5);
    f->SetEab(0x80);
    f->SetAttr({attProtected, attHigh, attModified});
    f->SetEabs("ee");
    f->SetGraphicCodes("gg");
    if (child != nullptr)
        f->AddChild(child);
    f->SetRawData("scribbled");
}

} // namespace

// A build's block of fields, freed whole by its list, is kept with its fields for the next
// build, which makes each of them what a new field would be, whatever a reader changed in it;
// fields it no longer needs are freed, and another class taking the block frees them all.
TEST(Fields3270, FieldsOfAKeptBlockAreMadeNewAgain)
{
    // Takes every block kept so far, so the test's own comes back to it.
    std::vector<TQvnField *> taken;
    for (int i = 0; i < 4; ++i)
        taken.push_back(MakeFieldBlock<TQvnField>(64, 80, 24));
    std::string attrs = "F5C2 114040";
    for (int i = 0; i < 30; ++i)
        attrs += " 1D60 C1C2C3C4C5C6C7";
    std::string some = "F5C2 114040";
    for (int i = 0; i < 10; ++i)
        some += " 1D60 C1C2C3C4C5C6C7";
    const std::string records[] = {
        attrs,                   // 30 fields on the first rows
        "F1C2 114041 C8C9",      // the same fields, a text changed
        "F5C2 114040 1D60 C1C2", // fewer fields than the block holds
        some,                    // more than the build before, within the block
    };
    Stream3270Harness h;
    TQvnField child(80, 24);
    std::vector<std::unique_ptr<TQVNFields>> expected;
    QByteArray held;
    {
        T3270FieldCache cache;
        TQvnField *lastFirst = nullptr;
        for (const std::string &record : records) {
            h.FeedHex(record.c_str());
            const T3270Snapshot snap = h.Screen().Snapshot();
            TQVNFields list;
            Build3270Fields(snap, list, {}, &cache);
            expected.push_back(std::make_unique<TQVNFields>());
            Build3270Fields(snap, *expected.back(), {});
            ASSERT_EQ(list.GetCount(), expected.back()->GetCount()) << record;
            if (lastFirst != nullptr) {
                EXPECT_EQ(list.GetItems(0), lastFirst) << record << ": the kept block came back";
            }
            for (int i = 0; i < list.GetCount(); ++i) {
                EXPECT_EQ(FieldState(list.GetItems(i)), FieldState(expected.back()->GetItems(i))) << record << ", " << i;
            }
            lastFirst = list.GetItems(0);
            for (int i = 0; i < list.GetCount(); ++i)
                Scribble(list.GetItems(i), i % 2 != 0 ? &child : nullptr);
            held = list.GetItems(0)->GetRawData();
            list.FreeFields();
        }
    }
    // Only the kept field shares the text now; a block of another class frees it.
    EXPECT_FALSE(held.isDetached());
    TQvnField *other = MakeFieldBlock<TQvnField>(16, 80, 24);
    EXPECT_TRUE(held.isDetached());
    for (TQvnField *f : taken)
        for (int i = 0; i < 64; ++i) {
            TQvnField *one = f + i;
            delete one;
        }
    for (int i = 0; i < 16; ++i) {
        TQvnField *one = other + i;
        delete one;
    }
    for (auto &list : expected)
        list->FreeFields();
}
