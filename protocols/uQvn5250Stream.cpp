/*
 * Runs the records of a 5250 host against a TQvn5250display and builds the records that go back.
 * ProcessData checks the header, acts on the operation code and passes each escaped command to
 * Command, whose handlers take operands from FData at FPos and write the screen planes and the
 * format table. A bad operand throws E5250DataStream, which ends the record and, where it has a
 * code, sends a negative response. FInvited, FPutOnly and FCanSend left by one record decide
 * whether SendAttention may answer it. Both directions hold the display's recursive screen lock.
 */
#include "protocols/uQvn5250Stream.h"

#include "runtime/Rtl.h"

#include <algorithm>
#include <cstring>

namespace qvn {

namespace {

// Not part of an E5250DataStream code: the record ended inside an operand.
constexpr std::uint32_t NoResponse = 0;

// A Write To Display byte written to the screen as it comes: a character, a display
// attribute, or one written as a null (duplicate, shift-out, shift-in).
constexpr bool CharOrAttribute(std::uint8_t B)
{
    // Leaves out 0xFF and the control codes below 0x1F not named here. The orders that
    // WriteToDisplay switches on are among those, which is why PutChars stops in front of an
    // order.
    return B == 0x00 || (B >= 0x1F && B <= 0xFE) || B == DUP5250 || B == 0x0E || B == 0x0F;
}

// Eight Write To Display bytes read at once (most of a record is characters) are all
// characters, 0x40..0xFE (no order, attribute, null or control among them), when no byte is
// below 0x40 and none is 0xFF (each test sets a high bit of the word when one is).
constexpr std::uint64_t Ones = 0x0101010101010101u;
bool EightCharacters(const std::uint8_t *Src)
{
    std::uint64_t w;
    std::memcpy(&w, Src, sizeof w);
    // For 0x3F, 0x3F - 0x40 borrows and sets the high bit, which ~w keeps because 0x3F had none.
    // For 0xFF, ~w is 0 and subtracting 1 sets the high bit, which w keeps. A borrow can disturb
    // the next byte, but it starts only in a byte that has already failed the test, so the answer
    // for the whole word stays right.
    return ((((w - 0x40 * Ones) & ~w) | ((~w - Ones) & w)) & 0x80 * Ones) == 0;
}

// Whether one of the four 16-bit entries of W is 0.
bool HasZeroEntry(std::uint64_t W)
{
    constexpr std::uint64_t low15 = 0x7FFF7FFF7FFF7FFFu;
    // Adding 0x7FFF to the low 15 bits carries into bit 15 when one of them is set, and W adds its
    // own bit 15. Entry 1 becomes 0x8000 and entry 0x8000 becomes 0xFFFF, but entry 0 stays
    // 0x7FFF, so its bit 15 is the one left after the inversion. The largest sum is 0xFFFE, so
    // nothing carries into the next entry.
    return ~(((W & low15) + low15) | W | low15) != 0;
}

// Eight characters into the planes as PutChars puts one: translated (one the table makes a
// field attribute's mark shown as its substitute), the display attribute Cur with the input
// flag where the map names a field (eight at once where none or all of them are in one),
// no extended attribute.
void PutEightCharacters(const std::uint8_t *Src, const std::uint8_t *Xlate, std::uint8_t Cur,
                        const std::uint16_t *Map, std::uint8_t *Data, std::uint8_t *Attr, std::uint8_t *Eab)
{
    // Stored byte by byte: a word made of them and read back at once would wait for the stores.
    const auto put = [Src, Xlate, Data](int J) {
        // A plain character stored as FA_MARK would later be taken for a field attribute by
        // FieldData and ReadScreen, which send the eab byte for it instead of the character.
        const std::uint8_t c = Xlate[Src[J]];
        Data[J] = c == FA_MARK ? FA_MARK_SUBSTITUTE : c;
    };
    put(0), put(1), put(2), put(3), put(4), put(5), put(6), put(7);
    std::uint64_t m[2];
    std::memcpy(m, Map, sizeof m);
    // The quick way needs one flag for all eight positions. A field that begins at the fourth of
    // them leaves zero and non-zero entries side by side, and the loop below then decides for each
    // position.
    if ((m[0] | m[1]) == 0 || (!HasZeroEntry(m[0]) && !HasZeroEntry(m[1]))) {
        // Multiplying by Ones repeats a byte eight times: 0x22 becomes 0x2222222222222222. The
        // order of the bytes in memory therefore does not matter.
        const std::uint64_t a = Cur * Ones | ((m[0] | m[1]) != 0 ? TQvn5250display::AttrInput * Ones : 0);
        std::memcpy(Attr, &a, sizeof a);
    } else {
        for (int j = 0; j < 8; ++j)
            Attr[j] = std::uint8_t(Cur | (Map[j] ? TQvn5250display::AttrInput : 0));
    }
    std::memset(Eab, 0, 8);
}

// Keeps the low 8 bits of each value. A wider number has to be split by the caller, as SendPacket
// does with its length: 300 goes in as 1 and 44.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// A code and its meaning. The meaning begins with its own separator because StartupResponse
// appends it directly to the code.
struct StartupCode {
    const char *Code;
    const char *Text;
};

constexpr StartupCode kStartupCodes[] = {
    {"I901", " - Virtual device has less function than source device."},
    {"I902", " - Session successfully started."},
    {"I904", " - Source system at incompatible release."},
    {"I906", " - Automaric sign-on requested, but not allowed. Session still allowed; a sign-on screen will be "
             "coming."},
    {"2702", " - Device description not found."},
    {"2703", " - Controller description not found."},
    {"2777", " - Damaged device description."},
    {"8901", " - Device not varied on."},
    {"8902", " - Device not available."},
    {"8903", " - Device not valid for session."},
    {"8906", " - Session initiation failed."},
    {"8907", " - Session failure."},
    {"8910", " - Controller not valid for session."},
    {"8916", " - No matching device found."},
    {"8917", " - Not authorized to object."},
    {"8918", " - Job canceled."},
    {"8920", " - Object partially damaged."},
    {"8921", " - Communications error."},
    {"8922", " - Negative response received."},
    {"8923", " - Start-up record build incorrectly."},
    {"8925", " - Creation of device failed."},
    {"8928", " - Change of device failed."},
    {"8929", " - Vary on or vary off failed."},
    {"8930", " - Message queue does not exist."},
    {"8934", " - Start-up for s/36 WSF received."},
    {"8935", " - Session rejected."},
    {"8936", " - Security failure on session attempt."},
    {"8937", " - Automatic sign-on rejected."},
    {"8940", " - Automatic configuration failed or not allowed."},
};

// Runs of one value, at most 251 long, over a plane.
void AppendRuns(QByteArray &Out, const std::uint8_t *Plane, int Size)
{
    // Each run goes out as a count and a value, so 600 equal bytes become 251, 251 and 98.
    // RestoreScreen refuses a count of 0 or above 251, so the limit here and the check there have
    // to change together. The index is tested before the byte is read, which keeps the last run
    // inside the plane.
    int i = 0;
    while (i < Size) {
        const std::uint8_t v = Plane[i];
        int n = 1;
        while (i + n < Size && Plane[i + n] == v && n < 251)
            ++n;
        Out.append(char(n));
        Out.append(char(v));
        i += n;
    }
}

} // namespace

// ====================================================================== construction

TQvn5250stream::TQvn5250stream(int Rows, int Cols, bool Mono) : TQvnStream(Rows, Cols, Mono)
{
    SetDisplay(new TQvn5250display(Rows, Cols));
    FTerminalType = QByteArrayLiteral("IBM-5251-11");
    // May lie below the 24 rows set further down, for example 27. WriteErrorCode clamps it for
    // use, and ClearUnit moves it to the last row when it is outside the screen.
    fMessageRow = Rows;
    FDefaultRows = 24;
    FDefaultCols = 80;
    FDisplay->SetSize(24, 80);
    Display5250()->clear();
}

TQvn5250stream::~TQvn5250stream() = default;

void TQvn5250stream::ResetConnection()
{
    // Puts the stream back to the state before a session, under the screen lock because the size
    // and the planes change. The state is stored directly and not through SetSessionState, so no
    // event is added here; the next record then finds a different state and reports the change to
    // ssLuLu.
    TQvn5250display *ps = Display5250();
    std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
    FInvited = FCanSend = FKbdLockXSend = FPutOnly = FPendingIC = false;
    FMessageOn = false;
    FLastIC = 0;
    FReadCommand = rcReadMDTFields;
    FReadMDTCC1 = FReadMDTCC2 = 0;
    FBufSoh.fill(0);
    fMessageStr.clear();
    FSessionState = ssNoSession;
    ps->SetSize(FDefaultRows, FDefaultCols);
    // Read after SetSize, so that it is the last row of the default size and not of the size the
    // previous session used.
    fMessageRow = ps->GetRows();
    ps->clear();
    FMsgStatus = WaitingStatus();
}

// Reports a change only, although ProcessData calls it for each record. The event goes into
// FRecord, so ProcessData has to empty FRecord before the call, or the event would be lost.
void TQvn5250stream::SetSessionState(TSessionState State)
{
    if (State != FSessionState) {
        FSessionState = State;
        FRecord.Events.push_back(ceSessionState);
    }
}

void TQvn5250stream::ClearMessageStr() { fMessageStr.clear(); }

// The handler is called even when the state was already the same. It runs inside the call, so
// during a record or a send it runs with the screen lock held.
void TQvn5250stream::SetMessageWaiting(bool On)
{
    FMessageOn = On;
    if (On && OnMessageWaitingOn)
        OnMessageWaitingOn(this);
    if (!On && OnMessageWaitingOff)
        OnMessageWaitingOff(this);
}

// ====================================================================== reading operands

void TQvn5250stream::RecordEndsInOperand()
{
    // The code 0 tells ProcessData to log the error and count it, but to send no negative
    // response.
    throw E5250DataStream(QStringLiteral("the record ends inside an operand"), NoResponse);
}

// Turns a 1-based row and column into a 0-based position: row 2, column 1 is 80 on a screen of 80
// columns. It checks nothing; ReadAddress does that for addresses from the host.
int TQvn5250stream::Address(int Row, int Col) const { return (Row - 1) * FDisplay->GetCols() + (Col - 1); }

int TQvn5250stream::ReadAddress()
{
    // Both bytes are taken before the check. Row 0 and column 0 are refused as well, so a returned
    // address lies inside the screen.
    const int row = Next();
    const int col = Next();
    if (row < 1 || row > FDisplay->GetRows() || col < 1 || col > FDisplay->GetCols())
        throw E5250DataStream(Format("invalid row/column %d/%d", row, col), NR5250_INVALID_ROW_COL);
    return Address(row, col);
}

// Adds the positions From up to but not including To to the changed window. On 80 columns, 75 to
// 85 covers the end of row 0 and the start of row 1; taking the columns of the two ends would give
// left 75 and right 4, so a range over several rows widens to 0..79. An empty range still sets
// ScreenChanged but leaves the window alone.
void TQvn5250stream::Changed(int From, int To)
{
    FRecord.ScreenChanged = true;
    const int cols = FDisplay->GetCols();
    if (cols <= 0 || From >= To)
        return;
    Display5250()->NoteChanged(From, To);
    const std::int16_t top = std::int16_t(From / cols), bottom = std::int16_t((To - 1) / cols);
    // Positions over more than one row take in every column.
    std::int16_t left = std::int16_t(From % cols), right = std::int16_t((To - 1) % cols);
    if (top != bottom) {
        left = 0;
        right = std::int16_t(cols - 1);
    }
    FWinTop = std::min(FWinTop, top);
    FWinBottom = std::max(FWinBottom, bottom);
    FWinLeft = std::min(FWinLeft, left);
    FWinRight = std::max(FWinRight, right);
}

void TQvn5250stream::ResetRegion()
{
    // Starts with the window turned inside out: on 24 by 80, top 23 and left 79 with bottom and
    // right 0. The minimum and maximum in Changed then take the first range exactly as it is, and
    // a window nobody touched fails the size test at the end of ProcessData.
    FWinTop = std::int16_t(FDisplay->GetRows() - 1);
    FWinLeft = std::int16_t(FDisplay->GetCols() - 1);
    FWinBottom = 0;
    FWinRight = 0;
}

// ====================================================================== a record

TQvnRecordResult TQvn5250stream::ProcessData()
{
    const int len = std::clamp(FDsLen, 0, int(FDsBuffer.size()));
    // The pending record's buffer itself, not a copy: nothing adds to it before this returns
    // (records are taken on the thread that reads them), and nothing below keeps it.
    const std::uint8_t *const u = FDsBuffer.data();
    // The length is taken over and cleared at once, so the record counts as used up even when an
    // exception leaves this method.
    FDsLen = 0;
    DumpCount(6, "DATA STREAM RECEIVED (EBCDIC): %d BYTES", u, len, clEBCDIC);
    // Emptied before SetSessionState, which may add an event, and before the handlers that set
    // flags in it.
    FRecord = TQvnRecordResult{};
    FAlarmCount = 0;
    FPutOnly = false;
    TQvn5250display *ps = Display5250();
    const bool statusBefore = FMsgStatus.isEmpty();
    // Held for the whole record, so another thread that takes this lock sees the screen before or
    // after the record and not halfway through.
    std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
    SetSessionState(ssLuLu);
    ResetRegion();
    // The length the record gives for itself, high byte first: 0x01 0x2C is 300. With fewer than
    // two bytes it is 0.
    const int declared = len >= 2 ? (u[0] << 8 | u[1]) : 0;
    if (len == 0) {
        // nothing but the session state
    } else if (len < REC5250_HEADER || u[2] != REC5250_TYPE_HI || u[3] != REC5250_TYPE_LO ||
               declared < REC5250_HEADER) {
        if (u[0] == 0x0D) {
            // Not a 5250 record: its leading run of text is shown as it is.
            const int size = ps->GetSize();
            // The text is stored from position 0 on without translation and ends at the first byte
            // of 0x08 or less, at the end of the record or at the end of the screen.
            for (int i = 0; i < len && i < size && u[i] > 0x08; ++i) {
                ps->data[i] = u[i] == FA_MARK ? FA_MARK_SUBSTITUTE : u[i];
                ps->attr[i] = 0;
                ps->eab[i] = 0;
                Changed(i);
            }
        } else {
            ++FErrorCount;
            MsgLog(1, Format("Malformed 5250 record of %d bytes ignored", len));
        }
    } else {
        FData = u + REC5250_HEADER;
        // The smaller of the declared and the received length counts: with the 10-byte header, a
        // record that declares 50 bytes but holds 40 leaves 30 to read. Bytes after the declared
        // length are ignored.
        FLen = std::min(declared, len) - REC5250_HEADER;
        FPos = 0;
        FFlags1 = u[7];
        FOpCode = u[9];
        // The operation code only changes the state around the record; commands in the body run
        // afterwards, whatever the code was. FPutOnly is cleared for each record and so holds
        // until the next one, while FInvited stays set until the invitation is cancelled.
        switch (FOpCode) {
        case OP5250_INVITE:
            FInvited = true;
            FMsgStatus.clear();
            break;
        case OP5250_OUTPUT_ONLY:
            FMsgStatus = WaitingStatus();
            FPutOnly = true;
            break;
        case OP5250_PUT_GET:
            FInvited = true;
            break;
        case OP5250_CANCEL_INVITE:
            FInvited = false;
            SendPacket(0, 0, OP5250_CANCEL_INVITE);
            break;
        case OP5250_MSG_ON:
            ++FAlarmCount;
            SetMessageWaiting(true);
            break;
        case OP5250_MSG_OFF:
            SetMessageWaiting(false);
            break;
        default:
            break;
        }
        // With this flag the body is never run as commands. It is read as a startup response when
        // the operation code is the no-operation one, and otherwise ignored.
        if (u[4] & 0x10) {
            if (FOpCode == OP5250_NOOP)
                StartupResponse();
        } else {
            try {
                while (FPos < FLen) {
                    if (FData[FPos] != ESC5250) {
                        // Bytes that belong to no command are skipped up to the next escape and
                        // logged once for the run, so the record goes on. This also takes care of
                        // the operands of a command that Command does not know.
                        const int from = FPos;
                        while (FPos < FLen && FData[FPos] != ESC5250)
                            ++FPos;
                        MsgLog(1, Format("Byte $%s where a command was expected: %d bytes skipped",
                                         IntToHex(FData[from], 2), FPos - from));
                        continue;
                    }
                    ++FPos;
                    if (FPos >= FLen)
                        break;
                    bool stop = false;
                    // Stop ends the record: what follows a roll, a save, a restore or a screen
                    // read is not run.
                    Command(FData[FPos++], stop);
                    if (stop)
                        break;
                }
            } catch (const E5250DataStream &e) {
                // What the record wrote before the error stays on the screen; only the rest is
                // given up. The message is logged before the response goes out.
                ++FErrorCount;
                MsgLog(1, QStringLiteral("Data stream error: %1; rest of the record skipped").arg(e.Message()));
                if (e.Code != NoResponse)
                    NegativeResponse(e.Code);
            } catch (const EAbort &) {
                // Caught ahead of the general handler, so that an abort reaches the caller and is
                // not logged as a data stream error.
                throw;
            } catch (const Exception &e) {
                ++FErrorCount;
                MsgLog(1, QStringLiteral("Data stream error: %1; rest of the record skipped").arg(e.Message()));
            }
        }
        // Cleared only after the commands have run, because SaveImage looks at this flag when it
        // writes the status byte of an image.
        if (FLen > 0)
            FKbdLockXSend = false;
        FData = nullptr;
        FLen = FPos = 0;
    }
    if (FRecord.ScreenChanged && FWinLeft < FWinRight && FWinTop < FWinBottom) {
        ps->SetWindow(FWinTop, FWinLeft, FWinBottom, FWinRight);
    }
    // Worked out last, since SendPacket clears FCanSend and a record may have sent a reply on the
    // way.
    FCanSend = FInvited && !FPutOnly;
    // Compares only whether there is a status at all; one text replaced by another is not
    // reported.
    FRecord.StatusChanged = statusBefore != FMsgStatus.isEmpty();
    FRecord.Alarm = FAlarmCount > 0;
    return FRecord;
}

void TQvn5250stream::NegativeResponse(std::uint32_t Code)
{
    // The code goes out as four bytes, high byte first, so 0x01020304 is sent as 01 02 03 04.
    // Moving FPos to the end makes sure nothing more of the record is read.
    MsgLog(1, Format("ERROR:-> Sending negative response (processing error). Packet.BufPos=%d", FPos));
    SendPacket(FLAG5250_ERR, 0, OP5250_NOOP,
               Bytes({int(Code >> 24 & 0xFF), int(Code >> 16 & 0xFF), int(Code >> 8 & 0xFF), int(Code & 0xFF)}));
    FPos = FLen;
}

void TQvn5250stream::StartupResponse()
{
    fMessageStr = QByteArrayLiteral("StartupConfirmation");
    // Translates count bytes of the body to text. Positions after the end of the record become
    // blanks, so a short response gives shorter names and not an error.
    auto text = [this](int from, int count) {
        QByteArray t;
        for (int i = from; i < from + count; ++i)
            t.append(i < FLen ? char(Ebc2Asc[FData[i]]) : ' ');
        return t;
    };
    // The body holds the code in bytes 6..9, the system name in 10..17 and the object in 18..27.
    // With I902, SYS1 and DSP01 the message becomes "I902 - Session successfully started. System:
    // SYS1 Object: DSP01".
    const QByteArray code = text(6, 4);
    const QByteArray system = text(10, 8);
    const QByteArray object = text(18, 10);
    FTN5250EDevice = object;
    FTN5250EHost = system;
    // Stays in place for a code that is not in the table.
    QByteArray meaning = " - ???.";
    for (const StartupCode &c : kStartupCodes)
        if (code == c.Code)
            meaning = c.Text;
    fMessageStr = code + meaning + " System: " + Trim(system) + " Object: " + Trim(object);
    MsgLog(4, QString::fromLatin1(fMessageStr));
}

// ====================================================================== commands

void TQvn5250stream::Command(std::uint8_t Cmd, bool &Stop)
{
    TQvn5250display *ps = Display5250();
    // A handler has to leave FPos just after its operands, since ProcessData expects an escape
    // there. A handler that throws leaves the rest of the record to the error handling.
    switch (Cmd) {
    case CMD5250_CLEAR_UNIT:
        ClearUnit(FDefaultRows, FDefaultCols);
        break;
    case CMD5250_CLEAR_UNIT_ALT:
        Next();
        ClearUnit(FAlternateRows, FAlternateCols);
        break;
    case CMD5250_CLEAR_FMT_TABLE:
        // Drops the fields, the insert cursor and the message but leaves the characters on the
        // screen.
        ClearTail();
        FRecord.ScreenChanged = true;
        break;
    case CMD5250_WTD:
        WriteToDisplay();
        break;
    case CMD5250_WEC:
        WriteErrorCode(false);
        break;
    case CMD5250_WEC_WINDOW:
        WriteErrorCode(true);
        break;
    case CMD5250_ROLL:
        Roll();
        Stop = true;
        break;
    case CMD5250_SAVE_SCREEN:
        // SaveImage adds depth and width to the top left corner, so the whole screen is the row
        // and column counts less one: 23 and 79 on 24 by 80.
        SendPacket(0, 0, OP5250_SAVE_SCREEN, SaveImage(0, 0, ps->GetRows() - 1, ps->GetCols() - 1));
        ResetRegion();
        Stop = true;
        break;
    case CMD5250_SAVE_PARTIAL: {
        const std::uint8_t flag = Next();
        const int top = Next(), left = Next(), depth = Next(), width = Next();
        // Top and left count from 0 here. A flag other than 0 or a corner outside the screen saves
        // the whole screen instead. A window that reaches too far is cut: top 20 with depth 10 on
        // 24 rows gives min(10, 3), so the last row is 23.
        if (flag != 0 || top >= ps->GetRows() || left >= ps->GetCols())
            SendPacket(0, 0, OP5250_SAVE_SCREEN, SaveImage(0, 0, ps->GetRows() - 1, ps->GetCols() - 1));
        else
            SendPacket(0, 0, OP5250_SAVE_SCREEN,
                       SaveImage(top, left, std::min(depth, ps->GetRows() - 1 - top),
                                 std::min(width, ps->GetCols() - 1 - left)));
        ResetRegion();
        Stop = true;
        break;
    }
    case CMD5250_RESTORE_SCREEN:
    case CMD5250_RESTORE_PARTIAL:
        // Both commands read the one image layout that SaveImage writes; the window inside the
        // image says how much of the screen is replaced.
        RestoreScreen();
        Stop = true;
        break;
    case CMD5250_READ_INPUT: {
        FInvited = true;
        const std::uint8_t cc1 = Next(), cc2 = Next();
        FReadCommand = rcReadInputFields;
        // The control bytes of this read take effect at once, unlike those of the modified-field
        // reads below.
        ApplyControl1(cc1);
        ApplyControl2(cc2, true);
        break;
    }
    case CMD5250_READ_MDT:
    case CMD5250_READ_MDT_ALT:
        FInvited = true;
        // Only kept here. ProcessReadMDTCC applies them after the answer has gone out, because
        // they may clear the modified flags and the text that the answer is made of.
        FReadMDTCC1 = Next();
        FReadMDTCC2 = Next();
        FReadCommand = Cmd == CMD5250_READ_MDT ? rcReadMDTFields : rcReadMDTAlternate;
        break;
    case CMD5250_READ_SCREEN:
        ReadScreen();
        ResetRegion();
        Stop = true;
        break;
    case CMD5250_READ_IMMEDIATE:
    case CMD5250_READ_IMMEDIATE_ALT:
        FInvited = true;
        ReadImmediate(Cmd == CMD5250_READ_IMMEDIATE_ALT);
        break;
    case CMD5250_WSF:
        WriteStructuredField();
        break;
    case CMD5250_WSSF:
        SkipSingleStructuredField();
        break;
    case CMD5250_READ_SCREEN_EXT:
    case CMD5250_READ_SCREEN_PRINT:
    case CMD5250_READ_SCREEN_PRINT_EXT:
    case CMD5250_READ_SCREEN_PRINT_GRID:
    case CMD5250_READ_SCREEN_PRINT_EXT_GRID:
        // Reads the host waits for: refused, never left unanswered.
        throw E5250DataStream(Format("Command $%s is not supported", IntToHex(Cmd, 2)), NR5250_INVALID_COMMAND);
    default:
        // Only logged, with no response; its operands are then skipped by ProcessData as bytes
        // without an escape.
        MsgLog(1, Format("ERROR:-> Unknown Command: $%s in TQvn5250stream.ProcessData", IntToHex(Cmd, 2)));
        break;
    }
}

void TQvn5250stream::ClearUnit(int Rows, int Cols)
{
    TQvn5250display *ps = Display5250();
    // Clears the screen and, for a positive size, changes to it first; any other size keeps the
    // current one. The size has to be set before ClearTail, because ResetRegion takes its starting
    // edges from it.
    FMsgStatus = WaitingStatus();
    if (Rows > 0 && Cols > 0)
        ps->SetSize(Rows, Cols);
    ps->clear();
    if (fMessageRow > ps->GetRows() || fMessageRow < 1)
        fMessageRow = ps->GetRows();
    ClearTail();
    FRecord.ScreenChanged = true;
}

void TQvn5250stream::ClearTail()
{
    Display5250()->clearFldList(0, 0, 0, 0);
    FLastIC = 0;
    FPendingIC = false;
    ResetRegion();
    ClearMessageStr();
}

// ---------------------------------------------------------------- Write To Display

int TQvn5250stream::FirstInputField() const
{
    TQvn5250display *ps = Display5250();
    // Goes by field number and passes over gaps and bypass fields. The result is a 0-based
    // position, or -1 without an input field, and then ApplyControl2 leaves the cursor where it
    // is.
    for (int n = 1; n <= MaxFields5250; ++n)
        if (const TField5250 *f = ps->Field(n); f != nullptr && !f->Bypass())
            return ps->StartOf(*f);
    return -1;
}

void TQvn5250stream::CursorTo(int Addr)
{
    // Moving the cursor also uses up a waiting insert-cursor address, so it is not applied a
    // second time.
    FDisplay->SetCursorPosition(Addr);
    FPendingIC = false;
}

void TQvn5250stream::ApplyControl1(std::uint8_t CC1)
{
    // The top three bits choose the action; 1 only sets the waiting status. The modified flag is
    // cleared in non-bypass fields for 2, 5 and 6 and in all fields for 3 and 7. Nulls go into
    // non-bypass fields for 5 and 7, and for 4 and 6 only where the field was modified. So 0xC0
    // gives 6: modified input fields are emptied and the flags of input fields cleared.
    const int v = CC1 >> 5;
    if (v == 0)
        return;
    FMsgStatus = WaitingStatus();
    TQvn5250display *ps = Display5250();
    const int size = ps->GetSize();
    for (int n = ps->FieldsEnd(); n >= 1; --n) {
        TField5250 *f = ps->Field(n);
        if (f == nullptr)
            continue;
        // Remembered before the flag is cleared, because action 6 does both and would otherwise
        // find no modified field to empty.
        const bool wasModified = f->MDT != 0;
        if (v == 3 || v == 7 || ((v == 2 || v == 5 || v == 6) && !f->Bypass())) {
            f->MDT = 0;
            ps->NoteFieldsChanged();
        }
        if (!f->Bypass() && (v == 5 || v == 7 || ((v == 4 || v == 6) && wasModified))) {
            // The stored text and the screen are both set to null, since FieldData reads the one
            // and ReadImmediate the other.
            f->data.fill('\0');
            const int s = ps->StartOf(*f);
            for (int i = 0; i < f->length && s + i < size; ++i) {
                ps->data[s + i] = 0;
                Changed(s + i);
            }
        }
    }
}

void TQvn5250stream::ApplyControl2(std::uint8_t CC2, bool FromRead)
{
    if (CC2 & 0x08) {
        // For a read, a waiting insert cursor counts only when 0x40 is set; without that bit, or
        // with no address waiting, the cursor goes to the first input field.
        if (FromRead) {
            if (!(CC2 & 0x40))
                FPendingIC = false;
            if (!FPendingIC)
                FLastIC = FirstInputField();
            if (FLastIC >= 0)
                CursorTo(FLastIC);
        } else if (!(CC2 & 0x40)) {
            // For a write, 0x40 keeps the cursor where it is. Without it a waiting insert cursor
            // wins over the first input field.
            if (!FPendingIC)
                FLastIC = FirstInputField();
            if (FLastIC >= 0)
                CursorTo(FLastIC);
        }
        FMsgStatus.clear();
        FRecord.KeyboardRestore = true;
    }
    // Only counted here; ProcessData turns the count into the Alarm flag of its result.
    if (CC2 & 0x04)
        ++FAlarmCount;
    // 1 turns message waiting on and 2 turns it off; with both bits set, on wins, and 0 changes
    // nothing.
    switch (CC2 & 0x03) {
    case 2: SetMessageWaiting(false); break;
    case 1:
    case 3: SetMessageWaiting(true); break;
    default: break;
    }
}

void TQvn5250stream::ProcessReadMDTCC()
{
    // Runs after the answer was built and sent. The second byte is left out when the last record
    // was output only, since it could clear the waiting status. Both are then set to 0, for which
    // the two methods do nothing, so another send does not apply them again.
    ApplyControl1(FReadMDTCC1);
    if (!FPutOnly)
        ApplyControl2(FReadMDTCC2, true);
    FReadMDTCC1 = FReadMDTCC2 = 0;
}

void TQvn5250stream::WriteToDisplay()
{
    TQvn5250display *ps = Display5250();
    FRecord.ScreenChanged = true;
    const std::uint8_t cc1 = Next();
    const std::uint8_t cc2 = Next();
    // The first control byte works on the fields as they were before this command, so it comes
    // ahead of the orders. The second waits until after them, because its cursor move depends on
    // the insert-cursor orders and on the fields they enter.
    ApplyControl1(cc1);
    int addr = ps->GetCursorPosition();
    std::uint8_t curAttr = 0;
    while (FPos < FLen && FData[FPos] != ESC5250) {
        const std::uint8_t b = Next();
        switch (b) {
        case ORD5250_SOH:
            StartOfHeader();
            break;
        case ORD5250_RA:
            RepeatToAddress(addr);
            break;
        case ORD5250_EA:
            EraseToAddress(addr);
            break;
        case ORD5250_SBA:
            // ReadAddress would refuse column 0, but row 1, column 0 directly in front of a field
            // is accepted and taken as position 0. Only the two address bytes are skipped; the
            // field order is left for the next turn.
            if (Peek() == 1 && Peek(1) == 0 && Peek(2) == ORD5250_SF) {
                FPos += 2;
                addr = 0;
            } else {
                addr = ReadAddress();
            }
            break;
        case ORD5250_IC:
        case ORD5250_MC:
            // Only remembered: the cursor moves in ApplyControl2, and of several such orders the
            // last one counts.
            FLastIC = ReadAddress();
            FPendingIC = true;
            break;
        case ORD5250_SF:
            StartOfField(addr);
            break;
        case ORD5250_WDSF: {
            // Windows, scroll bars, selection fields: shown as nothing, skipped whole.
            const int start = FPos;
            const int l = Next() << 8 | Next();
            if (l < 2 || start + l > FLen)
                throw E5250DataStream(Format("WDSF length %d", l), NR5250_INVALID_COMMAND);
            FPos = start + l;
            break;
        }
        default:
            if (CharOrAttribute(b)) {
                // Characters and attributes up to the next order, written as one run.
                --FPos;
                // The byte already taken is given back, so that the run starts with it. PutChars
                // takes at least this one byte, which keeps the loop moving.
                FPos += PutChars(addr, FData + FPos, FLen - FPos, curAttr);
            } else if (FWTDReplInvalidCharWithNull) {
                MsgLog(1, Format("ERROR:-> Invalid character found $%s. It will be replaced with null.",
                                 IntToHex(b, 2)));
                // Goes through PutChars like a received null, so the address moves on and the
                // position gets the current attribute.
                const std::uint8_t null = 0x00;
                PutChars(addr, &null, 1, curAttr);
            } else {
                throw E5250DataStream(
                    Format("ERROR:-> Unknown WTD Order: $%s in TQvn5250stream.writeToDisplay", IntToHex(b, 2)),
                    NR5250_INVALID_COMMAND);
            }
            break;
        }
    }
    FCursorBlinking = (cc2 & 0x10) != 0;
    ApplyControl2(cc2, false);
    // The stored text of every field follows the screen: taken again where the screen was written.
    const int size = ps->GetSize();
    // Taken after ApplyControl1 and the orders, so the range includes what both of them wrote.
    const std::pair<int, int> range = ps->TakeTextRange();
    const int from = range.first, to = range.second;
    const auto take = [ps, size, from, to](TField5250 *f) {
        if (f == nullptr)
            return;
        const int s = ps->StartOf(*f);
        const int n = std::min({int(f->length), size - s, int(f->data.size())});
        // Tests whether two half-open ranges meet: a field at 100..109 and a range from 105 to 120
        // do, since 100 < 120 and 110 > 105. The non-const data() gives the field its own copy of
        // the bytes first, so a text shared with somebody else keeps its old content.
        if (s >= 0 && n > 0 && s < to && s + n > from)
            std::memcpy(f->data.data(), ps->data + s, std::size_t(n));
    };
    const int end = from < to ? ps->FieldsEnd() : 0;
    // With 50 fields, a range of up to 200 positions is walked through the map and a longer one
    // through all the fields. A partial map may miss a field, so it also leads to the full walk.
    if (end > 0 && !ps->MapPartial() && to - from <= 4 * end) {
        // A few positions: the fields over them, which the map names.
        for (int p = std::max(0, from), last = 0; p < std::min(to, size); ++p)
            if (const int k = ps->FieldAt(p); k != 0 && k != last) {
                // Neighbouring positions mostly belong to the same field; comparing with the last
                // number copies it once and not for each position.
                take(ps->Field(k));
                last = k;
            }
    } else {
        for (int k = 1; k <= end; ++k)
            take(ps->Field(k));
    }
}

int TQvn5250stream::PutChars(int &Addr, const std::uint8_t *Src, int N, std::uint8_t &CurAttr)
{
    TQvn5250display *ps = Display5250();
    const int size = ps->GetSize();
    // Returns how many bytes were written and stops in front of the first one that is neither
    // character nor attribute. Addr and CurAttr are moved on for the caller, so the next run
    // continues with the same attribute. Nothing is taken when the first byte does not qualify.
    if (size <= 0 || N <= 0 || !CharOrAttribute(Src[0]))
        return 0;
    Addr = std::clamp(Addr, 0, size - 1);
    const std::uint8_t *xlate = Ebc2Asc.data();
    std::uint8_t *data = ps->data, *attr = ps->attr, *eab = ps->eab;
    const std::uint16_t *map = ps->mapp;
    int done = 0;
    while (done < N) {
        // Up to the end of the screen, then on from its start.
        const int n = std::min(N - done, size - Addr);
        // Works in pieces that do not cross the end of the screen: five bytes at position 1918 of
        // 1920 are written as two there and three from position 0.
        const std::uint8_t *src = Src + done;
        std::uint8_t cur = CurAttr;
        int k = 0;
        while (k < n) {
            const int p = Addr + k;
            if (k + 8 <= n && EightCharacters(src + k)) {
                PutEightCharacters(src + k, xlate, cur, map + p, data + p, attr + p, eab + p);
                k += 8;
                continue;
            }
            const std::uint8_t b = src[k];
            if (b >= 0x40 && b != 0xFF) {
                // A character: no attribute, no null, no order.
                const std::uint8_t c = xlate[b];
                data[p] = c == FA_MARK ? FA_MARK_SUBSTITUTE : c;
                attr[p] = std::uint8_t(cur | (map[p] ? TQvn5250display::AttrInput : 0));
                eab[p] = 0;
            } else if (!CharOrAttribute(b)) {
                // Leaves k below n, and the test after the piece then ends the outer loop as well.
                break;
            } else if (b >= 0x20 && b <= 0x3F) {
                // An attribute takes up a position of its own. The data plane gets the mark and
                // eab the attribute byte, from which FieldData and ReadScreen get it back; cur
                // carries it to the characters that follow.
                cur = b;
                data[p] = FA_MARK;
                attr[p] = b;
                eab[p] = b;
            } else {
                // Of the bytes that reach this branch only 0x1F is translated; the others are
                // stored as nulls.
                const bool null = b == 0 || b == DUP5250 || b == 0x0E || b == 0x0F;
                const std::uint8_t c = null ? 0 : xlate[b];
                data[p] = c == FA_MARK ? FA_MARK_SUBSTITUTE : c;
                attr[p] = std::uint8_t(cur | (map[p] ? TQvn5250display::AttrInput : 0));
                eab[p] = 0;
            }
            ++k;
        }
        CurAttr = cur;
        // Noted once for the whole piece; k may be 0 here, and Changed then leaves the window
        // alone.
        Changed(Addr, Addr + k);
        done += k;
        Addr = Addr + k == size ? 0 : Addr + k;
        if (k < n)
            break;
    }
    return done;
}

void TQvn5250stream::StartOfHeader()
{
    TQvn5250display *ps = Display5250();
    // A header begins a new format table, so the old fields and the insert cursor are dropped
    // before its length is checked and stay dropped when that length is refused.
    ps->clearFldList(0, 0, 0, 0);
    FUpdFmtTable = true;
    FLastIC = 0;
    FPendingIC = false;
    FBufSoh.fill(0);
    const int n = Next();
    if (n == 0 || n > 7)
        throw E5250DataStream(Format("SOH length %d", n), NR5250_INVALID_SOH_LENGTH);
    // A header shorter than seven bytes leaves the others at the 0 filled in above. Byte 2 is used
    // by StartOfField, and bytes 4 to 6 are the function key masks of SendAttention.
    for (int i = 0; i < n; ++i)
        FBufSoh[std::size_t(i)] = Next();
    // The row for error messages. 0, which also stands here after a header of three bytes, and a
    // row outside the screen both give the last row.
    const int row = FBufSoh[3];
    fMessageRow = row >= 1 && row <= ps->GetRows() ? row : ps->GetRows();
}

void TQvn5250stream::RepeatToAddress(int &Addr)
{
    TQvn5250display *ps = Display5250();
    const int size = ps->GetSize();
    int target = size - 1;
    std::uint8_t ch = 0;
    // This form has no address and no character: it fills with nulls up to the end of the screen.
    if (Peek() == 0xFF) {
        Next();
    } else {
        target = ReadAddress();
        ch = Next();
        if (target < Addr)
            throw E5250DataStream(QStringLiteral("RA address before the current address"),
                                  NR5250_ADDRESS_BEFORE_CURRENT);
    }
    // Null stays null and does not go through the translation table.
    std::uint8_t c = ch == 0 ? 0 : Ebc2Asc[ch];
    if (c == FA_MARK)
        c = FA_MARK_SUBSTITUTE;
    // The target belongs to the range: from position 80 to row 2, column 80, which is 159, 80
    // positions are filled. The address then moves to 160, or to 0 after the last position.
    const int from = std::max(0, Addr), to = std::min(target + 1, size);
    if (from < to) {
        std::memset(ps->data + from, c, std::size_t(to - from));
        std::memset(ps->eab + from, 0, std::size_t(to - from));
        std::memset(ps->attr + from, TQvn5250display::AttrInput, std::size_t(to - from));
        Changed(from, to);
    }
    Addr = target + 1 >= size ? 0 : target + 1;
}

void TQvn5250stream::EraseToAddress(int &Addr)
{
    TQvn5250display *ps = Display5250();
    const int target = ReadAddress();
    const int l = Next();
    // The length counts itself, so 2 to 5 means one to four type bytes.
    if (l < 2 || l > 5)
        throw E5250DataStream(Format("EA length %d", l), NR5250_INVALID_COMMAND);
    bool erase = false;
    // All type bytes are read, so that FPos ends up after the order, but only 0x00 and 0xFF ask
    // for the characters to be erased. The attribute planes are not touched.
    for (int i = 0; i < l - 1; ++i) {
        const std::uint8_t t = Next();
        erase = erase || t == 0x00 || t == 0xFF;
    }
    if (target < Addr)
        throw E5250DataStream(QStringLiteral("EA address before the current address"), NR5250_ADDRESS_BEFORE_CURRENT);
    if (erase && std::max(0, Addr) <= target) {
        std::memset(ps->data + std::max(0, Addr), 0, std::size_t(target + 1 - std::max(0, Addr)));
        Changed(std::max(0, Addr), target + 1);
    }
    Addr = target + 1 >= ps->GetSize() ? 0 : target + 1;
}

void TQvn5250stream::StartOfField(int &Addr)
{
    TQvn5250display *ps = Display5250();
    if (FMsgStatus.isEmpty())
        FMsgStatus = WaitingStatus();
    FUpdFmtTable = true;
    auto f = std::make_unique<TField5250>();
    bool input = false;
    // Bit 0x40 tells a format word, and so an input field, from a plain attribute byte in
    // 0x20..0x3F.
    if (Peek() & 0x40) {
        input = true;
        f->FFW[0] = Next();
        f->FFW[1] = Next();
        bool first = true;
        // Takes in all control words, recognised by the top bits 100, but keeps only the first. A
        // first word of 0x88 is dropped when byte 2 of the header is set; otherwise its second
        // byte, less one, becomes the tab order, so 5 is stored as 4.
        while ((Peek() & 0xE0) == 0x80) {
            const std::uint8_t c1 = Next(), c2 = Next();
            if (first && !(c1 == 0x88 && FBufSoh[2] != 0)) {
                f->FCW[0] = c1;
                f->FCW[1] = c2;
                if (c1 == 0x88 && c2 > 0)
                    f->TabOrder = std::uint8_t(c2 - 1);
            }
            first = false;
        }
    }
    f->attribute = Next();
    const int len = Next() << 8 | Next();
    const int size = ps->GetSize();
    const int cols = ps->GetCols();
    if (Addr < 0 || Addr >= size)
        throw E5250DataStream(QStringLiteral("field attribute outside the screen"), NR5250_INVALID_ROW_COL);
    // The attribute takes the position at Addr and the field begins after it.
    const int start = Addr + 1;
    if (!input) {
        // An output field: its attribute only.
        std::uint8_t cur = 0;
        // An attribute byte outside the attribute range is replaced by 0x20, so PutChars always
        // stores a mark here.
        const std::uint8_t attribute = f->attribute >= 0x20 && f->attribute <= 0x3F ? f->attribute : 0x20;
        PutChars(Addr, &attribute, 1, cur);
        return;
    }
    if (len < 1 || start + len > size)
        throw E5250DataStream(Format("field of %d positions past the end of the display", len),
                              NR5250_FIELD_PAST_END);
    const int last = start + len - 1;
    // Rows and columns of the table count from 1: start 81 on 80 columns is row 2, column 2.
    f->start_row = std::uint8_t(start / cols + 1);
    f->start_col = std::uint8_t(start % cols + 1);
    f->end_row = std::uint8_t(last / cols + 1);
    f->end_col = std::uint8_t(last % cols + 1);
    f->length = std::uint16_t(len);
    f->numrows = std::uint8_t(f->end_row - f->start_row + 1);
    // A field may arrive already marked as modified; it is then sent even if nobody typed into it.
    f->MDT = (f->FFW[0] & 0x08) ? 1 : 0;
    // Takes over what stands on the screen now, because the order brings no text. Characters
    // written later reach the field at the end of WriteToDisplay.
    f->data = QByteArray(reinterpret_cast<const char *>(ps->data) + start, len);
    // Hands the field over, so f must not be used after this line.
    if (ps->insertFA(std::move(f), 0) == 0)
        throw E5250DataStream(QStringLiteral("format table overflow"), NR5250_FORMAT_TABLE_OVERFLOW);
    Changed(Addr);
    // The text that follows goes into the field itself. The length check above keeps this address
    // inside the screen.
    Addr = start;
}

// ---------------------------------------------------------------- error line, roll, structured fields

void TQvn5250stream::WriteErrorCode(bool Window)
{
    TQvn5250display *ps = Display5250();
    // The window form has two more bytes, which are taken and not used; the message is handled the
    // same way.
    if (Window) {
        Next();
        Next();
    }
    const int cols = ps->GetCols();
    // With FUseMessage the text goes into fMessageStr and the screen stays as it is; otherwise it
    // is written over the message row.
    if (FUseMessage) {
        QByteArray text;
        while (FPos < FLen) {
            const std::uint8_t b = Peek();
            if (b == ORD5250_IC) {
                Next();
                CursorTo(ReadAddress());
                continue;
            }
            // Stops at an escape, at a control byte or when the text is one row long. What is left
            // before the next escape is skipped by ProcessData.
            if (b == ESC5250 || b == 0xFF || (b >= 0x01 && b <= 0x1E && b != 0x0E && b != 0x0F) ||
                text.size() >= cols)
                break;
            Next();
            if (b >= 0x20 && b <= 0x3F)
                continue;
            text.append(b == 0x00 || b == 0x0E || b == 0x0F ? ' ' : char(Ebc2Asc[b]));
        }
        fMessageStr = Trim(text);
        FRecord.ScreenChanged = true;
    } else {
        const int size = ps->GetSize();
        // Message row 24 on 80 columns starts at position 1840.
        const int rowStart = (std::clamp(fMessageRow, 1, ps->GetRows()) - 1) * cols;
        int addr = rowStart;
        std::uint8_t cur = 0;
        while (FPos < FLen && Peek() != ESC5250) {
            const std::uint8_t b = Next();
            if (b == ORD5250_IC) {
                CursorTo(ReadAddress());
                // A cursor order inside the message does not move the text along: it starts again
                // at the beginning of the message row.
                addr = rowStart;
                continue;
            }
            if (b >= 0x20 && b <= 0x3F) {
                PutChars(addr, &b, 1, cur);
            } else {
                std::uint8_t c = b == 0 || b == 0x0E || b == 0x0F ? ' ' : Ebc2Asc[b];
                ps->data[addr] = c == FA_MARK ? FA_MARK_SUBSTITUTE : c;
                ps->attr[addr] = cur;
                ps->eab[addr] = 0;
                Changed(addr);
                addr = addr + 1 == size ? 0 : addr + 1;
            }
        }
    }
    // An output-only record keeps the waiting status it set when it arrived.
    if (!FPutOnly)
        FMsgStatus.clear();
}

void TQvn5250stream::Roll()
{
    TQvn5250display *ps = Display5250();
    const std::uint8_t op = Next();
    const int top = Next();
    const int bottom = Next();
    const int rows = ps->GetRows(), cols = ps->GetCols();
    if (top < 1 || top > bottom || bottom > rows)
        throw E5250DataStream(Format("roll lines %d..%d", top, bottom), NR5250_INVALID_ROW_COL);
    // The low five bits are the number of rows and 0x80 is the direction; 0 rows changes nothing.
    const int n = op & 0x1F;
    if (n == 0)
        return;
    auto copyRow = [&](int from, int to) {
        const int f = (from - 1) * cols, t = (to - 1) * cols;
        std::memmove(ps->data + t, ps->data + f, std::size_t(cols));
        std::memmove(ps->attr + t, ps->attr + f, std::size_t(cols));
        std::memmove(ps->eab + t, ps->eab + f, std::size_t(cols));
        // Noting both ends of the row makes the changed window span its full width.
        Changed(t);
        Changed(t + cols - 1);
    };
    // Rolling down starts at the bottom, so no row is overwritten before it was copied. With rows
    // 1..24 and n = 2, row 22 goes to 24 first and row 1 to 3 last; rows 1 and 2 keep their text.
    // Rolling up runs the other way for the same reason. When n is as large as the area, no row is
    // copied.
    if (op & 0x80) {
        for (int r = bottom - n; r >= top; --r)
            copyRow(r, r + n);
    } else {
        for (int r = top + n; r <= bottom; ++r)
            copyRow(r, r - n);
    }
}

void TQvn5250stream::WriteStructuredField()
{
    const int start = FPos;
    const int l = Next() << 8 | Next();
    if (l < 2 || start + l > FLen)
        throw E5250DataStream(Format("structured field length %d", l), NR5250_INVALID_COMMAND);
    // The length counts its own two bytes, so the class and type bytes are there only from 4 on.
    // QueryReplyData returns nothing for a type it has no answer to, and then nothing is sent.
    if (l >= 4 && FData[start + 2] == 0xD9) {
        const std::uint8_t type = FData[start + 3];
        const QByteArray reply = QueryReplyData(type);
        if (!reply.isEmpty())
            SendPacket(0, 0, OP5250_PUT_GET, reply);
    }
    // Set from the length and not from what was read, so contents that were not looked at are
    // passed over.
    FPos = start + l;
}

void TQvn5250stream::SkipSingleStructuredField()
{
    Next();
    const int start = FPos;
    const int l = Next();
    if (l < 2 || start + l > FLen + 1)
        throw E5250DataStream(Format("single structured field length %d", l), NR5250_INVALID_COMMAND);
    FPos = std::min(FLen, start + l - 1);
}

// ====================================================================== inbound records

bool TQvn5250stream::SendPacket(std::uint8_t Flags1, std::uint8_t Flags2, std::uint8_t OpCode, const QByteArray &Data,
                                const THiddenBytes &Hidden)
{
    // One record uses up the permission to send, even when it turns out to be too long below.
    // ProcessData gives it again.
    FCanSend = false;
    const int total = int(Data.size()) + REC5250_HEADER;
    // The header has two bytes for the length.
    if (total > 0xFFFF) {
        MsgLog(1, Format("Record of %d bytes is too long to send", total));
        return false;
    }
    QByteArray rec = Bytes({total >> 8, total & 0xFF, REC5250_TYPE_HI, REC5250_TYPE_LO, 0, 0, 4, Flags1, Flags2,
                            OpCode});
    rec.append(Data);
    // The ranges count from the start of Data, so they are moved behind the header: offset 5
    // becomes 15. A copy is changed because the caller's list is const.
    THiddenBytes hidden = Hidden;
    for (auto &range : hidden)
        range.first += REC5250_HEADER;
    return HostWrite(reinterpret_cast<const std::uint8_t *>(rec.constData()), int(rec.size()), hidden);
}

bool TQvn5250stream::readCommand() { return SendAttention(FReadCommand == rcReadInputFields); }

void TQvn5250stream::readModifiedCommand() { SendAttention(false); }

void TQvn5250stream::resetModifiedDataTab() { Display5250()->clearMDTs(); }

bool TQvn5250stream::SendAttention(bool InputFields)
{
    TQvn5250display *ps = Display5250();
    std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
    const std::uint8_t aid = FAidKey;
    if (aid == AID5250_ATTN) {
        // The attention key interrupts the host: sent locked or not invited.
        return SendPacket(FLAG5250_ATN, 0, OP5250_NOOP);
    }
    // The input-field form does not need the invitation; the modified-field form needs both flags
    // and sends nothing without them.
    if (!InputFields && !(FInvited && FCanSend)) {
        MsgLog(1, QStringLiteral("ERROR:-> You are not invited to send user data to the server."));
        return false;
    }
    const int cols = std::max(1, ps->GetCols());
    const int cursor = ps->GetCursorPosition();
    // The record counts from 1: cursor position 165 on 80 columns is row 3, column 6.
    const int row = cursor / cols + 1, col = cursor % cols + 1;
    if (!InputFields)
        FKbdLockXSend = true;
    FMsgStatus = WaitingStatus();
    bool sent = false;
    switch (aid) {
    case AID5250_SYSREQ:
        sent = SendPacket(FLAG5250_SRQ, 0, OP5250_NOOP);
        break;
    case AID5250_TESTREQ:
        sent = SendPacket(FLAG5250_TRQ, 0x80, OP5250_PUT_GET, Bytes({6, row, col, 0x3D, 0, 0, row, col, 0x3D}));
        break;
    case AID5250_HELP:
        if (fMessageStr.isEmpty()) {
            sent = SendPacket(0, 0x80, OP5250_PUT_GET, Bytes({row, col, AID5250_HELP}));
        } else {
            QByteArray m = fMessageStr.left(4);
            // A message shorter than four characters is filled up, so that the four reads below
            // stay inside it.
            m.append(QByteArray(4 - m.size(), '\0'));
            // Takes the low half of the EBCDIC digit. Message "8902" has the digits F8 F9 F0 F2
            // and is sent as the two bytes 0x89 0x02.
            auto e = [this, &m](int i) { return Asc2Ebc[std::uint8_t(m[i])] & 0x0F; };
            sent = SendPacket(FLAG5250_HLP, 0, OP5250_NOOP, Bytes({e(0) << 4 | e(1), e(2) << 4 | e(3)}));
        }
        break;
    case AID5250_PRINT:
        fMessageStr.clear();
        sent = SendPacket(0, 0, OP5250_PUT_GET, Bytes({row, col, AID5250_PRINT}));
        break;
    default: {
        if (!InputFields)
            fMessageStr.clear();
        QByteArray d = Bytes({row, col, aid});
        THiddenBytes hidden;
        if (InputFields) {
            // A single modified field is enough to send the text of all of them; with none, only
            // the cursor and the key go out.
            bool anyModified = false;
            for (int n = 1; n <= MaxFields5250 && !anyModified; ++n)
                anyModified = ps->Field(n) != nullptr && ps->Field(n)->MDT;
            if (anyModified)
                d.append(FieldData(false, false, false, hidden));
        } else {
            int pf = 0;
            // Finds the number of the function key, 1 to 24, or 0 for another key such as Enter,
            // which the masks do not cover.
            for (int i = 0; i < 24 && pf == 0; ++i)
                if (AID_PF[std::size_t(i)] == aid)
                    pf = i + 1;
            // The header says for which function keys no field data is wanted. Keys 1 to 8 are in
            // byte 6, 9 to 16 in byte 5 and 17 to 24 in byte 4, the lowest key in the lowest bit,
            // so key 10 is 0x02 of byte 5.
            bool masked = false;
            if (pf >= 1 && pf <= 8)
                masked = FBufSoh[6] & (1 << (pf - 1));
            else if (pf >= 9 && pf <= 16)
                masked = FBufSoh[5] & (1 << (pf - 9));
            else if (pf >= 17)
                masked = FBufSoh[4] & (1 << (pf - 17));
            if (!masked)
                d.append(FieldData(true, true, true, hidden));
        }
        for (auto &range : hidden)
            range.first += 3; // after the cursor and the AID
        sent = SendPacket(0, 0, OP5250_PUT_GET, d, hidden);
        break;
    }
    }
    // Must follow the send: the stored control bytes can empty the fields and clear the flags that
    // FieldData has just used.
    if (!InputFields)
        ProcessReadMDTCC();
    return sent;
}

QByteArray TQvn5250stream::FieldData(bool Sba, bool OnlyModified, bool TrimNulls, THiddenBytes &Hidden) const
{
    TQvn5250display *ps = Display5250();
    QByteArray out;
    for (int n = 1; n <= MaxFields5250; ++n) {
        const TField5250 *f = ps->Field(n);
        if (f == nullptr || (OnlyModified && !f->MDT))
            continue;
        // Works on a copy, so trimming and filling do not change the field. Nulls at the end are
        // cut off only on request, and the rest become blanks: "AB", null, "C", null is sent as
        // "AB C".
        QByteArray text = f->data.left(f->length);
        if (TrimNulls)
            while (!text.isEmpty() && text.back() == '\0')
                text.chop(1);
        text.replace('\0', ' ');
        if (Sba)
            out.append(Bytes({ORD5250_SBA, f->start_row, f->start_col}));
        bool negative = false;
        // The last position of a signed field holds the sign and is not sent. A last character
        // other than a blank, a plus or a digit makes the number negative.
        if (f->SignedNumeric() && !text.isEmpty()) {
            const char last = text.back();
            negative = !(last == ' ' || last == '+' || (last >= '0' && last <= '9'));
            if (text.size() >= f->length)
                text.chop(1);
        }
        const int s = ps->StartOf(*f);
        // Noted before the bytes are added, while the size of out is still the offset of the text.
        // Each character below adds exactly one byte, so the length fits too.
        if (NonDisplay5250(f->attribute))
            Hidden.emplace_back(int(out.size()), int(text.size()));
        for (int i = 0; i < text.size(); ++i) {
            const std::uint8_t c = std::uint8_t(text[i]);
            // The mark itself means nothing to the host, so the attribute kept in eab for that
            // position is sent instead.
            if (c == FA_MARK)
                out.append(char(ps->GetEab(s + i)));
            else if (c == DUP5250 || c == FM5250)
                out.append(char(c));
            else
                out.append(char(Asc2Ebc[c]));
        }
        // A negative number is marked in its last digit: "123-" in a field of four becomes F1 F2
        // D3, since 0xF3 without 0x20 is 0xD3.
        if (negative && !text.isEmpty())
            out[out.size() - 1] = char(std::uint8_t(out.back()) & ~0x20);
    }
    return out;
}

void TQvn5250stream::ReadImmediate(bool Alternate)
{
    TQvn5250display *ps = Display5250();
    QByteArray out;
    THiddenBytes hidden;
    for (int n = 1; n <= MaxFields5250; ++n) {
        const TField5250 *f = ps->Field(n);
        if (f == nullptr || (Alternate && !f->MDT))
            continue;
        out.append(Bytes({ORD5250_SBA, f->start_row, f->start_col}));
        const int s = ps->StartOf(*f);
        QByteArray field;
        // Reads the screen and not the stored field text. The plain form takes each field and
        // turns nulls into blanks, on the screen as well; the alternate form takes only modified
        // fields, keeps inner nulls and cuts off those at the end.
        for (int i = 0; i < f->length && s + i < ps->GetSize(); ++i) {
            std::uint8_t c = ps->data[s + i];
            if (c == 0 && !Alternate) {
                ps->data[s + i] = ' ';
                ps->NoteChanged(s + i, s + i + 1);
                c = ' ';
            }
            field.append(c == DUP5250 || c == FM5250 || c == 0 ? char(c) : char(Asc2Ebc[c]));
        }
        if (Alternate)
            while (!field.isEmpty() && field.back() == '\0')
                field.chop(1);
        if (NonDisplay5250(f->attribute))
            hidden.emplace_back(int(out.size()), int(field.size()));
        out.append(field);
    }
    SendPacket(0, 0, OP5250_READ_SCREEN, out, hidden);
}

void TQvn5250stream::ReadScreen()
{
    TQvn5250display *ps = Display5250();
    const int size = ps->GetSize();
    // The reply holds no addresses: each position adds one byte in screen order, so its length is
    // the size of the screen.
    QByteArray out;
    out.reserve(size);
    for (int p = 0; p < size; ++p) {
        if (ps->data[p] == FA_MARK || (p > 0 && ps->attr[p] != ps->attr[p - 1]))
            out.append(char(ps->eab[p]));
        else
            out.append(char(Asc2Ebc[ps->data[p]]));
    }
    SendPacket(0, 0, OP5250_READ_SCREEN, out);
}

QByteArray TQvn5250stream::QueryReplyData(std::uint8_t Type) const
{
    if (Type == 0x72)
        return Bytes({0x00, 0x00, 0x88, 0x00, 0x09, 0xD9, 0x72, 0x80, 0x00, 0x03, 0x01, 0x00});
    // An empty result tells WriteStructuredField not to reply.
    if (Type != 0x70)
        return {};
    // The cursor (2 bytes), the AID, then the declared length counts itself and what follows.
    const int declared = FEnhanced ? 0x40 : 0x3A;
    // Starts with zeros, so only the bytes that differ from 0 are set below. The positions count
    // from the first cursor byte.
    QByteArray d(3 + declared, '\0');
    auto set = [&d](int i, int v) { d[i] = char(v); };
    set(2, 0x88);
    set(4, declared);
    set(5, 0xD9);
    set(6, 0x70);
    set(7, 0x80);
    set(8, 0x06);
    set(10, 0x01);
    set(11, 0x01);
    set(29, 0x01);
    const QByteArray t = FTerminalType;
    // Counts the characters of the terminal type from 1 and gives a blank after its end. In
    // "IBM-5251-11", characters 5 to 8 are the machine type 5251 and 10 to 11 the model.
    auto ch = [&t](int i) { return i - 1 < t.size() ? std::uint8_t(t[i - 1]) : std::uint8_t(' '); };
    for (int i = 0; i < 4; ++i)
        set(30 + i, Asc2Ebc[ch(5 + i)]);
    if (t.size() == 10) {
        set(34, Asc2Ebc[ch(10)]);
    } else if (t.size() == 11) {
        // "IBM-5251-11": the model as three digits, "011".
        set(34, Asc2Ebc[std::uint8_t('0')]);
        set(35, Asc2Ebc[ch(10)]);
        set(36, Asc2Ebc[ch(11)]);
    } else {
        const int pad = Asc2Ebc[std::uint8_t(ch(9) >= '0' && ch(9) <= '9' ? '0' : ' ')];
        set(34, pad);
        set(35, pad);
        set(36, Asc2Ebc[ch(10)]);
    }
    set(37, 0x02);
    set(44, 0x01);
    set(50, (FAlternateCols == 132 ? 0x20 : 0x10) | (FMono ? 0 : 0x01));
    set(53, FEnhanced ? 0x5C : 0x00);
    set(54, 0x18);
    return d;
}

// ---------------------------------------------------------------- save and restore

QByteArray TQvn5250stream::SaveImage(int Top, int Left, int Depth, int Width)
{
    TQvn5250display *ps = Display5250();
    const int cols = std::max(1, ps->GetCols());
    const int size = ps->GetSize();
    const int cursor = ps->GetCursorPosition();
    ps->CursorY = std::uint8_t(cursor / cols);
    ps->CursorX = std::uint8_t(cursor % cols);
    // The image begins with the restore command itself, so the host can send it back unchanged and
    // ProcessData runs it. RestoreScreen reads the same order: size, cursor, left, top, bottom,
    // right, message row, three planes, fields, status. A change here needs the same change there.
    QByteArray out = Bytes({ESC5250, CMD5250_RESTORE_SCREEN, 0xFF, ps->GetRows(), ps->GetCols(), cursor / cols,
                            cursor % cols, Left, Top, Top + Depth, Left + Width, fMessageRow});
    // The planes are saved whole even for a partial save; RestoreScreen copies only the window out
    // of them.
    AppendRuns(out, ps->data, size);
    AppendRuns(out, ps->attr, size);
    AppendRuns(out, ps->eab, size);
    out.append(char(ps->getcountFldList()));
    for (int n = 1; n <= MaxFields5250; ++n) {
        const TField5250 *f = ps->Field(n);
        if (f == nullptr)
            continue;
        // The marker 0xFF and the number let the restore put a field back under the number it had,
        // gaps included.
        out.append(Bytes({f->FFW[0], f->FFW[1], f->FCW[0], f->FCW[1], f->attribute, f->start_row, f->start_col,
                          f->end_row, f->end_col, f->length >> 8, f->length & 0xFF, f->numrows, f->MDT, 0xFF,
                          n & 0xFF}));
        out.append(f->data.left(f->length));
    }
    // 1 when a waiting status is set that does not come from a send by the user; the restore sets
    // or clears the status by it.
    out.append(char(!FMsgStatus.isEmpty() && !FKbdLockXSend ? 1 : 0));
    return out;
}

void TQvn5250stream::RestoreScreen()
{
    TQvn5250display *ps = Display5250();
    auto bad = [](const QString &what) {
        return E5250DataStream(QStringLiteral("restore: ") + what, NR5250_INVALID_ROW_COL);
    };
    if (Next() != 0xFF)
        throw bad(QStringLiteral("no image marker"));
    const int rows = Next(), cols = Next();
    // Only the two sizes of this terminal are accepted, which also bounds the memory taken for the
    // planes.
    const bool model = (rows == FDefaultRows && cols == FDefaultCols) ||
                       (rows == FAlternateRows && cols == FAlternateCols);
    if (!model)
        throw bad(Format("size %d x %d is not a size of this terminal", rows, cols));
    const int size = rows * cols;
    const int crow = Next(), ccol = Next();
    const int c0 = Next(), r0 = Next(), r1 = Next(), c1 = Next();
    const int msgRow = Next();
    if (crow >= rows || ccol >= cols || r0 > r1 || r1 >= rows || c0 > c1 || c1 >= cols)
        throw bad(QStringLiteral("cursor or window outside the screen"));
    // Everything is read and checked before anything changes.
    std::vector<std::uint8_t> planes[3];
    // A plane ends when it has size bytes. A run that would reach into the next plane is refused,
    // so the three stay in step.
    for (auto &plane : planes) {
        while (int(plane.size()) < size) {
            const int n = Next();
            const std::uint8_t v = Next();
            if (n < 1 || n > 251 || int(plane.size()) + n > size)
                throw bad(Format("run of %d", n));
            plane.insert(plane.end(), std::size_t(n), v);
        }
    }
    // Owns a field that was read until insertFA takes it; an error on the way frees the ones read
    // so far.
    struct Entry {
        std::unique_ptr<TField5250> Field;
        int Number;
    };
    std::vector<Entry> entries;
    bool used[MaxFields5250 + 1] = {};
    const int count = Next();
    for (int i = 0; i < count; ++i) {
        auto f = std::make_unique<TField5250>();
        f->FFW[0] = Next();
        f->FFW[1] = Next();
        f->FCW[0] = Next();
        f->FCW[1] = Next();
        f->attribute = Next();
        f->start_row = Next();
        f->start_col = Next();
        f->end_row = Next();
        f->end_col = Next();
        f->length = std::uint16_t(Next() << 8 | Next());
        f->numrows = Next();
        f->MDT = Next() ? 1 : 0;
        int number = 0;
        // An entry without the marker keeps number 0 and is refused below, as is a number that
        // occurs twice.
        if (Peek() == 0xFF) {
            Next();
            number = Next();
        }
        // Position 0 is refused, because the attribute of a field stands in front of it and is
        // addressed as s - 1 further down.
        const int start = (f->start_row - 1) * cols + f->start_col - 1;
        if (f->start_row < 1 || f->start_row > rows || f->start_col < 1 || f->start_col > cols || start < 1)
            throw bad(QStringLiteral("field outside the screen"));
        if (f->length < 1 || start + f->length > size)
            throw E5250DataStream(QStringLiteral("restore: field past the end of the display"),
                                  NR5250_FIELD_PAST_END);
        if (number < 1 || number > MaxFields5250 || used[number])
            throw E5250DataStream(Format("restore: field index %d", number), NR5250_FORMAT_TABLE_OVERFLOW);
        used[number] = true;
        // The end is worked out again from start and length, so it agrees with them whatever the
        // image says.
        const int last = start + f->length - 1;
        f->end_row = std::uint8_t(last / cols + 1);
        f->end_col = std::uint8_t(last % cols + 1);
        for (int k = 0; k < f->length; ++k)
            f->data.append(char(Next()));
        entries.push_back({std::move(f), number});
    }
    const int status = Next();

    // Apply.
    if (ps->GetRows() != rows || ps->GetCols() != cols)
        ps->SetSize(rows, cols);
    const int start = r0 * cols + c0;
    const int end = r1 * cols + c1 + 1;
    for (int p = start; p < end; ++p) {
        ps->data[p] = planes[0][std::size_t(p)];
        ps->attr[p] = planes[1][std::size_t(p)];
        ps->eab[p] = planes[2][std::size_t(p)];
        Changed(p);
    }
    ps->UnmapRange(start, end);
    ps->clearFldList(r0 + 1, c0 + 1, r1 + 1, c1 + 1);
    if (start == 0 && end == size)
        ps->clearFldList(0, 0, 0, 0);
    for (Entry &e : entries) {
        const int s = ps->StartOf(*e.Field);
        const bool spans = s < start && s + e.Field->length > end;
        if (spans)
            continue;
        const int before = s - 1;
        // The eab byte under the field's attribute is put back after the field is entered, so the
        // value restored from the image stays.
        const std::uint8_t keepEab = ps->eab[before];
        ps->insertFA(std::move(e.Field), e.Number);
        ps->eab[before] = keepEab;
    }
    // The image's own attribute flags win over those the fields were entered with.
    for (int p = start; p < end; ++p)
        ps->attr[p] = planes[1][std::size_t(p)];
    fMessageRow = msgRow >= 1 && msgRow <= rows ? msgRow : rows;
    // Also kept as a waiting insert cursor, so a later control byte that places the cursor returns
    // to this position.
    FLastIC = crow * cols + ccol;
    FPendingIC = true;
    ps->SetCursorPosition(FLastIC);
    FMsgStatus = status ? WaitingStatus() : QByteArray();
    FRecord.ScreenChanged = true;
}

// ====================================================================== host text

void TQvn5250stream::HostText(const QByteArray &Text)
{
    TQvn5250display *ps = Display5250();
    std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
    ps->clear();
    const int rows = ps->GetRows(), cols = ps->GetCols();
    QByteArray t = Text;
    // Done before the split, so that no carriage return is left at the end of a line and shown.
    // The text is stored without translation; lines after the last row are dropped and long ones
    // cut at the last column.
    t.replace("\r\n", "\n");
    const QList<QByteArray> lines = t.split('\n');
    int row = 0;
    for (const QByteArray &line : lines) {
        if (row >= rows)
            break;
        for (int c = 0; c < std::min(int(line.size()), cols); ++c) {
            const std::uint8_t b = std::uint8_t(line[c]);
            ps->data[row * cols + c] = b == FA_MARK ? FA_MARK_SUBSTITUTE : b;
        }
        ++row;
    }
    // The cursor goes to the start of the row after the text, but not below the last row: two
    // lines on 80 columns put it at 160.
    ps->SetCursorPosition(std::min(row, rows - 1) * cols);
}

void TQvn5250stream::eraseUnprotectedCharacter(int From, int To)
{
    TQvn5250display *ps = Display5250();
    // To is included. Only positions the map gives to a field are cleared, and attribute marks
    // stay. The stored field text is not changed here; the range is noted for the display instead.
    for (int p = std::max(0, From); p <= To && p < ps->GetSize(); ++p)
        if (ps->mapp[p] != 0 && ps->data[p] != FA_MARK) {
            ps->data[p] = 0;
            ps->NoteChanged(p, p + 1);
        }
}

} // namespace qvn
