/*
 * Parses recorded conversations and replays them as the host side of a loopback connection. The
 * listener's handler lends its connection to the playing thread through FConn and then sleeps
 * until FDone, so the reads and writes happen in Play(). Call Start() first, let the session
 * connect to Port(), and set the hooks, keyed by step index, before Play() reaches them.
 * Destruction releases the handler.
 */
#include "support/FlowPlayer.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qvn::test {

std::vector<FlowStep> LoadFlow(const QString &File)
{
    std::vector<FlowStep> steps;
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly))
        return steps;
    // A step may run over two lines ("delayMillis" on the next one).
    const QByteArray text = f.readAll();
    QByteArray comment;
    // "delayMillis" may come before or after "data".
    static const QRegularExpression step(QStringLiteral(R"(- !(server|client) \{([^}]*)\})"));
    static const QRegularExpression dataPart(QStringLiteral(R"(data:\s*([0-9A-Fa-f]*))"));
    static const QRegularExpression delayPart(QStringLiteral(R"(delayMillis:\s*(\d+))"));
    // Gathers a step until a line ends in its closing brace: "- !server {data: 04," and
    // "delayMillis: 50}" are joined with a space and give one host step with the byte 04 and a
    // delay of 50.
    QByteArray pending;
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray t = line.trimmed();
        if (t.startsWith('#')) {
            // Kept for the next step that parses, then cleared; of several "#" lines in a row the
            // last one wins.
            comment = t.mid(1).trimmed();
            continue;
        }
        if (t.startsWith("- !"))
            pending = t;
        else if (!pending.isEmpty())
            pending += ' ' + t;
        if (pending.isEmpty() || !pending.endsWith('}'))
            continue;
        const QRegularExpressionMatch m = step.match(QString::fromLatin1(pending));
        pending.clear();
        if (!m.hasMatch())
            continue;
        const QString body = m.captured(2);
        FlowStep s;
        s.Server = m.captured(1) == QLatin1String("server");
        // A missing part matches nothing, which leaves empty data or a delay of 0.
        s.Data = QByteArray::fromHex(dataPart.match(body).captured(1).toLatin1());
        s.DelayMs = delayPart.match(body).captured(1).toInt();
        s.Comment = comment;
        comment.clear();
        steps.push_back(s);
    }
    return steps;
}

QList<QByteArray> LoadGoldenScreen(const QString &File)
{
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray html = f.readAll();
    const qsizetype body = html.indexOf("<body>");
    if (body >= 0)
        html = html.mid(body + 6);
    QString text = QString::fromUtf8(html);
    // Tags go before entities are decoded, or a "<" shown on the screen could be taken for markup.
    // "&amp;" is decoded last, so that "&amp;lt;" becomes "&lt;" and not "<".
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    QList<QByteArray> rows;
    for (const QString &line : text.split(QLatin1Char('\n')))
        if (!line.isEmpty())
            rows.append(line.toLatin1());
    return rows;
}

FlowPlayer::FlowPlayer(std::vector<FlowStep> Steps) : FSteps(std::move(Steps)) {}

FlowPlayer::~FlowPlayer()
{
    {
        // Set under the lock, so the handler cannot miss it between testing FDone and going to
        // sleep. It must wake before the listener goes, since it waits on members of this object.
        std::lock_guard<std::mutex> g(FLock);
        FDone = true;
    }
    FCv.notify_all();
    FListener.reset();
}

bool FlowPlayer::Start()
{
    FListener = std::make_unique<TcpListener>([this](TcpServerConnection &conn) {
        std::unique_lock<std::mutex> g(FLock);
        FConn = &conn;
        FCv.notify_all();
        // The test thread plays through this connection until it is done.
        FCv.wait(g, [this] { return FDone; });
        FConn = nullptr;
    });
    return FListener->Listen(0);
}

quint16 FlowPlayer::Port() const { return FListener ? FListener->Port() : 0; }

int FlowPlayer::StepOf(const char *Text) const
{
    for (std::size_t i = 0; i < FSteps.size(); ++i)
        if (FSteps[i].Comment.contains(Text))
            return int(i);
    return -1;
}

int FlowPlayer::ClientRecord(int N) const
{
    for (std::size_t i = 0; i < FSteps.size(); ++i) {
        const QByteArray &d = FSteps[i].Data;
        // Telnet negotiation steps fail this test and are not counted; the size check makes sure
        // that the opcode, byte 9, exists.
        const bool record = !FSteps[i].Server && d.size() >= 10 && d[2] == char(0x12) && d[3] == char(0xA0);
        // N drops only at a record: with N = 1 the first record lowers it to 0 and the second is
        // returned.
        if (record && N-- == 0)
            return int(i);
    }
    return -1;
}

// Count is the size Out must reach, not the number of bytes to add. No more than that is read, so
// the next step's bytes stay in the connection. On failure Out keeps what came, for the failure
// message.
bool FlowPlayer::ReadExactly(QByteArray &Out, int Count, int TimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    char buf[4096];
    while (Out.size() < Count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const int n = FConn->Read(buf, std::min<int>(int(sizeof buf), Count - int(Out.size())), int(left.count()));
        if (n < 0)
            return false;
        Out.append(buf, n);
    }
    return true;
}

bool FlowPlayer::ReadRecord(QByteArray &Out, int TimeoutMs)
{
    while (!(Out.size() >= 2 && Out.endsWith("\xFF\xEF"))) {
        // One byte at a time, so nothing after IAC EOR is swallowed. The time-out starts anew with
        // each byte.
        if (!ReadExactly(Out, int(Out.size()) + 1, TimeoutMs))
            return false;
    }
    return true;
}

// A failed ASSERT returns from here and ends the play, while a mere difference in bytes is
// reported by EXPECT_EQ and the play goes on.
void FlowPlayer::Play(int TimeoutMs)
{
    {
        // Once FConn is set it is used without the lock, because the handler sleeps until the
        // destructor runs.
        std::unique_lock<std::mutex> g(FLock);
        ASSERT_TRUE(FCv.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return FConn != nullptr; }))
            << "the session did not connect";
    }
    std::size_t i = 0;
    while (i < FSteps.size()) {
        if (FSteps[i].Server) {
            if (FSteps[i].DelayMs > 0) {
                // The recorded host kept the client waiting here: the session must
                // wait for this step and send nothing meanwhile. A short stand-in
                // for the recorded pause shows that.
                char b = 0;
                // A recorded 2000 ms is watched for 300 ms, 50 ms for 50 ms. Only 0, nothing
                // received, passes.
                const int n = FConn->Read(&b, 1, std::min(FSteps[i].DelayMs, MaxPauseMs));
                ASSERT_EQ(n, 0) << "step " << i << ": the session did not wait for the host's delayed step";
            }
            ASSERT_TRUE(FConn->Write(FSteps[i].Data, TimeoutMs)) << "step " << i << ": host write failed";
            ++i;
            continue;
        }
        const int first = int(i);
        const QByteArray expected = FSteps[i++].Data;
        // Runs before the read, since the action may be what makes the session send this step.
        if (auto b = FBefore.find(first); b != FBefore.end())
            b->second();
        QByteArray got;
        if (auto c = FCheck.find(first); c != FCheck.end()) {
            // A judged answer may differ in length from the recording, so its end is found by the
            // marker, not by a count.
            ASSERT_TRUE(ReadRecord(got, TimeoutMs)) << "step " << first << ": no record; got " << got.toHex().constData();
            c->second(got, expected);
        } else {
            ASSERT_TRUE(ReadExactly(got, int(expected.size()), TimeoutMs))
                << "step " << first << " (" << FSteps[std::size_t(first)].Comment.constData()
                << "): expected " << expected.toHex().constData() << ", got " << got.toHex().constData();
            // The recorded client marks its answers "no operation" where ours say
            // Put/Get, the opcode of the host's request: the rest must be equal.
            const bool record = expected.size() >= 10 && expected[2] == char(0x12) && expected[3] == char(0xA0);
            // Only 3 against a recorded 0 is levelled; any other opcode difference still fails
            // below.
            if (record && got.size() >= 10 && got[9] == char(3) && expected[9] == char(0))
                got[9] = char(0);
            EXPECT_EQ(got.toHex(), expected.toHex()) << "step " << first << " ("
                                                      << FSteps[std::size_t(first)].Comment.constData() << ")";
        }
    }
}

} // namespace qvn::test
