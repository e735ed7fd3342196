#include "printing/uQvn3287Stream.h"

#include "runtime/Rtl.h"

#include <algorithm>

namespace qvn {

namespace {
// Text besides line ends: a job worth ending its document.
bool HasPrintableText(const QByteArray &Text)
{
    return std::any_of(Text.begin(), Text.end(), [](char c) { return c != '\r' && c != '\n'; });
}

// Appends Text to a job's text. QByteArray's own growth on append copies the
// text into a new block each time it grows, touching each byte of a large
// job's text about three times and holding two copies at once; doubling the
// capacity beforehand lets realloc move a large block's pages in place instead.
void AppendJobText(QByteArray &To, const QByteArray &Text)
{
    const qsizetype need = To.size() + Text.size();
    if (need > To.capacity())
        To.reserve(std::max(need, 2 * To.capacity()));
    To.append(Text);
}
} // namespace

TQvn3287stream::TQvn3287stream() : TQvn3270stream(PrintBufferRows, PrintBufferCols, true)
{
    FIsPrinter = true;
    FScsStream.SetEbc2Asc(&Ebc2Asc);
    Init();
}

TQvn3287stream::~TQvn3287stream()
{
    try {
        if (FPrinterOpen && FQvnPrinter)
            FQvnPrinter->EndDoc();
    } catch (const std::exception &) {
        // The device failed while the session goes away: nothing to report to.
    }
}

void TQvn3287stream::Init()
{
    ResetConnection();
    // The print buffer, not the display size ResetConnection starts a terminal with.
    ClearScreen(PrintBufferRows, PrintBufferCols);
    FJobPending = false;
    FSteps.clear();
    std::lock_guard<std::recursive_mutex> guard(FDocLock);
    FJobOpen = false;
    FJobText.clear();
}

QByteArray TQvn3287stream::GetText() const
{
    std::lock_guard<std::mutex> guard(FTextLock);
    return FText;
}

void TQvn3287stream::SetText(const QByteArray &Value)
{
    std::lock_guard<std::mutex> guard(FTextLock);
    FText = Value;
}

TQvnPrinter *TQvn3287stream::GetQvnPrinter()
{
    std::lock_guard<std::recursive_mutex> guard(FDocLock);
    if (!FQvnPrinter) {
        FQvnPrinter = std::make_unique<TQvnPrinter>();
        FQvnPrinter->SetPrintMode(pmText);
    }
    return FQvnPrinter.get();
}

// ------------------------------------------------------------------ records (screen lock held)

void TQvn3287stream::ProcessSCSData(const QByteArray &Record)
{
    FFormated = false;
    try {
        std::uint8_t type = DT_SCS_DATA;
        std::uint8_t flag = RSF_NO_RESPONSE;
        QByteArray data = Record;
        if (FRecTn3270E) {
            type = std::uint8_t(Record[0]);
            flag = FRecResponseFlag;
            SetSessionState(type == DT_SSCP_LU_DATA ? ssSscpLu : ssLuLu);
            FRspDataType = type;
            data = Record.mid(TN3270E_HEADER);
        }
        // The 3270 dispatcher hands over SCS data, and 3270 data whose command
        // byte is 0: that is no print data a 3287 takes, and its one answer is
        // the negative response.
        if (type != DT_SCS_DATA) {
            FRecPositiveDue = false;
            SendPrinterNegativeResponse();
            return;
        }
        FJobPending = true;
        Queue([this, data, flag](TDocEvents &e) { JobData(data, flag, e); });
    } catch (const std::exception &e) {
        LogStepError(e);
    }
}

void TQvn3287stream::SendPrinterNegativeResponse()
{
    FRspDataType = DT_RESPONSE;
    FResponseFlag = RSF_NEGATIVE;
    const std::uint8_t data[2] = {0x04, 0x24};
    HostWrite(data, 2);
}

void TQvn3287stream::Respond(std::uint8_t Flag, bool Ok)
{
    if (Ok && Flag == RSF_ALWAYS_RESPONSE)
        SendPositiveResponse();
    else if (!Ok && Flag != RSF_NO_RESPONSE)
        SendNegativeResponse(NEG_OPERATION_CHECK);
}

void TQvn3287stream::ProcessEndOfJob() { EndJob(FRecTn3270E ? FRecResponseFlag : RSF_NO_RESPONSE); }

void TQvn3287stream::EndJob(std::uint8_t ResponseFlag)
{
    FJobPending = false;
    Queue([this, ResponseFlag](TDocEvents &e) { EndOfJob(ResponseFlag, e); });
}

bool TQvn3287stream::EndJobNow()
{
    if (!JobPending())
        return false;
    MsgLog(4, QStringLiteral("No end of job from the host: the job ends after the idle time"));
    EndJob(RSF_NO_RESPONSE);
    return true;
}

void TQvn3287stream::ProcessCtrlChar(std::uint8_t Ch)
{
    if (!FCopyToPrinter)
        return;
    Queue([this](TDocEvents &e) { BeginDoc(e); });
    if (Ch != 0x19 && Ch != 0x0C)
        return;
    QByteArray text = RenderDisplay();
    if (Ch == 0x0C)
        text.append('\x0C');
    Queue([this, text](TDocEvents &) { FScreenText.append(text); });
}

QByteArray TQvn3287stream::RenderDisplay() const
{
    const TQvn3270display *ps = Display3270();
    const int cols = ps->GetCols();
    const int size = ps->GetSize();
    if (cols <= 0 || size <= 0)
        return {};
    const bool fromFirst = FLineLength || FFormated;
    const int from = fromFirst ? std::clamp(FFirstAddr, 0, size) : 0;
    const int to = std::clamp(FLastAddr, 0, size);
    QByteArray out;
    QByteArray line;
    auto endLine = [&](const char *ending) {
        const bool onlyNul = std::all_of(line.begin(), line.end(), [](char c) { return c == 0; });
        line.replace('\0', ' ');
        if (!(fromFirst && onlyNul)) {
            // The first 40 characters stay as they are; the rest loses trailing blanks.
            QByteArray tail = line.mid(40);
            while (tail.endsWith(' '))
                tail.chop(1);
            out += line.left(40) + tail;
        }
        out += ending;
        line.clear();
    };
    // A full line has ended already: the host's NL right after it ends no
    // second, empty line.
    bool full = false;
    for (int p = from; p < to; ++p) {
        const char c = char(ps->data[p]);
        if (c == 0x0D) {
            endLine("\r");
        } else if (c == 0x15) {
            if (!full)
                endLine("\r\n");
        } else {
            line.append(c);
            if (line.size() >= cols) {
                endLine("\r\n");
                full = true;
                continue;
            }
        }
        full = false;
    }
    if (!line.isEmpty())
        endLine("\r\n");
    return out;
}

// ------------------------------------------------------------------ documents (after the screen lock)

void TQvn3287stream::DeliverDocuments()
{
    TDocEvents events;
    {
        std::lock_guard<std::recursive_mutex> guard(FDocLock);
        std::vector<TDocStep> steps;
        steps.swap(FSteps);
        for (const TDocStep &step : steps) {
            try {
                step(events);
            } catch (const std::exception &e) {
                LogStepError(e);
            }
        }
    }
    Raise(events);
}

void TQvn3287stream::PrintText(const QByteArray &Text)
{
    TDocEvents events;
    {
        std::lock_guard<std::recursive_mutex> guard(FDocLock);
        const QByteArray text = Text.isEmpty() ? GetText() : Text;
        BeginDoc(events);
        PrintBuffer(text, events);
        EndDoc(events);
    }
    Raise(events);
}

void TQvn3287stream::Raise(const TDocEvents &Events)
{
    for (const TDocEvent &e : Events)
        if (OnDocumentEvent)
            OnDocumentEvent(e);
}

void TQvn3287stream::LogStepError(const std::exception &e)
{
    MsgLog(1, Format("Exception in TQvn3287Stream.ProcessSCSData. ERROR: %s", QString::fromUtf8(e.what())));
}

void TQvn3287stream::JobData(const QByteArray &Data, std::uint8_t ResponseFlag, TDocEvents &Events)
{
    if (!FJobOpen) {
        BeginDoc(Events);
        FJobOpen = true;
        FJobFailed = false;
        FJobPrintable = false;
        FJobText.clear();
        const int lines = FSendToPrinter || FQvnPrinter ? GetQvnPrinter()->GetLines() : 0;
        // A printer without a page geometry leaves the interpreter its own.
        if (lines > 0)
            FScsStream.SetBm(lines);
    }
    if (!FJobFailed)
        Interpret(Data, false, Events);
    Respond(ResponseFlag, !FJobFailed);
}

void TQvn3287stream::Interpret(const QByteArray &Data, bool Last, TDocEvents &Events)
{
    try {
        FScsStream.Feed(Data.constData(), Data.size(), Last, [&](const QByteArray &t) { JobText(t, Events); });
    } catch (const std::exception &e) {
        FailJob(QString::fromUtf8(e.what()), Events);
    }
}

void TQvn3287stream::JobText(const QByteArray &Text, TDocEvents &Events)
{
    FJobPrintable = FJobPrintable || HasPrintableText(Text);
    if (!FPrintAtEnd && FJobText.size() + Text.size() > MaxJobText)
        throw Exception(Format("Print job text exceeds %d bytes", int(MaxJobText)));
    AppendJobText(FJobText, Text);
    if (!FPrintAtEnd || FJobText.size() < PieceSize)
        return;
    // A form feed that ends a piece may be the job's last: it waits for what follows.
    const bool formFeed = FJobText.endsWith('\x0C');
    if (formFeed)
        FJobText.chop(1);
    PrintBuffer(std::exchange(FJobText, formFeed ? QByteArray(1, '\x0C') : QByteArray()), Events, false);
}

void TQvn3287stream::FailJob(const QString &Message, TDocEvents &Events)
{
    MsgLog(1, QStringLiteral("Print job failed: ") + Message);
    FJobFailed = true;
    FJobText.clear();
    Events.push_back({ceNoevent, OnPrintError, Message.toUtf8()});
}

void TQvn3287stream::EndOfJob(std::uint8_t ResponseFlag, TDocEvents &Events)
{
    // Only this job's text is delivered: an empty job prints nothing.
    QByteArray text;
    bool printable = false;
    bool failed = false;
    if (std::exchange(FJobOpen, false)) {
        if (!FJobFailed)
            Interpret(QByteArray(), true, Events);
        failed = FJobFailed;
        text = std::exchange(FJobText, QByteArray());
        printable = FJobPrintable;
        if (!FPrintAtEnd)
            SetText(text);
    }
    if (!FScreenText.isEmpty()) {
        text = std::exchange(FScreenText, QByteArray());
        SetText(text);
        printable = HasPrintableText(text);
    }
    if (FPrintAtEnd && !failed) {
        try {
            PrintBuffer(text, Events);
        } catch (const std::exception &e) {
            FailJob(QString::fromUtf8(e.what()), Events);
            failed = true;
        }
    }
    Respond(ResponseFlag, !failed);
    if (printable || failed)
        EndDoc(Events);
}

void TQvn3287stream::BeginDoc(TDocEvents &Events)
{
    if (FDocumentStarted)
        return;
    FScsStream.InitScs();
    Events.push_back({ceStartDocument, OnStartDocument, {}});
    FDocumentStarted = true;
}

void TQvn3287stream::PrintBuffer(QByteArray Buffer, TDocEvents &Events, bool DropTrailingFormFeed)
{
    if (Buffer.isEmpty())
        return;
    BeginDoc(Events);
    if (DropTrailingFormFeed && Buffer.endsWith('\x0C'))
        Buffer.chop(1);
    SetText(Buffer);
    if (OnDataAvailable)
        Events.push_back({ceScreenChanged, OnDataAvailable, {}});
    if (FSendToPrinter && !Buffer.isEmpty()) {
        TQvnPrinter *printer = GetQvnPrinter();
        // The printer's document opens at the first output.
        if (!FPrinterOpen) {
            printer->SetTitle(QString::fromLatin1(FDocumentName));
            printer->BeginDoc();
            FPrinterOpen = true;
        }
        printer->SendBuffer(Buffer.constData(), int(Buffer.size()));
    }
}

void TQvn3287stream::EndDoc(TDocEvents &Events)
{
    if (!FDocumentStarted)
        return;
    PrintBuffer(std::exchange(FScreenText, QByteArray()), Events);
    FDocumentStarted = false;
    Events.push_back({ceEndDocument, OnEndDocument, {}});
    if (FPrinterOpen) {
        FPrinterOpen = false;
        FQvnPrinter->EndDoc();
    }
}

} // namespace qvn
