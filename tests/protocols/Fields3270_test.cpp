// The 3270 field class and the field-list builder.

#include "protocols/uQvn3270Fields.h"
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
// build before it: after every record its list is the one a build without a cache makes.
TEST(Fields3270, BuildWithCacheMatchesBuildWithoutOne)
{
    const char *records[] = {
        "F5C2 114040 1D60 D5819485 114049 1D40 C1C2 11C1E3 1D60 1D58 F1F2", // fields, an empty one between attributes
        "F1C2 11404A C3C4",                                                 // text inside the input field
        "F1C2 114049 1D60",                                                 // its attribute, same characters
        "F1C2 114040 1DC8 08C5 08A2",                                       // graphic escapes, an intensified field
        "F1C2 114045 0000",                                                 // nulls inside text
        "F1C2 11C1E3 C1C2C3",                                               // over an attribute
        "F1C2 115D7F 1DE0 C1C2",                                            // a field round the end of the buffer
        "F5C2 C1C2",                                                        // unformatted
        "F5C2 114040 2902 C060 42F2 C1 11404A 1D60 C2 114054 1D60",         // equal lengths, different Eabs
    };
    const auto same = [](TQvnField *a, TQvnField *b) {
        return a->GetPos() == b->GetPos() && a->GetLen() == b->GetLen() && a->GetAttr() == b->GetAttr() &&
               a->GetEab() == b->GetEab() && a->GetRawData() == b->GetRawData() && a->GetEabs() == b->GetEabs() &&
               a->GetGraphicCodes() == b->GetGraphicCodes();
    };
    for (bool ebcdic : {false, true}) {
        Stream3270Harness h;
        T3270FieldCache cache;
        T3270FieldOptions options;
        options.EbcdicText = ebcdic;
        for (const char *record : records) {
            h.FeedHex(record);
            const T3270Snapshot snap = h.Screen().Snapshot();
            TQVNFields plain, cached;
            const bool emptyPlain = Build3270Fields(snap, plain, options);
            const bool emptyCached = Build3270Fields(snap, cached, options, &cache);
            EXPECT_EQ(emptyCached, emptyPlain) << record;
            ASSERT_EQ(cached.GetCount(), plain.GetCount()) << record;
            for (int i = 0; i < plain.GetCount(); ++i)
                EXPECT_TRUE(same(cached.GetItems(i), plain.GetItems(i))) << record << " field " << i;
            plain.FreeFields();
            cached.FreeFields();
        }
    }
}
