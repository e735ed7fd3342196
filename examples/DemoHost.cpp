/*
 * Serves a small 3270 application over Telnet, one Conversation for each connection the listener
 * hands over. Incoming bytes pass through a state machine that separates negotiation from records.
 * Once either TN3270E or plain TN3270 is agreed, the logon screen goes out, and from then on the
 * first byte of a client record picks the next screen or ends the connection. ScreenBuilder makes
 * the outgoing records and UserIdFrom reads the typed name back, so both depend on the same field
 * positions.
 */
#include "examples/DemoHost.h"

#include "foundation/uQvnTables.h"

#include <cstdint>
#include <vector>

namespace qvn::demo {

namespace {

// WONT, DO and DONT follow WILL without a gap; Byte relies on that when it tests for a verb by
// range.
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, EOR = 239;
constexpr uint8_t OptBinary = 0, OptTermType = 24, OptEor = 25, OptTn3270e = 40;
constexpr uint8_t TeDeviceType = 2, TeFunctions = 3, TeIs = 4, TeRequest = 7, TeSend = 8, TeConnect = 1;
constexpr uint8_t AidEnter = 0x7D, AidPF3 = 0xF3;
constexpr int Cols = 80;
constexpr int ReadTimeoutMs = 100, IdleLimitMs = 300000;

// Six-bit values as they travel in buffer addresses, WCC and attribute bytes.
constexpr uint8_t Code6[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};

// AttrHidden contains the AttrHigh bit: the two bits together mean non-display, not a brighter
// hidden field.
constexpr uint8_t AttrProtected = 0x20, AttrHigh = 0x08, AttrHidden = 0x0C;
constexpr uint8_t FunctionsWeServe[] = {2, 3};   // RESPONSES, SCS-CTL-CODES

// Filled on the first call and then only read. Initialisation of a local static is thread-safe, so
// simultaneous connections can share the table.
const TAEATable &ToHost()
{
    static const TAEATable table = [] {
        TAEATable asc2ebc{}, ebc2asc{};
        LoadTable(QStringLiteral("CP037"), asc2ebc, ebc2asc);
        return asc2ebc;
    }();
    return table;
}

const TAEATable &FromHost()
{
    static const TAEATable table = [] {
        TAEATable asc2ebc{}, ebc2asc{};
        LoadTable(QStringLiteral("CP037"), asc2ebc, ebc2asc);
        return ebc2asc;
    }();
    return table;
}

// Builds one Erase/Write record.
class ScreenBuilder {
public:
    ScreenBuilder() { FData.append(char(0xF5)).append(char(0xC3)); }   // EW, WCC reset + restore + reset MDT

    // The attribute takes up the screen position itself, so the field's content starts one column
    // further right: Field(7, 17, 0) accepts input from column 18.
    ScreenBuilder &Field(int row, int col, uint8_t attr)
    {
        SetAddress(row, col);
        FData.append(char(0x1D)).append(char(Code6[attr & 0x3F]));
        return *this;
    }
    // Reads up to the terminating NUL. Characters are translated to host code here, so callers
    // pass plain ASCII.
    ScreenBuilder &Text(int row, int col, const char *text)
    {
        SetAddress(row, col);
        for (const char *p = text; *p; ++p)
            FData.append(char(ToHost()[uint8_t(*p)]));
        return *this;
    }
    // The order carries no position of its own; it puts the cursor at the address set just before
    // it.
    ScreenBuilder &Cursor(int row, int col)
    {
        SetAddress(row, col);
        FData.append(char(0x13));
        return *this;
    }
    QByteArray Record() const { return FData; }

private:
    // Rows and columns count from 1, buffer addresses from 0. Row 7, column 18 gives 6 * 80 + 17 =
    // 497, which splits into 7 and 49 and is sent as C7 F1.
    void SetAddress(int row, int col)
    {
        const int address = (row - 1) * Cols + (col - 1);
        FData.append(char(0x11)).append(char(Code6[(address >> 6) & 0x3F])).append(char(Code6[address & 0x3F]));
    }
    QByteArray FData;
};

// Clients may use either address form, told apart by the top two bits of the first byte. C7 F1
// gives 7 * 64 + 49 = 497; 01 F1 has those bits clear and gives 256 + 241 = 497.
int DecodeAddress(uint8_t b1, uint8_t b2)
{
    if ((b1 & 0xC0) == 0)   // 14-bit form
        return ((b1 & 0x3F) << 8) | b2;
    return ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

// The user name typed into the first input field (row 7), from an inbound record.
QByteArray UserIdFrom(const QByteArray &record)
{
    // Must match the input field LogonScreen places at row 7; moving that field means changing
    // this too.
    const int userField = 6 * Cols + 17;   // first position after the attribute at row 7, column 17
    // The first three bytes are the key code and the two-byte cursor address, so field data starts
    // at index 3.
    for (qsizetype i = 3; i + 2 < record.size(); ++i) {
        if (uint8_t(record[i]) != 0x11)
            continue;
        const int address = DecodeAddress(uint8_t(record[i + 1]), uint8_t(record[i + 2]));
        qsizetype end = i + 3;
        while (end < record.size() && uint8_t(record[end]) != 0x11)
            ++end;
        if (address == userField) {
            QByteArray text;
            // Eight is also the width of the input field, columns 18 to 25.
            for (qsizetype k = i + 3; k < end && text.size() < 8; ++k)
                text.append(char(FromHost()[uint8_t(record[k])]));
            return text.trimmed();
        }
        // The loop's increment then lands on the next address order, or past the end.
        i = end - 1;
    }
    return {};
}

// One client connection: Telnet negotiation, then screens.
class Conversation {
public:
    explicit Conversation(TcpServerConnection &conn) : FConn(conn) {}

    // Blocks until the client leaves, a write fails, PF3 arrives or the idle limit passes. The
    // short read time-out is what lets idle time be counted.
    void Run()
    {
        Send({IAC, DO, OptTn3270e});
        char buf[4096];
        int idleMs = 0;
        while (!FClosed) {
            const int n = FConn.Read(buf, sizeof buf, ReadTimeoutMs);
            if (n < 0)
                return;
            if (n == 0) {
                idleMs += ReadTimeoutMs;
                if (idleMs > IdleLimitMs)
                    return;
                continue;
            }
            idleMs = 0;
            // FClosed is tested for each byte, so whatever follows PF3 in the same buffer is
            // ignored.
            for (int i = 0; i < n && !FClosed; ++i)
                Byte(uint8_t(buf[i]));
        }
    }

private:
    enum class State { Data, Iac, Verb, Sub, SubIac };

    void Send(std::initializer_list<uint8_t> bytes)
    {
        QByteArray out;
        for (uint8_t b : bytes)
            out.append(char(b));
        SendRaw(out);
    }
    // A failed write only sets the flag; Run sees it and returns.
    void SendRaw(const QByteArray &bytes)
    {
        if (!FConn.Write(bytes, 5000))
            FClosed = true;
    }

    // The state lives in members because a command, record or subnegotiation may be split across
    // reads at any byte.
    void Byte(uint8_t b)
    {
        switch (FState) {
        case State::Data:
            if (b == IAC)
                FState = State::Iac;
            else if (FRecord.size() < 65536)
                FRecord.append(char(b));
            break;
        case State::Iac:
            // A doubled IAC stands for one data byte of 255.
            if (b == IAC) {
                FRecord.append(char(b));
                FState = State::Data;
            } else if (b == EOR) {
                Record(FRecord);
                FRecord.clear();
                FState = State::Data;
            } else if (b == SB) {
                FSub.clear();
                FState = State::Sub;
            } else if (b >= WILL && b <= DONT) {
                FVerb = b;
                FState = State::Verb;
            } else {
                FState = State::Data;
            }
            break;
        case State::Verb:
            Option(FVerb, b);
            FState = State::Data;
            break;
        case State::Sub:
            if (b == IAC)
                FState = State::SubIac;
            else if (FSub.size() < 1024)
                FSub.append(char(b));
            break;
        case State::SubIac:
            if (b == SE) {
                SubNegotiation(FSub);
                FState = State::Data;
            } else {
                // Any byte but SE after IAC counts as data, which also reduces a doubled IAC to
                // one.
                FSub.append(char(b));
                FState = State::Sub;
            }
            break;
        }
    }

    void Option(uint8_t verb, uint8_t option)
    {
        if (option == OptTn3270e) {
            if (verb == WILL)
                Send({IAC, SB, OptTn3270e, TeSend, TeDeviceType, IAC, SE});
            else if (verb == WONT)
                Send({IAC, DO, OptTermType});   // plain TN3270 instead
            return;
        }
        if (option == OptTermType && verb == WILL) {
            Send({IAC, SB, OptTermType, 1, IAC, SE});
            return;
        }
        // Index 1 is EOR, index 0 is BINARY.
        if ((option == OptEor || option == OptBinary) && verb == WILL)
            FClientWill[option == OptEor] = true;
        if ((option == OptEor || option == OptBinary) && verb == DO)
            FClientDo[option == OptEor] = true;
        // Plain TN3270 starts only when both options are agreed in both directions, whatever order
        // the four answers arrive in.
        if (!FExtended && FClientWill[0] && FClientWill[1] && FClientDo[0] && FClientDo[1] && !FStarted)
            Start();
    }

    void SubNegotiation(const QByteArray &sub)
    {
        // The reported terminal type is not examined; its arrival alone moves negotiation on to
        // EOR and BINARY.
        if (sub.size() >= 2 && uint8_t(sub[0]) == OptTermType && sub[1] == 0) {   // TERMINAL-TYPE IS
            Send({IAC, DO, OptEor, IAC, WILL, OptEor, IAC, DO, OptBinary, IAC, WILL, OptBinary});
            return;
        }
        if (sub.size() < 3 || uint8_t(sub[0]) != OptTn3270e)
            return;
        if (uint8_t(sub[1]) == TeDeviceType && uint8_t(sub[2]) == TeRequest) {
            QByteArray type = sub.mid(3);
            // A requested LU name follows the CONNECT byte. It is cut off, and the reply names the
            // host's own LU.
            const qsizetype connect = type.indexOf(char(TeConnect));
            if (connect >= 0)
                type.truncate(connect);
            QByteArray reply;
            reply.append(char(IAC)).append(char(SB)).append(char(OptTn3270e)).append(char(TeDeviceType)).append(char(TeIs));
            reply.append(type).append(char(TeConnect)).append("DEMOLU01");
            reply.append(char(IAC)).append(char(SE));
            SendRaw(reply);
            return;
        }
        if (uint8_t(sub[1]) == TeFunctions && (uint8_t(sub[2]) == TeRequest || uint8_t(sub[2]) == TeIs)) {
            // Keeps the client's order, so the comparison with the request below holds when
            // nothing was dropped. A request of {0, 2} leaves {2} and is answered with a
            // counter-request; {2, 3} is accepted as it is.
            QByteArray wanted = sub.mid(3), served;
            for (char f : wanted)
                for (uint8_t ours : FunctionsWeServe)
                    if (uint8_t(f) == ours)
                        served.append(f);
            const bool agreed = uint8_t(sub[2]) == TeIs || served == wanted;
            QByteArray reply;
            reply.append(char(IAC)).append(char(SB)).append(char(OptTn3270e)).append(char(TeFunctions));
            reply.append(char(agreed ? TeIs : TeRequest)).append(served).append(char(IAC)).append(char(SE));
            // An IS is the client's final answer and gets no reply.
            if (uint8_t(sub[2]) == TeRequest)
                SendRaw(reply);
            if (agreed && !FStarted) {
                // Set before Start, because SendRecord consults it to decide whether the first
                // screen needs a header.
                FExtended = true;
                Start();
            }
        }
    }

    void Start()
    {
        FStarted = true;
        SendRecord(DemoHost::LogonScreen());
    }

    void SendRecord(const QByteArray &record)
    {
        QByteArray out;
        if (FExtended) {
            ++FSequence;
            out.append(char(0)).append(char(0)).append(char(0));   // 3270-DATA, no response asked
            out.append(char(FSequence >> 8)).append(char(FSequence & 0xFF));
        }
        out.append(record);
        // Doubling must cover the header too, as a sequence byte can be 255, and must precede the
        // closing IAC EOR, which has to stay single.
        out.replace(QByteArray(1, char(IAC)), QByteArray(2, char(IAC)));
        out.append(char(IAC)).append(char(EOR));
        SendRaw(out);
    }

    void Record(const QByteArray &raw)
    {
        QByteArray record = raw;
        if (FExtended) {
            if (record.size() < 5 || record[0] != 0)   // only 3270-DATA asks for a screen
                return;
            // Removes the TN3270E header, so the key code is the first byte in both modes.
            record.remove(0, 5);
        }
        if (record.isEmpty())
            return;
        switch (uint8_t(record[0])) {
        case AidEnter: {
            const QByteArray user = UserIdFrom(record);
            // A blank or missing name shows the logon screen again. The password field is never
            // looked at.
            if (user.isEmpty())
                SendRecord(DemoHost::LogonScreen());
            else
                SendRecord(DemoHost::WelcomeScreen(user));
            break;
        }
        case AidPF3:
            FClosed = true;
            break;
        default:
            SendRecord(DemoHost::LogonScreen());   // Clear and every other key
            break;
        }
    }

    TcpServerConnection &FConn;
    State FState = State::Data;
    uint8_t FVerb = 0;
    QByteArray FRecord, FSub;
    bool FClientWill[2] = {false, false}, FClientDo[2] = {false, false};
    bool FExtended = false, FStarted = false, FClosed = false;
    uint16_t FSequence = 0;
};

} // namespace

DemoHost::DemoHost() = default;
DemoHost::~DemoHost() { Stop(); }

// Ends a running listener first, so a second call restarts the host. Each connection gets its own
// Conversation, living on the handler's stack until Run returns.
bool DemoHost::Start(quint16 port)
{
    Stop();
    FListener = std::make_unique<TcpListener>([](TcpServerConnection &conn) { Conversation(conn).Run(); });
    FListener->SetMaxConnections(8);
    return FListener->Listen(port);
}

// After Start(0) this is how the caller learns which port was picked.
quint16 DemoHost::Port() const { return FListener ? FListener->Port() : 0; }

// May be called repeatedly or before Start; the destructor relies on this.
void DemoHost::Stop()
{
    if (FListener)
        FListener->Stop();
    FListener.reset();
}

QByteArray DemoHost::LogonScreen()
{
    // A field runs until the next attribute, so the protected ones at column 26 limit both inputs
    // to eight characters. The one at row 1, column 21 ends the highlighting of the title.
    return ScreenBuilder()
        .Field(1, 1, AttrProtected | AttrHigh).Text(1, 2, "QVNSUITE DEMO HOST")
        .Field(1, 21, AttrProtected).Text(3, 2, "This is the embedded demo host. Type a user name and press Enter.")
        .Text(7, 2, "USERID   ===>")
        .Field(7, 17, 0).Field(7, 26, AttrProtected)
        .Text(9, 2, "PASSWORD ===>")
        .Field(9, 17, AttrHidden).Field(9, 26, AttrProtected)
        .Text(24, 2, "ENTER=Logon  CLEAR=Restart  PF3=Exit")
        .Cursor(7, 18)
        .Record();
}

QByteArray DemoHost::WelcomeScreen(const QByteArray &userId)
{
    const QByteArray line = "Welcome, " + userId + ".";
    // No field here is unprotected, so nothing can be typed; the last attribute's protection runs
    // on to the end of the screen and wraps round to the first.
    return ScreenBuilder()
        .Field(1, 1, AttrProtected | AttrHigh).Text(1, 2, "QVNSUITE DEMO HOST")
        .Field(1, 21, AttrProtected).Text(3, 2, line.constData())
        .Text(5, 2, "You are logged on to the demo host.")
        .Text(24, 2, "CLEAR=Logon screen  PF3=Exit")
        .Record();
}

} // namespace qvn::demo
