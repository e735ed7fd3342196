/*
 * Lays out and prints text on a Qt printer, passes PostScript data through to a CUPS queue, and
 * loads and stores the printer's layout as XML, stream or profile. Setters keep a value and mostly
 * call Refresh, which configures the device and derives gutters, cell size and the maxima for
 * lines and columns. A document runs from BeginDoc through SendBuffer to EndDoc; in text mode
 * SendBuffer feeds PrnString, which splits at control characters, then PrnOutStr, which wraps,
 * then DrawOverprint, which draws. Printers without OwnPrinter share one process-wide device,
 * including its printing state. Settings guarded by CheckPrinting(false) cannot change during a
 * document.
 */
#include "printing/uQvnPrinter.h"

#include "foundation/uQvnStrConsts.h"
#include "foundation/uQvnTables.h"
#include "runtime/Rtl.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QScopeGuard>

#include <cups/cups.h>

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {

const QString SNotPrinting = QStringLiteral("The printer is not printing");
const QString SAlreadyPrinting = QStringLiteral("The printer is alredy printing");
const QString SNotValid = QStringLiteral("Printer selected is not valid");
const QString SNoPostScript = QStringLiteral("There isn´t a PostScript printer");
const QString SPostScriptWrite = QStringLiteral("There was an error writing to PostScript Printer");
const QString SWriteError = QStringLiteral("There was an error writing to the printer");
const QString SBadLayoutStream = QStringLiteral("Invalid printer layout stream");

// The device-settings block a layout stream carries: a tag and the orientation
// (1 portrait, 2 landscape, as the classic device mode counts it).
const QByteArray DevModeTag = QByteArrayLiteral("QVDM");

// The cast gives null both for a plain QCoreApplication and when no application object exists.
bool HaveGui() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr; }

} // namespace

// A print device: the Qt printer, the painter of the running document and the
// pass-through job on its queue.
class TQvnPrinterDevice {
public:
    // The QPrinter is created on first use, so a raw job can run in a program without a GUI.
    QPrinter &Printer()
    {
        if (!FPrinter)
            FPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
        return *FPrinter;
    }
    bool HasPrinter() const { return FPrinter != nullptr; }
    QPainter Painter;
    // True from a successful BeginDoc until EndDoc, for every printer sharing this device.
    bool Printing = false;
    // Above 0 while a raw job is open; EndDoc uses it to choose between finishing the CUPS
    // document and ending the painter.
    int RawJob = 0;
    // The queue the job was created on. It is kept because SetDevice may change FDevice while the
    // job runs.
    QByteArray RawQueue;

private:
    std::unique_ptr<QPrinter> FPrinter;
};

namespace {
// Shared by every printer without OwnPrinter; never destroyed (documents may run
// until the process ends).
TQvnPrinterDevice &ProcessDevice()
{
    static TQvnPrinterDevice *device = new TQvnPrinterDevice;
    return *device;
}
} // namespace

TQvnPrinter::TQvnPrinter() = default;

TQvnPrinter::~TQvnPrinter()
{
    // EndDoc can throw, and an exception leaving a destructor would terminate the program.
    try {
        if (Printing())
            EndDoc();
    } catch (const std::exception &) {
        // A failing device while the printer goes away: nothing to report to.
    }
}

// Callers fetch the device anew instead of keeping it, since SetOwnPrinter can replace it between
// documents.
TQvnPrinterDevice &TQvnPrinter::Device() { return FOwnPrinter && FOwnDevice ? *FOwnDevice : ProcessDevice(); }

QPrinter *TQvnPrinter::GetPrinter() { return &Device().Printer(); }

bool TQvnPrinter::Printing() const
{
    const TQvnPrinterDevice &d = FOwnPrinter && FOwnDevice ? *FOwnDevice : ProcessDevice();
    return d.Printing;
}

// Pass true where a document must be running and false where none may be; the message names the
// state found.
void TQvnPrinter::CheckPrinting(bool Expected) const
{
    if (Printing() != Expected)
        throw EPrinter(Expected ? SNotPrinting : SAlreadyPrinting);
}

void TQvnPrinter::SetOwnPrinter(bool Value)
{
    if (Value == FOwnPrinter)
        return;
    // Switching discards or abandons the current device, so its painter or job must not be in use.
    CheckPrinting(false);
    FOwnPrinter = Value;
    if (Value)
        FOwnDevice = std::make_unique<TQvnPrinterDevice>();
    else
        FOwnDevice.reset();
    // A new device starts with Qt's defaults; Refresh gives it this printer's name, orientation
    // and output file.
    Refresh();
}

// Axis "X" in either case selects the horizontal resolution; other text selects the vertical one.
// At 600 dpi, 2.54 cm gives 600 pixels and 1 cm gives 236.
int TQvnPrinter::CmsToPixels(double Cms, const QString &Axis)
{
    QPrinter &p = Device().Printer();
    const int dpi = Axis.compare(QStringLiteral("X"), Qt::CaseInsensitive) == 0 ? p.logicalDpiX() : p.logicalDpiY();
    return int(std::lround(Cms / 2.54 * dpi));
}

// ------------------------------------------------------------------ properties

TPrinterPrintMode TQvnPrinter::GetPrintMode() const { return FPrintMode == pmPostScript ? pmPostScript : pmText; }

void TQvnPrinter::SetPrintMode(TPrinterPrintMode Value)
{
    CheckPrinting(false);
    // Stored unchanged; GetPrintMode reports anything other than pmPostScript as pmText.
    FPrintMode = Value;
}

void TQvnPrinter::SetLines(int Value)
{
    // The check is lifted while a layout loads, so a stored 66 is accepted even where the current
    // maximum is 60.
    if (!FLoading && (Value < 0 || Value > FMaxLines))
        throw EPrinter(QStringLiteral("Lines must be between 0 and ") + QString::number(FMaxLines));
    FLines = Value;
}

void TQvnPrinter::SetCols(int Value)
{
    if (!FLoading && (Value < 0 || Value > FMaxCols))
        throw EPrinter(QStringLiteral("Cols must be between 0 and ") + QString::number(FMaxCols));
    FCols = Value;
}

void TQvnPrinter::SetLineSpacing(int Value)
{
    FLineSpacing = Value;
    // Spacing is part of the line height, so Refresh recomputes FMaxLines and, if that changes,
    // resets FLines to it.
    Refresh();
}

void TQvnPrinter::SetFont(const TQvnPrintFont &Value)
{
    FFont = Value;
    Refresh();
}

void TQvnPrinter::SetOrientation(TPrinterOrientation Value)
{
    // Refresh takes it to the device (a program without a QGuiApplication has none).
    FOrientation = Value;
    Refresh();
}

void TQvnPrinter::SetDevice(const QString &Name)
{
    if (Name == FDevice)
        return;
    // This is allowed during a document: Refresh then does nothing, and the one at the end of
    // EndDoc applies the new name.
    FDevice = Name;
    Refresh();
}

void TQvnPrinter::SetOutputFileName(const QString &Value)
{
    CheckPrinting(false);
    // An empty name switches back from PDF output to the device.
    FOutputFileName = Value;
    Refresh();
}

void TQvnPrinter::SetLineCount(int Value)
{
    // FLineBuffer holds the last run of the current line for overprinting, so it must not survive
    // a move to another line.
    if (Value != FLineCount)
        FLineBuffer.clear();
    FLineCount = Value;
}

// The getters apply the gutter again because a change of device or orientation can raise it after
// the margin was stored. A margin of 0.5 with a gutter of 0.63 reads as 0.63.
double TQvnPrinter::GetMarginLeft() const { return std::max(FMarginLeft, FGutterX); }
double TQvnPrinter::GetMarginRight() const { return std::max(FMarginRight, FGutterX); }
double TQvnPrinter::GetMarginTop() const { return std::max(FMarginTop, FGutterY); }
double TQvnPrinter::GetMarginBottom() const { return std::max(FMarginBottom, FGutterY); }

// Raises a value below the gutter to the gutter. The page is not recomputed here; the new margin
// counts from the next Refresh.
void TQvnPrinter::SetMargin(double &Margin, double Value, double Gutter)
{
    CheckPrinting(false);
    Margin = std::max(Value, Gutter);
}

void TQvnPrinter::SetMarginLeft(double Value) { SetMargin(FMarginLeft, Value, FGutterX); }
void TQvnPrinter::SetMarginRight(double Value) { SetMargin(FMarginRight, Value, FGutterX); }
void TQvnPrinter::SetMarginTop(double Value) { SetMargin(FMarginTop, Value, FGutterY); }
void TQvnPrinter::SetMarginBottom(double Value) { SetMargin(FMarginBottom, Value, FGutterY); }

// ------------------------------------------------------------------ geometry

void TQvnPrinter::RefreshGutters()
{
    QPrinter &p = Device().Printer();
    // The gutter is the distance in centimetres from the sheet's edge to the paint rectangle,
    // measured left and top and used for the opposite sides too. 100 pixels at 600 dpi give 0.42
    // cm.
    const QRect paper = p.pageLayout().fullRectPixels(p.resolution());
    const QRect paint = p.pageLayout().paintRectPixels(p.resolution());
    FGutterX = p.resolution() > 0 ? (paint.left() - paper.left()) * 2.54 / p.resolution() : 0;
    FGutterY = p.resolution() > 0 ? (paint.top() - paper.top()) * 2.54 / p.resolution() : 0;
}

void TQvnPrinter::Refresh()
{
    // Settings are not applied while the device is printing; EndDoc calls Refresh again to catch
    // up.
    if (!HaveGui() || Printing())
        return;
    try {
        QPrinter &p = Device().Printer();
        // The output file outranks the device name.
        if (!FOutputFileName.isEmpty()) {
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(FOutputFileName);
        } else {
            p.setOutputFormat(QPrinter::NativeFormat);
            if (!FDevice.isEmpty())
                p.setPrinterName(FDevice);
        }
        // Orientation comes before the measurements because it exchanges width and height.
        p.setPageOrientation(FOrientation == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
        RefreshGutters();
        QFont f(FFont.Name);
        f.setPointSize(std::max(1, FFont.Size));
        // Metrics taken for the printer are in its pixels, the unit of the page size they are
        // divided into.
        const QFontMetrics fm(f, &p);
        FExtentX = fm.horizontalAdvance(QLatin1Char('W'));
        FExtentY = fm.height();
        RecalcLinesAndCols();
    } catch (const std::exception &) {
        // No usable device: the previous geometry stays.
    }
}

void TQvnPrinter::RecalcLinesAndCols()
{
    QPrinter &p = Device().Printer();
    const int width = p.width(), height = p.height();
    // Without a usable page size the earlier maxima stay.
    if (width <= 0 || height <= 0)
        return;
    // The maximum first: the range checks of Lines and Cols measure against it.
    if (FExtentY + FLineSpacing > 0) {
        // With a height of 6600, margins of 300 pixels each, a font height of 90 and spacing of
        // 10, this is 6000 / 100 + 2 = 62. The division drops fractions.
        const int n = (height - CmsToPixels(GetMarginTop(), QStringLiteral("Y")) -
                       CmsToPixels(GetMarginBottom(), QStringLiteral("Y"))) /
                          (FExtentY + FLineSpacing) +
                      2;
        // FLines follows only a changed maximum, so a chosen number of lines survives a Refresh
        // that leaves the page geometry alone.
        const bool changed = n != FMaxLines;
        FMaxLines = n;
        if (changed)
            FLines = n;
    }
    if (FExtentX != 0 && FExtentX != 1) {
        // A width of 5100 with margins of 300 each and a cell of 60 gives 4500 / 60 - 1 = 74
        // columns.
        const int m = (width - CmsToPixels(GetMarginLeft(), QStringLiteral("X")) -
                       CmsToPixels(GetMarginRight(), QStringLiteral("X"))) /
                          FExtentX -
                      1;
        const bool changed = m != FMaxCols;
        FMaxCols = m;
        if (changed)
            FCols = m;
    }
}

// ------------------------------------------------------------------ documents

bool TQvnPrinter::IsPostScriptPrinter()
{
    // No name means no queue to ask about; the system's default printer is not consulted.
    if (FDevice.isEmpty())
        return false;
    const QByteArray name = FDevice.toUtf8();
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr);
    if (!dest)
        return false;
    bool ps = false;
    if (cups_dinfo_t *info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest)) {
        // Asks the queue whether it accepts PostScript documents. The destination and its
        // information are owned here and released below.
        ps = cupsCheckDestSupported(CUPS_HTTP_DEFAULT, dest, info, "document-format", CUPS_FORMAT_POSTSCRIPT) != 0;
        cupsFreeDestInfo(info);
    }
    cupsFreeDests(1, dest);
    return ps;
}

// Opens a document in one of two ways and sets Printing only once that has succeeded, so a failed
// start leaves the printer free for another attempt.
void TQvnPrinter::BeginDoc()
{
    CheckPrinting(false);
    TQvnPrinterDevice &d = Device();
    if (GetPrintMode() == pmPostScript) {
        // Decided once, before the document: a raw job on a PostScript queue.
        if (FDevice.isEmpty() || !FOutputFileName.isEmpty())
            throw EPrinter(SNotValid);
        if (!IsPostScriptPrinter())
            throw EPrinter(SNoPostScript);
        if (OnBeginDoc)
            OnBeginDoc(this);
        const QByteArray queue = FDevice.toUtf8();
        const QByteArray title = FTitle.toUtf8();
        const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.constData(), title.constData(), 0, nullptr);
        // A job may exist although its document could not be started; it is cancelled so that it
        // does not remain in the queue.
        if (job <= 0 || cupsStartDocument(CUPS_HTTP_DEFAULT, queue.constData(), job, title.constData(),
                                          CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
            if (job > 0)
                cupsCancelJob(queue.constData(), job);
            throw EPrinter(SPostScriptWrite);
        }
        d.RawJob = job;
        d.RawQueue = queue;
        d.Printing = true;
        return;
    }
    if (!HaveGui())
        throw EPrinter(SNotValid);
    // Refresh precedes the event, and the font, margins and columns are read after it, so a
    // handler can still change them for this document.
    Refresh();
    if (OnBeginDoc)
        OnBeginDoc(this);
    // Line, column and overprint state from the previous document must not carry over.
    FLineCount = 1;
    FLineBuffer.clear();
    FColCount = 0;
    FWrite = false;
    QPrinter &p = d.Printer();
    p.setDocName(FTitle);
    if (!d.Painter.begin(&p))
        throw EPrinter(SNotValid);
    d.Printing = true;
    QFont f(FFont.Name);
    f.setPointSize(std::max(1, FFont.Size));
    d.Painter.setFont(f);
    const int c = FFont.Color;
    // The colour is stored with red in the lowest byte: 0x0000FF is red and 0xFF0000 is blue.
    d.Painter.setPen(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    FPrn.CurX = CmsToPixels(GetMarginLeft(), QStringLiteral("X"));
    FPrn.CurY = CmsToPixels(GetMarginTop(), QStringLiteral("Y"));
    FPrn.FinishX = p.width() - CmsToPixels(GetMarginRight(), QStringLiteral("X"));
    FPrn.FinishY = p.height() - CmsToPixels(GetMarginBottom(), QStringLiteral("Y"));
    // Limits the right edge to the width of FCols blanks: 80 columns of 60 pixels put it at 4800
    // at most.
    const int colsWidth = d.Painter.fontMetrics().horizontalAdvance(QString(std::max(0, FCols), QLatin1Char(' ')));
    if (colsWidth < FPrn.FinishX)
        FPrn.FinishX = colsWidth;
    // Zero means that nothing has been drawn on this line yet; PrnOutStr sets the height with the
    // first text.
    FPrn.Height = 0;
}

// Returns the number of bytes taken in PostScript mode and the number of decoded characters in
// text mode. Empty or null input returns 0 before the check, so it is accepted even without a
// document.
int TQvnPrinter::SendBuffer(const char *Buffer, int Len)
{
    if (Len <= 0 || !Buffer)
        return 0;
    CheckPrinting(true);
    if (GetPrintMode() == pmPostScript) {
        SendPSBuffer(Buffer, Len);
        return Len;
    }
    const QString text = AnsiToUnicode(QByteArray(Buffer, Len), 1252);
    try {
        PrnString(text);
    } catch (const std::exception &) {
        // Whatever fails during drawing, including an event handler called there, reaches the
        // caller as one EPrinter.
        throw EPrinter(SWriteError);
    }
    return int(text.size());
}

void TQvnPrinter::SendPSBuffer(const char *Buffer, int Len)
{
    TQvnPrinterDevice &d = Device();
    if (d.RawJob <= 0)
        throw EPrinter(SNoPostScript);
    // Appends to the request that cupsStartDocument opened in BeginDoc; nothing is converted.
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, Buffer, size_t(Len)) != HTTP_STATUS_CONTINUE)
        throw EPrinter(SPostScriptWrite);
}

void TQvnPrinter::NewPage()
{
    CheckPrinting(true);
    // In PostScript mode no page is ejected; only the event fires, since page breaks belong to the
    // data.
    if (GetPrintMode() == pmText)
        NewTextPage();
    if (OnNewPage)
        OnNewPage(this);
}

void TQvnPrinter::EndDoc()
{
    // Makes a second call, or one without a document, harmless.
    if (!Printing())
        return;
    // The handler runs while the document is still open and can send closing text.
    if (OnEndDoc)
        OnEndDoc(this);
    TQvnPrinterDevice &d = Device();
    // Cleared before the document is finished, so an error below does not leave the device marked
    // as busy.
    d.Printing = false;
    if (d.RawJob > 0) {
        const bool ok = cupsFinishDocument(CUPS_HTTP_DEFAULT, d.RawQueue.constData()) == IPP_STATUS_OK;
        // Reset before a possible throw for the same reason.
        d.RawJob = 0;
        if (!ok)
            throw EPrinter(SPostScriptWrite);
    } else if (d.Painter.isActive()) {
        d.Painter.end();
    }
    // Applies settings that changed while Refresh was held back by the running document.
    Refresh();
}

// ------------------------------------------------------------------ text layout

void TQvnPrinter::PrnString(const QString &Text)
{
    QPainter &pt = Device().Painter;
    qsizetype runStart = 0;
    // Prints the text between two control characters as one run. The run is remembered for
    // overprinting only if it stayed on its line: in "AB\rAB" the second AB finds the first in
    // FLineBuffer and comes out bold.
    auto flush = [&](qsizetype end) {
        if (end > runStart) {
            const int before = FLineCount;
            const QString run = Text.mid(runStart, end - runStart);
            PrnOutStr(run);
            if (FLineCount == before)
                FLineBuffer = run;
        }
    };
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const ushort c = Text[i].unicode();
        // Tab, line feed, form feed and carriage return end a run; other characters stay part of
        // it.
        if (c != 9 && c != 10 && c != 12 && c != 13)
            continue;
        flush(i);
        runStart = i + 1;
        switch (c) {
        case 9: {
            const int tab = std::max(1, 8 * pt.fontMetrics().averageCharWidth());
            // Moves to the next multiple of the tab width, counted from pixel 0. With a width of
            // 480 and CurX 300, 300 + 480 - 301 + 1 gives 480.
            FPrn.CurX += tab - ((FPrn.CurX + tab + 1) % tab) + 1;
            if (FPrn.CurX > FPrn.FinishX && FWrite)
                NewLine();
            break;
        }
        case 10:
            // FWrite is false until a page has text, so line feeds at the top of a fresh page are
            // ignored.
            if (FWrite)
                NewLine();
            break;
        case 12:
            NewTextPage();
            break;
        default:
            CarriageReturn();
            break;
        }
    }
    // Text after the last control character has no terminator to trigger its output.
    flush(Text.size());
}

void TQvnPrinter::PrnOutStr(const QString &Text)
{
    QPainter &pt = Device().Painter;
    QFont f = pt.font();
    // Measuring must use the regular weight, as bold characters may be wider.
    f.setBold(false);
    pt.setFont(f);
    const QFontMetrics fm = pt.fontMetrics();
    QString rest = Text;
    while (!rest.isEmpty()) {
        FColCount = 0;
        qsizetype l = rest.size();
        int width = fm.horizontalAdvance(rest.left(l));
        // Drops characters from the end until the rest fits. With CurX 1800, FinishX 4800 and
        // cells of 60, a run of 60 characters is cut to 50.
        while (l > 0 && (FPrn.CurX + width > FPrn.FinishX || FColCount == FCols)) {
            ++FColCount;
            --l;
            width = fm.horizontalAdvance(rest.left(l));
        }
        if (l == 0) {
            // Every pass makes progress: a new line when this one holds text,
            // else one character even where it overhangs the edge.
            if (FWrite && FPrn.CurX > CmsToPixels(GetMarginLeft(), QStringLiteral("X"))) {
                NewLine();
                continue;
            }
            l = 1;
            width = fm.horizontalAdvance(rest.left(1));
        }
        // The first run on a line fixes its height, spacing included; later runs in the same font
        // leave it.
        if (fm.height() > FPrn.Height)
            FPrn.Height = fm.height() + FLineSpacing;
        FWrite = true;
        DrawOverprint(rest.left(l), width);
        if (OnSendToPrinter)
            OnSendToPrinter(this);
        rest.remove(0, l);
        // Text left over goes to the next line, where NewLine resets CurX; otherwise the cursor
        // stops behind this run for the next one.
        if (!rest.isEmpty() && FWrite)
            NewLine();
        else
            FPrn.CurX += width;
    }
}

// Characters equal to the last run on this line are drawn again in bold; a blank
// over an earlier character keeps that character. Segments of equal kind share
// one placement rule; blanks are never drawn.
void TQvnPrinter::DrawOverprint(const QString &Run, int Width)
{
    QPainter &pt = Device().Painter;
    const qsizetype l = Run.size();
    QFont regular = pt.font();
    regular.setBold(false);
    QFont bold = regular;
    bold.setBold(true);
    const int ascent = pt.fontMetrics().ascent();
    qsizetype s = 0;
    while (s < l) {
        // Past the end of FLineBuffer the remainder is one regular segment, an equal stretch is
        // one bold segment, and a differing character stands alone. With "ABC" in the buffer, "AX
        // D" draws a bold A, then X, then C again for the blank, then D.
        const bool beyond = s >= FLineBuffer.size();
        const bool same = !beyond && Run[s] == FLineBuffer[s];
        qsizetype e = s + 1;
        if (beyond)
            e = l;
        else if (same)
            while (e < l && e < FLineBuffer.size() && Run[e] == FLineBuffer[e])
                ++e;
        pt.setFont(same ? bold : regular);
        for (qsizetype k = s; k < e; ++k) {
            QChar ch = Run[k];
            if (!beyond && !same && ch == QLatin1Char(' '))
                ch = FLineBuffer[k];
            if (ch == QLatin1Char(' '))
                continue;
            // Positions come from the run's total width, not from single advances, so skipped
            // blanks keep their room. With width 600, length 10, s 4 and k 6, the offset is 240 +
            // 120 = 360.
            const int x = FPrn.CurX + int(std::lround(double(Width) * s / l)) +
                          int(std::lround(double(Width) * (k - s) / l));
            // drawText expects the baseline, while CurY is the top of the line.
            pt.drawText(QPoint(x, FPrn.CurY + ascent), QString(ch));
        }
        s = e;
    }
    // Other methods take their metrics from the painter's font, so the bold weight must not remain
    // set.
    pt.setFont(regular);
}

void TQvnPrinter::CarriageReturn() { FPrn.CurX = CmsToPixels(GetMarginLeft(), QStringLiteral("X")); }

void TQvnPrinter::NewLine()
{
    CarriageReturn();
    // A line without text has no height of its own and advances by the font's height.
    FPrn.CurY += FPrn.Height != 0 ? FPrn.Height : Device().Painter.fontMetrics().height();
    SetLineCount(FLineCount + 1);
    // Starts a new page after FLines lines or when less than two line heights remain: with FinishY
    // 6300 and height 100, beyond 6100. The test needs the finished line's height, so the reset
    // comes after it.
    if (FLineCount > FLines || FPrn.CurY > FPrn.FinishY - 2 * FPrn.Height)
        NewTextPage();
    FPrn.Height = 0;
}

void TQvnPrinter::NewTextPage()
{
    if (GetPrintMode() != pmText)
        return;
    SetLineCount(1);
    // A fresh page counts as unwritten, so a line feed directly after a form feed adds no blank
    // line.
    FWrite = false;
    FPrn.CurX = CmsToPixels(GetMarginLeft(), QStringLiteral("X"));
    FPrn.CurY = CmsToPixels(GetMarginTop(), QStringLiteral("Y"));
    Device().Printer().newPage();
    if (OnNewPage)
        OnNewPage(this);
}

// ------------------------------------------------------------------ layout XML

void TQvnPrinter::WriteToXML(const QString &Name, TXMLPrinterLayoutType &Layout)
{
    // The caller's Layout is replaced by a new one, so earlier contents do not mix with these.
    Layout = NewPrinterLayout();
    Layout.Set_Name(Name);
    Layout.Set_Printer(FDevice);
    Layout.Set_Orientation(FOrientation == poLandscape ? QStringLiteral("poLandscape") : QStringLiteral("poPortrait"));
    TXMLMarginsType m = Layout.Get_Margins();
    // Margins are stored as whole hundredths of a centimetre, 1.27 as 127; ReadFromXML divides by
    // 100.
    m.Set_Left(int(std::lround(GetMarginLeft() * 100)));
    m.Set_Right(int(std::lround(GetMarginRight() * 100)));
    m.Set_Top(int(std::lround(GetMarginTop() * 100)));
    m.Set_Bottom(int(std::lround(GetMarginBottom() * 100)));
    Layout.Set_Id(FID);
    TXMLFontType f = Layout.Get_Font();
    f.Set_Name(FFont.Name);
    f.Set_Size(FFont.Size);
    f.Set_Charset(FFont.Charset);
    Layout.Set_Space(FLineSpacing);
    Layout.Set_Lines(FLines);
    Layout.Set_Columns(FCols);
}

void TQvnPrinter::WriteToXMLStr(const QString &Name, QString &Text)
{
    TXMLPrinterLayoutType layout = NewPrinterLayout();
    WriteToXML(Name, layout);
    // The document is serialised as Latin-1 bytes, so it must be decoded as Latin-1 too.
    Text = QString::fromLatin1(layout.Node().Document()->SaveLatin1());
}

void TQvnPrinter::SaveToXMLFile(const QString &FileName)
{
    TXMLPrinterLayoutType layout = NewPrinterLayout();
    WriteToXML(QString(), layout);
    layout.Node().Document()->SaveLatin1ToFile(FileName);
}

void TQvnPrinter::ReadFromXML(TXMLPrinterLayoutType Layout)
{
    FLoading = true;
    // The guard restores the range checks even when a setter throws halfway.
    const auto loaded = qScopeGuard([this] { FLoading = false; });
    auto intOr = [](const TXMLLayoutElement &e, const QString &name, int def) {
        // The default applies to a missing attribute; one that is present but not a number yields
        // 0.
        return e.Has(name) ? e.Node().Attribute(name).trimmed().toInt() : def;
    };
    SetDevice(Layout.Has(QStringLiteral("Printer")) ? Layout.Get_Printer() : FDevice);
    SetOrientation(Layout.Get_Orientation().compare(QStringLiteral("poLandscape"), Qt::CaseInsensitive) == 0
                       ? poLandscape
                       : poPortrait);
    TXMLMarginsType m = Layout.Get_Margins();
    SetMarginLeft(intOr(m, QStringLiteral("Left"), 0) / 100.0);
    SetMarginRight(intOr(m, QStringLiteral("Right"), 0) / 100.0);
    SetMarginTop(intOr(m, QStringLiteral("Top"), 0) / 100.0);
    SetMarginBottom(intOr(m, QStringLiteral("Bottom"), 0) / 100.0);
    TXMLFontType f = Layout.Get_Font();
    TQvnPrintFont font;
    font.Name = f.Has(QStringLiteral("Name")) ? f.Get_Name() : QStringLiteral("Courier New");
    font.Size = intOr(f, QStringLiteral("Size"), 10);
    font.Charset = intOr(f, QStringLiteral("Charset"), 0);
    // The XML carries no colour, so the present one is kept.
    font.Color = FFont.Color;
    SetFont(font);
    FID = Layout.Get_Id();
    // Font and spacing come before lines and columns: their Refresh may reset both to new maxima
    // and would overwrite the stored numbers.
    SetLineSpacing(intOr(Layout, QStringLiteral("Space"), 0));
    SetLines(intOr(Layout, QStringLiteral("Lines"), 52));
    SetCols(intOr(Layout, QStringLiteral("Columns"), 132));
}

void TQvnPrinter::ReadXML(const QString &Text)
{
    ReadFromXML(GetPrinterLayout(TXmlDocument::ParseText(InsertXMLEncoding(Text))));
}

void TQvnPrinter::LoadFromXMLFile(const QString &FileName) { ReadFromXML(LoadPrinterLayout(FileName)); }

// ------------------------------------------------------------------ layout stream

void TQvnPrinter::SaveToStream(TStream &Stream)
{
    ValueWriter w(Stream);
    WriteToWriter(w);
}

void TQvnPrinter::LoadFromStream(TStream &Stream)
{
    ValueReader r(Stream);
    ReadFromReader(r);
}

// The order of the writes is the format; ReadFromReader must read the same fields in the same
// order.
void TQvnPrinter::WriteToWriter(ValueWriter &Writer)
{
    Writer.WriteInteger(LayoutStreamVersion);
    Writer.WriteString(FDevice);
    // The block is the four-character tag plus one orientation byte, so the size written is 5.
    QByteArray devMode = DevModeTag;
    devMode.append(char(FOrientation == poLandscape ? 2 : 1));
    Writer.WriteInteger(int(devMode.size()));
    Writer.WriteBytes(devMode.constData(), devMode.size());
    Writer.WriteInteger(int(GetPrintMode()));
    Writer.WriteString(FFont.Name);
    Writer.WriteInteger(FFont.Charset);
    Writer.WriteInteger(FFont.Color);
    Writer.WriteInteger(FFont.Size);
    Writer.WriteInteger(FLineSpacing);
    Writer.WriteInteger(FCols);
    Writer.WriteInteger(FLines);
    Writer.WriteInteger(FMaxCols);
    Writer.WriteInteger(FMaxLines);
    Writer.WriteFloat(GetMarginLeft());
    Writer.WriteFloat(GetMarginRight());
    Writer.WriteFloat(GetMarginTop());
    Writer.WriteFloat(GetMarginBottom());
}

void TQvnPrinter::ReadFromReader(ValueReader &Reader)
{
    const int version = Reader.ReadInteger();
    if (version < 1 || version > LayoutStreamVersion)
        throw EPrinter(SBadLayoutStream);
    FLoading = true;
    const auto loaded = qScopeGuard([this] { FLoading = false; });
    auto readMode = [&] { FPrintMode = Reader.ReadInteger() == 1 ? pmPostScript : pmText; };
    // Reads the font and the spacing that follows it, a sequence common to all the versions.
    auto readFont = [&] {
        TQvnPrintFont font;
        font.Name = Reader.ReadString();
        font.Charset = Reader.ReadInteger();
        font.Color = Reader.ReadInteger();
        font.Size = Reader.ReadInteger();
        SetFont(font);
        SetLineSpacing(Reader.ReadInteger());
    };
    // Versions 1 and 2 start with the print mode and hold no device block; only version 2 adds the
    // maxima.
    if (version <= 2) {
        readMode();
        SetDevice(Reader.ReadString());
        SetOrientation(Reader.ReadInteger() == int(poLandscape) ? poLandscape : poPortrait);
        readFont();
        SetCols(Reader.ReadInteger());
        SetLines(Reader.ReadInteger());
        if (version == 2) {
            FMaxCols = Reader.ReadInteger();
            FMaxLines = Reader.ReadInteger();
        }
        return;
    }
    SetDevice(Reader.ReadString());
    const int size = Reader.ReadInteger();
    // The size is checked before reading, so a damaged stream cannot request a huge block.
    if (size < 0 || size > MaxDevModeSize)
        throw EPrinter(SBadLayoutStream);
    const QByteArray devMode = Reader.Stream().ReadBytes(size);
    // Device settings of another system are kept as they are; ours carry the orientation.
    if (devMode.size() > DevModeTag.size() && devMode.startsWith(DevModeTag))
        SetOrientation(devMode[DevModeTag.size()] == 1 ? poPortrait : poLandscape);
    readMode();
    readFont();
    // Assigned directly and after readFont, whose Refresh would otherwise replace the stored
    // numbers.
    FCols = Reader.ReadInteger();
    FLines = Reader.ReadInteger();
    FMaxCols = Reader.ReadInteger();
    FMaxLines = Reader.ReadInteger();
    // A version 3 stream ends before the margins, which then stay as they are.
    if (version == 4) {
        // Separate declarators are evaluated from left to right; calls placed in one argument list
        // would have no fixed order.
        const double l = Reader.ReadFloat(), r = Reader.ReadFloat(), t = Reader.ReadFloat(), b = Reader.ReadFloat();
        SetMarginLeft(l);
        SetMarginRight(r);
        SetMarginTop(t);
        SetMarginBottom(b);
    }
}

// ------------------------------------------------------------------ profiles

void TQvnPrinter::ReadProfile(const QString &Name)
{
    if (!FQvnProfiles)
        throw Exception(SProfilesIsEmpty);
    const QString text = FQvnProfiles->Read(FSubKey, Name, QString(), QString());
    // A name without stored text leaves the printer unchanged and raises no error.
    if (!text.isEmpty())
        ReadXML(text);
}

void TQvnPrinter::WriteProfile(const QString &Name)
{
    if (!FQvnProfiles)
        throw Exception(SProfilesIsEmpty);
    QString text;
    WriteToXMLStr(Name, text);
    FQvnProfiles->Write(FSubKey, text);
    // Reached only if the store accepted the layout without an exception.
    FCurrentProfile = Name;
}

QString TQvnPrinter::GetCurrentProfile()
{
    // With a store attached its answer replaces the remembered name; without one the last name is
    // returned.
    if (FQvnProfiles)
        FCurrentProfile = FQvnProfiles->GetCurrent(FSubKey);
    return FCurrentProfile;
}

void TQvnPrinter::SetCurrentProfile(const QString &Name)
{
    if (!Name.isEmpty() && Name != FCurrentProfile && FQvnProfiles) {
        // Read first: if the layout cannot be loaded, the exception leaves the store's selection
        // and FCurrentProfile as they were.
        ReadProfile(Name);
        FQvnProfiles->SetCurrent(FSubKey, Name, QString(), QString());
    }
    FCurrentProfile = Name;
}

void TQvnPrinter::SetQvnProfiles(TQvnProfiles *Store)
{
    FQvnProfiles = Store;
    // A profile name set earlier takes precedence, so attaching a store does not load over it. The
    // store is kept as a plain pointer and is not owned.
    if (!Store || !FCurrentProfile.isEmpty())
        return;
    try {
        const QString current = Store->GetCurrent(FSubKey);
        if (!current.isEmpty()) {
            ReadProfile(current);
            // Recorded only after the layout was read, so a failed load leaves no current profile.
            FCurrentProfile = current;
        }
    } catch (const std::exception &) {
        // A stored layout that cannot be read leaves the printer as it is.
    }
}

} // namespace qvn
