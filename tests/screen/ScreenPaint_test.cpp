// Laying field lists into the cells, the colour rule, and the draw lists of paint passes.
#include "ScreenTestSupport.h"

#include "protocols/uQvn3270Fields.h"
#include "support/Stream3270Harness.h"
#include "support/TestPaths.h"
#include "support/TracePlayer.h"

#include <gtest/gtest.h>

using namespace qvn;
using namespace qvn::test;

// fontconfig keeps its caches until the process ends; LeakSanitizer is told so.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

struct ScreenFixture : WithApp, ::testing::Test {
    // A 3270 screen of Rows x 80, 7x14 cells, no margins.
    void Show(std::initializer_list<FieldSpec> specs, int Rows = 24)
    {
        screen.SetConnType("TN3270");
        screen.SetCenterDisplay(false);
        screen.SetLeftMargin(0);
        screen.SetTopMargin(0);
        ShowFields(screen, specs, Rows);
    }
    QRect Cells(int c0, int r, int n) const { return QRect(c0 * w, r * h, n * w, h); }
    // The draw list of a paint pass over the cells c0..c1 of row r (0-based).
    TDrawList ListOf(int r, int c0, int c1)
    {
        w = screen.GetColWidth();
        h = screen.GetRowHeight();
        screen.BuildDrawList(); // what showing the fields left pending
        screen.PaintCell(c0, r);
        screen.PaintCell(c1, r);
        return screen.BuildDrawList();
    }
    TQvnScreen screen;
    int w = 0, h = 0;
};

TEST_F(ScreenFixture, FieldsAreLaidIntoCellsWithAttributeWrapAndRowContinuation)
{
    Show({{1, 1, 3, "ABC", Prot}, {2, 79, 4, "WXYZ", Input}});
    const TScreenCells &c = screen.Cells();
    // Row 1 column 1: its attribute position is the last cell of the last row.
    EXPECT_EQ(c.Buf(79, 23), 1);
    EXPECT_EQ(c.Field(79, 23), 0);
    EXPECT_EQ(c.Buf(0, 0), 'A');
    EXPECT_EQ(c.Buf(2, 0), 'C');
    // A field longer than the rest of its row continues at column 0 of the next row.
    EXPECT_EQ(c.Buf(77, 1), 1);
    EXPECT_EQ(c.Buf(78, 1), 'W');
    EXPECT_EQ(c.Buf(79, 1), 'X');
    EXPECT_EQ(c.Buf(0, 2), 'Y');
    EXPECT_EQ(c.Field(1, 2), 1);
    EXPECT_EQ(c.Buf(1, 2), 'Z');
}

TEST_F(ScreenFixture, HostileFieldsNeverWriteOutsideTheGrid)
{
    // Negative and huge rows, columns and lengths, as a damaged trace file may hold.
    Show({{0, 5, 3, "AAA", Prot},
          {5, -3, 3, "BBB", Prot},
          {30000, 2, 3, "CCC", Prot},
          {24, 80, 30000, QByteArray(5000, 'D'), Input},
          {3, 500, 4, "EEEE", Prot}});
    const TScreenCells &c = screen.Cells();
    EXPECT_EQ(c.Buf(79, 23), 'D'); // the last cell only: the grid ends there
    EXPECT_EQ(c.Buf(78, 23), 1);
    for (int col = 0; col < 80; ++col)
        EXPECT_NE(c.Buf(col, 4), 'B');
    EXPECT_EQ(c.Buf(134, 0), 0);
    EXPECT_EQ(c.Field(-1, 0), -1);
}

TEST_F(ScreenFixture, ColourRuleTable)
{
    screen.SetConnType("TN3270");
    struct Row {
        const char *Name;
        TQVNFieldAttribute Attr;
        std::uint8_t Eab;
        TScreenStyle Style;
        TColor Fg, Bg;
        TExtAttr Ext;
    };
    const Row rows[] = {
        {"no intensity is black", {attProtected, attDisplay}, 0, spStandard, 0, clBlack, 0},
        {"protected normal", Prot, 0, spStandard, clAqua, clBlack, 0},
        {"protected high", ProtHigh, 0, spStandard, clWhite, clBlack, 0},
        {"input normal", Input, 0, spStandard, clLime, clBlack, 0},
        {"host colour red ($10)", Prot, 0x10, spStandard, clRed, clBlack, 0},
        {"underline on displayed", Prot, 0x04, spStandard, clAqua, clBlack, eaUnderline},
        {"fg = bg", Prot, 0x01, spStandard, clBlack, clBlack, 0},
        {"hidden paints background", Hidden, 0, spStandard, clBlack, clBlack, 0},
        {"reverse yellow under GUI", Prot, 0x80 | 0x30, spWindows, clBlack, clYellow, eaReverse},
        {"hidden reverse takes reverse colour", TQVNFieldAttribute{attUnProtected, attNormal, attNonDisplay, attDisplay},
         0x80 | 0x30, spWindows, clBlack, clWhite, eaReverse},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Name);
        screen.SetScreenStyle(r.Style);
        TColor fg = 1, bg = 1;
        TFontStyles st = 0;
        TExtAttr ext = 0;
        screen.GetAttrColor(r.Attr, r.Eab, fg, bg, st, ext);
        EXPECT_EQ(fg, r.Fg);
        EXPECT_EQ(bg, r.Bg);
        EXPECT_EQ(ext, r.Ext);
    }
}

TEST_F(ScreenFixture, LinkHotspotOfBlueOnBlueIsRedOnScreenBackground)
{
    auto *f = new TQvnHotSpotField(80, 24);
    f->SetAttr(Prot);
    f->SetViewAs(hsLink);
    f->SetForeground(clBlue);
    f->SetBackground(clBlue);
    std::unique_ptr<TQvnField> owner(f);
    TColor fg, bg;
    TFontStyles st;
    TExtAttr ext;
    screen.GetAttrColor(f, fg, bg, st, ext);
    EXPECT_EQ(fg, clRed);
    EXPECT_EQ(bg, clBlack);
    EXPECT_EQ(ext, eaUnderline);
}

TEST_F(ScreenFixture, PendingRangeGrowsFromEveryCell)
{
    Show({});
    screen.BuildDrawList();
    screen.PaintCell(7, 5);
    screen.PaintCell(3, 2);
    EXPECT_EQ(screen.PendingRange(), QRect(QPoint(3, 2), QPoint(7, 5)));
    screen.BuildDrawList();
    EXPECT_TRUE(screen.PendingRange().isNull());
}

TEST_F(ScreenFixture, DrawListOfOneRowIsRunsOfEquallyColouredCells)
{
    // Row 2: a protected label, an input field with host colour, a per-position
    // graphic escape, control bytes, DUP and field mark.
    QByteArray eabs(6, char(0x20));
    eabs[2] = char(0x21); // graphic escape (0x01) on a green position
    Show({{2, 2, 3, "Ab\x05", Prot}, {2, 7, 6, QByteArray("xyz\x1C\x1E", 6), Input, 0x20, eabs}});
    const TDrawList list = ListOf(1, 0, 13);
    auto text = [&](int c0, int n, TColor fg, TColor bg, const QString &s, bool graphic = false) {
        TDrawCommand c{TDrawKind::Text, Cells(c0, 1, n), fg, bg, s};
        c.Graphic = graphic;
        return c;
    };
    // Blank cells (attribute positions, control bytes, cells outside fields) join a neighbouring
    // run on the same background, whatever its foreground.
    const TDrawList expected = {
        text(0, 6, clAqua, clBlack, " Ab   "), // label, 0x05 as a blank, a cell of no field, an attribute position
        text(6, 2, clLime, clBlack, "xy"),
        text(8, 1, clLime, clBlack, QString(QChar(char16_t(0xF000 + 'z'))), true),
        text(9, 5, clLime, clBlack, QString::fromUtf8("\xC2\xA4;   ")), // DUP, field mark, cells past the data
    };
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].Rect, expected[i].Rect);
        EXPECT_EQ(list[i].Fg, expected[i].Fg);
        EXPECT_EQ(list[i].Bg, expected[i].Bg);
        EXPECT_EQ(list[i].Text, expected[i].Text);
        EXPECT_EQ(list[i].Graphic, expected[i].Graphic);
        EXPECT_EQ(list[i], expected[i]);
    }
}

TEST_F(ScreenFixture, GraphicEscapeOfARecordedSessionIsDrawnAsTheHostCode)
{
    // A host that writes APL characters through the character-set attribute; the field list is built
    // as a live session builds it.
    TracePlayer trace;
    ASSERT_TRUE(trace.Load(TestDataDir() + QStringLiteral("/x3270-traces/s3270/apl_all_ge.trc")));
    const int rows = trace.Rows() > 0 ? trace.Rows() : 24, cols = trace.Cols() > 0 ? trace.Cols() : 80;
    Stream3270Harness host(rows, cols);
    host.Stream().SetEnableGraphics(true);
    for (std::size_t idx : trace.HostRecords()) {
        host.Stream().SetAllowTN3270E(trace.Events()[idx].Tn3270E);
        host.Feed(trace.Events()[idx].Bytes);
    }
    TQVNFields fields;
    Build3270Fields(host.Screen().Snapshot(), fields);
    screen.SetConnType("TN3270");
    screen.SetCenterDisplay(false);
    screen.SetLeftMargin(0);
    screen.SetTopMargin(0);
    screen.SetColCount(cols);
    screen.SetQvnFields(&fields);
    fields.FreeFields();
    w = screen.GetColWidth();
    h = screen.GetRowHeight();

    // What each cell shows, and whether in the graphic font.
    std::vector<std::pair<QChar, bool>> shown(std::size_t(rows * cols));
    for (const TDrawCommand &c : screen.BuildDrawList())
        if (c.Kind == TDrawKind::Text)
            for (int i = 0; i < c.Text.size(); ++i)
                shown[std::size_t(c.Rect.y() / h * cols + c.Rect.x() / w + i)] = {c.Text[i], c.Graphic};
    int escapes = 0;
    THostFields &list = *screen.GetQvnFields();
    for (int i = 0; i < list.GetCount(); ++i) {
        TQvnField *f = list.GetItems(i);
        const QByteArray codes = f->GetGraphicCodes();
        for (int k = 0; k < codes.size(); ++k) {
            if (codes[k] == '\0')
                continue;
            ++escapes;
            const int p = (f->GetRow() - 1) * cols + f->GetCol() - 1 + k;
            SCOPED_TRACE(p);
            EXPECT_TRUE(shown[std::size_t(p)].second);
            EXPECT_EQ(shown[std::size_t(p)].first.unicode(), 0xF000 + std::uint8_t(codes[k]));
        }
    }
    // As the recording client read them back: row 2 by SA (0x40..0x44, 0x48..0x4F), row 3 by the SFE's
    // set and SA (0x50..0x5F, the last eight under SA "default", which falls back to the field's set).
    EXPECT_EQ(escapes, 29);
}

TEST_F(ScreenFixture, HiddenFieldsFlagDrawsNoText)
{
    Show({{1, 2, 3, "ABC", Prot}});
    screen.SetHideFields(true);
    EXPECT_TRUE(screen.BuildDrawList().empty());
}

TEST_F(ScreenFixture, BlinkingIsAPaintTimeEffect)
{
    Show({{1, 2, 3, "ABC", Prot, 0x40}});
    screen.BuildDrawList();
    screen.Blink(); // first tick: the blink phase hides the text
    TDrawList list = screen.BuildDrawList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Text, "   ");
    EXPECT_EQ(screen.Cells().Buf(1, 0), 'A'); // the cells keep the text
    screen.Blink();
    list = screen.BuildDrawList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Text, "ABC");
}

TEST_F(ScreenFixture, DecorationsFollowTheirRun)
{
    Show({{1, 2, 3, "ABC", Prot, 0x04 | 0x02}});
    const TDrawList list = ListOf(0, 1, 3);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Kind, TDrawKind::Text);
    EXPECT_EQ(list[1], (TDrawCommand{TDrawKind::Underline, Cells(1, 0, 3), clAqua}));
    TDrawCommand lines{TDrawKind::ColumnLines, Cells(1, 0, 3), clAqua};
    lines.Count = 4;
    EXPECT_EQ(list[2], lines);
}

TEST_F(ScreenFixture, RunsJoinUntilSomethingIsDrawnAfterThem)
{
    // Three equally coloured fields; the last one underlined and with column separators.
    Show({{1, 2, 2, "AB", Prot}, {1, 5, 2, "CD", Prot}, {1, 8, 2, "EF", Prot, 0x04 | 0x02}});
    const TDrawList list = ListOf(0, 0, 9);
    TDrawCommand lines{TDrawKind::ColumnLines, Cells(7, 0, 2), clAqua};
    lines.Count = 3;
    const TDrawList expected = {
        {TDrawKind::Text, Cells(0, 0, 9), clAqua, clBlack, " AB CD EF"},
        {TDrawKind::Underline, Cells(7, 0, 2), clAqua},
        lines,
        {TDrawKind::Text, Cells(9, 0, 1), clBlack, clBlack, " "}, // the decorations keep their place after EF
    };
    EXPECT_EQ(list, expected);
}

TEST_F(ScreenFixture, TN5250AddsTheMessageLine)
{
    TQvnScreen s;
    s.SetRowCount(24);
    EXPECT_EQ(s.GetRowCount(), 25);
}

TEST_F(ScreenFixture, MouseCoordCountsFromTheViewportOrigin)
{
    Show({});
    w = screen.GetColWidth();
    h = screen.GetRowHeight();
    EXPECT_EQ(screen.MouseCoord(3 * w + 1, 2 * h + 1), QPoint(3, 2));
    screen.Viewport().SetLeftCol(11);
    screen.Viewport().SetTopRow(5);
    w = screen.GetColWidth(); // fewer rows shown: the cells grow
    h = screen.GetRowHeight();
    EXPECT_EQ(screen.MouseCoord(3 * w + 1, 2 * h + 1), QPoint(13, 6));
}

} // namespace
