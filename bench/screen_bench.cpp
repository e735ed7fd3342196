// The screen control's paints: a full paint of a 24 x 80 and a 27 x 132 screen (a field
// every 4 positions) against plain QPainter text of the same rows in the same face,
// drawn in the same colours (one drawText per row and colour, the backgrounds filled),
// drawn run by run (one fill and one drawText per run of cells of the same colours, as
// a simple painter of a screen would draw it) and in one colour; a new screen that changes one cell, against a full paint; and
// laying screens of several sizes into the cell arrays (cells per second). Times are
// the thread's CPU time, so that a loaded machine moves them less. The program fails
// (exit status 1, a line on stderr) when a paint shows nothing or a full paint costs
// more than 1.2 times the plain text in the same colours.

#include "screen/ScreenFonts.h"
#include "screen/uQvnScreen.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

using namespace qvn;

namespace {

constexpr double Target = 1.2;

// The console report, and a loud failure for a run that painted nothing or missed the target.
class CheckingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &Runs) override
    {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run &run : Runs) {
            const auto painted = run.counters.find("painted");
            if (painted != run.counters.end() && painted->second.value == 0)
                Fail(run, "the control painted nothing");
            const auto ratio = run.counters.find("ratio");
            if (ratio != run.counters.end() && ratio->second.value > Target)
                Fail(run, "a full paint costs " + std::to_string(ratio->second.value) + " times the plain text");
        }
    }
    bool Failed = false;

private:
    void Fail(const Run &R, const std::string &Why)
    {
        std::fprintf(stderr, "FAILED %s: %s\n", R.benchmark_name().c_str(), Why.c_str());
        Failed = true;
    }
};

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
void FillScreen(THostFields &List, int Rows, int Cols, int Variant = 0)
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
        f->SetRawData(QByteArray(1, char('A' + n % 26)) + QByteArray::number((n + (n == 40 ? Variant : 0)) % 100).rightJustified(2, '0'));
        f->SetEab(eabs[n % 6]);
        List.Add(f);
    }
}

void Show(TQvnScreen &Screen, int Rows, int Cols, int Variant = 0)
{
    TQVNFields list;
    FillScreen(list, Rows, Cols, Variant);
    Screen.SetQvnFields(&list);
    list.FreeFields();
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
    Show(*screen, Rows, Cols);
    return screen;
}

double ThreadMicros()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// The screen's rows as plain text: per row, one string for each foreground colour (the
// other cells blank) and the cells whose background is not the screen's.
struct PlainRows {
    // Cells of one row side by side in the same colours.
    struct Run {
        QRect Rect;
        QString Text;
        TColor Fore, Back;
    };
    struct Row {
        std::map<TColor, QString> Texts;
        std::vector<std::pair<QRect, TColor>> Backgrounds;
        std::vector<Run> Runs;
    };
    std::vector<Row> Rows;
    QString Mono(const Row &R) const
    {
        QString line(R.Texts.empty() ? 0 : R.Texts.begin()->second.size(), u' ');
        for (const auto &[colour, text] : R.Texts)
            for (qsizetype i = 0; i < text.size(); ++i)
                if (text[i] != u' ')
                    line[i] = text[i];
        return line;
    }
};

PlainRows PlainOf(TQvnScreen &Screen, int Rows, int Cols)
{
    PlainRows plain;
    const TColor back = Screen.ScreenProps().FBackColor;
    for (int r = 0; r < Rows; ++r) {
        PlainRows::Row row;
        for (int c = 0; c < Cols; ++c) {
            TColor fg, bg;
            TFontStyles style;
            TExtAttr ext;
            TQvnField *field;
            Screen.GetAttrColor(c, r, fg, bg, style, ext, field);
            const std::uint8_t b = Screen.Cells().Buf(c, r);
            QString &text = row.Texts.try_emplace(fg, QString(Cols, u' ')).first->second;
            text[c] = QChar(b >= 32 ? char16_t(b) : u' ');
            if (bg != back)
                row.Backgrounds.push_back({Screen.CellRect(c, r), bg});
            const QChar ch(b >= 32 ? char16_t(b) : u' ');
            if (!row.Runs.empty() && row.Runs.back().Fore == fg && row.Runs.back().Back == bg) {
                row.Runs.back().Rect |= Screen.CellRect(c, r);
                row.Runs.back().Text += ch;
            } else {
                row.Runs.push_back({Screen.CellRect(c, r), QString(ch), fg, bg});
            }
        }
        plain.Rows.push_back(std::move(row));
    }
    return plain;
}

bool ShowsSomething(const QImage &Image, QRgb Back)
{
    for (int y = 0; y < Image.height(); ++y)
        for (int x = 0; x < Image.width(); ++x)
            if ((Image.pixel(x, y) & 0xFFFFFF) != (Back & 0xFFFFFF))
                return true;
    return false;
}

// Args: rows, columns, style (0: the standard style, bitmap Quolvane; 1: the Tarvix style, scalable Tarvix).
void BM_FullPaintAgainstPlainText(benchmark::State &state)
{
    const int rows = int(state.range(0)), cols = int(state.range(1));
    const auto screen = MakeScreen(rows, cols, state.range(2) == 0 ? spStandard : spTarvix);
    QImage image(screen->size(), QImage::Format_RGB32);
    const TDrawFonts fonts = screen->DrawFonts();
    const QColor back = ToQColor(screen->ScreenProps().FBackColor);
    const PlainRows plain = PlainOf(*screen, rows, cols);
    std::vector<QString> mono;
    for (const auto &row : plain.Rows)
        mono.push_back(plain.Mono(row));
    double screenUs = 0, colourUs = 0, runsUs = 0, monoUs = 0;
    for (auto _ : state) {
        const double t0 = ThreadMicros();
        screen->render(&image); // the whole control: every cell is painted
        const double t1 = ThreadMicros();
        {
            QPainter p(&image);
            p.fillRect(image.rect(), back);
            p.setFont(fonts.Text);
            for (int r = 0; r < rows; ++r) {
                const PlainRows::Row &row = plain.Rows[std::size_t(r)];
                for (const auto &[rect, colour] : row.Backgrounds)
                    p.fillRect(rect, ToQColor(colour));
                for (const auto &[colour, text] : row.Texts) {
                    p.setPen(ToQColor(colour));
                    p.drawText(QPoint(0, r * fonts.CellHeight + fonts.Baseline), text);
                }
            }
        }
        const double t2 = ThreadMicros();
        {
            QPainter p(&image);
            p.fillRect(image.rect(), back);
            p.setFont(fonts.Text);
            const TColor screenBack = screen->ScreenProps().FBackColor;
            for (int r = 0; r < rows; ++r)
                for (const PlainRows::Run &run : plain.Rows[std::size_t(r)].Runs) {
                    if (run.Back != screenBack)
                        p.fillRect(run.Rect, ToQColor(run.Back));
                    p.setPen(ToQColor(run.Fore));
                    p.drawText(QPoint(run.Rect.left(), r * fonts.CellHeight + fonts.Baseline), run.Text);
                }
        }
        const double t3 = ThreadMicros();
        {
            QPainter p(&image);
            p.fillRect(image.rect(), back);
            p.setFont(fonts.Text);
            p.setPen(Qt::green);
            for (int r = 0; r < rows; ++r)
                p.drawText(QPoint(0, r * fonts.CellHeight + fonts.Baseline), mono[std::size_t(r)]);
        }
        const double t4 = ThreadMicros();
        benchmark::DoNotOptimize(image.constBits());
        screenUs += t1 - t0;
        colourUs += t2 - t1;
        runsUs += t3 - t2;
        monoUs += t4 - t3;
    }
    const double n = double(state.iterations());
    screenUs /= n;
    colourUs /= n;
    runsUs /= n;
    monoUs /= n;
    state.counters["screen_us"] = screenUs;
    state.counters["plain_us"] = colourUs;
    state.counters["ratio"] = screenUs / colourUs;
    state.counters["runs_us"] = runsUs;
    state.counters["ratio_runs"] = screenUs / runsUs;
    state.counters["mono_us"] = monoUs;
    state.counters["ratio_mono"] = screenUs / monoUs;
    state.SetLabel(state.range(2) == 0 ? "Quolvane" : "Tarvix");
    screen->render(&image);
    state.counters["painted"] = ShowsSomething(image, back.rgb());
}
BENCHMARK(BM_FullPaintAgainstPlainText)
    ->Args({24, 80, 0})
    ->Args({27, 132, 0})
    ->Args({24, 80, 1})
    ->Args({27, 132, 1})
    ->Unit(benchmark::kMicrosecond);

// A shown screen gets a new screen that differs in one cell, and paints it: the cost of
// laying the screen and painting that cell, against a full paint.
void BM_OneCellChange(benchmark::State &state)
{
    const int rows = int(state.range(0)), cols = int(state.range(1));
    const auto screen = MakeScreen(rows, cols, spStandard);
    screen->show();
    QCoreApplication::processEvents();
    TQVNFields lists[2];
    FillScreen(lists[0], rows, cols, 0);
    FillScreen(lists[1], rows, cols, 1);
    int shown = 0;
    double changeUs = 0;
    for (auto _ : state) {
        const double t0 = ThreadMicros();
        screen->SetQvnFields(&lists[++shown % 2]);
        QCoreApplication::processEvents();
        changeUs += ThreadMicros() - t0;
    }
    for (TQVNFields &list : lists)
        list.FreeFields();
    QImage image(screen->size(), QImage::Format_RGB32);
    const double t0 = ThreadMicros();
    screen->render(&image);
    const double fullUs = ThreadMicros() - t0;
    changeUs /= double(state.iterations());
    state.counters["change_us"] = changeUs;
    state.counters["full_paint_us"] = fullUs;
    state.counters["painted"] = ShowsSomething(image, ToQColor(screen->ScreenProps().FBackColor).rgb());
}
BENCHMARK(BM_OneCellChange)->Args({24, 80})->Args({27, 132})->Unit(benchmark::kMicrosecond);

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

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CheckingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.Failed ? 1 : 0;
}
