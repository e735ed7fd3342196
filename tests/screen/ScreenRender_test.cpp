// Rendered pixels with the bundled non-antialiased bitmap face "Quolvane": cell
// colours, decoration pixels, golden images, and the font the panel's scaler
// picks when the panel is resized.
#include "ScreenTestSupport.h"

#include "screen/ScreenFonts.h"
#include "screen/uQvnPanel.h"
#include "support/TestPaths.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace qvn;
using namespace qvn::test;

namespace {

// The bitmap face registered for the test's lifetime.
struct WithQuolvane : WithApp {
    WithQuolvane() { EXPECT_TRUE(AddScreenFontFile(QStringLiteral("quolvane.fon"))); }
    ~WithQuolvane() { ReleaseScreenFontFile(QStringLiteral("quolvane.fon")); }
};

struct RenderFixture : WithQuolvane, ::testing::Test {
    RenderFixture()
    {
        screen.SetConnType("TN3270");
        screen.SetCenterDisplay(false);
        screen.SetLeftMargin(0);
        screen.SetTopMargin(0);
        screen.FontScaler().SetAntiAlias(false);
    }
    // A Rows x 80 screen of 8 x 16 cells in Style.
    QImage Render(std::initializer_list<FieldSpec> specs, TScreenStyle Style = spStandard, int Rows = 24)
    {
        screen.SetScreenStyle(Style);
        screen.resize(80 * CellW, Rows * CellH);
        ShowFields(screen, specs, Rows);
        EXPECT_EQ(screen.GetColWidth(), CellW);
        EXPECT_EQ(screen.GetRowHeight(), CellH);
        QImage image;
        screen.GetScreenImage(image);
        return image;
    }
    // The distinct colours of a cell's pixels.
    static QSet<QRgb> CellColours(const QImage &image, int Col, int Row)
    {
        QSet<QRgb> colours;
        for (int y = Row * CellH; y < (Row + 1) * CellH; ++y)
            for (int x = Col * CellW; x < (Col + 1) * CellW; ++x)
                colours.insert(image.pixel(x, y) & 0xFFFFFF);
        return colours;
    }
    static QRgb Rgb(TColor c) { return ToQColor(c).rgb() & 0xFFFFFF; }

    static constexpr int CellW = 8, CellH = 16;
    TQvnScreen screen;
};

TEST_F(RenderFixture, EachCellShowsItsFieldsColoursOnly)
{
    const QImage image = Render({{1, 2, 3, "ABC", Prot}, {1, 7, 3, "XYZ", Input}, {1, 12, 2, "RR", Prot, 0x10},
                                 {2, 2, 3, "HHH", ProtHigh}, {2, 7, 3, "SEC", Hidden}});
    struct Cell { const char *Name; int Col, Row; QSet<QRgb> Colours; } cells[] = {
        {"protected normal", 1, 0, {Rgb(clAqua), Rgb(clBlack)}},
        {"input", 7, 0, {Rgb(clLime), Rgb(clBlack)}},
        {"host colour red", 11, 0, {Rgb(clRed), Rgb(clBlack)}},
        {"protected high", 2, 1, {Rgb(clWhite), Rgb(clBlack)}},
        {"attribute position", 0, 0, {Rgb(clBlack)}},
        {"hidden text", 6, 1, {Rgb(clBlack)}},
        {"no field", 40, 10, {Rgb(clBlack)}},
    };
    for (const Cell &c : cells)
        EXPECT_EQ(CellColours(image, c.Col, c.Row), c.Colours) << c.Name;
}

TEST_F(RenderFixture, UnderlineAndColumnSeparatorPixels)
{
    // Underline (0x04) and column separator (0x02) on three aqua cells at columns 1..3 of row 3.
    const QImage image = Render({{3, 2, 3, "   ", Prot, 0x04 | 0x02}, {5, 2, 3, "   ", Prot}});
    const QRgb aqua = Rgb(clAqua), black = Rgb(clBlack);
    const int bottom = 3 * CellH - 1;
    for (int x = CellW; x < 4 * CellW; ++x)
        EXPECT_EQ(image.pixel(x, bottom) & 0xFFFFFF, aqua) << "underline at x " << x;
    for (int col = 1; col <= 3; ++col)
        for (int y = 2 * CellH; y < 3 * CellH; ++y)
            EXPECT_EQ(image.pixel(col * CellW, y) & 0xFFFFFF, aqua) << "separator of column " << col << " y " << y;
    // Inside the cells, above the underline, only blanks: background.
    for (int y = 2 * CellH; y < bottom; ++y)
        EXPECT_EQ(image.pixel(CellW + 3, y) & 0xFFFFFF, black) << y;
    // The same blanks without decorations draw nothing.
    EXPECT_EQ(CellColours(image, 2, 4), QSet<QRgb>{black});
}

// Compares with a stored image; QVN_UPDATE_GOLDEN=1 writes it instead.
void ExpectGolden(const QImage &image, const char *name)
{
    const QString path = TestDataDir() + QStringLiteral("/screen/") + QLatin1String(name);
    if (qEnvironmentVariableIntValue("QVN_UPDATE_GOLDEN") == 1) {
        ASSERT_TRUE(image.save(path));
        return;
    }
    QImage golden(path);
    ASSERT_FALSE(golden.isNull()) << path.toStdString();
    golden = golden.convertToFormat(image.format());
    ASSERT_EQ(golden.size(), image.size());
    int differ = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            differ += (image.pixel(x, y) & 0xFFFFFF) != (golden.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(differ, 0) << name << ": pixels that differ";
}

TEST_F(RenderFixture, GoldenScreens)
{
    const std::initializer_list<FieldSpec> fields = {
        {1, 2, 20, "QVNSUITE SIGN ON    ", ProtHigh},
        {3, 2, 9, "User . . ", Prot},
        {3, 12, 8, "DEMO    ", Input, 0x04},
        {4, 2, 9, "Password ", Prot},
        {4, 12, 8, "SECRET  ", Hidden},
        {6, 2, 12, "Colours:    ", Prot},
        {6, 15, 6, "RED   ", Prot, 0x10},
        {6, 22, 6, "YELLOW", Prot, 0x30},
        {6, 29, 7, "REVERSE", Prot, 0x80 | 0x20},
        {6, 37, 9, "SEPARATED", Prot, 0x02},
    };
    ExpectGolden(Render(fields, spStandard, 8), "standard.png");
    ExpectGolden(Render(fields, spWindows, 8), "windows.png");
}

// A screen in a window of its own: what each paint pass was asked to cover.
struct WindowFixture : WithQuolvane, ::testing::Test {
    struct RecordingScreen : TQvnScreen {
        QRegion Painted;
        void paintEvent(QPaintEvent *Event) override
        {
            Painted += Event->region();
            TQvnScreen::paintEvent(Event);
        }
    };
    WindowFixture()
    {
        screen.SetConnType("TN3270");
        screen.SetCenterDisplay(false);
        screen.SetLeftMargin(0);
        screen.SetTopMargin(0);
        screen.FontScaler().SetAntiAlias(false);
        screen.SetScreenStyle(spWindows); // input fields framed: edges reach beyond their cells
        screen.resize(80 * 8, 24 * 16);
        screen.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&screen));
    }
    // What the window shows now, and what a whole paint of the same state shows.
    QImage Shown() { return screen.screen()->grabWindow(screen.winId()).toImage().convertToFormat(QImage::Format_RGB32); }
    QImage Whole() { return screen.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    RecordingScreen screen;
};

TEST_F(WindowFixture, NewScreenRepaintsOnlyTheCellsThatChanged)
{
    const std::initializer_list<FieldSpec> before = {
        {1, 2, 20, "QVNSUITE SIGN ON    ", ProtHigh}, {3, 2, 9, "User . . ", Prot}, {3, 12, 8, "DEMO    ", Input},
        {5, 2, 9, "Option   ", Prot},                 {5, 12, 3, "12 ", Prot, 0x10}};
    struct Case {
        const char *Name;
        std::initializer_list<FieldSpec> After;
        QRect Cells; // 0-based columns and rows that changed
    } cases[] = {
        {"one character", {{1, 2, 20, "QVNSUITE SIGN ON    ", ProtHigh}, {3, 2, 9, "User . . ", Prot},
                           {3, 12, 8, "DEMO    ", Input}, {5, 2, 9, "Option   ", Prot}, {5, 12, 3, "13 ", Prot, 0x10}},
         QRect(12, 4, 1, 1)},
        {"a field's colour", {{1, 2, 20, "QVNSUITE SIGN ON    ", ProtHigh}, {3, 2, 9, "User . . ", Prot},
                              {3, 12, 8, "DEMO    ", Input}, {5, 2, 9, "Option   ", Prot}, {5, 12, 3, "12 ", Prot, 0x30}},
         QRect(11, 4, 2, 1)},
        {"an input field's text", {{1, 2, 20, "QVNSUITE SIGN ON    ", ProtHigh}, {3, 2, 9, "User . . ", Prot},
                                   {3, 12, 8, "QSECOFR ", Input}, {5, 2, 9, "Option   ", Prot}, {5, 12, 3, "12 ", Prot, 0x10}},
         QRect(11, 2, 7, 1)},
        {"nothing", before, QRect()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ShowFields(screen, before);
        QTest::qWait(1);
        ASSERT_EQ(Shown(), Whole());
        const int w = screen.GetColWidth(), h = screen.GetRowHeight();
        // The changed cells, with the few pixels that frames reach beyond them.
        const QRect allowed = c.Cells.isNull() ? QRect()
                                               : QRect(c.Cells.left() * w, c.Cells.top() * h, c.Cells.width() * w,
                                                       c.Cells.height() * h).adjusted(-3, -2, 3, 2);
        // Back and forth: what one pass painted in part does not spread to its neighbours the next time.
        for (const auto &fields : {c.After, before, c.After}) {
            screen.Painted = QRegion();
            ShowFields(screen, fields);
            QTest::qWait(1);
            EXPECT_EQ(screen.Painted.subtracted(QRegion(allowed)), QRegion()) << "painted beyond the change";
            if (!c.Cells.isNull()) {
                EXPECT_TRUE(screen.Painted.contains(QRect(c.Cells.left() * w, c.Cells.top() * h, w, h)));
            }
        }
        // Compared at the end only: a whole paint of the control paints every cell again.
        EXPECT_EQ(Shown(), Whole()) << "the window shows what a whole paint shows";
    }
}

struct PanelFixture : WithQuolvane, ::testing::Test {
    PanelFixture()
    {
        panel.setFrameShape(QFrame::NoFrame);
        panel.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        panel.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        screen->SetConnType("TN3270");
        screen->SetRowCount(24);
        screen->SetScreenStyle(spStandard);
        screen->FontScaler().SetAntiAlias(false);
        panel.SetControl(screen);
        panel.show();
    }
    TQvnPanel panel;
    TQvnScreen *screen = new TQvnScreen; // the panel owns it
};

TEST_F(PanelFixture, ResizingThePanelPicksTheLargestFaceSizeThatFitsACell)
{
    // Cells of W x H pixels, less one pixel of spacing each way, take the Quolvane size below
    // (the widest that fits, then the tallest). Three regular faces are 13 pixels tall (6, 7
    // and 8 wide) and Qt resolves that size to one of them by registration order, so cells
    // where a 13-pixel face competes only check that the chosen face fits (FontH 0).
    struct Case { int CellW, CellH, FontW, FontH; } cases[] = {
        {10, 20, 9, 18}, {7, 15, 6, 10}, {13, 26, 12, 24}, {9, 16, 0, 0}, {8, 14, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.CellW * 100 + c.CellH);
        panel.resize(80 * c.CellW, 24 * c.CellH);
        const TQvnFontScaler &s = screen->FontScaler();
        EXPECT_EQ(s.GetFont().family(), "Quolvane");
        if (c.FontH != 0) {
            EXPECT_EQ(s.GetFont().pixelSize(), c.FontH);
        }
        const QFontMetrics m(s.GetFont());
        if (c.FontH != 0) {
            EXPECT_EQ(m.horizontalAdvance(QLatin1Char('X')), c.FontW);
        }
        EXPECT_LE(m.height() + 1, s.GetCellHeight());
        EXPECT_LE(m.horizontalAdvance(QLatin1Char('X')) + 1, s.GetCellWidth());
        // The screen is a whole number of those cells.
        ASSERT_EQ(s.GetRows(), 24);
        EXPECT_EQ(screen->size(), QSize(80 * s.GetCellWidth(), 24 * s.GetCellHeight()));
    }
}

// A style draws the face it names from our own font file, for as long as any style names it.
TEST(ScreenStyleFont, StyleRegistersTheFaceItNames)
{
    App();
    auto drawn = [](const TScreenProps &p) { return QFontInfo(p.GetFont()).family(); };
    TScreenProps standard;
    standard.SetStyle(spStandard);
    EXPECT_EQ(drawn(standard), "Quolvane");
    auto other = std::make_unique<TScreenProps>();
    other->SetStyle(spTarvix);
    EXPECT_EQ(drawn(*other), "Tarvix");
    other->Assign(standard);
    EXPECT_EQ(drawn(*other), "Quolvane");
    standard.SetStyle(spTarvix); // the standard style lets go of Quolvane; the copy still holds it
    EXPECT_EQ(drawn(*other), "Quolvane");
    other.reset();
    standard.SetStyle(spWindows);
    EXPECT_EQ(drawn(standard), "Quolvane");
}

} // namespace
