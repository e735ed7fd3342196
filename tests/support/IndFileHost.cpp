/*
 * Plays the host side of 3270 file transfers for tests, over Telnet on a port the system picks.
 * Each connection gets its own conversation, which negotiates Telnet options, shows a ready
 * screen, reads typed commands and carries out each as a put or get in either DFT (structured
 * field) or CUT (screen frame) mode. The public setters and getters exchange settings and results
 * with the running conversations through one mutex-guarded shared block. A test therefore
 * configures the host, starts it, drives its client, waits on the finished count or the hold, and
 * then reads back files, aborts and errors.
 */
#include "support/IndFileHost.h"

#include "foundation/uQvnTables.h"
#include "transfer/CutCodec.h"

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <thread>

#include <time.h>

namespace qvn::test {

namespace {

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, EOR = 239;
constexpr std::uint8_t OptBinary = 0, OptTermType = 24, OptEor = 25;
constexpr std::uint8_t AidEnter = 0x7D, AidPF2 = 0xF2, AidPF3 = 0xF3;
constexpr int Rows = 24, Cols = 80, ScreenSize = Rows * Cols;
constexpr int ReplyTimeoutMs = 15000;
// The command line's first data position.
constexpr int CommandPos = 94;

// Maps a six-bit value to the host character that carries it in a 12-bit buffer address. Entry 1
// is 0xC1 and entry 30 is 0x5E, so the position 94 (1 * 64 + 30) travels as C1 5E.
constexpr std::uint8_t Code6[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};

struct Tables {
    TAEATable Asc2Ebc{}, Ebc2Asc{};
    Tables() { LoadTable(QStringLiteral("CP037"), Asc2Ebc, Ebc2Asc); }
};
// The static is built on first use, and C++ guarantees that concurrent first calls from several
// connection threads build it once. Afterwards the tables are only read, so they need no lock.
const Tables &Cp037()
{
    static const Tables t;
    return t;
}

QByteArray ToHost(const QByteArray &Text)
{
    QByteArray out(Text.size(), '\0');
    for (qsizetype i = 0; i < Text.size(); ++i)
        out[i] = char(Cp037().Asc2Ebc[std::uint8_t(Text[i])]);
    return out;
}

QByteArray FromHost(const QByteArray &Bytes)
{
    QByteArray out(Bytes.size(), '\0');
    for (qsizetype i = 0; i < Bytes.size(); ++i)
        out[i] = char(Cp037().Ebc2Asc[std::uint8_t(Bytes[i])]);
    return out;
}

// Gives the three bytes of a Set Buffer Address order: 0x11, then the position as two six-bit
// digits, high digit first.
QByteArray Address(int Pos)
{
    QByteArray a;
    a.append(char(0x11)).append(char(Code6[(Pos >> 6) & 0x3F])).append(char(Code6[Pos & 0x3F]));
    return a;
}

// Accepts both address forms a terminal may send. With the top two bits of the first byte clear it
// is a 14-bit binary address: 07 7F gives 0x077F = 1919. Otherwise each byte carries six bits: C1
// 5E gives 64 + 30 = 94.
int DecodeAddress(std::uint8_t B1, std::uint8_t B2)
{
    if ((B1 & 0xC0) == 0)
        return ((B1 & 0x3F) << 8) | B2;
    return ((B1 & 0x3F) << 6) | (B2 & 0x3F);
}

// High byte first, as the lengths in the data stream are; anything above 16 bits is cut off.
QByteArray Word(int V)
{
    QByteArray w;
    w.append(char((V >> 8) & 0xFF)).append(char(V & 0xFF));
    return w;
}

// One structured field (its length in front) of a Write Structured Field.
QByteArray Sf(const QByteArray &Body) { return Word(int(Body.size()) + 2) + Body; }

// The WSF the host of the recordings sends: a 3270DS Write that restores the keyboard, then the fields.
QByteArray Wsf(const QByteArray &Fields) { return QByteArray::fromHex("F3" "000640 00F1C2") + Fields; }

// The name is the tail of the open request. Both callers pass exactly seven characters, which is
// why the message file's name carries a trailing blank.
QByteArray DftOpenField(const QByteArray &Name)
{
    return Sf(QByteArray::fromHex("D0" "0012" "010601010403" "0A0A0000000011010100" "50055203F00309") + Name);
}

} // namespace

// State common to the owner and the connection threads. Lock guards every member, and Changed is
// signalled when Held, Released or Finished changes in a way a waiter looks for. It is held by
// shared_ptr, so a conversation keeps it alive by itself.
struct IndFileHost::Shared {
    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    IndFileHost::Mode FtMode = IndFileHost::Mode::Dft;
    std::map<QByteArray, QByteArray> Files;
    QByteArray Message = "TRANS03 File transfer complete$";
    struct Stored {
        std::int64_t Size = 0;
        quint64 Hash = 0;
    };
    // Filled only by received files, whether or not their bytes are kept. A file placed by SetFile
    // has no entry here.
    std::map<QByteArray, Stored> Sizes;
    bool KeepData = true;
    int Chunk = 0;
    bool Silent = false;
    bool StallAfter = false;
    // Hold: after this many data records of a transfer the host waits for Release.
    int HoldAfter = 0;
    // Held is set by the conversation while it waits, Released by the test to let it go on; the
    // conversation clears both when the wait ends.
    bool Held = false, Released = false;
    QByteArray ExtraField;
    int DropAfter = 0;
    QByteArrayList Commands, Aborts;
    QStringList Errors;
    int Finished = 0;
    QList<double> Durations;
    double Cpu = 0;

    // Takes Lock itself, and the mutex is not recursive, so a caller must have let go of the lock
    // first.
    void Error(const QString &Text)
    {
        std::lock_guard<std::mutex> g(Lock);
        Errors << Text;
    }
};

namespace {

// A file arriving from the terminal: kept whole unless the host keeps only sizes.
class Receiving {
public:
    // Copies the keep setting once, so a change during a transfer takes effect with the next one
    // and a file is never half kept.
    explicit Receiving(IndFileHost::Shared &S) : FS(S)
    {
        std::lock_guard<std::mutex> g(FS.Lock);
        FKeep = FS.KeepData;
    }
    void Add(const char *Bytes, qsizetype Count)
    {
        if (FKeep)
            FData.append(Bytes, Count);
        FSize += Count;
        // The hash so far is the seed for the next piece, so the result depends on the bytes alone
        // and not on how the terminal cut them into records.
        FHash = IndFileHost::Hash(Bytes, Count, FHash);
    }
    // Called after the terminal has signalled the end of the file, so a broken or aborted transfer
    // leaves the previous entries as they were. Without keeping, just size and hash are replaced
    // and Files is not touched.
    void Store(const QByteArray &Name)
    {
        std::lock_guard<std::mutex> g(FS.Lock);
        if (FKeep)
            FS.Files[Name] = FData;
        FS.Sizes[Name] = {FSize, FHash};
    }

private:
    IndFileHost::Shared &FS;
    bool FKeep = true;
    QByteArray FData;
    std::int64_t FSize = 0;
    // Hashing zero bytes returns the default seed, which is the right starting value and also the
    // hash of an empty file.
    quint64 FHash = IndFileHost::Hash(nullptr, 0);
};

// One client connection.
class Conversation {
public:
    Conversation(TcpServerConnection &Conn, std::shared_ptr<IndFileHost::Shared> S) : FConn(Conn), FS(std::move(S)) {}

    // Ends when negotiation fails, PF3 is pressed, the connection closes or no record arrives
    // within five minutes. The order matters: the query must be answered before the first ready
    // screen, or its reply would be taken for operator input.
    void Run()
    {
        if (!Negotiate())
            return;
        bool dft;
        {
            std::lock_guard<std::mutex> g(FS->Lock);
            // Read once per connection to decide on the query, while Transfer reads the mode again
            // for each command. Switching to DFT on a connection opened in CUT mode thus logs the
            // missing DDM error.
            dft = FS->FtMode == IndFileHost::Mode::Dft;
        }
        // A terminal that was asked and answered with DDM transfers in DFT mode,
        // one that was never asked in CUT mode.
        if (dft) {
            SendRecord(QByteArray::fromHex("F3" "000501FF02")); // Read Partition Query
            QByteArray reply;
            if (!ReadRecord(reply, ReplyTimeoutMs))
                return;
            // DDM: its inbound limit bounds the data records the host sends.
            const qsizetype ddm = reply.indexOf(QByteArray::fromHex("8195"));
            FDdm = ddm >= 0;
            // The two bytes at offset 4 after the 81 95 mark are the limit, high byte first: 10 00
            // gives 4096. A reply too short for them leaves the limit at 0, and DftGet then falls
            // back to its minimum chunk.
            if (FDdm && ddm + 6 <= reply.size())
                FDdmLimit = (std::uint8_t(reply[ddm + 4]) << 8) | std::uint8_t(reply[ddm + 5]);
        }
        SendRecord(ReadyScreen());
        while (!FClosed) {
            QByteArray rec;
            if (!ReadRecord(rec, 300000))
                return;
            if (rec.isEmpty() || std::uint8_t(rec[0]) == 0x88)
                continue; // a late acknowledgement of the last Close
            const std::uint8_t aid = std::uint8_t(rec[0]);
            if (aid == AidPF3)
                return;
            if (aid == AidEnter) {
                const QByteArray command = FieldText(rec, CommandPos, Cols * 2).trimmed();
                if (!command.isEmpty()) {
                    Transfer(command);
                    if (FClosed)
                        return;
                    std::lock_guard<std::mutex> g(FS->Lock);
                    // The terminal is left without a new ready screen, as with a host that goes
                    // quiet after a transfer. The connection stays open and further input is still
                    // read.
                    if (FS->StallAfter)
                        continue;
                }
            }
            SendRecord(ReadyScreen());
        }
    }

private:
    // ---------------------------------------------------------------- Telnet
    bool Write(const QByteArray &Bytes)
    {
        if (!FConn.Write(Bytes, 10000))
            FClosed = true;
        return !FClosed;
    }

    // Data bytes of 0xFF are doubled before the end mark is added; the other way round, the mark's
    // own IAC would be doubled and the record would not end. For example 12 FF 34 goes out as 12
    // FF FF 34 FF EF.
    void SendRecord(const QByteArray &Record)
    {
        QByteArray out = Record;
        out.replace(QByteArray(1, char(IAC)), QByteArray(2, char(IAC)));
        out.append(char(IAC)).append(char(EOR));
        Write(out);
    }

    // The next byte, -1 on time-out or close.
    int Byte(int TimeoutMs)
    {
        if (FPos >= FBuf.size()) {
            FBuf.resize(65536);
            const int n = FConn.Read(FBuf.data(), int(FBuf.size()), TimeoutMs);
            // A negative count marks the connection closed, while zero just means nothing arrived
            // in time. Clearing the buffer keeps the resized but unfilled bytes from being read as
            // input.
            if (n <= 0) {
                if (n < 0)
                    FClosed = true;
                FBuf.clear();
                FPos = 0;
                return -1;
            }
            FBuf.resize(n);
            FPos = 0;
        }
        return std::uint8_t(FBuf[FPos++]);
    }

    // Reads up to the next record end, answering nothing; options and
    // sub-negotiations are noted. False on time-out or close.
    bool ReadRecord(QByteArray &Record, int TimeoutMs)
    {
        Record.clear();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (!FClosed) {
            // Plain bytes up to the next IAC are taken as one run: a data record
            // costs the host a look-up per run, not a clock read per byte.
            if (FPos < FBuf.size()) {
                const char *from = FBuf.constData() + FPos;
                const auto *iac = static_cast<const char *>(std::memchr(from, IAC, std::size_t(FBuf.size() - FPos)));
                const qsizetype run = iac != nullptr ? iac - from : FBuf.size() - FPos;
                Record.append(from, run);
                FPos += run;
                if (iac == nullptr)
                    continue;
            }
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                return false;
            // Waits in slices of at most 200 ms so the loop comes back to check the deadline. When
            // the run above stopped at an IAC, that byte is still in the buffer and is returned at
            // once.
            const int b = Byte(std::min(left, 200));
            if (b < 0)
                continue;
            if (b != IAC) {
                Record.append(char(b));
                continue;
            }
            const int c = Byte(5000);
            // A doubled IAC stands for one data byte of 0xFF, undoing what SendRecord does in the
            // other direction.
            if (c == IAC) {
                Record.append(char(IAC));
            } else if (c == EOR) {
                return true;
            } else if (c >= WILL && c <= DONT) {
                // The mask keeps the index in range: a time-out gives -1, which becomes 255, an
                // entry no check looks at.
                FOptions[c][Byte(5000) & 0xFF] = true;
            } else if (c == SB) {
                FSub.clear();
                // The sub-negotiation ends at IAC SE. An IAC followed by another byte is dropped
                // together with that byte, and a time-out also ends the loop, after which the
                // sub-negotiation still counts as received.
                for (int d = Byte(5000); d >= 0 && !FClosed; d = Byte(5000)) {
                    if (d == IAC) {
                        if (Byte(5000) == SE)
                            break;
                        continue;
                    }
                    FSub.append(char(d));
                }
                FGotSub = true;
            }
        }
        return false;
    }

    // Asks for the terminal type, then for end-of-record and binary in both directions. Each wait
    // allows 50 rounds of 100 ms, about five seconds. The first two waits go on regardless when
    // they run out; the last one decides success. ReadRecord is called here for its side effect of
    // noting options, and any record it returns is ignored.
    bool Negotiate()
    {
        Write(QByteArray::fromHex("FFFD18"));
        QByteArray rec;
        // TERMINAL-TYPE: wait for the client's WILL, then ask for the type.
        for (int i = 0; i < 50 && !FOptions[WILL][OptTermType] && !FClosed; ++i)
            ReadRecord(rec, 100);
        Write(QByteArray::fromHex("FFFA1801FFF0"));
        for (int i = 0; i < 50 && !FGotSub && !FClosed; ++i)
            ReadRecord(rec, 100);
        Write(QByteArray::fromHex("FFFD19FFFB19FFFD00FFFB00"));
        for (int i = 0; i < 50 && !FClosed; ++i) {
            // WILL covers what the client sends and DO what it agrees to receive. Both are needed,
            // since records end with EOR and carry arbitrary bytes in each direction.
            if (FOptions[WILL][OptEor] && FOptions[DO][OptEor] && FOptions[WILL][OptBinary] && FOptions[DO][OptBinary])
                return true;
            ReadRecord(rec, 100);
        }
        FS->Error(QStringLiteral("negotiation did not finish"));
        return false;
    }

    // ---------------------------------------------------------------- screens
    static QByteArray ReadyScreen()
    {
        QByteArray r = QByteArray::fromHex("F5C3");
        r += Address(0) + QByteArray::fromHex("1D60") + ToHost("READY");
        r += Address(81) + ToHost("COMMAND ===>");
        r += Address(CommandPos - 1) + QByteArray::fromHex("1D40");
        r += Address(160) + QByteArray::fromHex("1D60");
        r += Address(CommandPos) + QByteArray::fromHex("13");
        return r;
    }

    // The characters an inbound record writes from Pos on (Len at most), as text.
    static QByteArray FieldText(const QByteArray &Rec, int Pos, int Len)
    {
        QByteArray screen(ScreenSize, '\0');
        ScreenFromRecord(Rec, screen);
        return FromHost(screen.mid(Pos, Len)).replace('\0', ' ');
    }

    // Places the SBA runs of an inbound record (AID, cursor, orders) into Screen (host bytes).
    static void ScreenFromRecord(const QByteArray &Rec, QByteArray &Screen)
    {
        int pos = 0;
        for (qsizetype i = 3; i < Rec.size(); ++i) {
            const std::uint8_t b = std::uint8_t(Rec[i]);
            if (b == 0x11 && i + 2 < Rec.size()) {
                pos = DecodeAddress(std::uint8_t(Rec[i + 1]), std::uint8_t(Rec[i + 2]));
                i += 2;
                continue;
            }
            if (pos >= 0 && pos < Screen.size())
                Screen[pos] = char(b);
            ++pos;
        }
    }

    // ---------------------------------------------------------------- transfer
    static double ThreadCpu()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }

    // Runs one command and records its cost. Once a transfer has been started it counts as
    // finished however it ends, including aborts, protocol errors and a dropped connection. A
    // silent host, or a command of fewer than three words, returns before that and does not wake
    // WaitFinished.
    void Transfer(const QByteArray &Command)
    {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = ThreadCpu();
        IndFileHost::Mode mode;
        bool silent;
        {
            std::lock_guard<std::mutex> g(FS->Lock);
            FS->Commands << Command;
            mode = FS->FtMode;
            silent = FS->Silent;
        }
        const QList<QByteArray> words = Command.split(' ');
        if (silent || words.size() < 3)
            return;
        const bool put = words[1] == "PUT";
        // Skips the first two words and one blank after each. For CMD PUT 'A.B' ASCII that is 3 +
        // 3 + 2 = 8 characters, leaving 'A.B' ASCII; the name is then 'A.B' with its quotes, which
        // are part of the key in Files. For T DATA A (CRLF the name is T DATA A.
        QByteArray rest = Command.mid(words[0].size() + words[1].size() + 2);
        // A quoted (TSO) name, or everything before the options of VM and CICS.
        const qsizetype paren = rest.indexOf(" (");
        const QByteArray name = rest.startsWith('\'') ? rest.left(rest.indexOf('\'', 1) + 1)
                                : paren >= 0           ? rest.left(paren).trimmed()
                                                       : rest.trimmed();
        if (mode == IndFileHost::Mode::Dft && !FDdm)
            FS->Error(QStringLiteral("the terminal's query reply has no DDM"));
        if (mode == IndFileHost::Mode::Dft)
            put ? DftPut(name) : DftGet(name, Command.contains(" ASCII"));
        else
            put ? CutPut(name) : CutGet(name, Command.contains(" ASCII"));
        // Taken after the transfer and not around it, because the transfer methods lock for
        // themselves. The totals are complete before waiters are woken, but the next ready screen
        // may not have been sent yet.
        std::lock_guard<std::mutex> g(FS->Lock);
        FS->Durations << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        FS->Cpu += ThreadCpu() - cpu;
        ++FS->Finished;
        FS->Changed.notify_all();
    }

    // The next reply that is not a late acknowledgement of a Close; empty when none came.
    QByteArray Reply(int TimeoutMs = ReplyTimeoutMs)
    {
        QByteArray rec;
        while (ReadRecord(rec, TimeoutMs)) {
            if (rec != QByteArray::fromHex("880005D04109"))
                return rec;
        }
        return {};
    }

    bool Expect(const QByteArray &Wanted, const char *What)
    {
        const QByteArray got = Reply();
        if (got == Wanted)
            return true;
        FS->Error(QStringLiteral("%1: expected %2, got %3").arg(QLatin1String(What), QLatin1String(Wanted.toHex()), QLatin1String(got.toHex())));
        return false;
    }

    // The fifth byte is left out of the comparison because it varies with the request being
    // refused. The last bytes, 01 00, set an abort apart from the 22 00 that DftPut reads as the
    // end of the file.
    static bool IsAbort(const QByteArray &Reply)
    {
        return Reply.size() == 10 && Reply.startsWith(QByteArray::fromHex("880009D0")) &&
               Reply.mid(5) == QByteArray::fromHex("0869040100");
    }

    // After the data record Record: waits for Release when the hold is set there (once).
    void HoldAt(int Record)
    {
        std::unique_lock<std::mutex> g(FS->Lock);
        if (FS->HoldAfter != Record)
            return;
        FS->HoldAfter = 0;
        FS->Held = true;
        FS->Changed.notify_all();
        FS->Changed.wait_for(g, std::chrono::seconds(20), [this] { return FS->Released; });
        FS->Held = FS->Released = false;
    }

    void NoteAbort(const QByteArray &Reply)
    {
        std::lock_guard<std::mutex> g(FS->Lock);
        FS->Aborts << Reply;
    }

    // A message set by the test serves one transfer; taking it puts the default back for the next.
    QByteArray TakeMessage()
    {
        std::lock_guard<std::mutex> g(FS->Lock);
        const QByteArray m = FS->Message;
        FS->Message = "TRANS03 File transfer complete$";
        return m;
    }

    void DftClose()
    {
        SendRecord(Wsf(Sf(QByteArray::fromHex("D04112"))));
        QByteArray ack;
        // Uses ReadRecord and not Reply, since Reply would throw away the very acknowledgement
        // wanted here.
        if (!ReadRecord(ack, ReplyTimeoutMs) || ack != QByteArray::fromHex("880005D04109"))
            FS->Error(QStringLiteral("close: got %1").arg(QLatin1String(ack.toHex())));
    }

    // The message file, then its Close, whose acknowledgement the host does not wait for.
    void DftMessage(const QByteArray &Text)
    {
        SendRecord(Wsf(DftOpenField("FT:MSG ")));
        if (!Expect(QByteArray::fromHex("880005D00009"), "message open"))
            return;
        SendRecord(Wsf(Sf(QByteArray::fromHex("D047110105008000")) +
                       Sf(QByteArray::fromHex("D04704C08061") + Word(int(Text.size()) + 5) + Text)));
        Expect(QByteArray::fromHex("88000BD04705630600000001"), "message data");
        SendRecord(Wsf(Sf(QByteArray::fromHex("D04112"))));
    }

    // Returns true when data may flow. If the extra request is answered with an abort, the close
    // and the message are already sent here, so callers simply return on false. If the terminal
    // accepts the extra request, that is logged as an error and the transfer goes on.
    bool DftOpen()
    {
        QByteArray fields = DftOpenField("FT:DATA");
        QByteArray extra;
        {
            std::lock_guard<std::mutex> g(FS->Lock);
            extra = FS->ExtraField;
        }
        SendRecord(Wsf(fields));
        const QByteArray ack = Reply();
        if (ack != QByteArray::fromHex("880005D00009")) {
            FS->Error(QStringLiteral("open: got %1").arg(QLatin1String(ack.toHex())));
            return false;
        }
        if (!extra.isEmpty()) {
            SendRecord(Wsf(Sf(extra)));
            const QByteArray r = Reply();
            if (IsAbort(r)) {
                NoteAbort(r);
                DftClose();
                DftMessage(TakeMessage());
                return false;
            }
            FS->Error(QStringLiteral("extra request: got %1").arg(QLatin1String(r.toHex())));
        }
        return true;
    }

    // Asks for one record after another until the terminal reports the end or aborts. Close and
    // message follow in both cases, but an aborted file is not stored. An empty file gives the end
    // reply at the first request and is stored with size 0.
    void DftPut(const QByteArray &Name)
    {
        if (!DftOpen())
            return;
        Receiving data(*FS);
        bool aborted = false;
        for (quint32 record = 1;; ++record) {
            SendRecord(Wsf(Sf(QByteArray::fromHex("D045110105000600090501030000")) + Sf(QByteArray::fromHex("D0461101040080"))));
            const QByteArray r = Reply();
            if (r == QByteArray::fromHex("880009D0460869042200"))
                break;
            if (IsAbort(r)) {
                NoteAbort(r);
                aborted = true;
                break;
            }
            if (r.size() < 17 || !r.startsWith(QByteArray::fromHex("88")) || r.mid(3, 5) != QByteArray::fromHex("D046056306")) {
                FS->Error(QStringLiteral("get: got %1").arg(QLatin1String(r.left(32).toHex())));
                return;
            }
            // The outer length leaves out the leading 0x88 and the inner one counts five bytes
            // besides the data. For 100 data bytes the inner length is 105, the outer 116 and the
            // whole record 117 bytes. Record numbers must run 1, 2, 3 without gaps.
            const int length = (std::uint8_t(r[1]) << 8) | std::uint8_t(r[2]);
            const int dataLength = ((std::uint8_t(r[15]) << 8) | std::uint8_t(r[16])) - 5;
            const quint32 number = quint32(std::uint8_t(r[8])) << 24 | quint32(std::uint8_t(r[9])) << 16 |
                                   quint32(std::uint8_t(r[10])) << 8 | std::uint8_t(r[11]);
            if (length != 16 + dataLength || r.size() != 17 + dataLength || number != record)
                FS->Error(QStringLiteral("get: bad data reply %1").arg(QLatin1String(r.left(17).toHex())));
            data.Add(r.constData() + 17, dataLength);
            HoldAt(int(record));
        }
        DftClose();
        if (!aborted)
            data.Store(Name);
        DftMessage(TakeMessage());
    }

    void DftGet(const QByteArray &Name, bool Ascii)
    {
        QByteArray data;
        int chunk, dropAfter;
        bool found;
        {
            std::lock_guard<std::mutex> g(FS->Lock);
            found = FS->Files.count(Name) != 0;
            data = found ? FS->Files[Name] : QByteArray();
            // A chunk set by the test wins. Otherwise it follows the terminal's limit: 4096 gives
            // 4079, and a limit of 0 gives 256.
            chunk = FS->Chunk > 0 ? FS->Chunk : std::max(256, FDdmLimit - 17);
            dropAfter = FS->DropAfter;
        }
        if (!found) {
            // The message set for this transfer is used up even though the not-found text goes out
            // instead, so it cannot surface in a later transfer. No data file was opened, so no
            // Close precedes the message.
            TakeMessage();
            DftMessage("TRANS34 Data set not found$");
            return;
        }
        if (!DftOpen())
            return;
        // Text ends with the end-of-file mark.
        if (Ascii)
            data.append('\x1A');
        quint32 record = 1;
        for (qsizetype at = 0; at < data.size(); at += chunk, ++record) {
            // With a limit of 2, records 1 and 2 are sent and acknowledged, and the connection is
            // shut down in place of the third. A file that fits in two records is not cut off.
            if (dropAfter > 0 && int(record) > dropAfter) {
                FClosed = true;
                FConn.Shutdown();
                return;
            }
            const QByteArray part = data.mid(at, chunk);
            SendRecord(Wsf(Sf(QByteArray::fromHex("D047110105008000")) +
                           Sf(QByteArray::fromHex("D04704C08061") + Word(int(part.size()) + 5) + part)));
            const QByteArray r = Reply();
            if (IsAbort(r)) {
                NoteAbort(r);
                break;
            }
            QByteArray ack = QByteArray::fromHex("88000BD047056306");
            // The acknowledgement must carry the number of the record just sent, as four bytes
            // with the high byte first.
            ack.append(char(record >> 24)).append(char(record >> 16)).append(char(record >> 8)).append(char(record));
            if (r != ack) {
                FS->Error(QStringLiteral("data: got %1").arg(QLatin1String(r.toHex())));
                break;
            }
            HoldAt(int(record));
        }
        DftClose();
        DftMessage(TakeMessage());
    }

    // ---------------------------------------------------------------- CUT
    // A frame: the characters (local text) from position 0; an input field from
    // position 2 (data requests) or 1915 (the others) to the end of the screen.
    void SendFrame(const QByteArray &Text, bool InputField)
    {
        // Laid out as the recorded host lays its frames out: the last position
        // addressed first, the frame from position 0, the input field marked modified.
        QByteArray r = QByteArray::fromHex("F5C2") + Address(ScreenSize - 1) + Address(0);
        if (InputField) {
            // The attribute byte occupies position 1, so the second character of Text is a
            // placeholder and is skipped. Characters 2 and 3 follow, then the cursor at position
            // 4, then the rest.
            r += ToHost(Text.left(1)) + QByteArray::fromHex("1DC1") + ToHost(Text.mid(2, 2)) +
                 QByteArray::fromHex("13") + ToHost(Text.mid(4));
        } else {
            // Where the client writes an abort frame.
            r += ToHost(Text) + Address(1914) + QByteArray::fromHex("1DC113");
        }
        r += Address(ScreenSize - 1) + QByteArray::fromHex("1D7C");
        SendRecord(r);
    }

    QByteArray Control(int Code, const QByteArray &Message = QByteArray())
    {
        QByteArray frame = "C";
        // The sequence character cycles through nine host codes, 0x81 to 0x89, and the tenth frame
        // starts again at 0x81. One counter serves control, data and request frames for the whole
        // connection. Codes are turned into local text here because SendFrame converts the
        // complete frame back to host bytes.
        frame.append(char(Cp037().Ebc2Asc[0x81 + (FSequence++ % 9)]));
        frame.append(char(Cp037().Ebc2Asc[(Code >> 8) & 0xFF])).append(char(Cp037().Ebc2Asc[Code & 0xFF]));
        frame += Message.leftJustified(80, ' ');
        return frame;
    }

    // The client's answer to a frame: Enter (true), PF2 (an abort, noted), or nothing.
    bool Answer(QByteArray &Screen)
    {
        const QByteArray r = Reply();
        Screen = QByteArray(ScreenSize, '\0');
        if (r.isEmpty())
            return false;
        ScreenFromRecord(r, Screen);
        Screen = FromHost(Screen);
        if (std::uint8_t(r[0]) == AidPF2) {
            // The abort frame is the last thing typed; the nulls before it are not
            // sent, so it lands at its own position only when nothing precedes it.
            NoteAbort(FromHost(r.right(4)));
            // The host confirms the cancel with a closing frame the terminal answers.
            SendFrame(Control(0x8198, "TRANS13 File transfer canceled$"), false);
            const QByteArray confirmed = Reply();
            if (confirmed.isEmpty() || std::uint8_t(confirmed[0]) != AidEnter)
                FS->Error(QStringLiteral("cancel confirmation: got %1").arg(QLatin1String(confirmed.left(8).toHex())));
            return false;
        }
        if (std::uint8_t(r[0]) != AidEnter)
            FS->Error(QStringLiteral("frame answer: got %1").arg(QLatin1String(r.left(8).toHex())));
        return std::uint8_t(r[0]) == AidEnter;
    }

    bool CutStart()
    {
        SendFrame(Control(0x8181), false);
        QByteArray screen;
        return Answer(screen);
    }

    // Success is told by the code alone, without the text. Any message that does not start with
    // TRANS03 travels in the frame under the other code.
    void CutEnd(const QByteArray &Message)
    {
        QByteArray screen;
        if (Message.startsWith("TRANS03"))
            SendFrame(Control(0x8189), false);
        else
            SendFrame(Control(0x8198, Message), false);
        Answer(screen);
    }

    void CutGet(const QByteArray &Name, bool Ascii)
    {
        QByteArray data;
        int chunk;
        bool found;
        {
            std::lock_guard<std::mutex> g(FS->Lock);
            found = FS->Files.count(Name) != 0;
            data = found ? FS->Files[Name] : QByteArray();
            chunk = FS->Chunk > 0 ? std::min(FS->Chunk, CutMaxFrameData) : CutMaxFrameData;
        }
        // The start exchange comes before the not-found check, since the refusal itself is sent as
        // a control frame within a started transfer.
        if (!CutStart())
            return;
        if (!found) {
            TakeMessage();
            CutEnd("TRANS34 Data set not found$");
            return;
        }
        if (Ascii)
            data.append('\x1A');
        // Encoder state that must carry over from frame to frame, as the client decodes the frames
        // as one stream. CutPut keeps its own for the opposite direction.
        int quadrant = -1;
        QByteArray screen;
        // The condition allows one extra round at the end of the data, which sends the closing *z
        // frame; an empty file sends that frame alone. It counts as a frame for HoldAt, whereas
        // CutPut leaves its loop before counting it.
        for (qsizetype at = 0, frames = 1; at <= data.size(); ++frames) {
            QByteArray chars;
            if (at == data.size()) {
                chars = "*z";
                ++at;
            } else {
                qsizetype used = 0;
                chars = CutEncode(data.constData() + at, std::min<qsizetype>(chunk, data.size() - at),
                                  Cp037().Ebc2Asc, quadrant, used);
                // Advances by what the encoder reports as consumed, not by the chunk offered to
                // it.
                at += used;
            }
            int checksum = 0;
            for (char c : chars)
                checksum ^= Cp037().Asc2Ebc[std::uint8_t(c)];
            QByteArray frame = "A";
            frame.append(char(Cp037().Ebc2Asc[0x81 + (FSequence++ % 9)]));
            frame.append(To6(checksum)).append(To6(int(chars.size()) >> 6)).append(To6(int(chars.size())));
            SendFrame(frame + chars, false);
            if (!Answer(screen))
                return;
            HoldAt(int(frames));
        }
        CutEnd(TakeMessage());
    }

    // Requests frames until the client answers with *z, and stores the file only then. A wrong
    // sequence, checksum, length or encoding is logged and ends the transfer without a closing
    // frame.
    void CutPut(const QByteArray &Name)
    {
        if (!CutStart())
            return;
        Receiving data(*FS);
        QByteArray screen;
        int quadrant = -1;
        for (int frames = 1;; ++frames) {
            const char sequence = char(Cp037().Ebc2Asc[0x81 + (FSequence++ % 9)]);
            QByteArray request = "B";
            request.append(' ').append('A').append(sequence).append("aaa");
            SendFrame(request, true);
            if (!Answer(screen))
                return;
            // The sequence character lies inside the input field and comes back with the answer,
            // so a mismatch shows an answer to some other request.
            if (screen[3] != sequence) {
                FS->Error(QStringLiteral("data request: sequence %1").arg(QLatin1Char(screen[3])));
                return;
            }
            // Two six-bit digits, high first: 1 and 36 give 64 + 36 = 100. The header takes
            // positions 3 to 6, the data starts at 7, and the length may reach 1912 before it
            // would touch the last screen position.
            const int length = From6(screen[5]) << 6 | From6(screen[6]);
            const QByteArray chars = screen.mid(7, length);
            int checksum = 0;
            for (char c : chars)
                checksum ^= Cp037().Asc2Ebc[std::uint8_t(c)];
            // Other clients fill the field up to the end of the screen.
            if (To6(checksum) != screen[4] || length < 0 || 7 + length > ScreenSize - 1) {
                FS->Error(QStringLiteral("data request: bad reply frame"));
                return;
            }
            if (chars == "*z")
                break;
            QByteArray bytes;
            if (CutDecode(chars, Cp037().Asc2Ebc, Cp037().Ebc2Asc, quadrant, bytes) < 0) {
                FS->Error(QStringLiteral("data request: bad characters"));
                return;
            }
            data.Add(bytes.constData(), bytes.size());
            HoldAt(frames);
        }
        data.Store(Name);
        CutEnd(TakeMessage());
    }

    TcpServerConnection &FConn;
    std::shared_ptr<IndFileHost::Shared> FS;
    // Bytes received but not yet consumed, from FPos on. It outlives a single ReadRecord call, so
    // the start of a following record is not lost.
    QByteArray FBuf;
    qsizetype FPos = 0;
    bool FClosed = false;
    // Indexed by Telnet command, then option; an entry is set once the client has sent that pair
    // and is not cleared again.
    bool FOptions[256][256] = {};
    QByteArray FSub;
    bool FGotSub = false;
    bool FDdm = false;
    int FDdmLimit = 0;
    int FSequence = 0;
};

} // namespace

IndFileHost::IndFileHost() : FShared(std::make_shared<Shared>()) {}
IndFileHost::~IndFileHost() { Stop(); }

// The handler captures the shared block and not this object, so a conversation does not depend on
// the host's own members. Settings and results survive a restart, because the block is made once
// in the constructor.
bool IndFileHost::Start()
{
    Stop();
    auto shared = FShared;
    FListener = std::make_unique<TcpListener>([shared](TcpServerConnection &conn) { Conversation(conn, shared).Run(); });
    FListener->SetMaxConnections(4);
    FListener->SetReadTimeoutMs(300000);
    return FListener->Listen(0);
}

quint16 IndFileHost::Port() const { return FListener ? FListener->Port() : 0; }

// May be called repeatedly or before Start. Port reports 0 afterwards.
void IndFileHost::Stop()
{
    if (FListener)
        FListener->Stop();
    FListener.reset();
}

void IndFileHost::SetMode(Mode Value)
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->FtMode = Value;
}

void IndFileHost::SetFile(const QByteArray &Name, const QByteArray &Data)
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->Files[Name] = Data;
}

// Gives an empty array both for an empty file and for an unknown name; HasFile tells the two
// apart.
QByteArray IndFileHost::File(const QByteArray &Name) const
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    const auto it = FShared->Files.find(Name);
    return it == FShared->Files.end() ? QByteArray() : it->second;
}

bool IndFileHost::HasFile(const QByteArray &Name) const
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->Files.count(Name) != 0;
}

void IndFileHost::SetMessage(const QByteArray &Text)
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->Message = Text;
}

// Zero or a negative value returns to the size each mode picks by itself. In CUT mode a larger
// value is capped at the frame maximum.
void IndFileHost::SetChunk(int Bytes)
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->Chunk = std::max(0, Bytes);
}

void IndFileHost::SetSilent(bool Value)
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->Silent = Value;
}

void IndFileHost::SetHoldAfter(int Records)
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->HoldAfter = Records;
    // Clears a Release left over from earlier, which would otherwise end the new hold at once.
    FShared->Released = false;
}

bool IndFileHost::WaitHeld(int TimeoutMs) const
{
    std::unique_lock<std::mutex> g(FShared->Lock);
    return FShared->Changed.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return FShared->Held; });
}

void IndFileHost::Release()
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->Released = true;
    FShared->Changed.notify_all();
}

void IndFileHost::SetStallAfter(bool Value)
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->StallAfter = Value;
}

void IndFileHost::SetExtraField(const QByteArray &Body)
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->ExtraField = Body;
}

// Affects transfers that start to receive after the call. With keeping off, large files can be
// checked through StoredSize and StoredHash without being held in memory.
void IndFileHost::SetKeepData(bool Value)
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->KeepData = Value;
}

// Returns -1 for a name never received, which keeps it distinct from an empty file's 0.
std::int64_t IndFileHost::StoredSize(const QByteArray &Name) const
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    const auto it = FShared->Sizes.find(Name);
    return it == FShared->Sizes.end() ? -1 : it->second.Size;
}

quint64 IndFileHost::StoredHash(const QByteArray &Name) const
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    const auto it = FShared->Sizes.find(Name);
    return it == FShared->Sizes.end() ? 0 : it->second.Hash;
}

// FNV-1a: each byte is mixed in by exclusive or, then multiplied by the 64-bit FNV prime, wrapping
// modulo 2^64. Passing one result as the next Seed continues the same hash, so hashing ab equals
// hashing a and then b with that seed.
quint64 IndFileHost::Hash(const char *Bytes, qsizetype Count, quint64 Seed)
{
    for (qsizetype i = 0; i < Count; ++i)
        Seed = (Seed ^ std::uint8_t(Bytes[i])) * 1099511628211ull;
    return Seed;
}

// Applies to DFT gets and stays in force until changed; zero or less turns it off.
void IndFileHost::SetDropAfter(int Records)
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->DropAfter = Records;
}

QByteArrayList IndFileHost::Commands() const
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->Commands;
}

QByteArrayList IndFileHost::Aborts() const
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->Aborts;
}

QStringList IndFileHost::Errors() const
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->Errors;
}

int IndFileHost::Finished() const
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->Finished;
}

QList<double> IndFileHost::Durations() const
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->Durations;
}

double IndFileHost::CpuSeconds() const
{
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->Cpu;
}

// Count is the total since this object was created, not since the call: to wait for a second
// transfer, pass 2. Returns at once when the total is already reached, and false on time-out.
bool IndFileHost::WaitFinished(int Count, int TimeoutMs) const
{
    std::unique_lock<std::mutex> g(FShared->Lock);
    return FShared->Changed.wait_for(g, std::chrono::milliseconds(TimeoutMs), [&] { return FShared->Finished >= Count; });
}

} // namespace qvn::test
