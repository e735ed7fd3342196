/*
 * Plays a print host on one connection: it negotiates TN3270E, sends the print jobs and gathers
 * what the client answers. TelnetReader cuts the incoming bytes into items, Play consumes them in
 * protocol order, and RecordBytes builds the outgoing records. Failed expectations travel as
 * exceptions up to the step that PrinterHostScript adds, which stores them in the log. The log's
 * fields are shared with the test, so they are touched only under its Lock.
 */
#include "support/PrinterHost.h"

#include "runtime/TcpListener.h"

#include <chrono>
#include <functional>
#include <stdexcept>

namespace qvn::test {

namespace {

constexpr char IAC = char(0xFF), SB = char(0xFA), SE = char(0xF0), EOR = char(0xEF), WILL = char(0xFB),
               WONT = char(0xFC), DO = char(0xFD), DONT = char(0xFE);
constexpr char TN3270E = 0x28;

// One Telnet item from the client: an option verb, a sub-negotiation or a record.
struct Item {
    enum Kind { Option, SubNeg, Record, None } K = None;
    QByteArray Bytes;
};

class TelnetReader {
public:
    explicit TelnetReader(TcpServerConnection &c) : FConn(c) {}

    // The next item, or None when timeoutMs passes or the connection ends.
    Item Next(int timeoutMs)
    {
        // One deadline covers all reads of a call, so a trickle of bytes can't stretch the wait.
        // Parse runs ahead of the time check, so an item already buffered is returned even with a
        // timeout of 0.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            Item it;
            if (Parse(it))
                return it;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return {};
            char buf[4096];
            const int n = FConn.Read(buf, sizeof buf, int(left));
            if (n < 0)
                return {};
            FIn.append(buf, n);
        }
    }

private:
    // Takes the first complete item off the front of FIn. While that item is still cut off it
    // returns false and leaves FIn whole, so the next call parses again from its first byte.
    bool Parse(Item &it)
    {
        int i = 0;
        QByteArray data;
        while (i < FIn.size()) {
            if (FIn[i] != IAC) {
                data.append(FIn[i++]);
                continue;
            }
            if (i + 1 >= FIn.size())
                return false;
            const char verb = FIn[i + 1];
            // A doubled IAC stands for one data byte FF: 41 FF FF 42 FF EF gives the record 41 FF
            // 42.
            if (verb == IAC) {
                data.append(IAC);
                i += 2;
            } else if (verb == EOR) {
                it = {Item::Record, data};
                FIn.remove(0, i + 2);
                return true;
            } else if (verb == WILL || verb == WONT || verb == DO || verb == DONT) {
                if (i + 2 >= FIn.size())
                    return false;
                if (!data.isEmpty())
                    throw std::runtime_error("option inside a record");
                it = {Item::Option, FIn.mid(i, 3)};
                FIn.remove(0, i + 3);
                return true;
            } else if (verb == SB) {
                const qsizetype se = FIn.indexOf(QByteArray() + IAC + SE, i + 2);
                if (se < 0)
                    return false;
                it = {Item::SubNeg, FIn.mid(i + 2, se - i - 2)};
                FIn.remove(0, se + 2);
                return true;
            } else {
                i += 2; // NOP and the like
            }
        }
        return false;
    }

    TcpServerConnection &FConn;
    QByteArray FIn;
};

QByteArray Escaped(const QByteArray &b)
{
    QByteArray out;
    for (char c : b) {
        out.append(c);
        if (c == IAC)
            out.append(IAC);
    }
    return out;
}

QByteArray SubNegBytes(const QByteArray &payload) { return QByteArray() + IAC + SB + payload + IAC + SE; }

// Puts the five-byte TN3270E header before data, with the sequence number high byte first. Number
// 255 is 00 FF and goes out as 00 FF FF. The closing IAC EOR is added after escaping, because
// doubled it would no longer end the record.
QByteArray RecordBytes(char type, char flag, int seq, const QByteArray &data)
{
    QByteArray r;
    r.append(type);
    r.append('\0');
    r.append(flag);
    r.append(char((seq >> 8) & 0xFF));
    r.append(char(seq & 0xFF));
    r.append(data);
    return Escaped(r) + IAC + EOR;
}

// A BIND for an LU type 1 (SCS) printer session.
const QByteArray Bind = QByteArray::fromHex("310103A3A180000085C70000020000000000000000000000000000");

} // namespace

// Counts RESPONSE records (type 2) whose response flag and first data byte are both 0. That data
// byte follows the five header bytes, at index 5, hence the minimum size of 6.
int PrinterLog::PositiveResponses() const
{
    std::lock_guard<std::mutex> g(Lock);
    int n = 0;
    for (const QByteArray &r : Records)
        if (r.size() >= 6 && r[0] == 2 && r[2] == 0 && r[5] == 0)
            ++n;
    return n;
}

namespace {
void Play(TcpServerConnection &c, const PrinterScript &script, PrinterLog &logRef)
{
    PrinterLog *log = &logRef;
    {
        TelnetReader in(c);
        auto send = [&](const QByteArray &b) {
            if (!c.Write(b, 5000))
                throw std::runtime_error("write failed");
        };
        auto expectSub = [&](const char *what) {
            for (;;) {
                Item it = in.Next(5000);
                if (it.K == Item::None)
                    throw std::runtime_error(std::string("no ") + what);
                if (it.K == Item::SubNeg && it.Bytes.startsWith(TN3270E))
                    return it.Bytes;
            }
        };
        // Records the client sends while the host goes on (responses).
        auto collect = [&](int ms) {
            // The wait restarts with each item, so this returns after ms of silence. An ended
            // connection also just returns; it is the next send that would throw.
            for (;;) {
                Item it = in.Next(ms);
                if (it.K == Item::None)
                    return;
                if (it.K == Item::Record) {
                    std::lock_guard<std::mutex> g(log->Lock);
                    log->Records.append(it.Bytes);
                }
            }
        };

        send(QByteArray() + IAC + DO + TN3270E);
        for (;;) {
            Item it = in.Next(5000);
            if (it.K == Item::None)
                throw std::runtime_error("no WILL TN3270E");
            if (it.K == Item::Option && it.Bytes[1] == WILL && it.Bytes[2] == TN3270E)
                break;
        }
        send(SubNegBytes(QByteArray::fromHex("280802")));
        const QByteArray request = expectSub("DEVICE-TYPE REQUEST");
        if (!request.startsWith(QByteArray::fromHex("280207")))
            throw std::runtime_error("not a DEVICE-TYPE REQUEST: " + request.toHex().toStdString());
        {
            std::lock_guard<std::mutex> g(log->Lock);
            log->DeviceRequest = request.mid(3);
        }
        // After the device type the request may go on with a CONNECT (01) or ASSOCIATE (00) part.
        // Only the name before it is echoed, and the host adds its own LU name.
        QByteArray type = request.mid(3);
        for (qsizetype i = 0; i < type.size(); ++i)
            if (type[i] == 0 || type[i] == 1) {
                type.truncate(i);
                break;
            }
        send(SubNegBytes(QByteArray::fromHex("280204") + type + '\x01' + script.LuName));

        // Functions: the common part of both lists, proposed until the client agrees.
        QByteArray answer = expectSub("FUNCTIONS");
        QByteArray agreed;
        // With 00 02 03 in the script, a client asking for 00 02 04 shares 2 of its 3 codes, so 00
        // 02 goes back as a REQUEST and the client's IS settles it. A client asking for just 00 02
        // gets IS at once. After four rounds without agreement, agreed stays empty.
        for (int round = 0; round < 4; ++round) {
            if (answer.size() < 3 || answer[1] != 0x03)
                throw std::runtime_error("not FUNCTIONS: " + answer.toHex().toStdString());
            const QByteArray theirs = answer.mid(3);
            QByteArray common;
            for (char f : script.Functions)
                if (theirs.contains(f))
                    common.append(f);
            if (answer[2] == 0x04) { // IS: the client accepted our last proposal
                agreed = theirs;
                break;
            }
            if (common.size() == theirs.size()) {
                agreed = common;
                send(SubNegBytes(QByteArray::fromHex("280304") + agreed));
                break;
            }
            send(SubNegBytes(QByteArray::fromHex("280307") + common));
            answer = expectSub("FUNCTIONS answer");
        }
        {
            std::lock_guard<std::mutex> g(log->Lock);
            log->Agreed = agreed;
        }
        const bool bind = agreed.contains('\x00');
        int seq = 0;
        collect(200);
        // seq runs on across jobs. With BIND agreed and EndOfJob set, a first job of two records
        // goes out as BIND 1, data 2 and 3, PRINT-EOJ 4, UNBIND 5, and the next job's BIND is 6.
        // The collect calls take in the client's responses between sends.
        const auto job = [&](qint64 records, const std::function<QByteArray(qint64)> &record) {
            if (bind)
                send(RecordBytes(3, 0, ++seq, Bind));
            collect(script.PaceMs);
            for (qint64 i = 0; i < records; ++i) {
                send(RecordBytes(1, script.ResponseFlag, ++seq, record(i)));
                collect(script.PaceMs);
            }
            if (script.EndOfJob)
                send(RecordBytes(8, script.EndOfJobFlag, ++seq, QByteArray()));
            collect(script.PaceMs);
            if (bind)
                send(RecordBytes(4, 0, ++seq, QByteArray(1, '\x01')));
            collect(2 * script.PaceMs);
        };
        for (const QList<QByteArray> &records : script.Jobs)
            job(records.size(), [&](qint64 i) { return records[i]; });
        // The payload is supplied on demand, so Repeats can be large without a list of that length
        // in memory.
        if (script.Repeats > 0)
            job(script.Repeats, [&](qint64) { return script.RepeatedRecord; });
        collect(script.LingerMs);
    }
}
} // namespace

void PrinterHostScript(ScriptedHost &host, const PrinterScript &script, const std::shared_ptr<PrinterLog> &log)
{
    // The step owns a copy of script and a share of log, so it outlives the caller's objects.
    // Exceptions stop inside it, so ScriptedHost sees the step as passed and a test has to look at
    // the log's Error.
    host.Do([script, log](TcpServerConnection &c) {
        try {
            Play(c, script, *log);
        } catch (const std::exception &e) {
            std::lock_guard<std::mutex> g(log->Lock);
            log->Error = QString::fromUtf8(e.what());
        }
    });
}

} // namespace qvn::test
