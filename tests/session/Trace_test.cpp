/*
 * Tests a trace component that writes a session's events as length-prefixed records to files,
 * hands them to a viewer in the same process, or serves them over TCP. The port picks the route: 0
 * feeds viewers in-process, 1 writes files only, and a port from FreePort starts a server. Tests
 * usually set the directory and port first, switch the trace on, write records, and then read them
 * back through a file, a notification or a TraceClient. The event manager, the viewer factory, the
 * server and the TZ variable are shared by the whole process, so a test that touches them has to
 * put them back.
 */
#include "session/uQvnTrace.h"

#include "FakeSession.h"
#include "runtime/ValueStream.h"
#include "foundation/uQvnTables.h"
#include "session/uQvnEvMgr.h"
#include "session/uQvnTraceServer.h"
#include "session/uQvnSync.h"
#include "support/SessionCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qvn {
namespace {

using test::FakeSession;

// ---------------------------------------------------------------- helpers

using test::KindsAndTexts;

// Binding with port 0 makes the kernel choose an unused port, which getsockname then reads back.
// The socket is closed before returning so that the trace server can bind the same number.
quint16 FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Minimal blocking client of the trace server.
class TraceClient {
public:
    // A refused connection is not an error here: it is kept in FConnected, because some tests
    // expect the refusal. The object owns its socket and closes it on destruction, so share it by
    // pointer as Following does; a copy would close the descriptor twice.
    explicit TraceClient(quint16 Port, const char *Address = "127.0.0.1")
    {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(Port);
        ::inet_pton(AF_INET, Address, &a.sin_addr);
        FConnected = ::connect(FFd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~TraceClient() { ::close(FFd); }
    bool Connected() const { return FConnected; }
    // MSG_NOSIGNAL turns a write to a connection the server has closed into a failed send. Without
    // it SIGPIPE would end the whole test process.
    bool Send(const QByteArray &b) { return ::send(FFd, b.constData(), size_t(b.size()), MSG_NOSIGNAL) == b.size(); }
    // One message (length + payload); false on time-out or close.
    bool Message(QByteArray &Payload, int Ms = 5000)
    {
        // Ms limits each single wait for data, not the whole message, so a peer that sends slowly
        // can keep this call going for longer than Ms.
        QByteArray head;
        if (!ReadExactly(head, 4, Ms))
            return false;
        // The length is little-endian: 12 01 00 00 gives 0x12 + 0x01 * 256 = 274. The bytes go
        // through uint8_t first because a plain char may be negative, and the top byte is widened
        // to 32 unsigned bits so that its shift cannot reach a sign bit.
        const std::uint32_t len = std::uint8_t(head[0]) | std::uint8_t(head[1]) << 8 | std::uint8_t(head[2]) << 16 |
                                  std::uint32_t(std::uint8_t(head[3])) << 24;
        return ReadExactly(Payload, int(len), Ms);
    }
    // True when the server closed the connection within Ms.
    bool ClosedByPeer(int Ms = 5000)
    {
        // A closed connection also counts as readable, so poll wakes up for it and recv then
        // returns 0.
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, Ms) <= 0)
            return false;
        char c;
        // A pending byte makes this return false and is consumed, so read all expected messages
        // before asking.
        return ::recv(FFd, &c, 1, 0) == 0;
    }

private:
    // TCP may deliver a message in pieces, so this loops until Count bytes have arrived. A Count
    // of 0 succeeds at once with an empty result.
    bool ReadExactly(QByteArray &Out, int Count, int Ms)
    {
        Out.clear();
        while (Out.size() < Count) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, Ms) <= 0)
                return false;
            char buf[4096];
            // Never asks for more than is still missing, so the start of the next message stays in
            // the socket. With a Count of 5000 the first call asks for at most 4096 bytes and, if
            // it gets them, the second for 904.
            const ssize_t n = ::recv(FFd, buf, std::min<size_t>(sizeof buf, size_t(Count - Out.size())), 0);
            if (n <= 0)
                return false;
            Out.append(buf, n);
        }
        return true;
    }
    int FFd = -1;
    bool FConnected = false;
};

// One entry of the listing that the server sends on connection. Dates and times are in the units
// of TTimeStamp; an EndDate of 0 marks a trace that is still running.
struct ListedTrace {
    int StartDate, StartTime;
    QByteArray SessionId;
    int EndDate, EndTime;
};

// The payload is one flat list with five values per trace and no marks between traces. The reads
// must therefore keep exactly this order; one value too few or too many would shift all later
// entries.
std::vector<ListedTrace> ParseListing(const QByteArray &Payload)
{
    std::vector<ListedTrace> out;
    TMemoryStream ms(Payload);
    ValueReader r(ms);
    r.ReadListBegin();
    while (!r.EndOfList()) {
        ListedTrace t;
        t.StartDate = r.ReadInteger();
        t.StartTime = r.ReadInteger();
        t.SessionId = r.ReadString().toLatin1();
        t.EndDate = r.ReadInteger();
        t.EndTime = r.ReadInteger();
        out.push_back(t);
    }
    r.ReadListEnd();
    return out;
}

// A client that has read the listing and asked for SessionId.
std::unique_ptr<TraceClient> Following(quint16 Port, const QByteArray &SessionId)
{
    // The listing has to be read before the request is sent and the client handed over, or the
    // caller's first Message would return the listing instead of a record. Any failing step gives
    // a null pointer.
    auto c = std::make_unique<TraceClient>(Port);
    QByteArray listing;
    if (!c->Connected() || !c->Message(listing) || !c->Send(SessionId + "\r\n"))
        return nullptr;
    return c;
}

// True when a client at Address gets the server's listing within Ms.
bool Listed(quint16 Port, const char *Address = "127.0.0.1", int Ms = 5000)
{
    // The client never sends a request; its connection is closed when c goes out of scope.
    TraceClient c(Port, Address);
    QByteArray listing;
    return c.Connected() && c.Message(listing, Ms);
}

// An active trace with its own trace server on a free port.
struct ServedTrace {
    // Members are destroyed in reverse order, so the trace goes first, while its directory still
    // exists.
    QTemporaryDir Dir;
    const quint16 Port = FreePort();
    TQvnTrace Trace;
    ServedTrace()
    {
        // Directory and port are set before activation, so the trace starts with both in place.
        Trace.SetDirectory(QFile::encodeName(Dir.path()));
        Trace.SetPort(Port);
        Trace.SetActive(true);
    }
};

// A trace writing files only (Port 1) into its own directory.
struct FileTrace {
    // Declared before the trace so that it outlives it, as in ServedTrace.
    QTemporaryDir Dir;
    TQvnTrace Trace;
    FileTrace()
    {
        Trace.SetDirectory(QFile::encodeName(Dir.path()));
        Trace.SetPort(1);
        Trace.SetActive(true);
    }
};

// ---------------------------------------------------------------- record format

TEST(TraceRecord, EncodingOfATextRecord)
{
    TTraceRecord r;
    r.Date = 739955;
    r.Time = 64056000;
    r.SessionId = "20261205_174736_01";
    r.ThreadId = 0x123456789LL; // needs 64 bits
    r.Kind = ttEvent;
    r.Text = "OnConnect";
    const QByteArray bytes = EncodeTraceRecord(r);

    // The session id has 18 characters, hence the length 0x12 in the four bytes after the string's
    // type byte.
    const QByteArray sid = QByteArray("\x14\x12\x00\x00\x00", 5) + r.SessionId;
    // Each value is a type byte followed by little-endian data. The date 739955 is 0x000B4A73,
    // stored as 73 4a 0b 00, and the time 64056000 is 0x03D16AC0, stored as c0 6a d1 03. The
    // lengths passed to QByteArray are needed because the literals contain zero bytes, which would
    // otherwise end them.
    const QByteArray expected = QByteArray("\x04", 1) + QByteArray("\x73\x4a\x0b\x00", 4) // date
                                + QByteArray("\x04", 1) + QByteArray("\xc0\x6a\xd1\x03", 4) // time
                                + QByteArray("\x02\x05", 2)                                // field 3
                                + sid                                                      //
                                + QByteArray("\x13\x89\x67\x45\x23\x01\x00\x00\x00", 9)    // thread id
                                + QByteArray("\x02\x08", 2)                                // field 6
                                + QByteArray("\x03\x00\x01", 3)                            // field 7
                                + QByteArray("\x14\x09\x00\x00\x00", 5) + "OnConnect";
    // Comparing as spaced hex makes a mismatch readable in the test output.
    EXPECT_EQ(bytes.toHex(' '), expected.toHex(' '));

    TTraceRecord back;
    ASSERT_TRUE(DecodeTraceRecord(bytes, back));
    EXPECT_EQ(back.SessionId, r.SessionId);
    EXPECT_EQ(back.ThreadId, r.ThreadId);
    EXPECT_EQ(back.Kind, ttEvent);
    EXPECT_EQ(back.Text, "OnConnect");

    // An empty text is a UTF-16 string of length 0; an image runs to the end.
    r.Text.clear();
    EXPECT_TRUE(EncodeTraceRecord(r).endsWith(QByteArray("\x03\x00\x01\x12\x00\x00\x00\x00", 8)));
    // With this value type the record carries Image in place of Text. The image starts with a zero
    // byte, so a decoder that treated it as a C string would return nothing.
    r.ValueType = TraceValueImage;
    r.Image = QByteArray("\x00\x01\x02", 3);
    ASSERT_TRUE(DecodeTraceRecord(EncodeTraceRecord(r), back));
    EXPECT_EQ(back.Image, r.Image);
}

TEST(TraceRecord, TimeStamps)
{
    // Days since 1 January of year 1, plus one; milliseconds since midnight.
    const TTimeStamp a = DateTimeToTimeStamp(QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    // Together with the 2026 case below this pins the day count: 739955 - 693594 = 46361 days from
    // 30 December 1899 to 5 December 2026.
    EXPECT_EQ(a.Date, 693594);
    EXPECT_EQ(a.Time, 0);
    const TTimeStamp b = DateTimeToTimeStamp(QDateTime(QDate(1, 1, 1), QTime(0, 0, 1)));
    EXPECT_EQ(b.Date, 1);
    EXPECT_EQ(b.Time, 1000);
    const TTimeStamp c = DateTimeToTimeStamp(QDateTime(QDate(2026, 12, 5), QTime(17, 47, 36)));
    EXPECT_EQ(c.Date, 739955);
    // 17:47:36 is 17 * 3600 + 47 * 60 + 36 = 64056 seconds, times 1000.
    EXPECT_EQ(c.Time, 64056000);

    // Records are stamped from the clock directly: the same local time as Qt's, in zones
    // with half-hour offsets either side of UTC too (each on a new thread, which looks
    // its offset up afresh).
    const QByteArray savedTz = qgetenv("TZ");
    // In POSIX zone strings the sign is reversed: IST-5:30 lies five and a half hours east of UTC
    // and NST3:30 three and a half hours west. The empty entry comes last and restores the saved
    // setting, so the final round also checks the machine's own zone.
    for (const char *zone : {"UTC0", "IST-5:30", "NST3:30", ""}) {
        if (*zone != 0)
            qputenv("TZ", zone);
        else if (savedTz.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", savedTz);
        TTimeStamp ours, qts;
        std::thread([&] {
            // Qt's clock is read first, so the trace's stamp can only be equal or later. That is
            // why the difference below must not be negative.
            qts = DateTimeToTimeStamp(QDateTime::currentDateTime());
            ours = CurrentTimeStamp();
        }).join();
        // Counting the date in milliseconds keeps the difference right across midnight. If Qt
        // reads 23:59:59.999 and the trace 00:00:00.001 on the next day, this gives 86400000 + 1 -
        // 86399999 = 2.
        const std::int64_t diffMs = (std::int64_t(ours.Date) - qts.Date) * 86400000 + ours.Time - qts.Time;
        EXPECT_GE(diffMs, 0) << zone;
        EXPECT_LT(diffMs, 5000) << zone;
    }
}

TEST(TraceRecord, HostileBytesAreRejected)
{
    TTraceRecord r;
    r.Text = "x";
    const QByteArray good = EncodeTraceRecord(r);
    TTraceRecord out;
    struct Case {
        const char *Name;
        QByteArray Bytes;
    };
    // Each case breaks one thing only. The overlong string announces 0x7fffffff bytes and then
    // ends, so a decoder that trusted the length would read far past the buffer.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"truncated", good.left(good.size() - 1)},
        {"string longer than the record", QByteArray("\x02\x01\x02\x01\x02\x05\x14\xff\xff\xff\x7f", 11)},
        {"kind out of range", [&] {
             TTraceRecord k;
             QByteArray b = EncodeTraceRecord(k);
             // Searches for the kind together with the value type field that follows it, since the
             // two bytes 02 01 alone could also match an earlier field. The byte at index + 1 is
             // the kind's value.
             b[b.indexOf(QByteArray("\x02\x01\x03\x00\x01", 5)) + 1] = 0x40;
             return b;
         }()},
        {"unknown value type", [&] {
             QByteArray b = good;
             // Changes only the value in field 7, from 1 to 2; everything around it stays
             // well-formed.
             b.replace(QByteArray("\x03\x00\x01", 3), QByteArray("\x03\x00\x02", 3));
             return b;
         }()},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(DecodeTraceRecord(c.Bytes, out)) << c.Name;

    // Frames: a length beyond the data or above the cap is corrupt.
    QByteArray rec;
    // NextTraceFrame reads at pos and moves it past the frame, so pos is reset before each new
    // buffer.
    qsizetype pos = 0;
    EXPECT_EQ(NextTraceFrame(QByteArray("\x05\x00\x00\x00\x01", 5), pos, rec), TTraceFrame::Corrupt);
    pos = 0;
    EXPECT_EQ(NextTraceFrame(QByteArray("\xff\xff\xff\x7f", 4), pos, rec), TTraceFrame::Corrupt);
    pos = 0;
    // Two bytes are too few even for the four-byte length, and this counts as corrupt, not as a
    // normal end.
    EXPECT_EQ(NextTraceFrame(QByteArray("\x01\x00", 2), pos, rec), TTraceFrame::Corrupt);
    pos = 0;
    EXPECT_EQ(NextTraceFrame(QByteArray("\x01\x00\x00\x00\x41", 5), pos, rec), TTraceFrame::Record);
    EXPECT_EQ(rec, "A");
    // pos is deliberately not reset: the previous call left it at 5, the size of this buffer, and
    // that exact position is what makes a clean end.
    EXPECT_EQ(NextTraceFrame(QByteArray("\x01\x00\x00\x00\x41", 5), pos, rec), TTraceFrame::End);
}

// ---------------------------------------------------------------- trace files

TEST(TraceFile, RecordsReadBackOneByOneWithTheOpenPage)
{
    FileTrace ft;
    TQvnTrace &t = ft.Trace;
    int viewerCalls = 0;
    QObject viewer;
    // Counts notifications that should not happen; the check at the end of the test expects none.
    // The handler refers to a local variable, so it is unregistered before the test returns.
    QvnEvMgr()->RegisterNotification(&viewer, QvnTraceEventId, 1, [&](const std::any &) { ++viewerCalls; });

    t.Trace(ttStartPage, "Logon");
    t.Trace("plain");
    // The list is written as one text joined by commas, with the boolean as True. The QSize has no
    // text form here and is left out, as the expected "args,True,42,1.5,txt" shows.
    t.Trace(ttSetVariable, "args", QVariantList{true, 42, 1.5, QByteArray("txt"), QVariant::fromValue(QSize(1, 1))});
    TMemoryStream image(QByteArray("\x01\x02\x03", 3));
    t.Trace(ttFieldsReceived, image);
    // Name and id are taken while the trace is running, because the file name is empty once it has
    // ended.
    const QByteArray first = t.GetCurrentFileName();
    const QByteArray sid = t.GetCurrentSessionId();

    // A trace that ends is closed; the next record starts a new file that
    // reopens with the page still open.
    t.SetActive(false);
    EXPECT_TRUE(t.GetCurrentFileName().isEmpty());
    t.Trace("ignored while inactive");
    t.SetActive(true);
    t.Trace(ttInfo, "second");
    const QByteArray second = t.GetCurrentFileName();
    // Ends the page that was carried over into the second file.
    t.Trace(ttEndPage, "");
    t.SetActive(false);
    QvnEvMgr()->UnRegisterNotificator(&viewer);

    // Both files may start within the same second; the two-digit number at the end of the name
    // then keeps them apart.
    EXPECT_NE(first, second);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}_\\d{2}$")).match(QString::fromLatin1(sid)).hasMatch())
        << sid.constData();
    EXPECT_EQ(QFileInfo(QFile::decodeName(first)).absolutePath(), QDir(ft.Dir.path()).absolutePath());
    EXPECT_TRUE(first.endsWith(sid + ".hst"));
    struct stat st {};
    ASSERT_EQ(::stat(first.constData(), &st), 0);
    // Only the owner may read or write a trace, since it holds the contents of session screens.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TTraceFrame last;
    const auto one = test::ReadTraceFile(first, &last);
    EXPECT_EQ(last, TTraceFrame::End);
    using P = std::pair<TTracekind, QByteArray>;
    // A record written without a kind comes back as ttInfo.
    EXPECT_EQ(KindsAndTexts(one), (std::vector<P>{{ttStartPage, "Logon"},
                                                  {ttInfo, "plain"},
                                                  {ttSetVariable, "args,True,42,1.5,txt"},
                                                  {ttFieldsReceived, "<image>"}}));
    EXPECT_EQ(one[3].Image, QByteArray("\x01\x02\x03", 3));
    for (const auto &r : one) {
        EXPECT_EQ(r.SessionId, sid);
        EXPECT_EQ(r.Version, 5);
        // All of these records were written by the thread running the test, so they carry its
        // kernel thread id.
        EXPECT_EQ(r.ThreadId, std::int64_t(::gettid()));
    }
    // Logon was started in the first file and never ended there, so it is repeated as the first
    // record of the second.
    EXPECT_EQ(KindsAndTexts(test::ReadTraceFile(second)),
              (std::vector<P>{{ttStartPage, "Logon"}, {ttInfo, "second"}, {ttEndPage, ""}}));
    // Port 1 writes files only.
    EXPECT_EQ(viewerCalls, 0);
}

TEST(TraceFile, SymlinkAtTheTraceNameIsNotFollowed)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // Plant links at the names of the next seconds.
    const QDateTime now = QDateTime::currentDateTime();
    // The trace picks its name from the clock a little later than this loop, so links for the
    // current second and the two after it leave room for a slow start.
    for (int s = 0; s < 3; ++s) {
        const QString stamp = now.addSecs(s).toString(QStringLiteral("yyyyMMdd_HHmmss"));
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                            QFile::encodeName(dir.filePath(stamp + QStringLiteral("_01.hst"))).constData()),
                  0);
    }
    TQvnTrace t; // Port 0 and no trace server: numbers start at 1
    t.SetDirectory(QFile::encodeName(dir.path()));
    t.SetActive(true);
    t.Trace("record");
    const QByteArray file = t.GetCurrentFileName();
    t.SetActive(false);

    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep");
    // Number 01 is taken by the planted link, so the trace must move on to 02 and not open what is
    // there.
    EXPECT_TRUE(file.endsWith("_02.hst")) << file.constData();
    EXPECT_FALSE(QFileInfo(QFile::decodeName(file)).isSymLink());
    EXPECT_EQ(test::ReadTraceFile(file).size(), 1u);
}

TEST(TraceFile, TwoTracesInOneSecondNeverShareAFile)
{
    QTemporaryDir dir;
    TQvnTrace a, b;
    // Both traces stay active until the end, so they compete for names in the same directory, and
    // the files are read back while still open.
    for (TQvnTrace *t : {&a, &b}) {
        t->SetDirectory(QFile::encodeName(dir.path()));
        t->SetPort(1);
        t->SetActive(true);
        t->Trace(t == &a ? "a" : "b");
    }
    EXPECT_NE(a.GetCurrentFileName(), b.GetCurrentFileName());
    EXPECT_EQ(KindsAndTexts(test::ReadTraceFile(a.GetCurrentFileName())).at(0).second, "a");
    EXPECT_EQ(KindsAndTexts(test::ReadTraceFile(b.GetCurrentFileName())).at(0).second, "b");
}

// Records written by several threads at once are in time order in the file.
TEST(TraceFile, RecordsOfManyThreadsAreInTimeOrder)
{
    FileTrace ft;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&ft] {
            // All four threads write without pause for 100 ms, so their records really interleave.
            // If the time were taken before a thread's turn to write, an older stamp could land
            // behind a newer one.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (std::chrono::steady_clock::now() < end)
                ft.Trace.Trace("tick");
        });
    for (auto &w : writers)
        w.join();
    const auto records = test::ReadTraceFile(ft.Trace.GetCurrentFileName());
    // Makes sure there are enough records for the order check to mean something.
    ASSERT_GT(records.size(), 100u);
    int outOfOrder = 0;
    // Date and time are compared as a pair, so passing midnight still counts as going forward.
    // Equal stamps are accepted, because many records fall into the same millisecond.
    for (std::size_t i = 1; i < records.size(); ++i)
        if (std::make_pair(records[i - 1].Date, records[i - 1].Time) > std::make_pair(records[i].Date, records[i].Time))
            ++outOfOrder;
    EXPECT_EQ(outOfOrder, 0) << "of " << records.size();
}

TEST(TraceFile, ARecordThatCannotBeWrittenWholeIsCutBack)
{
    FileTrace ft;
    ft.Trace.Trace("one");
    ft.Trace.Trace("two");
    const QByteArray file = ft.Trace.GetCurrentFileName();
    // The size after two whole records is the length the file must return to after the failed
    // write.
    const qint64 size = QFileInfo(QFile::decodeName(file)).size();

    // The file may grow by a few bytes only: a larger record fails half-way.
    struct sigaction ignore {}, old {};
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write simply fails and the trace gets to handle the error.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard
    // limit again. A text of 200 bytes cannot fit into the 20 that are left.
    small.rlim_cur = rlim_t(size + 20);
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit applies to the whole process, so nothing but this call happens before it is
    // restored, and no assertion that could leave the test early stands in between.
    ft.Trace.Trace(QByteArray(200, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);

    // Had the partial record stayed in the file, "three" would follow broken bytes and a reader
    // would take them for part of a frame.
    EXPECT_EQ(QFileInfo(QFile::decodeName(file)).size(), size);
    ft.Trace.Trace("three");
    TTraceFrame last;
    const auto records = test::ReadTraceFile(file, &last);
    EXPECT_EQ(last, TTraceFrame::End);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].Text, "three");
}

TEST(TraceFile, ViewerFeedWhenPortIsZero)
{
    QTemporaryDir dir;
    TQvnTrace t;
    t.SetDirectory(QFile::encodeName(dir.path()));
    t.SetActive(true);
    std::vector<QByteArray> got; // "" marks a new connection
    QObject viewer;
    // A notification without a value announces a new connection; otherwise it holds a pointer to a
    // stream with one encoded record. The ttConnected record therefore shows up as two entries, ""
    // and then "host".
    QvnEvMgr()->RegisterNotification(&viewer, QvnTraceEventId, 1, [&](const std::any &s) {
        if (!s.has_value()) {
            got.push_back("");
            return;
        }
        TTraceRecord r;
        ASSERT_TRUE(DecodeTraceRecord(std::any_cast<TMemoryStream *>(s)->Data(), r));
        got.push_back(r.Text);
    });
    t.Trace(ttConnected, "host");
    t.Trace(ttInfo, "x");
    QvnEvMgr()->UnRegisterNotificator(&viewer);
    EXPECT_EQ(got, (std::vector<QByteArray>{"", "host", "x"}));
}

// ---------------------------------------------------------------- a session's trace

TEST(TraceSession, EventsOfASessionAndItsWaits)
{
    QTemporaryDir dir;
    FakeSession s;
    s.SetHost("host.example");
    TQvnTrace t;
    t.SetDirectory(QFile::encodeName(dir.path()));
    t.SetPort(1);
    t.SetQvnCom(&s);
    // Binding works both ways: the session now knows the trace, and so does the session's own
    // waiter, which is how its waits get recorded.
    EXPECT_EQ(s.GetQvnTrace(), &t);
    EXPECT_EQ(s.Sync()->GetQvnTrace(), &t);
    t.SetActive(true);

    s.RunHost([&] {
        s.NotifyEvent(ceConnecting);
        s.HostConnect();
        s.HostScreen({"LOGON"});
        s.HostLock();
        s.HostUnlock();
    });
    // The host's part must be finished before this thread goes on, or its records could mix with
    // those of the wait and the expected order would not be fixed.
    s.JoinHost();
    s.WaitForScreen(0); // a traced wait on this thread
    s.SetAidKey(akEnter);
    s.NotifyEvent(ceSendAid);
    // Taken before the disconnect, after which the trace no longer has a current file.
    const QByteArray file = t.GetCurrentFileName();
    s.RunHost([&] { s.HostDisconnect(); });
    s.JoinHost();
    EXPECT_TRUE(t.GetCurrentFileName().isEmpty()); // the trace ended with the connection

    using P = std::pair<TTracekind, QByteArray>;
    // One session event can give several records: a screen change gives the event and an image of
    // the fields, and sending gives the key name and the fields being sent. The wait has a
    // time-out of 0 and ends with False.
    EXPECT_EQ(KindsAndTexts(test::ReadTraceFile(file)), (std::vector<P>{
                                                {ttConnected, "host.example"},
                                                {ttEvent, "OnConnect"},
                                                {ttEvent, "OnScreenChange"},
                                                {ttFieldsReceived, "<image>"},
                                                {ttEvent, "OnSystemLock"},
                                                {ttEvent, "OnSystemUnlock"},
                                                {ttStartMethod, "WaitForScreen"},
                                                {ttEndMethod, "WaitForScreen,False"},
                                                {ttSendAid, "ENTER"},
                                                {ttSendingFields, "<image>"},
                                                {ttEvent, "OnDisconnect"},
                                                {ttDisconnected, ""},
                                            }));

    // Unbinding stops the records and detaches the session's waits.
    t.SetQvnCom(nullptr);
    EXPECT_EQ(s.GetQvnTrace(), nullptr);
    EXPECT_EQ(s.Sync()->GetQvnTrace(), nullptr);
    s.HostConnect();
    EXPECT_TRUE(t.GetCurrentFileName().isEmpty());
}

// A screen of FakeSession with one field added to its host fields.
void ScreenWithField(FakeSession &S, const QByteArray &Text, bool NonDisplayInput)
{
    // The field must be in the list before the event is sent, because the trace takes its image of
    // the fields when the event arrives.
    S.HostScreen({"SCREEN"}, 1, 1, true);
    auto *f = new TQvnField(80, 24);
    f->SetRow(2);
    f->SetCol(10);
    f->SetLen(int(Text.size()));
    // A password field is both unprotected and not displayed. The other variant is protected and
    // displayed, so the masking must leave it alone.
    f->SetAttr(NonDisplayInput ? TQVNFieldAttribute{attUnProtected, attNonDisplay} : TQVNFieldAttribute{attProtected, attDisplay});
    f->SetData(Text);
    S.HostFields()->Add(f);
    S.NotifyEvent(ceScreenChanged);
}

// The image of the first ttFieldsReceived record of a trace file.
QByteArray FirstImage(const QByteArray &File)
{
    // Returns an empty image when the file has no such record, so a missing record makes the
    // caller's checks fail.
    for (const TTraceRecord &r : test::ReadTraceFile(File))
        if (r.Kind == ttFieldsReceived)
            return r.Image;
    return QByteArray();
}

QByteArray Utf16(const QString &Text)
{
    // Gives the code units as they lie in memory, two bytes each and without a length or end mark,
    // so that tests can search for them inside encoded data.
    return QByteArray(reinterpret_cast<const char *>(Text.utf16()), Text.size() * 2);
}

// Input fields that are not displayed (passwords) reach traces only when the
// application turns the masking off.
TEST(TraceSession, PasswordFieldsAreMaskedUnlessTurnedOff)
{
    struct Case {
        const char *Name;
        bool TurnOff;
        bool NonDisplayInput;
        QByteArray Shown;
    };
    // The mask has one asterisk per character: the eight of "secret12" become eight asterisks.
    const Case cases[] = {
        {"password, default", false, true, "********"},
        {"password, masking off", true, true, "secret12"},
        {"displayed field", false, false, "secret12"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        FakeSession s;
        TQvnTrace t;
        // Checked on a fresh trace, before anything is set, because the masking has to be on by
        // default.
        EXPECT_TRUE(t.GetHidePasswordFields());
        if (c.TurnOff)
            t.SetHidePasswordFields(false);
        t.SetDirectory(QFile::encodeName(dir.path()));
        t.SetPort(1);
        t.SetQvnCom(&s);
        t.SetActive(true);
        ScreenWithField(s, "secret12", c.NonDisplayInput);
        TMemoryStream ms(FirstImage(t.GetCurrentFileName()));
        THostFields image;
        image.LoadFromStream(ms, FieldClassOf<TQvnField>());
        ASSERT_EQ(image.GetCount(), 1) << c.Name;
        EXPECT_EQ(image.GetItems(0)->GetData(), c.Shown) << c.Name;
        image.FreeFields();
    }
}

// Screen texts and text records are 8-bit in the session's code page: they are
// widened through its companion page, not as Latin-1.
TEST(TraceSession, TextsAreWidenedThroughTheSessionsCodePage)
{
    struct Case {
        const char *CodePage;
        int AnsiCp;
        QString Text;
    };
    // Each text has characters that differ between its code page and Latin-1. The first Cyrillic
    // letter is 0xCF in code page 1251, which Latin-1 would turn into U+00CF; in 1252 it is the
    // euro sign at 0x80 that tells the two apart. The names also cover a bare number, a CP prefix
    // and a number in brackets.
    const Case cases[] = {
        {"1025", 1251, QStringLiteral("\u041F\u0420\u0418\u0412\u0415\u0422")}, // Cyrillic
        {"Greece [CP875]", 1253, QStringLiteral("\u039A\u0391\u039B\u0397")},       // Greek
        {"CP037", 1252, QStringLiteral("caf\u00E9 \u20AC")},
    };
    for (const Case &c : cases) {
        const QString &text = c.Text;
        const QByteArray local = UnicodeToAnsi(text, c.AnsiCp);
        QTemporaryDir dir;
        FakeSession s;
        s.SetCodePage(c.CodePage);
        EXPECT_EQ(s.GetAnsiCodePage(), c.AnsiCp) << c.CodePage;
        TQvnTrace t;
        t.SetDirectory(QFile::encodeName(dir.path()));
        t.SetPort(1);
        t.SetQvnCom(&s);
        t.SetActive(true);
        ScreenWithField(s, local, false);
        t.Trace(ttInfo, "WaitForText " + local);
        const QByteArray file = t.GetCurrentFileName();

        const QByteArray image = FirstImage(file);
        // Either UTF-16 or UTF-8 is accepted as the stored form. What matters is that the right
        // characters are there, and the bytes of a Latin-1 reading would match neither.
        EXPECT_TRUE(image.contains(Utf16(text)) || image.contains(text.toUtf8())) << c.CodePage;
        TMemoryStream ms(image);
        THostFields back;
        // The code page is passed in because the stored text is Unicode and has to be narrowed
        // back to the same 8-bit bytes the session used.
        back.LoadFromStream(ms, FieldClassOf<TQvnField>(), c.AnsiCp);
        ASSERT_EQ(back.GetCount(), 1);
        EXPECT_EQ(back.GetItems(0)->GetData(), local) << c.CodePage;
        back.FreeFields();

        QByteArray raw;
        qsizetype pos = 0;
        QByteArray all;
        {
            QFile f(QFile::decodeName(file));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            all = f.readAll();
        }
        // Without this flag a file with no ttInfo record would pass, since the checks inside the
        // loop would never run.
        bool found = false;
        while (NextTraceFrame(all, pos, raw) == TTraceFrame::Record) {
            TTraceRecord r;
            ASSERT_TRUE(DecodeTraceRecord(raw, r, nullptr, c.AnsiCp));
            if (r.Kind == ttInfo) {
                found = true;
                EXPECT_TRUE(raw.contains(Utf16(text)) || raw.contains(text.toUtf8())) << c.CodePage;
                EXPECT_EQ(r.Text, "WaitForText " + local) << c.CodePage;
            }
        }
        EXPECT_TRUE(found) << c.CodePage;
    }
}

TEST(TraceViewer, ShownThroughTheRegisteredFactory)
{
    // Counts its living instances through a reference, so the test can see when the trace creates
    // and destroys its viewer.
    struct Viewer : ITraceViewer {
        explicit Viewer(int &Alive) : FAlive(Alive) { ++FAlive; }
        ~Viewer() override { --FAlive; }
        void ShowViewer() override { FShown = true; }
        bool IsViewerVisible() const override { return FShown; }
        int &FAlive;
        bool FShown = false;
    };
    int alive = 0;
    TQvnTrace *given = nullptr;
    SetTraceViewerFactory([&](TQvnTrace *Trace) {
        given = Trace;
        return std::make_unique<Viewer>(alive);
    });
    {
        TQvnTrace t;
        // Starts from files only, to show that making the viewer visible changes the port to 0.
        t.SetPort(1);
        t.SetVisible(true);
        EXPECT_EQ(given, &t);
        EXPECT_EQ(alive, 1);
        EXPECT_TRUE(t.GetVisible());
        EXPECT_EQ(t.GetPort(), 0); // the viewer is fed in-process
        EXPECT_TRUE(t.GetActive());
        // Hiding destroys the viewer at once and also stops the trace; the checks run while t
        // still exists, so its destructor cannot be what did it.
        t.SetVisible(false);
        EXPECT_EQ(alive, 0);
        EXPECT_FALSE(t.GetActive());
    }
    // Without a viewer, ShowTrace only switches the trace to the in-process feed.
    SetTraceViewerFactory({});
    TQvnTrace t;
    t.ShowTrace();
    EXPECT_FALSE(t.GetVisible());
    EXPECT_TRUE(t.GetActive());
    t.HideTrace();
}

// ---------------------------------------------------------------- trace server

TEST(TraceServer, ServesTwoClientsAtOnce)
{
    QTemporaryDir dir;
    const quint16 port = FreePort();
    // Held by pointer so that the test can destroy the trace and then look at what happened to its
    // file.
    auto t = std::make_unique<TQvnTrace>();
    t->SetDirectory(QFile::encodeName(dir.path()));
    t->SetPort(port);
    t->SetActive(true);
    ASSERT_TRUE(t->GetActive());
    t->Trace("first");
    const QByteArray sid = t->GetCurrentSessionId();
    const QByteArray file = t->GetCurrentFileName();

    // Each client reads the whole trace from its first record, at its own pace.
    auto runClient = [&](const QByteArray &request, std::vector<QByteArray> &texts, bool &listed) {
        TraceClient c(port);
        ASSERT_TRUE(c.Connected());
        QByteArray payload;
        ASSERT_TRUE(c.Message(payload));
        const auto listing = ParseListing(payload);
        // An EndDate of 0 means that the listing must be read while the trace is still running;
        // the pauses below leave time for that.
        listed = listing.size() == 1 && listing[0].SessionId == sid && listing[0].EndDate == 0;
        ASSERT_TRUE(c.Send(request));
        // Answers each record with "ok". The loop ends when the server closes the connection after
        // the last record, or when nothing arrives within the time-out.
        while (c.Message(payload)) {
            TTraceRecord r;
            ASSERT_TRUE(DecodeTraceRecord(payload, r));
            texts.push_back(r.Text);
            c.Send("ok");
        }
    };
    std::vector<QByteArray> one, two;
    bool listed1 = false, listed2 = false;
    // The first request ends with a line break. The second has none, so it is not complete by
    // TraceRequestComplete and is only taken after a pause.
    std::thread c1([&] { runClient(sid + "\r\n", one, listed1); });
    std::thread c2([&] { runClient(sid.toLower(), two, listed2); });
    test::Pause(300);
    t->Trace("second");
    test::Pause(100);
    t->Trace("third");
    t->SetActive(false); // ends the trace: the clients get the rest and are let go
    c1.join();
    c2.join();

    // The client threads fill these results, so they are read only after both joins.
    const std::vector<QByteArray> all{"first", "second", "third"};
    EXPECT_TRUE(listed1);
    EXPECT_TRUE(listed2);
    EXPECT_EQ(one, all);
    EXPECT_EQ(two, all);

    // A client naming no trace is dropped; a finished trace is listed with its end.
    {
        // No record is written after this, so no second trace has begun and the listing still
        // holds just the finished one.
        t->SetActive(true);
        TraceClient c(port);
        QByteArray payload;
        ASSERT_TRUE(c.Message(payload));
        const auto listing = ParseListing(payload);
        ASSERT_EQ(listing.size(), 1u);
        EXPECT_NE(listing[0].EndDate, 0);
        ASSERT_TRUE(c.Send("nosuchtrace\r\n"));
        EXPECT_TRUE(c.ClosedByPeer());
    }
    // The last component frees the server, which deletes the files it held.
    EXPECT_TRUE(QFile::exists(QFile::decodeName(file)));
    t.reset();
    EXPECT_FALSE(QFile::exists(QFile::decodeName(file)));
}

TEST(TraceServer, RequestLine)
{
    struct Case {
        QByteArray Received;
        bool Complete;
        QByteArray SessionId;
    };
    // The id ends at the first line feed, and a single carriage return before it is dropped, so
    // "id\r\r\n" keeps one. Without a line feed a request becomes complete at
    // MaxTraceClientRequest bytes, and anything beyond is cut off: five bytes too many still give
    // an id of the maximum length. The last row needs its explicit size because of the zero byte,
    // which belongs to the id.
    const Case cases[] = {
        {"20261205_174736_01\r\n", true, "20261205_174736_01"},
        {"20261205_174736_01\n", true, "20261205_174736_01"},
        {"20261205_174736_01", false, "20261205_174736_01"}, // taken after a pause
        {"id\r\nmore\r\n", true, "id"},
        {"id\r\r\n", true, "id\r"},
        {"\r\n", true, ""},
        {"\n", true, ""},
        {"", false, ""},
        {QByteArray(MaxTraceClientRequest, 'a'), true, QByteArray(MaxTraceClientRequest, 'a')},
        {QByteArray(MaxTraceClientRequest + 5, 'a'), true, QByteArray(MaxTraceClientRequest, 'a')},
        {QByteArray(MaxTraceClientRequest - 2, 'a') + "\r\n", true, QByteArray(MaxTraceClientRequest - 2, 'a')},
        {QByteArray("a\0b\n", 4), true, QByteArray("a\0b", 3)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TraceRequestComplete(c.Received), c.Complete) << c.Received.toHex().constData();
        EXPECT_EQ(TraceRequestSessionId(c.Received), c.SessionId) << c.Received.toHex().constData();
    }
}

// Viewers that leave an idle trace free their slots at once: the next viewer
// is served without waiting for a record.
TEST(TraceServer, ClientsThatHangUpOnAnIdleTraceFreeTheirSlots)
{
    ServedTrace st;
    const quint16 port = st.Port;
    st.Trace.Trace("only");
    const QByteArray sid = st.Trace.GetCurrentSessionId();
    constexpr int kSlots = 16;
    {
        // Leaving this block destroys all clients and so closes all sixteen connections at once.
        std::vector<std::unique_ptr<TraceClient>> clients;
        for (int i = 0; i < kSlots; ++i) {
            clients.push_back(Following(port, sid));
            ASSERT_NE(clients.back(), nullptr) << i;
            QByteArray record;
            // Receiving the record and answering it proves that the server is really serving this
            // client, not merely holding its connection in the queue.
            ASSERT_TRUE(clients.back()->Message(record)) << i;
            ASSERT_TRUE(clients.back()->Send("ok"));
        }
        test::Pause(300); // every client waits for the next record now
    }
    bool served = false;
    // The server notices the closed connections in its own time, so the test keeps trying for up
    // to five seconds. No record is written meanwhile, so a new record cannot be what wakes the
    // server.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!served && std::chrono::steady_clock::now() < end) {
        served = Listed(port, "127.0.0.1", 1000);
        if (!served)
            test::Pause(50);
    }
    EXPECT_TRUE(served);
}

TEST(TraceServer, BindAddressChangesOnARunningServer)
{
    ServedTrace st;
    // Listening on loopback only: another loopback address is not served.
    EXPECT_FALSE(TraceClient(st.Port, "127.0.0.2").Connected());
    struct Step {
        const char *Address;
        bool OtherAddressServed;
    };
    // Goes from narrow to wide and back twice, so the server has to reopen its socket in both
    // directions. An empty address means loopback only, just like 127.0.0.1.
    const Step steps[] = {{"0.0.0.0", true}, {"", false}, {"0.0.0.0", true}, {"127.0.0.1", false}};
    for (const Step &s : steps) {
        st.Trace.SetBindAddress(QString::fromLatin1(s.Address));
        EXPECT_TRUE(st.Trace.GetActive()) << s.Address;
        EXPECT_EQ(Listed(st.Port, "127.0.0.2"), s.OtherAddressServed) << s.Address;
        EXPECT_TRUE(Listed(st.Port)) << s.Address;
    }
}

TEST(TraceServer, StoppingLetsGoOfAWaitingClient)
{
    QTemporaryDir dir;
    const quint16 port = FreePort();
    auto t = std::make_unique<TQvnTrace>();
    t->SetDirectory(QFile::encodeName(dir.path()));
    t->SetPort(port);
    t->SetActive(true);
    t->Trace("only");
    TraceClient c(port);
    QByteArray payload;
    ASSERT_TRUE(c.Message(payload));
    ASSERT_TRUE(c.Send(t->GetCurrentSessionId() + "\r\n"));
    // The client now owes an answer that it never sends. A server thread waiting for it is the
    // case that could hold up the stop.
    ASSERT_TRUE(c.Message(payload)); // the record, left unanswered

    const auto start = std::chrono::steady_clock::now();
    t->SetPort(0); // frees the server: its client threads are stopped and joined
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Both the listing and the record have been read, so the next thing on the socket can only be
    // its close.
    EXPECT_TRUE(c.ClosedByPeer(1000));
    EXPECT_FALSE(TraceClient(port).Connected());
}

} // namespace
} // namespace qvn

namespace qvn {
namespace {

TEST(TraceSession, SessionDestroyedBeforeItsCompanions)
{
    QTemporaryDir dir;
    // The trace and the waiter are declared outside the block and so outlive the session they are
    // bound to.
    TQvnTrace t;
    TQvnSync sync;
    {
        FakeSession s;
        t.SetDirectory(QFile::encodeName(dir.path()));
        t.SetPort(1);
        t.SetQvnCom(&s);
        sync.SetQvnCom(&s);
        t.SetActive(true);
        s.HostConnect();
    }
    // The session's end must clear their pointers, or the wait below would use a destroyed object.
    // With no session a wait just fails.
    EXPECT_EQ(t.GetQvnCom(), nullptr);
    EXPECT_EQ(sync.GetQvnCom(), nullptr);
    EXPECT_FALSE(sync.WaitForNewScreen(50));
}

// Waits record on whatever trace sink is attached, and a sink that goes is
// forgotten by the session and by every waiter that held it.
TEST(TraceSession, WaitsRecordOnTheSinkUntilItGoes)
{
    struct RecordingSink : TTraceSink {
        std::vector<std::pair<TTracekind, QByteArray>> Records;
        void Trace(TTracekind Kind, const QByteArray &Text) override { Records.emplace_back(Kind, Text); }
        void Trace(TTracekind Kind, const QByteArray &Text, const QVariant &Value) override
        {
            // QVariant writes a boolean as "false" in lower case, unlike the trace files, where
            // TQvnTrace writes False.
            Records.emplace_back(Kind, Text + ',' + Value.toByteArray());
        }
    };
    FakeSession s;
    TQvnSync sync;
    sync.SetQvnCom(&s);
    // Created with new so that the test can choose the moment when the sink goes.
    auto *sink = new RecordingSink;
    // Setting the sink on the session also sets it on the session's own waiter, while the separate
    // waiter needs its own call.
    s.SetQvnTrace(sink);
    sync.SetQvnTrace(sink);
    EXPECT_EQ(s.Sync()->GetQvnTrace(), sink);

    EXPECT_FALSE(sync.WaitForScreen(0, false));
    EXPECT_FALSE(s.WaitForScreen(0));
    using P = std::pair<TTracekind, QByteArray>;
    // The first pair comes from the separate waiter and the second from the session's own. Each
    // wait has a time-out of 0 and records its start and its result.
    EXPECT_EQ(sink->Records, (std::vector<P>{{ttStartMethod, "WaitForScreen"},
                                             {ttEndMethod, "WaitForScreen,false"},
                                             {ttStartMethod, "WaitForScreen"},
                                             {ttEndMethod, "WaitForScreen,false"}}));

    delete sink;
    EXPECT_EQ(s.GetQvnTrace(), nullptr);
    EXPECT_EQ(s.Sync()->GetQvnTrace(), nullptr);
    EXPECT_EQ(sync.GetQvnTrace(), nullptr);
    EXPECT_FALSE(sync.WaitForScreen(0, false)); // would record on the freed sink otherwise
    EXPECT_FALSE(s.WaitForScreen(0));
}

} // namespace
} // namespace qvn
