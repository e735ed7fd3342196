/*
 * Turns trace records into bytes and back, and stores them in a file as frames: a 4-byte
 * little-endian length, then the record. A record's head is encoded first and handed to the trace,
 * which appends it together with any image bytes and moves its end mark past the frame. Readers
 * come along two paths, one through the writing trace's own descriptor up to that end mark, the
 * other by opening the file separately and going by its current size. The trace's descriptor, end
 * mark, change counter and end state share one mutex, and a condition variable wakes those waiting
 * for the counter to move. A trace has to be created before records can be added.
 */
#include "session/uQvnTraceFile.h"

#include "foundation/uQvnTables.h"
#include "runtime/Stream.h"
#include "runtime/ValueStream.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>

namespace qvn {

namespace {

// Julian day of 1 January of year 1 (proleptic Gregorian), minus one.
constexpr qint64 kJulianDayBeforeYear1 = 1721425;

// Goes from the highest byte down, so the result does not depend on the machine's byte order:
// bytes 2C 01 00 00 give 300. The cast to unsigned keeps bytes above 7F from being sign-extended.
std::uint32_t ReadLE32(const char *p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | std::uint8_t(p[i]);
    return v;
}

// Count bytes moved by Io(done) calls (each a pread or pwrite of what is left),
// retried when interrupted; false on any failure.
template <typename TIo>
bool WholeTransfer(std::int64_t count, TIo Io)
{
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = Io(done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 ends here too. For a read it means the file ended early, and trying again
        // would loop forever.
        return false;
    }
    return true;
}

bool PWriteAll(int fd, const QByteArray &bytes, std::int64_t offset)
{
    return WholeTransfer(bytes.size(), [&](std::int64_t done) {
        return ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
    });
}

// Record (Head and Tail) framed by its length, in one call as a rule (the pieces are not copied together).
bool PWriteFrame(int fd, const QByteArray &Head, const QByteArray &Tail, std::int64_t offset)
{
    const std::uint32_t len = std::uint32_t(Head.size() + Tail.size());
    char frame[4];
    for (int i = 0; i < 4; ++i)
        frame[i] = char((len >> (8 * i)) & 0xFF);
    iovec parts[3] = {{frame, 4},
                      {const_cast<char *>(Head.constData()), size_t(Head.size())},
                      {const_cast<char *>(Tail.constData()), size_t(Tail.size())}};
    // An empty tail leaves the third piece out. The explicit offset leaves the descriptor's file
    // position alone, so reads through the same descriptor do not disturb writes.
    const ssize_t n = ::pwritev(fd, parts, Tail.isEmpty() ? 2 : 3, off_t(offset));
    if (n == ssize_t(4 + std::int64_t(len)))
        return true;
    if (n < 0 && errno != EINTR)
        return false;
    // A short or interrupted write: the rest one piece after the other.
    const std::int64_t done = std::max<ssize_t>(n, 0);
    // Only this rare path joins the pieces in memory. With a 50-byte record the frame is 54 bytes;
    // if 10 were written, bytes 10 to 53 go to offset + 10. An interrupted call counts as 0
    // written and the whole frame is sent again.
    return PWriteAll(fd, FrameTraceBytes(Head + Tail).mid(qsizetype(done)), offset + done);
}

bool PReadAll(int fd, char *buf, std::int64_t count, std::int64_t offset)
{
    return WholeTransfer(count, [&](std::int64_t done) {
        return ::pread(fd, buf + done, size_t(count - done), off_t(offset + done));
    });
}

// Short is kept apart from Failed and TooLong because its meaning depends on the caller: a file
// still growing, or damage.
enum class TFrameRead { Record, Short, TooLong, Failed };

// The record framed at Pos of a file whose first Size bytes count; the caller
// has checked that the 4-byte length lies within them. Short when the record
// reaches past Size.
TFrameRead ReadFrameAt(int Fd, std::int64_t Pos, std::int64_t Size, QByteArray &Record)
{
    char head[4];
    if (!PReadAll(Fd, head, 4, Pos))
        return TFrameRead::Failed;
    const std::uint32_t len = ReadLE32(head);
    // Checked before the buffer is allocated, so a damaged length cannot ask for gigabytes.
    if (len > std::uint32_t(MaxTraceRecordSize))
        return TFrameRead::TooLong;
    if (std::int64_t(len) > Size - Pos - 4)
        return TFrameRead::Short;
    QByteArray rec(qsizetype(len), Qt::Uninitialized);
    if (len > 0 && !PReadAll(Fd, rec.data(), len, Pos + 4))
        return TFrameRead::Failed;
    Record = std::move(rec);
    return TFrameRead::Record;
}

} // namespace

// ====================================================================== record format

TTimeStamp DateTimeToTimeStamp(const QDateTime &DateTime)
{
    TTimeStamp ts;
    // Day 1 is 1 January of year 1, so 1 January 1970 gives 2440588 - 1721425 = 719163.
    ts.Date = std::int32_t(DateTime.date().toJulianDay() - kJulianDayBeforeYear1);
    ts.Time = std::int32_t(DateTime.time().msecsSinceStartOfDay());
    return ts;
}

TTimeStamp CurrentTimeStamp()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::int64_t DayMs = 86400000;
    constexpr qint64 JulianDayOf1970 = 2440588;
    // The offset of local time from UTC changes on whole minutes: it is looked up once a minute.
    thread_local std::int64_t lastMinute = std::numeric_limits<std::int64_t>::min();
    thread_local std::int64_t offsetSeconds = 0;
    const std::int64_t seconds = now.tv_sec;
    // Rounds down before 1970 as well, where plain division would round toward zero: -1 gives
    // minute -1, not 0.
    const std::int64_t minute = seconds >= 0 ? seconds / 60 : (seconds - 59) / 60;
    if (minute != lastMinute) {
        ::tzset();
        // localtime_r need not read the time zone settings itself, hence the tzset before it. If
        // the conversion fails, the stamp is in UTC.
        const time_t t = time_t(seconds);
        tm local{};
        offsetSeconds = ::localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
        lastMinute = minute;
    }
    const std::int64_t localMs = (seconds + offsetSeconds) * 1000 + now.tv_nsec / 1000000;
    // Rounded down so that Time stays within 0 to 86399999: a localMs of -1 gives day -1 and time
    // 86399999.
    const std::int64_t days = localMs >= 0 ? localMs / DayMs : (localMs - DayMs + 1) / DayMs;
    TTimeStamp ts;
    ts.Date = std::int32_t(days + JulianDayOf1970 - kJulianDayBeforeYear1);
    ts.Time = std::int32_t(localMs - days * DayMs);
    return ts;
}

// For an image the result stops after the value type, and the caller puts the image bytes directly
// behind it. The order of the fields is the one DecodeTraceRecord reads.
QByteArray EncodeTraceRecordHead(const TTraceRecord &Record, int AnsiCp)
{
    const bool image = Record.ValueType == TraceValueImage;
    ValueWriter w;
    // The numbers take at most 39 bytes, a text's tag 5 and its characters at most 2 bytes each.
    w.Reserve(44 + 2 * (Record.SessionId.size() + (image ? 0 : Record.Text.size())));
    w.WriteIntegers({Record.Date, Record.Time, Record.Version});
    if (!w.TryWriteAscii(Record.SessionId))
        w.WriteString(QString::fromLatin1(Record.SessionId));
    w.WriteInt64(Record.ThreadId);
    w.WriteIntegers({std::int32_t(Record.Kind), Record.ValueType});
    if (!image)
        WriteAnsiString(w, Record.Text, AnsiCp);
    return w.Take();
}

QByteArray EncodeTraceRecord(const TTraceRecord &Record, int AnsiCp)
{
    const QByteArray head = EncodeTraceRecordHead(Record, AnsiCp);
    return Record.ValueType == TraceValueImage ? head + Record.Image : head;
}

// Record is assigned only after everything has been decoded, so on failure it keeps its old
// content. The reason goes to Error when the caller passed one.
bool DecodeTraceRecord(const QByteArray &Bytes, TTraceRecord &Record, QString *Error, int AnsiCp)
{
    auto fail = [Error](const QString &text) {
        if (Error)
            *Error = text;
        return false;
    };
    if (Bytes.size() > MaxTraceRecordSize)
        return fail(QStringLiteral("Trace record too long"));
    TMemoryStream ms(Bytes);
    ValueReader r(ms);
    TTraceRecord rec;
    try {
        rec.Date = r.ReadInteger();
        rec.Time = r.ReadInteger();
        rec.Version = r.ReadInteger();
        rec.SessionId = r.ReadString().toLatin1();
        rec.ThreadId = r.ReadInt64();
        const std::int32_t kind = r.ReadInteger();
        // The range is checked before the cast, so no value outside the enumeration gets into a
        // record.
        if (kind < 0 || kind >= TracekindCount)
            return fail(QStringLiteral("Unknown trace kind %1").arg(kind));
        rec.Kind = TTracekind(kind);
        rec.ValueType = r.ReadInteger();
        // An image carries no length of its own: it is whatever remains of the record, and so must
        // come last.
        if (rec.ValueType == TraceValueText)
            rec.Text = UnicodeToAnsi(r.ReadString(), AnsiCp);
        else if (rec.ValueType == TraceValueImage)
            rec.Image = ms.ReadBytes(ms.Remaining());
        else
            return fail(QStringLiteral("Unknown trace value type %1").arg(rec.ValueType));
    } catch (const Exception &e) {
        return fail(e.Message());
    }
    Record = std::move(rec);
    return true;
}

QByteArray FrameTraceBytes(const QByteArray &Bytes)
{
    const std::uint32_t len = std::uint32_t(Bytes.size());
    QByteArray frame(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        frame[i] = char((len >> (8 * i)) & 0xFF);
    return frame + Bytes;
}

// Data is taken as complete, so a frame cut off at the end is Corrupt here, while
// TTraceFileReader::Next treats it as not yet written. Pos and Record change only when a record is
// returned.
TTraceFrame NextTraceFrame(const QByteArray &Data, qsizetype &Pos, QByteArray &Record)
{
    if (Pos < 0 || Pos > Data.size())
        return TTraceFrame::Corrupt;
    if (Pos == Data.size())
        return TTraceFrame::End;
    if (Data.size() - Pos < 4)
        return TTraceFrame::Corrupt;
    const std::uint32_t len = ReadLE32(Data.constData() + Pos);
    if (len > std::uint32_t(MaxTraceRecordSize) || qsizetype(len) > Data.size() - Pos - 4)
        return TTraceFrame::Corrupt;
    Record = Data.mid(Pos + 4, qsizetype(len));
    Pos += 4 + qsizetype(len);
    return TTraceFrame::Record;
}

// ====================================================================== reading a file

TTraceFileReader::TTraceFileReader(const QString &FileName)
{
    const QByteArray name = QFile::encodeName(FileName);
    FFd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (FFd >= 0) {
        struct stat st {};
        // Opening a directory for reading succeeds, so the file type is checked on the open
        // descriptor. With FFd at -1, Next simply reports End.
        if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(FFd);
            FFd = -1;
        }
    }
}

TTraceFileReader::~TTraceFileReader()
{
    if (FFd >= 0)
        ::close(FFd);
}

// End is not final: FPos stays where it was, so a later call returns the record once it has been
// written completely.
TTraceFrame TTraceFileReader::Next(QByteArray &Record)
{
    if (FFd < 0)
        return TTraceFrame::End;
    struct stat st {};
    // The size is asked for on each call because another descriptor may be appending to the file.
    if (::fstat(FFd, &st) != 0)
        return TTraceFrame::End;
    const std::int64_t size = st.st_size;
    if (size - FPos < 4)
        return TTraceFrame::End;
    QByteArray rec;
    switch (ReadFrameAt(FFd, FPos, size, rec)) {
    case TFrameRead::Record:
        break;
    case TFrameRead::TooLong:
        return TTraceFrame::Corrupt;
    case TFrameRead::Short: // still being written
    case TFrameRead::Failed:
        return TTraceFrame::End;
    }
    FPos += 4 + std::int64_t(rec.size());
    Record = std::move(rec);
    return TTraceFrame::Record;
}

// ====================================================================== one trace

TTraceInfo::TTraceInfo(QByteArray SessionId, QByteArray FileName)
    : FSessionId(std::move(SessionId)), FFileName(std::move(FileName)),
      FStart(DateTimeToTimeStamp(QDateTime::currentDateTime()))
{
}

// Closes the descriptor but leaves the file on disk.
TTraceInfo::~TTraceInfo() { Close(false); }

// Returns 0 or the errno value. O_EXCL makes an existing name fail with EEXIST, which
// TQvnTrace::NewTrace takes as the sign to try the next number.
int TTraceInfo::Create()
{
    std::lock_guard<std::mutex> g(Fcs);
    const int fd = ::open(FFileName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    FFd = fd;
    return 0;
}

bool TTraceInfo::addTrace(const QByteArray &Head, const QByteArray &Tail)
{
    const qsizetype size = Head.size() + Tail.size();
    if (size > MaxTraceRecordSize)
        return false;
    {
        std::lock_guard<std::mutex> g(Fcs);
        if (FFd < 0)
            return false;
        if (!PWriteFrame(FFd, Head, Tail, FEnd)) {
            // Cuts off a partly written frame, so that the file ends again at the last whole
            // record. FEnd has not moved, and the next record goes to the same place.
            [[maybe_unused]] const int rc = ::ftruncate(FFd, off_t(FEnd));
            return false;
        }
        // The end mark moves only after the whole frame is written, which is what lets getTrace
        // treat everything before it as complete. A 50-byte record at 0 moves it to 54.
        FEnd += 4 + size;
        ++FSeq;
    }
    FCv.notify_all();
    return true;
}

// The position belongs to the caller, so several readers can follow one trace, each at its own
// pace. It advances only with rdRecord; rdNone covers a closed file as well as no further record.
TTraceInfo::TRead TTraceInfo::getTrace(std::int64_t &Pos, QByteArray &Record)
{
    std::lock_guard<std::mutex> g(Fcs);
    if (FFd < 0 || Pos < 0 || FEnd - Pos < 4)
        return rdNone;
    // Only whole records lie before FEnd: anything else is a damaged file.
    QByteArray rec;
    if (ReadFrameAt(FFd, Pos, FEnd, rec) != TFrameRead::Record)
        return rdBad;
    Pos += 4 + std::int64_t(rec.size());
    Record = std::move(rec);
    return rdRecord;
}

// The caller must hold Fcs. The first end time is kept on repeated calls, but the counter moves
// each time so that waiting threads look again.
void TTraceInfo::MarkEnded()
{
    if (!FTerminated) {
        FTerminated = true;
        FEndStamp = DateTimeToTimeStamp(QDateTime::currentDateTime());
    }
    ++FSeq;
}

// The descriptor stays open, so the records already written can still be read with getTrace until
// Close.
void TTraceInfo::Terminate()
{
    {
        std::lock_guard<std::mutex> g(Fcs);
        MarkEnded();
    }
    FCv.notify_all();
}

void TTraceInfo::Close(bool Purge)
{
    {
        std::lock_guard<std::mutex> g(Fcs);
        MarkEnded();
        if (FFd >= 0) {
            ::close(FFd);
            // Makes a repeated Close, such as the destructor's, skip this block. The file is
            // therefore deleted only if the call that closes the descriptor asks for it.
            FFd = -1;
            if (Purge)
                ::unlink(FFileName.constData());
        }
    }
    FCv.notify_all();
}

void TTraceInfo::WaitChange(std::uint64_t Seq, int Ms)
{
    std::unique_lock<std::mutex> g(Fcs);
    // Seq is the counter value the caller saw before looking for records. If it has moved since,
    // the wait ends at once, so a change made in between is not missed. A timeout is not reported:
    // the caller has to look again either way.
    FCv.wait_for(g, std::chrono::milliseconds(Ms), [&] { return FSeq != Seq; });
}

std::uint64_t TTraceInfo::Seq()
{
    std::lock_guard<std::mutex> g(Fcs);
    return FSeq;
}

bool TTraceInfo::Terminated()
{
    std::lock_guard<std::mutex> g(Fcs);
    return FTerminated;
}

TTimeStamp TTraceInfo::EndStamp()
{
    std::lock_guard<std::mutex> g(Fcs);
    return FTerminated ? FEndStamp : TTimeStamp{};
}

} // namespace qvn
