/*
 * Accepts print jobs over TCP, spools their files and prints them queue by queue. Each connection
 * runs TQvnLPD::Serve, which feeds its reads to one TQvnLPDJob, a state machine that goes from
 * command to subcommand to file content and back, and answers through a sink. A job joins the
 * queue found by MatchQueue, and prints in PrintIfReady once it has a control file and an
 * unprinted data file and stands first in the queue's FPrintOrder. Connection threads share the
 * queue list, the job lists and the spool total, guarded by FQueuesLock, each queue's FCritSection
 * and an atomic update. Setters that call CheckActive throw while the server runs.
 */
#include "printing/uQvnLPD.h"

#include "foundation/uQvnLogg.h"
#include "printing/uQvnScsDataStream.h"
#include "runtime/Dispatcher.h"
#include "runtime/Rtl.h"
#include "runtime/TcpListener.h"
#include "runtime/WaitEvent.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace qvn {

namespace {

const char *const SRunning = "You can't change the LPD's settings while it's running";

QString BoolText(bool Value)
{
    return Value ? QStringLiteral("True") : QStringLiteral("False");
}

// Spool folders end in a separator; a missing one is created.
QString SpoolFolder(const TQvnLPD &LPD, const QString &Value)
{
    // An empty value means the current folder, so the result is "./".
    QString dir = Value.isEmpty() ? QStringLiteral(".") : Value;
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir))
        LPD.RaiseError(QStringLiteral("Can´t create folder"));
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Blanks go from the middle as well as the ends: "my file.txt\r" becomes "myfile.txt". Removing
// '\r' here lets clients end their lines with CR LF, since TakeLine cuts at the LF only.
QByteArray WithoutBlanks(QByteArray Text)
{
    Text.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\r'; });
    return Text;
}

// "cf" or "df", a letter, then whatever the client's job number and host make.
bool IsJobFileName(const QByteArray &Name, const char *Prefix)
{
    // The prefix is compared in lower case, so "CFA001host" passes as a control file; the third
    // character must be a letter, so "cf1host" does not.
    return Name.size() >= 3 && Name.left(2).toLower() == Prefix && isAsciiLetter(Name[2]);
}

// The operands of a queue command: names and numbers between blanks.
QByteArrayList Operands(const QByteArray &Text)
{
    // Splitting an empty text still yields one empty item; removing it makes "no operands" an
    // empty list, which is what QueueState and RemoveJobs test for.
    QByteArrayList out = Text.simplified().split(' ');
    out.removeAll(QByteArray());
    return out;
}

// The teens are tested first because they break the last-digit rule: 11, 12, 13 and 111 (111 % 100
// is 11) take "th", while 21 gives "21st" and 102 gives "102nd".
QByteArray Ordinal(int N)
{
    const char *suffix = (N % 100 >= 11 && N % 100 <= 13) ? "th"
                         : N % 10 == 1                    ? "st"
                         : N % 10 == 2                    ? "nd"
                         : N % 10 == 3                    ? "rd"
                                                          : "th";
    return QByteArray::number(N) + suffix;
}

} // namespace

// ---------------------------------------------------------------- masks

int TMaskParser::Parse(const QByteArray &Mask, const QByteArray &Name)
{
    // A mask that starts with '*' takes any name at the lowest accepted score, so a more exact
    // mask wins in MatchQueue.
    if (Mask.startsWith('*'))
        return 0;
    // The score counts the characters matched literally; '?' takes any character but adds nothing.
    // "LAS*" against "LASER" scores 3, and "LA?ER" scores 4. The comparison is case-sensitive.
    int score = 0;
    qsizetype i = 0;
    for (; i < Name.size() && i < Mask.size(); ++i) {
        if (Mask[i] == '?')
            continue;
        if (Mask[i] != Name[i])
            break;
        ++score;
    }
    // Part of the name is left over. That is accepted only if the loop stopped at a '*' in the
    // mask: "LASX" against "LASER" stops at 'X' and gives -1, no match.
    if (i < Name.size() && (i >= Mask.size() || Mask[i] != '*'))
        return -1;
    return score;
}

// A spool name comes from the client and is appended to the spool folder, so separators and ".."
// are refused to keep the file inside that folder. The same test is repeated before a file is
// printed or removed.
bool IsSafeSpoolName(const QByteArray &Name)
{
    if (Name.isEmpty() || Name.size() > 255 || Name.contains("..") || Name.contains('/') || Name.contains('\\'))
        return false;
    // The casts matter where char is signed: without them bytes from 0x80 up would be negative and
    // count as control characters.
    return std::none_of(Name.begin(), Name.end(), [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7F; });
}

// ---------------------------------------------------------------- queue

TQvnLPDQueue::TQvnLPDQueue(TQvnLPD *LPD) : FLPD(LPD)
{
    // The queue starts with a copy of the server's settings. Later changes on the server reach it
    // only through the server's SetSpoolDir and SetDeleteFileAfterPrint. Without a server the
    // members keep their initial values.
    if (LPD) {
        FSpoolDir = LPD->GetSpoolDir();
        FEbcdic = LPD->GetEbcdic();
        FPrintDocument = LPD->GetPrintDocument();
        FPrintBanner = LPD->GetPrintBanner();
        FDeleteFileAfterPrint = LPD->GetDeleteFileAfterPrint();
    }
}

TQvnLPDQueue::~TQvnLPDQueue() = default;

// A queue without a server has nothing that could be running, so its settings can be changed at
// any time.
void TQvnLPDQueue::CheckActive() const
{
    if (FLPD)
        FLPD->CheckActive(false);
}

QString TQvnLPDQueue::GetName() const
{
    std::lock_guard g(FCritSection);
    return FName;
}

void TQvnLPDQueue::SetName(const QString &Value)
{
    // Names are checked against the other queues of the server, so there must be one.
    if (!FLPD)
        throw eLPD(QStringLiteral("The queue does't have a LPD assigned"));
    CheckActive();
    // A name that differs from the present one only in case counts as unchanged, and the old
    // spelling stays.
    if (Value.compare(GetName(), Qt::CaseInsensitive) == 0)
        return;
    for (int i = 0; i < FLPD->QueueCount(); ++i)
        if (FLPD->Queue(i) != this && FLPD->Queue(i)->GetName() == Value)
            throw eLPD(QStringLiteral("The queue already exists"));
    std::lock_guard g(FCritSection);
    FName = Value;
}

void TQvnLPDQueue::SetEnabled(bool Value)
{
    CheckActive();
    FEnabled = Value;
}

QString TQvnLPDQueue::GetSpoolDir() const
{
    std::lock_guard g(FCritSection);
    return FSpoolDir;
}

void TQvnLPDQueue::SetSpoolDir(const QString &Value)
{
    CheckActive();
    // The folder is made ready before the lock is taken, so disk work does not hold up threads
    // that need the queue.
    const QString dir = FLPD ? SpoolFolder(*FLPD, Value) : Value;
    std::lock_guard g(FCritSection);
    FSpoolDir = dir;
}

void TQvnLPDQueue::SetEbcdic(bool Value)
{
    CheckActive();
    FEbcdic = Value;
}

void TQvnLPDQueue::SetPrintDocument(bool Value)
{
    CheckActive();
    FPrintDocument = Value;
}

void TQvnLPDQueue::SetPrintBanner(bool Value)
{
    CheckActive();
    FPrintBanner = Value;
}

void TQvnLPDQueue::SetDeleteFileAfterPrint(TQvnLPDDelete Value)
{
    CheckActive();
    FDeleteFileAfterPrint = Value;
}

// The printer is created on first use and belongs to the queue; callers get a plain pointer that
// lives as long as the queue does. The lock keeps two threads from creating it twice.
TQvnPrinter *TQvnLPDQueue::GetQvnPrinter()
{
    std::lock_guard g(FCritSection);
    if (!FQvnPrinter) {
        FQvnPrinter = std::make_unique<TQvnPrinter>();
        FQvnPrinter->SetOwnPrinter(true);
    }
    return FQvnPrinter.get();
}

int TQvnLPDQueue::JobCount() const
{
    std::lock_guard g(FCritSection);
    return int(FJobs.size());
}

// Lists the jobs in FPrintOrder, those printing or waiting to print; jobs still being received are
// not in it. Items holds user names and job numbers to filter by, and an empty list shows all
// jobs.
QByteArray TQvnLPDQueue::QueueState(bool Long, const QByteArrayList &Items) const
{
    std::lock_guard g(FCritSection);
    QByteArray out = Long ? QByteArray() : "Rank   Owner      Job  Files                                 Total Size\n";
    int rank = 0;
    for (const TQvnLPDJob *job : FPrintOrder) {
        // The rank advances before the filter below, so a filtered list still shows true
        // positions: the first job is "active", the second "1st", the third "2nd".
        const QByteArray rankText = rank++ == 0 ? "active" : Ordinal(rank - 1);
        if (!Items.isEmpty() && !Items.contains(job->FUserName) && !Items.contains(job->GetJobNumber()))
            continue;
        // Without an 'N' line in the control file there is no source name, and the control file's
        // name stands in for it.
        const QByteArray file = job->FSourceFileName.isEmpty() ? job->FControlName : job->FSourceFileName;
        const QByteArray size = QByteArray::number(job->FDataFileLength) + " bytes";
        if (Long)
            out += (job->FUserName + ": " + rankText).leftJustified(40) + "[job " + job->FControlName.mid(3) + "]\n" +
                   "        " + file.leftJustified(32) + ' ' + size + "\n\n";
        else
            out += rankText.leftJustified(7) + job->FUserName.leftJustified(10) + ' ' +
                   job->GetJobNumber().leftJustified(4) + ' ' + file.leftJustified(37) + ' ' + size + '\n';
    }
    // "no entries" means an empty queue. When jobs exist but none passes the filter, the short
    // form answers with just its heading and the long form with an empty text.
    return rank == 0 ? QByteArray("no entries\n") : out;
}

// Takes waiting jobs off the print order for the user Agent. The job object is owned by its
// connection's thread, so it is only flagged and woken here; PrintIfReady then returns without
// printing and Finish cleans up.
QByteArray TQvnLPDQueue::RemoveJobs(const QByteArray &Agent, const QByteArrayList &Items)
{
    std::lock_guard g(FCritSection);
    const bool root = Agent == "root";
    QByteArray out;
    for (auto it = FPrintOrder.begin(); it != FPrintOrder.end();) {
        TQvnLPDJob *job = *it;
        const bool own = job->FUserName == Agent;
        // Without items a job must belong to the agent. With items, an owner can name own jobs by
        // number, while "root" can name any job by number or by user.
        const bool named = Items.isEmpty() ? own
                                           : ((own || root) && Items.contains(job->GetJobNumber())) ||
                                                 (root && Items.contains(job->FUserName));
        if (!named) {
            ++it;
            continue;
        }
        // The first job holds the printer. Its PrintIfReady pops the front of FPrintOrder when it
        // ends, so erasing it here would make that pop drop another job.
        if (it == FPrintOrder.begin()) {
            out += job->FControlName + " is printing: not removed\n";
            ++it;
        } else {
            out += job->FControlName + " dequeued\n";
            // Flag and erasure happen under one lock: the waiting job must see itself as removed,
            // because it will never reach the front.
            job->FRemoved = true;
            it = FPrintOrder.erase(it);
        }
        // Without items only the agent's first job is dealt with, even if that is the one printing
        // and so stays.
        if (Items.isEmpty())
            break;
    }
    // Every waiting job rechecks its condition; a single wake-up could go to a job that was not
    // removed.
    FPrintTurn.notify_all();
    return out.isEmpty() ? QByteArray("no matching job\n") : out;
}

// Sends a page of its own to the queue's printer, ahead of the document. The font grows by 2 for
// the file details and again by 2 for host and user, for example 10, 12, 14, and is put back
// before the document ends because the printer object is shared by all jobs of the queue.
void TQvnLPDQueue::DefaultPrintBanner(TQvnLPDJob &Job)
{
    TQvnPrinter *printer = GetQvnPrinter();
    printer->SetTitle(QStringLiteral("LPD Banner"));
    printer->SetPrintMode(pmText);
    printer->BeginDoc();
    const TQvnPrintFont former = printer->GetFont();
    TQvnPrintFont font = former;
    font.Size += 2;
    printer->SetFont(font);
    const QByteArray head = "Queue: " + Job.GetQueueName() + "\r\n\r\nFile:  " +
                            QFileInfo(Job.GetDataFileName()).fileName().toLatin1() + "\r\nSize:  " +
                            QByteArray::number(Job.GetDataFileLength()) + " bytes.\r\n\r\n";
    printer->SendBuffer(head.constData(), int(head.size()));
    font.Size += 2;
    printer->SetFont(font);
    const QByteArray who = "Host: " + Job.GetHostName() + "\r\n\r\nFor user: " + Job.GetUserName() + "\r\n";
    printer->SendBuffer(who.constData(), int(who.size()));
    printer->SetFont(former);
    printer->EndDoc();
}

// Prints the job's current list of data files as one document. PrintIfReady has cut that list down
// to the files not yet printed. It needs a queue with a server, since it logs through FLPD.
void TQvnLPDQueue::DefaultPrintDataFile(TPrinterPrintMode PrintMode, TQvnLPDJob &Job)
{
    TQvnPrinter *printer = GetQvnPrinter();
    printer->SetTitle(QStringLiteral("LPD Document for Queue ") + QString::fromLatin1(Job.GetQueueName()));
    printer->SetPrintMode(PrintMode);
    printer->BeginDoc();
    for (const QString &name : Job.GetDataFileNames()) {
        QFile file(name);
        FLPD->LogJobEvent(5, QStringLiteral("Before DataFile Open for print, Line: 1496, FileName: ") + name);
        // A file that cannot be used is logged and passed over; the others still print.
        if (!IsSafeSpoolName(QFileInfo(name).fileName().toLatin1()) || !file.open(QIODevice::ReadOnly)) {
            FLPD->LogJobEvent(5, QStringLiteral("Fail DataFile Open For Print, Line: 1496, FileName: ") + name);
            continue;
        }
        FLPD->LogJobEvent(5, QStringLiteral("Succesfully DataFile Open for Print, Line: 1496, FileName: ") + name);
        char block[8192];
        // The loop ends at the end of the file and also at a read error, which read reports as a
        // negative count.
        for (qint64 n; (n = file.read(block, sizeof block)) > 0;)
            printer->SendBuffer(block, int(n));
    }
    printer->EndDoc();
}

void TQvnLPDQueue::SaveToStream(TStream &Stream)
{
    ValueWriter w(Stream);
    WriteToWriter(w);
}

void TQvnLPDQueue::LoadFromStream(TStream &Stream)
{
    ValueReader r(Stream);
    ReadFromReader(r);
}

void TQvnLPDQueue::SaveToFile(const QString &FileName)
{
    TFileStream f(FileName, fmCreate);
    SaveToStream(f);
}

void TQvnLPDQueue::LoadFromFile(const QString &FileName)
{
    // A missing file is no error: the settings stay as they are.
    if (!QFileInfo::exists(FileName))
        return;
    TFileStream f(FileName, fmOpenRead);
    LoadFromStream(f);
}

// The order and types here are the stored format and must match ReadFromReader step by step, as
// the stream carries no field names.
void TQvnLPDQueue::WriteToWriter(ValueWriter &Writer)
{
    Writer.WriteInteger(1);
    Writer.WriteString(GetName());
    Writer.WriteBoolean(FEnabled);
    Writer.WriteString(GetSpoolDir());
    Writer.WriteBoolean(FPrintBanner);
    Writer.WriteBoolean(FPrintDocument);
    Writer.WriteInteger(FDeleteFileAfterPrint);
    Writer.WriteBoolean(FEbcdic);
}

void TQvnLPDQueue::ReadFromReader(ValueReader &Reader)
{
    // All values are read before the first member changes, so a read that throws leaves the queue
    // as it was.
    CheckActive();
    // The leading number, written as 1, is read to move past it; its value is not checked.
    Reader.ReadInteger();
    const QString name = Reader.ReadString();
    const bool enabled = Reader.ReadBoolean();
    const QString spool = Reader.ReadString();
    const bool banner = Reader.ReadBoolean();
    const bool document = Reader.ReadBoolean();
    const int del = Reader.ReadInteger();
    const bool ebcdic = Reader.ReadBoolean();
    std::lock_guard g(FCritSection);
    FName = name;
    FEnabled = enabled;
    FSpoolDir = spool;
    FPrintBanner = banner;
    FPrintDocument = document;
    // The number comes from outside, so one beyond the enumeration becomes ldClient instead of an
    // invalid value.
    FDeleteFileAfterPrint = del >= ldYes && del <= ldClient ? TQvnLPDDelete(del) : ldClient;
    FEbcdic = ebcdic;
}

// ---------------------------------------------------------------- job

TQvnLPDJob::TQvnLPDJob(TQvnLPD *LPD, ResponseSink Sink) : FLPD(LPD), FSink(std::move(Sink)) {}

TQvnLPDJob::~TQvnLPDJob()
{
    // Covers a job destroyed without Finish. Finish resets FQueue, so after it nothing is left to
    // do here and FJobs holds no dangling pointer.
    if (FQueue) {
        std::lock_guard g(FQueue->FCritSection);
        std::erase(FQueue->FJobs, this);
    }
}

void TQvnLPDJob::Log(const QString &Text)
{
    FLPD->LogJobEvent(5, Text);
}

// Runs an event handler through the dispatcher, with FCurrentQueue and FCurrentJob set just for
// the length of the call. A handler's exception is logged and goes no further, so a failing
// handler does not end the job, and a cancel flag keeps the value it had when the handler threw.
void TQvnLPDJob::Raise(const std::function<void()> &Call)
{
    TQvnLPD *lpd = FLPD;
    TQvnLPDQueue *queue = FQueue.get();
    try {
        Dispatcher::Send([&] {
            lpd->FCurrentQueue = queue;
            if (queue)
                queue->FCurrentJob = this;
            try {
                Call();
            } catch (...) {
                // Cleared on the throwing path too, so later code does not find pointers to a job
                // that may be gone.
                lpd->FCurrentQueue = nullptr;
                if (queue)
                    queue->FCurrentJob = nullptr;
                throw;
            }
            lpd->FCurrentQueue = nullptr;
            if (queue)
                queue->FCurrentJob = nullptr;
        }, 5 * 60 * 1000);
    } catch (const std::exception &e) {
        Log(QStringLiteral("Event Raised With Error. Description: ") + QString::fromUtf8(e.what()));
    }
}

void TQvnLPDJob::SendResponse(TQvnLPDResponseType Type)
{
    Log(Type == lrPositive ? QStringLiteral("SendResponse - Response Status: Positive")
                           : QStringLiteral("SendResponse - Response Status: Negative"));
    // The protocol's acknowledgement is a single byte: zero accepts, any other value refuses.
    const char b = Type == lrPositive ? '\0' : char(0xFF);
    FLPD->LogJobDump(5, QStringLiteral("SendResponse - Response Status: "), clASCII, 1, &b);
    if (FSink)
        FSink(QByteArray(1, b));
}

// An abort is final: later changes are ignored, which also limits the negative answer to one per
// job. The file is closed at once, while its removal waits for Finish.
void TQvnLPDJob::ChangeStatus(TQvnLPDStatus Status)
{
    if (FStatus == lsAbortJob)
        return;
    FStatus = Status;
    if (Status == lsAbortJob) {
        FFile.close();
        SendResponse(lrNegative);
    }
}

void TQvnLPDJob::Abort(const QString &Reason)
{
    Log(Reason);
    ChangeStatus(lsAbortJob);
}

// One read may hold several commands and file parts, or a fraction of one. Each pass hands the
// unread rest to the handler of the present state and moves on by the bytes it took. What follows
// an abort or a wish to close is dropped.
void TQvnLPDJob::ProcessDataStream(const char *Data, int Len)
{
    int pos = 0;
    // Every step either takes bytes or ends a file (and so changes the state).
    while (pos < Len && FStatus != lsAbortJob && !FCloseWanted) {
        const char *p = Data + pos;
        const int left = Len - pos;
        int used = 0;
        switch (FStatus) {
        case lsWaitCommand:
            used = ProcessCommands(p, left);
            FLPD->LogJobDump(5, QStringLiteral("ProcessDataStream - Received Commands [%1 Bytes] (ASCII)").arg(used),
                             clASCII, used, p);
            break;
        case lsWaitSubCommand:
            used = ProcessSubCommands(p, left);
            FLPD->LogJobDump(5, QStringLiteral("ProcessDataStream - Received SubCommands [%1 Bytes] (ASCII)").arg(used),
                             clASCII, used, p);
            break;
        case lsWaitControl:
            // The content is complete and the next byte decides how the file ends. That byte may
            // come with a later read, so the flag has to outlive this call.
            if (FAwaitNul)
                used = EndOfFile(p);
            else
                used = ProcessControlFile(p, left);
            FLPD->LogJobDump(5, QStringLiteral("ProcessDataStream - Received ControlStream [%1 Bytes] (ASCII)").arg(used),
                             clASCII, used, p);
            break;
        case lsWaitData:
            used = FAwaitNul ? EndOfFile(p) : ProcessDataFile(p, left);
            break;
        case lsAbortJob:
            break;
        }
        // This can add 0 when EndOfFile leaves a byte that is not NUL; the state has changed by
        // then, so the next pass reads the same byte as a subcommand.
        pos += used;
    }
}

// Called with at least one byte at P, after the announced number of bytes has arrived. Only now is
// the file closed and answered.
int TQvnLPDJob::EndOfFile(const char *P)
{
    FAwaitNul = false;
    // A client that sends no NUL gets its answer all the same; the byte is its next subcommand.
    const int used = *P == '\0' ? 1 : 0;
    if (FStatus == lsWaitControl)
        EndControlFile();
    else
        EndDataFile();
    return used;
}

// The number is the run of digits after the three-character prefix, at most six of them:
// "cfA123host" gives "123". Before a control file has been announced the name is empty, and so is
// the result.
QByteArray TQvnLPDJob::GetJobNumber() const
{
    qsizetype end = 3;
    while (end < FControlName.size() && end < 9 && FControlName[end] >= '0' && FControlName[end] <= '9')
        ++end;
    return FControlName.mid(3, end - 3);
}

// Collects a line in FLine across reads and returns the bytes taken, including the LF, which is
// not stored. If "\2l" arrives first and "p\n" next, the calls return 2 and 2, and the second sets
// Complete with "\2lp" in FLine.
int TQvnLPDJob::TakeLine(const char *P, int Left, bool &Complete)
{
    const char *lf = static_cast<const char *>(std::memchr(P, '\n', size_t(Left)));
    const int n = lf ? int(lf - P) : Left;
    // Once the limit is passed nothing more is stored, so a client that sends no LF cannot make
    // the buffer grow. The flag is not reset here: both callers abort the job on it.
    if (!FLineTooLong) {
        if (FLine.size() + n > MaxLineLength)
            FLineTooLong = true;
        else
            FLine.append(P, n);
    }
    Complete = lf != nullptr;
    return lf ? n + 1 : n;
}

int TQvnLPDJob::ProcessCommands(const char *P, int Left)
{
    bool complete = false;
    const int used = TakeLine(P, Left, complete);
    if (FLineTooLong) {
        Abort(QStringLiteral("ERROR ProcessCommands - Line too long"));
        return used;
    }
    if (!complete)
        return used;
    const QByteArray line = FLine;
    // Emptied before the command runs, as subcommands gather in the same buffer.
    FLine.clear();
    // The first byte is the verb as a binary number, not a digit; an empty line gets -1 and is
    // refused as unknown.
    const int verb = line.isEmpty() ? -1 : uchar(line[0]);
    if (verb == 2)
        CmdReceivePrinterJob(WithoutBlanks(line.mid(1)));
    else if (verb == 1 || (verb >= 3 && verb <= 5))
        QueueCommand(verb, line.mid(1));
    else {
        // Nothing the client may send after it would be understood: refused and closed.
        Abort(QStringLiteral("ERROR ProcessCommands - Unknown verb: %1").arg(verb));
        FCloseWanted = true;
    }
    return used;
}

// Commands other than receive-job: answered (or not, for 01) and the connection closed.
void TQvnLPDJob::QueueCommand(int Verb, const QByteArray &Line)
{
    // The queue name comes first. For verb 5 the agent and the items follow, so "lp alice 123"
    // asks queue lp to remove job 123 for alice. Missing operands come out empty, as value and mid
    // accept positions past the end.
    const QByteArrayList args = Operands(Line);
    const QByteArray name = args.value(0);
    FCloseWanted = true;
    // Indexed by verb minus one; the empty entry holds the place of verb 2, which does not come
    // here.
    static const char *const Names[] = {"CmdPrintAnyWaitingJobs", "", "CmdSendQueueStateShort",
                                        "CmdSendQueueStateLong", "CmdRemoveJobs"};
    Log(QLatin1String(Names[Verb - 1]) + QStringLiteral(": Queue[") + QString::fromLatin1(name) + QLatin1Char(']'));
    // Jobs print as soon as they are in: none waits for a start.
    if (Verb == 1)
        return;
    // The shared pointer keeps the queue alive while the answer is made, even if it is deleted
    // meanwhile.
    const TQvnLPDQueuePtr queue = FLPD->MatchQueue(name);
    QByteArray answer;
    if (!queue)
        answer = name + ": unknown queue\n";
    else if (Verb == 5)
        answer = queue->RemoveJobs(args.value(1), args.mid(2));
    else
        answer = queue->QueueState(Verb == 4, args.mid(1));
    FLPD->LogJobDump(5, QStringLiteral("SendResponse - Queue Command Answer"), clASCII, int(answer.size()),
                     answer.constData());
    if (FSink)
        FSink(answer);
}

// Ties the connection to a queue and opens the subcommand phase. No step sets the state back to
// waiting for a command, so a connection has one receive-job command, though several files may
// follow it.
void TQvnLPDJob::CmdReceivePrinterJob(const QByteArray &Name)
{
    Log(QStringLiteral("CmdReceivePrinterJob: Queue[") + QString::fromLatin1(Name) + QLatin1Char(']'));
    TQvnLPDQueuePtr queue = FLPD->MatchQueue(Name);
    if (!queue)
        return Abort(QStringLiteral("CmdReceivePrinterJob - Queue doesn't exists"));
    if (!queue->GetEnabled())
        return Abort(QStringLiteral("CmdReceivePrinterJob - Queue is not enabled"));
    {
        // The queue counts the job from here on, which keeps DeleteQueue from dropping the queue
        // unless forced.
        std::lock_guard g(queue->FCritSection);
        queue->FJobs.push_back(this);
    }
    FQueue = queue;
    FQueueName = Name;
    // The job has its own copy of the rule, since a 'U' line in the control file may change it for
    // this job alone.
    FDeleteFile = queue->GetDeleteFileAfterPrint();
    // Having an FScs is what marks the job as EBCDIC later: ConvertAndWrite then converts data
    // files before they are written. Control files are not converted.
    if (queue->GetEbcdic()) {
        FScs = std::make_unique<TQvnScsDataStream>();
        // The interpreter gets a pointer to the table, so the table is copied into a member that
        // lives as long as the job.
        FEbc2Asc = FLPD->Ebc2AscTable();
        FScs->SetEbc2Asc(&FEbc2Asc);
        FLPD->AssignScsProperties(*FScs);
    }
    bool cancel = false;
    // The handler runs with FQueue already set. If it cancels, the job still leaves through
    // Finish, so OnDisconnect follows a rejected OnConnect.
    if (FLPD->OnConnect) {
        Raise([&] { FLPD->OnConnect(FLPD, cancel); });
        Log(QStringLiteral("Event Raised: OnConnect (Cancel: ") + BoolText(cancel) + QLatin1Char(')'));
    }
    if (cancel)
        return Abort(QStringLiteral("CmdReceivePrinterJob - Job Rejected by User"));
    ChangeStatus(lsWaitSubCommand);
    SendResponse(lrPositive);
}

int TQvnLPDJob::ProcessSubCommands(const char *P, int Left)
{
    // Only a NUL at the start of a line is skipped. One in the middle of a line stays part of it.
    if (FLine.isEmpty() && !FLineTooLong && P[0] == '\0')
        return 1; // the NUL that ends a file
    bool complete = false;
    const int used = TakeLine(P, Left, complete);
    if (FLineTooLong) {
        Abort(QStringLiteral("ERROR ProcessSubCommands - Line too long"));
        return used;
    }
    if (!complete)
        return used;
    const QByteArray line = FLine;
    FLine.clear();
    // An empty line has no verb: refused like an unknown one.
    const int verb = line.isEmpty() ? 0 : uchar(line[0]);
    switch (verb) {
    case 1:
        Log(QStringLiteral("CmdRecvJobSubCmdAbortJob - Connection Closed by Client"));
        FAbortedByClient = true;
        Abort(QStringLiteral("ProcessSubCommands - Connection Closed by Client"));
        break;
    case 2:
        ReceiveFile(true, line.mid(1));
        break;
    case 3:
        ReceiveFile(false, line.mid(1));
        break;
    default:
        Abort(QStringLiteral("ERROR ProcessSubCommands - Unknown verb: %1").arg(verb));
    }
    return used;
}

// Reads "count name", as in "1200 dfA001host", checks it, reserves the space and opens the spool
// file. The positive answer tells the client to send the content. A refusal aborts the whole job,
// not just this file.
void TQvnLPDJob::ReceiveFile(bool Control, const QByteArray &Args)
{
    const QString kind = Control ? QStringLiteral("ControlFile") : QStringLiteral("DataFile");
    const qsizetype blank = Args.indexOf(' ');
    // The blank must come after at least one character; a missing or leading blank means there is
    // no count.
    bool ok = blank > 0;
    const qint64 count = ok ? Args.left(blank).toLongLong(&ok) : 0;
    const QByteArray name = WithoutBlanks(Args.mid(blank + 1));
    // Jobs with several data files name them dfA, dfB, ... dfz; clients number
    // their jobs' control files the same way (cfA, cfB, ...).
    ok = ok && count >= 0 && IsJobFileName(name, Control ? "cf" : "df") && IsSafeSpoolName(name);
    const qint64 limit = Control ? MaxControlFileSize : FLPD->GetMaxDataFileSize();
    const QString refused = Control ? QStringLiteral("ERROR CmdRecvJobSubCmdReceiveControlFile")
                                    : QStringLiteral("ERROR CmdRecvJobSubCmdReceiveDataFile");
    if (!ok || count > limit || !FQueue)
        return Abort(refused);
    // The announced size is reserved before the file exists, so parallel jobs cannot together pass
    // the limit. From here on a failure must give the bytes back.
    if (!FLPD->ReserveSpool(count))
        return Abort(refused + QStringLiteral(" - Spool full"));
    Log((Control ? QStringLiteral("CmdRecvJobSubCmdReceiveControlFile: Count[")
                 : QStringLiteral("CmdRecvJobSubCmdReceiveDataFile: Data file Count[")) +
        QString::number(count) + QStringLiteral("] Name[") + QString::fromLatin1(name) + QLatin1Char(']'));
    const QString line = Control ? QStringLiteral("2387") : QStringLiteral("2476");
    Log(QStringLiteral("Before %1 Assign, Line: %2, FileName: ").arg(kind, line) + QString::fromLatin1(name));
    // A QFile must be closed before it gets a new name.
    FFile.close();
    const QString path = OpenSpoolFile(name);
    if (path.isEmpty()) {
        FLPD->ReleaseSpool(count);
        Log(QStringLiteral("Fail %1 Assign, Line: %2, FileName: ").arg(kind, line) + QString::fromLatin1(name) +
            QStringLiteral(" - Er: ") + FFile.errorString());
        return Abort(refused);
    }
    // From now on FReserved owns the reservation, and RemoveSpoolFile returns it. FPartialFile
    // marks the file as incomplete until its end is reached, so that Finish removes it if the
    // connection breaks.
    FReserved.insert(path, count);
    FPartialFile = path;
    Log(QStringLiteral("Succesfully %1 Assign, Line: %2, FileName: ").arg(kind, line) + QString::fromLatin1(name));
    FAnnounced = count;
    FReceived = 0;
    FFileFailed = false;
    FFileStarted = false;
    if (Control) {
        FControlName = name;
        FControlFileName = path;
        FControlBuffer.clear();
        // Sets the interpreter's page sizes again, as a new control file may start another job on
        // the same connection.
        if (FScs)
            FLPD->AssignScsProperties(*FScs);
    } else {
        FDataFiles.append(path);
        FDataFileLength = count;
        // Drops an unfinished control left over from the data file before.
        FScsInput.Clear();
    }
    ChangeStatus(Control ? lsWaitControl : lsWaitData);
    SendResponse(lrPositive);
    // An empty file has no content step that could set this flag, so it waits for the closing NUL
    // right away. Its start and receive events are therefore not raised.
    FAwaitNul = count == 0;
}

QString TQvnLPDJob::OpenSpoolFile(const QByteArray &Name)
{
    const QString dir = FQueue->GetSpoolDir();
    const QString ext = FLPD->FDataFileExtension;
    // Names come from the client: the serial keeps two jobs (or two hosts
    // reusing a job number) from writing the same file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = dir + QString::fromLatin1(Name) + QLatin1Char('.') + FLPD->NextSpoolSerial() + ext;
        FFile.setFileName(path);
        // NewOnly makes the open fail if the file exists, so an older file is not overwritten. The
        // new file is readable and writable by its owner only.
        if (FFile.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return path;
        // If no such file exists the name was not the obstacle, and another serial would fail the
        // same way, for example when the folder is missing.
        if (FFile.exists() == false)
            break;
    }
    return QString();
}

// Gathers the control file in memory, which MaxControlFileSize bounds; the lines are read and the
// file is written in EndControlFile, once it is complete.
int TQvnLPDJob::ProcessControlFile(const char *P, int Left)
{
    // The start event belongs to the first bytes of the file, not to each read.
    if (!FFileStarted) {
        FFileStarted = true;
        bool cancel = false;
        if (FLPD->OnStartControlFile) {
            Raise([&] { FLPD->OnStartControlFile(FLPD, cancel); });
            Log(QStringLiteral("Event Raised: OnStartControlFile (Cancel: ") + BoolText(cancel) + QLatin1Char(')'));
        }
        if (cancel) {
            Abort(QStringLiteral("ProcessControlFileLines - Connection Closed by User"));
            // Reports all the bytes as taken, so nothing after the abort is read as protocol.
            return Left;
        }
    }
    // Takes no byte beyond the announced size: with 100 announced, 90 received and 30 at hand, 10
    // are taken and the other 20 stay for the caller, the first of them being the closing NUL.
    const int take = int(std::min<qint64>(Left, FAnnounced - FReceived));
    FControlBuffer.append(P, take);
    FReceived += take;
    const bool last = FReceived >= FAnnounced;
    if (FLPD->OnReceiveControlFile) {
        Raise([&] { FLPD->OnReceiveControlFile(FLPD, P, take, last); });
        Log(QStringLiteral("Event Raised: OnReceiveControlFile (BufferSize: %1, IsLastPacket: %2)")
                .arg(take)
                .arg(BoolText(last)));
    }
    FAwaitNul = last;
    return take;
}

void TQvnLPDJob::EndControlFile()
{
    Log(QStringLiteral("ProcessDataStream - Successful End of Control File, Size: ") + QString::number(FReceived));
    // Lines are split at LF; a CR before it is removed in ControlLine.
    for (const QByteArray &line : FControlBuffer.split('\n'))
        if (!line.isEmpty())
            ControlLine(line);
    const QString name = FControlFileName;
    Log(QStringLiteral("Before ControlFile Save, Line: 2802, FileName: ") + name);
    // A failed save is only logged: the settings are already taken from the buffer, so the job can
    // still print.
    if (FFile.write(FControlBuffer) == FControlBuffer.size() && FFile.flush())
        Log(QStringLiteral("Succesfully ControlFile Save, Line: 2802, FileName: ") + name);
    else
        Log(QStringLiteral("Fail ControlFile Save, Line: 2802, FileName: ") + name + QStringLiteral(" - Er: ") +
            FFile.errorString());
    FFile.close();
    FPartialFile.clear();
    FControlBuffer.clear();
    FHasReceivedControlFile = true;
    if (FLPD->OnEndControlFile) {
        Raise([&] { FLPD->OnEndControlFile(FLPD); });
        Log(QStringLiteral("Event Raised: OnEndControlFile"));
    }
    // The client gets its answer before the job prints, as PrintIfReady can wait long for its
    // turn.
    ChangeStatus(lsWaitSubCommand);
    SendResponse(lrPositive);
    PrintIfReady();
}

// Takes one non-empty line, whose first character selects the command. The values are kept for the
// whole job, so when several lines choose a print mode the last one counts.
void TQvnLPDJob::ControlLine(const QByteArray &Line)
{
    const char code = Line[0];
    const QByteArray value = WithoutBlanks(Line.mid(1));
    const QString v = QString::fromLatin1(value);
    switch (code) {
    case 'C':
        FBannerClass = value;
        Log(QStringLiteral("CmdControlFileSubCmdClassForBannerPage: Class[") + v + QLatin1Char(']'));
        break;
    case 'H':
        FHostName = value;
        Log(QStringLiteral("CmdControlFileSubCmdHostName: Host[") + v + QLatin1Char(']'));
        break;
    case 'J':
        FBannerName = value;
        Log(QStringLiteral("CmdControlFileSubCmdJobNameForBannerPage: JobName[") + v + QLatin1Char(']'));
        break;
    case 'L':
        FCmdPrintBanner = true;
        Log(QStringLiteral("CmdControlFileSubCmdPrintBannerPage: User[") + v + QLatin1Char(']'));
        break;
    case 'N':
        FSourceFileName = value;
        Log(QStringLiteral("CmdControlFileSubCmdNameOfSourceFile: Name[") + v + QLatin1Char(']'));
        break;
    case 'P':
        FUserName = value;
        Log(QStringLiteral("CmdControlFileSubCmdUserIdentification: Name[") + v + QLatin1Char(']'));
        break;
    case 'U':
        // The client's wish counts only when the rule leaves the choice to the client; a fixed
        // ldYes or other setting stays.
        if (FDeleteFile == ldClient)
            FDeleteFile = ldYes;
        Log(QStringLiteral("CmdControlFileSubCmdUnlinkDataFile: File[") + v + QLatin1Char(']'));
        break;
    case 'f':
        FPrintMode = pmText;
        Log(QStringLiteral("CmdControlFileSubCmdPrintFormattedFile: File[") + v + QLatin1Char(']'));
        break;
    case 'l':
        FPrintMode = pmText;
        // The logged length includes the LF that the split removed: "ldfA001host" has 11
        // characters and is logged as 12.
        Log(QStringLiteral("CmdControlFileSubCmdPrintFileLeavingControlCharacters: Long[%1]").arg(Line.size() + 1));
        break;
    case 'o':
        FPrintMode = pmPostScript;
        Log(QStringLiteral("CmdControlFileSubCmdPrintFilePostScript: Long[%1]").arg(Line.size() + 1));
        break;
    default:
        // Clients send more than these (mail, identifiers, dates): noted and
        // skipped, so the job still completes and the client gets its answer.
        Log(QStringLiteral("ERROR ProcessControlFileLines - Unknown command: %1").arg(uchar(code)));
    }
}

// Counts and writes one part of the data file, with the same limit at the announced size as
// ProcessControlFile. After a write failure the bytes are still counted, so the protocol stays in
// step and the client gets its refusal at the end of the file.
int TQvnLPDJob::ProcessDataFile(const char *P, int Left)
{
    if (!FFileStarted) {
        FFileStarted = true;
        bool cancel = false;
        if (FLPD->OnStartDataFile) {
            Raise([&] { FLPD->OnStartDataFile(FLPD, cancel); });
            Log(QStringLiteral("Event Raised: OnStartDataFile (Cancel: ") + BoolText(cancel) + QLatin1Char(')'));
        }
        if (cancel) {
            Abort(QStringLiteral("ProcessDataFile - Connection Closed by User"));
            return Left;
        }
    }
    const int take = int(std::min<qint64>(Left, FAnnounced - FReceived));
    FReceived += take;
    const bool last = FReceived >= FAnnounced;
    // Checked here too, so the text is not built for each block when debugging is off.
    if (FLPD->GetDebug())
        FLPD->LogJobDump(5,
                         QStringLiteral("ProcessDataStream - Received DataStream [%1 Bytes] (%2)")
                             .arg(take)
                             .arg(FScs ? QStringLiteral("EBCDIC") : QStringLiteral("ASCII")),
                         FScs ? clEBCDIC : clASCII, take, P);
    ConvertAndWrite(P, take, last);
    if (FLPD->OnReceiveDataFile) {
        // The handler gets the bytes as received, not the converted text.
        Raise([&] { FLPD->OnReceiveDataFile(FLPD, P, take, last); });
        Log(QStringLiteral("Event Raised: OnReceiveDataFile (BufferSize: %1, IsLastPacket: %2)")
                .arg(take)
                .arg(BoolText(last)));
    }
    FAwaitNul = last;
    return take;
}

void TQvnLPDJob::ConvertAndWrite(const char *P, int Len, bool Last)
{
    if (FFileFailed)
        return;
    if (!FScs) {
        if (Len > 0 && FFile.write(P, Len) != Len)
            FFileFailed = true;
    } else {
        // Fed to the interpreter in slices of at most 64 KiB, however large the
        // reads: the text of one call stays far below the interpreter's cap.
        // A control cut off by a slice's end is left unread by the interpreter;
        // it stays at the front of the input, and the next slice goes after it.
        constexpr int Slice = 64 * 1024;
        try {
            int off = 0;
            // The body runs once even for Len 0, so the interpreter gets its final call for an
            // empty file. With 150000 bytes the slices are 65536, 65536 and 18928, and only the
            // third can be the last.
            do {
                const int n = std::min(Len - off, Slice);
                FScsInput.Write(P + off, n);
                off += n;
                const bool last = Last && off == Len;
                TMemoryStream &text = FScs->ProcessScs(FScsInput, 0, last);
                const qint64 used = FScsInput.GetPosition();
                // If the interpreter has read 65533 of 65536 bytes, the 3 left are moved to the
                // front and the position is set to 3, where the next slice is written. The areas
                // may overlap, hence memmove. After the last slice any rest is dropped.
                const qint64 rest = last ? 0 : FScsInput.GetSize() - used;
                if (rest > 0)
                    std::memmove(FScsInput.Memory(), FScsInput.Memory() + used, size_t(rest));
                FScsInput.SetSize(rest);
                FScsInput.SetPosition(rest);
                if (FFile.write(text.Data()) != text.Data().size())
                    FFileFailed = true;
            } while (off < Len && !FFileFailed);
        } catch (const std::exception &) {
            Log(QStringLiteral("Error processing SCS data stream, FileName: ") + FDataFiles.last());
            // Text converted before the error is discarded, so no half-converted file remains.
            FFile.resize(0);
            FFileFailed = true;
        }
    }
    if (FFileFailed)
        Log(QStringLiteral("Fail DataFile Save, Line: 2401, FileName: ") + FDataFiles.last() +
            QStringLiteral(" - Er: ") + FFile.errorString());
}

void TQvnLPDJob::EndDataFile()
{
    // No content step ran for an empty file, so the interpreter gets its closing call here.
    if (FAnnounced == 0)
        ConvertAndWrite(nullptr, 0, true);
    Log(QStringLiteral("ProcessDataStream - Successful End of Data File, Size: ") + QString::number(FReceived));
    // Buffered data can fail as late as this, for example on a full disk, so the result is needed
    // before the client is told that the file arrived.
    if (!FFile.flush())
        FFileFailed = true;
    FFile.close();
    // A file not kept whole is refused: the client must not count it as printed.
    if (FFileFailed)
        return Abort(QStringLiteral("Fail DataFile Save, Line: 2401, FileName: ") + FDataFiles.last());
    // The file is complete: from here the delete rule decides about it, not the removal of partial
    // files. On the failure path above the name stays set and Finish removes the file.
    FPartialFile.clear();
    Log(QStringLiteral("Succesfully DataFile Save, Line: 2401, FileName: ") + FDataFiles.last());
    if (FLPD->OnEndDataFile) {
        Raise([&] { FLPD->OnEndDataFile(FLPD); });
        Log(QStringLiteral("Event Raised: OnEndDataFile()"));
    }
    ChangeStatus(lsWaitSubCommand);
    SendResponse(lrPositive);
    PrintIfReady();
}

// Called after each finished file, since control and data files may come in either order. It
// blocks the connection's thread until the job has printed or been removed.
void TQvnLPDJob::PrintIfReady()
{
    // FPrintedFiles counts the files already handled. With dfA, cfA, dfB in that order, dfA prints
    // after cfA, and dfB later prints on its own because 1 is less than 2.
    if (!FHasReceivedControlFile || FPrintedFiles >= FDataFiles.size() || !FQueue)
        return;
    // A data file that comes after the job was printed has its own turn at the
    // printer; DefaultPrintDataFile prints the files not printed yet.
    TQvnLPDQueue &queue = *FQueue;
    std::unique_lock turn(queue.FCritSection);
    if (FRemoved) // taken off the queue: what comes after does not print either
        return;
    queue.FPrintOrder.push_back(this);
    // Released before the callback below, and so that other jobs can line up meanwhile.
    turn.unlock();
    const QStringList all = FDataFiles;
    // The list is narrowed to the new files while they print and restored on the way out, as
    // FPrintedFiles is an index into the full list.
    FDataFiles = all.mid(FPrintedFiles);
    FPrintedFiles = all.size();
    // Taken out as it is called, so it runs once per connection however many times the job prints.
    if (FBeforePrint)
        std::exchange(FBeforePrint, nullptr)();
    turn.lock();
    // Without a time-out: the job ahead is bounded by its own (events, printer).
    queue.FPrintTurn.wait(turn, [&] { return FRemoved || queue.FPrintOrder.front() == this; });
    // RemoveJobs has already taken this job out of FPrintOrder. The guard below must not exist
    // yet, or it would pop a different job.
    if (FRemoved) {
        Log(QStringLiteral("DefaultPrintDataFile - Removed from the queue before printing"));
        FDataFiles = all;
        return;
    }
    turn.unlock();
    // The next job's turn, however this one ends.
    const auto next = qScopeGuard([&] {
        std::lock_guard g(queue.FCritSection);
        queue.FPrintOrder.pop_front();
        queue.FPrintTurn.notify_all();
    });
    // The banner comes once per connection's job, not again for data files that arrive later.
    if (FCmdPrintBanner && !FHasBeenPrinted) {
        // The queue's setting is the starting value, and the handler may change it either way. The
        // document below works the same.
        bool cancel = !FQueue->GetPrintBanner();
        if (FLPD->OnPrintBanner) {
            Raise([&] { FLPD->OnPrintBanner(FLPD, cancel); });
            Log(QStringLiteral("Event Raised: OnPrintBanner (Cancel: ") + BoolText(cancel) + QLatin1Char(')'));
        }
        if (cancel)
            Log(QStringLiteral("DefaultPrintBanner - Print Banner canceled by user"));
        else
            try {
                FQueue->DefaultPrintBanner(*this);
            } catch (const std::exception &e) {
                Log(QStringLiteral("DefaultPrintBanner - ") + QString::fromUtf8(e.what()));
            }
    }
    // Set before printing and regardless of its outcome, so a cancelled or failed print still
    // counts, and Finish then keeps the files unless the delete rule or an abort says otherwise.
    FHasBeenPrinted = true;
    bool cancel = !FQueue->GetPrintDocument();
    if (FLPD->OnPrintDocument) {
        Raise([&] { FLPD->OnPrintDocument(FLPD, cancel); });
        Log(QStringLiteral("Event Raised: OnPrintDocument (Cancel: ") + BoolText(cancel) + QLatin1Char(')'));
    }
    if (cancel)
        Log(QStringLiteral("DefaultPrintDataFile - Default Print Method canceled by user"));
    else
        try {
            FQueue->DefaultPrintDataFile(FPrintMode, *this);
        } catch (const std::exception &e) {
            Log(QStringLiteral("DefaultPrintDataFile - ") + QString::fromUtf8(e.what()));
        }
    FDataFiles = all;
}

// Ends the job when its connection is over, whatever the state. Files go first, then the event is
// raised with the queue still set, and last the job leaves the queue.
void TQvnLPDJob::Finish()
{
    FFile.close();
    // A job cut off, aborted by its client or taken off the queue before it
    // printed leaves nothing in the spool, whatever the delete rule; nor does a
    // file cut off after it printed. An abort removes every file the receive-job
    // command brought, printed or not. Every file of the connection: a client may
    // send several jobs on one (cfA, cfB, ...).
    if (FDeleteFile == ldYes || !FHasBeenPrinted || FAbortedByClient) {
        // keys() returns a separate list, so RemoveSpoolFile can take entries out of FReserved
        // during the loop. Files that are kept keep their reservation as well.
        for (const QString &name : FReserved.keys())
            RemoveSpoolFile(name);
    }
    RemoveSpoolFile(FPartialFile);
    Log(QStringLiteral("JobTerminate - ClientDisconnect"));
    // A connection that never joined a queue raises no event, just as it raised no OnConnect.
    if (FQueue && FLPD->OnDisconnect) {
        Raise([&] { FLPD->OnDisconnect(FLPD); });
        Log(QStringLiteral("Event Raised: OnDisconnect()"));
    }
    if (FQueue) {
        std::lock_guard g(FQueue->FCritSection);
        std::erase(FQueue->FJobs, this);
    }
    FQueue.reset();
}

void TQvnLPDJob::RemoveSpoolFile(const QString &Path)
{
    if (Path.isEmpty() || !IsSafeSpoolName(QFileInfo(Path).fileName().toLatin1()))
        return;
    QFile::remove(Path);
    // take returns 0 for a path that is no longer in the map, so a second call for the same file
    // does not release its bytes twice.
    FLPD->ReleaseSpool(FReserved.take(Path));
}

// ---------------------------------------------------------------- server

TQvnLPD::TQvnLPD(TComponent *AOwner) : TComponent(AOwner)
{
    // A table that cannot be loaded does not stop construction; SetCodePage can load another
    // later.
    try {
        LoadTable(QString::fromLatin1(FCodePage), FAsc2Ebc, FEbc2Asc);
    } catch (const EAbort &) {
    }
}

TQvnLPD::~TQvnLPD()
{
    Destroying();
    // Connection threads use this object, so they must have ended before its members go.
    if (FActive)
        SetActive(false);
    LogStop();
}

void TQvnLPD::CheckActive(bool Value) const
{
    // Throws only when Value is false and the server is active; this is the form used to protect
    // settings.
    if (FActive != Value && FActive)
        throw eLPD(QString::fromUtf8(SRunning));
}

// While the component is being loaded this returns instead of throwing, so callers need a way on:
// SetDebugDir and SetCodePage return at once and keep their old value.
void TQvnLPD::RaiseError(const QString &Message) const
{
    if (!HasState(csLoading))
        throw eLPD(Message);
}

void TQvnLPD::SetActive(bool Value)
{
    if (Value == FActive)
        return;
    if (Value) {
        auto server = std::make_unique<TcpListener>([this](TcpServerConnection &c) { Serve(c); });
        server->SetMaxConnections(FMaxConnections);
        server->SetReadTimeoutMs(FIdleTimeoutMs);
        server->SetClientSpeaksFirst(true);
        if (FPort < 0 || FPort > 65535 || !server->Listen(quint16(FPort), FBindAddress))
            throw eLPD(FPort < 0 || FPort > 65535 ? QStringLiteral("Invalid port %1").arg(FPort) : server->LastError());
        // The listener is stored only after it listens; on failure it is destroyed with the
        // exception and the server stays inactive.
        FTCPServer = std::move(server);
        FActive = true;
        LogStart();
        LogJobEvent(5, QStringLiteral("LPD ACTIVE"));
    } else {
        // Cleared first, so that Serve turns away a connection that still gets through.
        FActive = false;
        FTCPServer->Stop(0);
        // Connection threads end once woken; one still printing finishes first.
        // The wait keeps the main thread's events flowing for their events.
        TcpListener *server = FTCPServer.get();
        PumpingWait([server] { return server->ActiveConnections() == 0; }, std::chrono::hours(24));
        FTCPServer.reset();
        // Logged before LogStop, since text is dropped once the logs are closed.
        LogJobEvent(5, QStringLiteral("LPD NOT ACTIVE"));
        LogStop();
    }
}

// Asks the listener instead of returning FPort, because with port 0 the system chooses the number.
// Returns 0 while inactive.
int TQvnLPD::GetListeningPort() const
{
    return FActive && FTCPServer ? FTCPServer->Port() : 0;
}

// Handles one connection from start to end on its own thread. The job lives on this stack, and its
// callbacks capture local variables by reference, so the job must not outlive this call.
void TQvnLPD::Serve(TcpServerConnection &Connection)
{
    if (!FEnabled || !FActive) {
        LogJobEvent(5, QStringLiteral("ClientConnect - LPD doesn't accept jobs"));
        return;
    }
    LogJobEvent(5, QStringLiteral("ClientConnect - Client Connect"));
    LogJobDump(5, QStringLiteral("START DUMP"), clASCII, 0, nullptr);
    // Read and send failures name the connection's thread, the port and the system error.
    const int thread = int(::gettid());
    const int port = GetListeningPort();
    // After the first failed write no other is tried, and the read loop ends, as the client can no
    // longer be answered.
    bool writeFailed = false;
    TQvnLPDJob job(this, [&](const QByteArray &answer) {
        if (!writeFailed && !Connection.Write(answer, 30000)) {
            writeFailed = true;
            LogJobEvent(5, Format("Thread: %.5d - Ports %d, WSAGetLastError: %d", thread, port, Connection.LastError()));
        }
    });
    // A connection waiting for its queue's printer or printing gives its place
    // under the cap to the next client; a flood of finished jobs keeps theirs.
    constexpr int MaxOffSlot = 256;
    bool offSlot = false;
    job.SetBeforePrint([&] {
        // fetch_add returns the count before the addition, so values 0 to 255 let the job leave
        // its place. The next job sees 256, takes its addition back and keeps its place.
        if (FOffSlot.fetch_add(1) < MaxOffSlot) {
            offSlot = true;
            Connection.LeaveSlot();
        } else {
            FOffSlot--;
        }
    });
    // Reads of up to 1 MiB: a large data file arrives in few steps, each written
    // to the spool file with one write. The buffer is left uninitialised, so a
    // small job touches only the pages it uses.
    constexpr int ReadSize = 1024 * 1024;
    const auto buf = std::make_unique_for_overwrite<char[]>(ReadSize);
    while (!writeFailed && !job.GetCloseWanted()) {
        const int n = Connection.Read(buf.get(), ReadSize, FIdleTimeoutMs);
        // Zero means that the idle time ran out. A negative count without an error code ends the
        // loop with no log entry.
        if (n == 0)
            LogJobEvent(5, Format("Thread: %.5d - Port %d, no data for %d ms: the connection is closed", thread, port,
                                  FIdleTimeoutMs));
        else if (n < 0 && Connection.LastError() != 0)
            LogJobEvent(5, Format("Thread: %.5d - Port %d, WSAGetLastError: %d", thread, port, Connection.LastError()));
        if (n <= 0)
            break;
        // After an abort the remaining input is read and dropped until the client closes or goes
        // quiet, unless the job asked to close.
        if (job.GetStatus() != lsAbortJob)
            job.ProcessDataStream(buf.get(), n);
    }
    // The spool is cleaned up and the queue left before the connection is shut down.
    job.Finish();
    if (offSlot)
        FOffSlot--;
    LogJobDump(5, QStringLiteral("END DUMP"), clASCII, 0, nullptr);
    Connection.Shutdown();
}

// Makes a setter that refuses to work while the server runs; values are stored without a range
// check, so the port is tested in SetActive.
#define QVN_LPD_SETTER(Name, Field, Type)                                                                                \
    void TQvnLPD::Set##Name(Type Value)                                                                                  \
    {                                                                                                                    \
        CheckActive(false);                                                                                              \
        Field = Value;                                                                                                   \
    }
// Ebcdic, PrintBanner and PrintDocument change only what new queues copy; existing queues keep
// their own values.
QVN_LPD_SETTER(Port, FPort, int)
QVN_LPD_SETTER(BindAddress, FBindAddress, const QString &)
QVN_LPD_SETTER(Enabled, FEnabled, bool)
QVN_LPD_SETTER(Ebcdic, FEbcdic, bool)
QVN_LPD_SETTER(PrintBanner, FPrintBanner, bool)
QVN_LPD_SETTER(PrintDocument, FPrintDocument, bool)
QVN_LPD_SETTER(Debug, FDebug, bool)
#undef QVN_LPD_SETTER

void TQvnLPD::SetMaxConnections(int Value)
{
    CheckActive(false);
    FMaxConnections = std::max(1, Value);
}

void TQvnLPD::SetIdleTimeoutMs(int Value)
{
    CheckActive(false);
    FIdleTimeoutMs = std::max(1, Value);
}

void TQvnLPD::SetMaxDataFileSize(qint64 Value)
{
    CheckActive(false);
    // With 0 only empty data files are accepted.
    FMaxDataFileSize = std::max<qint64>(0, Value);
}

void TQvnLPD::SetMaxSpoolSize(qint64 Value)
{
    CheckActive(false);
    FMaxSpoolSize = std::max<qint64>(0, Value);
}

// Claims bytes of the spool total in one atomic step and returns false, changing nothing, when
// they do not fit. With a limit of 1000 and 900 in use, 100 fits and 101 does not.
bool TQvnLPD::ReserveSpool(qint64 Bytes)
{
    qint64 used = FSpoolSize;
    do {
        // Subtracting keeps a huge size announced by a client from overflowing a sum. If another
        // thread changed the total, the exchange reloads used and the test runs again.
        if (Bytes > FMaxSpoolSize - used)
            return false;
    } while (!FSpoolSize.compare_exchange_weak(used, used + Bytes));
    return true;
}

void TQvnLPD::SetSpoolDir(const QString &Value)
{
    CheckActive(false);
    FSpoolDir = SpoolFolder(*this, Value);
    // Overwrites folders set on single queues. FQueuesLock is taken before a queue's own lock, as
    // in MatchQueue and DeleteQueue; the reverse order could deadlock.
    std::lock_guard g(FQueuesLock);
    for (auto &q : FQueues) {
        std::lock_guard qg(q->FCritSection);
        q->FSpoolDir = FSpoolDir;
    }
}

void TQvnLPD::SetDeleteFileAfterPrint(TQvnLPDDelete Value)
{
    CheckActive(false);
    FDeleteFileAfterPrint = Value;
    std::lock_guard g(FQueuesLock);
    for (auto &q : FQueues)
        q->FDeleteFileAfterPrint = Value;
}

void TQvnLPD::SetDebugDir(const QString &Value)
{
    CheckActive(false);
    QString dir = Value;
    // Trailing separators are cut, but a lone "/" stays. An empty value stays empty and creates no
    // folder.
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    if (!dir.isEmpty() && !QFileInfo(dir).isDir() && !QDir().mkpath(dir))
        return RaiseError(QStringLiteral("Can´t create folder"));
    FDebugDir = dir;
}

void TQvnLPD::SetCodePage(const QByteArray &Value)
{
    CheckActive(false);
    bool number = false;
    const int n = Value.trimmed().toInt(&number);
    // Numbers are padded to three digits, so "37" becomes "CP037" and "1140" becomes "CP1140".
    // Other text is used as it stands.
    const QByteArray name = number ? "CP" + QByteArray::number(n).rightJustified(3, '0') : Value;
    // Loading works on copies, so an unknown code page leaves the present tables whole.
    TAEATable a2e = FAsc2Ebc, e2a = FEbc2Asc;
    try {
        LoadTable(QString::fromLatin1(name), a2e, e2a);
    } catch (const EAbort &) {
        return RaiseError(UnknownCodePageText(QString::fromLatin1(Value)));
    }
    std::lock_guard g(FTableLock);
    FCodePage = name;
    FAsc2Ebc = a2e;
    FEbc2Asc = e2a;
}

void TQvnLPD::SetConversionTable(const QByteArray &Value)
{
    CheckActive(false);
    FConversionTable = Value;
    // The name is kept even if no such file exists; the tables then stay as they are.
    if (Value.isEmpty() || !TableFileExists(QString::fromLocal8Bit(Value)))
        return;
    std::lock_guard g(FTableLock);
    LoadTableFromFile(QString::fromLocal8Bit(Value), FAsc2Ebc, FEbc2Asc);
}

// Returns a copy made under the lock, so a job cannot get a table that is half replaced.
TAEATable TQvnLPD::Ebc2AscTable() const
{
    std::lock_guard g(FTableLock);
    return FEbc2Asc;
}

// The time part repeats after 100000000 ms, about 28 hours; the counter tells apart names made in
// the same millisecond. A clash with a file of an earlier run is caught by the open in
// OpenSpoolFile.
QString TQvnLPD::NextSpoolSerial()
{
    return QString::number(QDateTime::currentMSecsSinceEpoch() % 100000000) + QLatin1Char('-') +
           QString::number(++FSerial);
}

// The page sizes come from the printer of the default queue, whichever queue the job belongs to.
void TQvnLPD::AssignScsProperties(TQvnScsDataStream &Scs)
{
    TQvnLPDQueuePtr queue = DefaultQueuePtr();
    // Fetched before the lock below, as GetQvnPrinter takes the same lock itself.
    TQvnPrinter *printer = queue->GetQvnPrinter();
    std::lock_guard g(queue->FCritSection);
    // A printer without a page geometry (no GUI application) leaves the
    // interpreter its own.
    if (printer->GetCols() > 0)
        Scs.SetMpp(printer->GetCols());
    if (printer->GetMaxLines() > 0)
        Scs.SetMpl(printer->GetMaxLines());
    if (printer->GetLines() > 0)
        Scs.SetBm(printer->GetLines());
    Scs.SetUseFormFeedChar(FUseFormFeedChar);
}

// ---------------------------------------------------------------- queues

int TQvnLPD::QueueCount() const
{
    std::lock_guard g(FQueuesLock);
    // At least 1 even for an empty list, because Queue creates the default queue when asked for
    // it.
    return std::max<int>(1, int(FQueues.size()));
}

TQvnLPDQueue *TQvnLPD::Queue(int Index) const
{
    std::lock_guard g(FQueuesLock);
    // DefaultQueuePtr takes FQueuesLock again on the same thread, so that lock has to be
    // recursive.
    if (FQueues.empty())
        const_cast<TQvnLPD *>(this)->DefaultQueuePtr();
    // The plain pointer does not keep the queue alive; code that runs beside DeleteQueue should
    // hold a TQvnLPDQueuePtr.
    return Index >= 0 && Index < int(FQueues.size()) ? FQueues[size_t(Index)].get() : nullptr;
}

// The default queue is the first in the list and is created when the list is empty. Its name "*"
// matches every request with score 0, so it catches what no other queue takes.
TQvnLPDQueuePtr TQvnLPD::DefaultQueuePtr()
{
    std::lock_guard g(FQueuesLock);
    if (FQueues.empty()) {
        auto q = std::make_shared<TQvnLPDQueue>(this);
        q->FName = QStringLiteral("*");
        FQueues.push_back(q);
    }
    return FQueues.front();
}

TQvnLPDQueue *TQvnLPD::GetDefaultQueue()
{
    return DefaultQueuePtr().get();
}

TQvnLPDQueue *TQvnLPD::CreateQueue(const QString &Name)
{
    // Makes sure that the default queue has index 0 before another queue is added.
    DefaultQueuePtr();
    auto q = std::make_shared<TQvnLPDQueue>(this);
    q->FName = Name;
    std::lock_guard g(FQueuesLock);
    FQueues.push_back(q);
    return q.get();
}

void TQvnLPD::DeleteQueue(int Index, bool Force)
{
    std::lock_guard g(FQueuesLock);
    if (Index < 0 || Index >= int(FQueues.size()))
        return;
    // MatchQueue and AssignScsProperties count on a first queue.
    if (Index == 0)
        throw eLPD(QStringLiteral("The default queue can´t be removed"));
    // A job still holds its queue until it ends.
    if (Force || FQueues[size_t(Index)]->JobCount() == 0)
        FQueues.erase(FQueues.begin() + Index);
}

// Picks the queue whose mask fits Name best. With queues "*", "LAS*" and "LASER1", the name
// "LASER1" scores 0, 3 and 6 and goes to the last. The result is null if no mask fits, which can
// happen once the default queue has been renamed.
TQvnLPDQueuePtr TQvnLPD::MatchQueue(const QByteArray &Name)
{
    DefaultQueuePtr();
    std::lock_guard g(FQueuesLock);
    TQvnLPDQueuePtr best;
    int bestScore = -1;
    for (const auto &q : FQueues) {
        const int score = TMaskParser::Parse(q->GetName().toLatin1(), Name);
        // Strictly greater, so on equal scores the earlier queue wins.
        if (score > bestScore) {
            bestScore = score;
            best = q;
        }
    }
    return best;
}

// ---------------------------------------------------------------- persistence

void TQvnLPD::SaveToStream(TStream &Stream)
{
    ValueWriter w(Stream);
    WriteToWriter(w);
}

void TQvnLPD::LoadFromStream(TStream &Stream)
{
    ValueReader r(Stream);
    ReadFromReader(r);
}

void TQvnLPD::SaveToFile(const QString &FileName)
{
    TFileStream f(FileName, fmCreate);
    SaveToStream(f);
}

void TQvnLPD::LoadFromFile(const QString &FileName)
{
    if (!QFileInfo::exists(FileName))
        return;
    TFileStream f(FileName, fmOpenRead);
    LoadFromStream(f);
}

// The stored format: server settings, the number of queues, then each queue through its own
// WriteToWriter. ReadFromReader must follow the same order.
void TQvnLPD::WriteToWriter(ValueWriter &Writer)
{
    Writer.WriteInteger(1);
    Writer.WriteInteger(FPort);
    Writer.WriteBoolean(FEnabled);
    Writer.WriteString(FDataFileExtension);
    Writer.WriteString(FControlFileExtension);
    Writer.WriteString(FSpoolDir);
    Writer.WriteBoolean(FEbcdic);
    Writer.WriteBoolean(FPrintBanner);
    Writer.WriteBoolean(FPrintDocument);
    Writer.WriteInteger(FDeleteFileAfterPrint);
    Writer.WriteBoolean(FDebug);
    Writer.WriteString(FDebugDir);
    DefaultQueuePtr();
    std::vector<TQvnLPDQueuePtr> queues;
    {
        // The list is copied so that FQueuesLock is not held during the writing; the shared
        // pointers keep the queues alive.
        std::lock_guard g(FQueuesLock);
        queues = FQueues;
    }
    Writer.WriteInteger(int(queues.size()));
    for (const auto &q : queues)
        q->WriteToWriter(Writer);
}

void TQvnLPD::ReadFromReader(ValueReader &Reader)
{
    CheckActive(false);
    Reader.ReadInteger();
    FPort = Reader.ReadInteger();
    FEnabled = Reader.ReadBoolean();
    // The two stored file extensions are read to keep the stream in step and then dropped, so the
    // present ones stay.
    Reader.ReadString();
    Reader.ReadString();
    FSpoolDir = Reader.ReadString();
    FEbcdic = Reader.ReadBoolean();
    FPrintBanner = Reader.ReadBoolean();
    FPrintDocument = Reader.ReadBoolean();
    const int del = Reader.ReadInteger();
    FDeleteFileAfterPrint = del >= ldYes && del <= ldClient ? TQvnLPDDelete(del) : ldClient;
    FDebug = Reader.ReadBoolean();
    SetDebugDir(Reader.ReadString());
    const int count = Reader.ReadInteger();
    // A damaged stream could give any number here; the bound stops it before queues are created.
    if (count < 0 || count > 10000)
        throw EReadError(QStringLiteral("Invalid queue count %1").arg(count));
    // The new queues are built apart and replace the old list only when all have been read. With a
    // count of 0 the list is empty and the default queue is made on the next use.
    std::vector<TQvnLPDQueuePtr> queues;
    for (int i = 0; i < count; ++i) {
        auto q = std::make_shared<TQvnLPDQueue>(this);
        q->ReadFromReader(Reader);
        queues.push_back(q);
    }
    std::lock_guard g(FQueuesLock);
    FQueues = std::move(queues);
}

// ---------------------------------------------------------------- logs

void TQvnLPD::LogStart()
{
    // Both logs take their folder from FDebugDir when they are created. They are opened even with
    // debugging off, but nothing is written then.
    std::lock_guard g(FCritSection);
    if (!FLogEvent)
        FLogEvent = std::make_unique<CFechaLogg>(9, FDebugDir, QStringLiteral("LPD_"), QStringLiteral("LOG"));
    if (!FLogDump)
        FLogDump = std::make_unique<CFechaLogg>(9, FDebugDir, QStringLiteral("LPD_"), QStringLiteral("DMP"));
}

void TQvnLPD::LogStop()
{
    std::lock_guard g(FCritSection);
    FLogEvent.reset();
    FLogDump.reset();
}

void TQvnLPD::LogJobEvent(int Level, const QString &Text)
{
    // Tested before the lock, so connection threads do not wait for each other when debugging is
    // off.
    if (!FDebug)
        return;
    std::lock_guard g(FCritSection);
    if (FLogEvent)
        FLogEvent->MsgLogg(Level, Text);
}

void TQvnLPD::LogJobDump(int Level, const QString &Text, THECharLang Lang, int Length, const char *Buffer)
{
    if (!FDebug)
        return;
    std::lock_guard g(FCritSection);
    // Calls made before LogStart or after LogStop find no log and are dropped.
    if (FLogDump)
        FLogDump->Dump(Level, Text, Lang, Length, Buffer);
}

} // namespace qvn
