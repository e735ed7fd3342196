// The screen control: a full repaint of a 27 x 132 screen with a field every 4
// positions into an image, measured against drawing the same 27 rows as plain
// text runs with one painter in the same run (counters screen_us, plain_us and
// ratio); and laying screens of several sizes into the cell arrays (cells per second).

#include "screen/ScreenFonts.h"
#include "screen/uQvnScreen.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace qvn;

namespace {

// The application lives until the process ends: destroyed among the exit handlers, after
// statics it uses, it crashed the benchmark on exit.
void EnsureApp()
{
    if (QApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "screen_bench";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Rows x Cols with a field every 4 positions: an attribute and 3 characters,
// the colours, highlights and input fields varying from field to field.
void FillScreen(THostFields &List, int Rows, int Cols)
{
    List.SetRows(Rows);
    List.SetCols(Cols);
    const TQVNFieldAttribute looks[] = {
        {attProtected, attNormal, attDisplay, attNonModified},
        {attProtected, attHigh, attDisplay, attNonModified},
        {attUnProtected, attNormal, attDisplay, attNonModified},
    };
    const std::uint8_t eabs[] = {0, 0x10, 0x20, 0x04, 0x30, 0x60};
    int n = 0;
    for (int p = 1; p + 3 <= Rows * Cols; p += 4, ++n) {
        auto *f = new TQvnField(Cols, Rows);
        f->SetPos(p + 1);
        f->SetLen(3);
        f->SetAttr(looks[n % 3]);
        f->SetRawData(QByteArray(1, char('A' + n % 26)) + QByteArray::number(n % 100).rightJustified(2, '0'));
        f->SetEab(eabs[n % 6]);
        List.Add(f);
    }
}

// A screen of Rows x Cols cells of 8 x 16 pixels in Style, with the bundled faces.
std::unique_ptr<TQvnScreen> MakeScreen(int Rows, int Cols, TScreenStyle Style)
{
    EnsureApp();
    static const bool quolvane = AddScreenFontFile(QStringLiteral("quolvane.fon"));
    (void)quolvane;
    auto screen = std::make_unique<TQvnScreen>();
    screen->SetConnType("TN3270");
    screen->SetCenterDisplay(false);
    screen->SetLeftMargin(0);
    screen->SetTopMargin(0);
    screen->SetScreenStyle(Style);
    screen->SetColCount(Cols);
    screen->resize(Cols * 8, Rows * 16);
    TQVNFields list;
    FillScreen(list, Rows, Cols);
    screen->SetQvnFields(&list);
    list.FreeFields();
    return screen;
}

using Clock = std::chrono::steady_clock;

// Arg 0: the standard style (bitmap Quolvane); 1: the Tarvix style (scalable Tarvix).
void BM_FullRepaintAgainstPlainText(benchmark::State &state)
{
    const int rows = 27, cols = 132;
    const auto screen = MakeScreen(rows, cols, state.range(0) == 0 ? spStandard : spTarvix);
    QImage image(screen->size(), QImage::Format_RGB32);
    // The same rows as plain text in the screen's own face and cell height.
    const TDrawFonts fonts = screen->DrawFonts();
    std::vector<QString> lines;
    for (int r = 0; r < rows; ++r) {
        QString line;
        for (int c = 0; c < cols; ++c) {
            const std::uint8_t b = screen->Cells().Buf(c, r);
            line += QChar(b >= 32 ? char16_t(b) : u' ');
        }
        lines.push_back(line);
    }
    Clock::duration screenTime{}, plainTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        screen->render(&image); // the whole control: every cell is painted
        const auto t1 = Clock::now();
        {
            QPainter p(&image);
            p.fillRect(image.rect(), Qt::black);
            p.setFont(fonts.Text);
            p.setPen(Qt::green);
            for (int r = 0; r < rows; ++r)
                p.drawText(QPoint(0, r * fonts.CellHeight + fonts.Baseline), lines[std::size_t(r)]);
        }
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(image.constBits());
        screenTime += t1 - t0;
        plainTime += t2 - t1;
    }
    const double n = double(state.iterations());
    const double screenUs = std::chrono::duration<double, std::micro>(screenTime).count() / n;
    const double plainUs = std::chrono::duration<double, std::micro>(plainTime).count() / n;
    state.counters["screen_us"] = screenUs;
    state.counters["plain_us"] = plainUs;
    state.counters["ratio"] = plainUs > 0 ? screenUs / plainUs : 0;
    state.SetLabel(state.range(0) == 0 ? "Quolvane" : "Tarvix");
}
BENCHMARK(BM_FullRepaintAgainstPlainText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Laying the control's field list into the cell arrays; cells per second show whether it is linear.
void BM_LayScreen(benchmark::State &state)
{
    const int rows = int(state.range(0)), cols = int(state.range(1));
    const auto screen = MakeScreen(rows, cols, spStandard);
    for (auto _ : state) {
        screen->ShowScreen();
        benchmark::DoNotOptimize(screen->Cells().Buf(0, 0));
    }
    state.SetItemsProcessed(state.iterations() * rows * cols);
}
BENCHMARK(BM_LayScreen)->Args({24, 80})->Args({27, 132})->Args({43, 80})->Args({62, 134})->Unit(benchmark::kMicrosecond);

} // namespace
