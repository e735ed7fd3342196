/*
 * Interprets the records a host sends to a 3270 terminal or printer session and builds the records
 * that go back. ProcessData takes the pending record, sorts it by its TN3270E data type if it has
 * a header, and passes screen data through Process3270Data to writeOperation, writeStructuredField
 * or ReadCommand. The writing side ends in writeCommand, which carries out orders and characters
 * on the display's planes; the reading side collects those planes into a reply that leaves through
 * HostWrite. What a record caused is gathered in FRecord and handed to the caller at the end. The
 * stream must know its session state, reply mode and AID key before a read, because these decide
 * the form of the reply.
 */
#include "protocols/uQvn3270Stream.h"

#include "foundation/uQvnTables.h"
#include "runtime/Rtl.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <thread>
#include <utility>

namespace qvn {

namespace {

// The 3270 address code for 6-bit values.
constexpr std::uint8_t AddressCode[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
};

// What ends a run of characters in a Write: an order (unless the bytes are text), or a
// control character that is not stored as itself (unless the run is of graphic escapes).
constexpr std::uint8_t RunOrder = 0x01, RunControl = 0x02;
// Runs shorter than this are stored position by position: the block calls would cost more.
constexpr int ShortRun = 8;
// Looked up for each byte of a run, so the two marks are separate bits: text is tested against
// RunControl alone, graphic escapes against RunOrder alone, other characters against both. A byte
// with 0 continues a run. An order or control character that writeCommand is to handle has to be
// listed here as well, otherwise a run would store it as a character.
constexpr std::array<std::uint8_t, 256> RunStops = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::uint8_t b : {ORDER_SF, ORDER_SFE, ORDER_MF, ORDER_SA, ORDER_SBA, ORDER_EUA, ORDER_IC, ORDER_PT,
                           ORDER_RA, ORDER_GE})
        t[b] = RunOrder;
    for (std::uint8_t b : {0x0C, 0x0D, 0x15, 0x19, 0xFF})
        t[b] = RunControl;
    return t;
}();

const QByteArray StatusSystem = QByteArrayLiteral("SYSTEM");
const QByteArray StatusSending = QByteArrayLiteral("SENDING");

// For these keys ReadModified sends the AID byte alone, without cursor address or fields.
bool IsShortReadAid(std::uint8_t aid)
{
    return aid == AID_PA1 || aid == AID_PA2 || aid == AID_PA3 || aid == AID_CLEAR;
}

// Tests the CMD_ codes only, which is how writeStructuredField finds a write command inside a
// field. The SNA_ codes are not accepted here.
bool IsWriteCommand(std::uint8_t b)
{
    return b == CMD_EAU || b == CMD_EWA || b == CMD_W || b == CMD_EW;
}

// Local (SNA) code of a command byte; other bytes are returned unchanged.
std::uint8_t NormaliseCommand(std::uint8_t b)
{
    // Lets callers switch on one set of codes. The record itself is not changed, so
    // writeOperation, which gets the raw bytes, compares with both forms.
    switch (b) {
    case CMD_W: return SNA_W;
    case CMD_EW: return SNA_EW;
    case CMD_EWA: return SNA_EWA;
    case CMD_EAU: return SNA_EAU;
    case CMD_RB: return SNA_RB;
    case CMD_RM: return SNA_RM;
    case CMD_RMA: return SNA_RMA;
    case CMD_WSF: return SNA_WSF;
    default: return b;
    }
}

// A usable screen size from a BIND: at least 24 x 80, at most the model's size.
bool BindSizeUsable(int rows, int cols, int modelRows, int modelCols)
{
    // The upper bound keeps a host from choosing a screen larger than the model announced in the
    // query reply. With a 43 x 80 model, 32 x 80 is usable, but 27 x 132 is not, since 132 > 80.
    return rows >= 24 && cols >= 80 && rows <= modelRows && cols <= modelCols;
}

// High byte first, as the 3270 structured fields have it: 1920 (0x0780) is appended as 07 80.
void Append16(QByteArray &out, int v)
{
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}

// Restores the status text on every way out of a write command.
class StatusScope {
public:
    // With set false, neither end touches the text, so a plain Write keeps the status it found
    // until its WCC restores the keyboard. The referenced string must outlive the scope.
    StatusScope(QByteArray &status, bool set) : FStatus(status), FSet(set)
    {
        if (FSet)
            FStatus = StatusSystem;
    }
    // Leaves the text empty instead of putting back the one from before, and does so too when a
    // data stream exception unwinds the command.
    ~StatusScope()
    {
        if (FSet)
            FStatus.clear();
    }
    // A copy would clear the status a second time, at the end of its own life.
    StatusScope(const StatusScope &) = delete;
    StatusScope &operator=(const StatusScope &) = delete;

private:
    QByteArray &FStatus;
    bool FSet;
};

} // namespace

// The model size and the display have to be in place before ResetConnection runs, since it takes
// the alternate size from the one and locks and clears the other.
TQvn3270stream::TQvn3270stream(int Rows, int Cols, bool Mono) : TQvnStream(Rows, Cols, Mono)
{
    FModelRows = Rows;
    FModelCols = Cols;
    SetDisplay(new TQvn3270display(Rows, Cols));
    FFtBufSize = 8192;
    ResetConnection();
}

// Drops all that a connection negotiated: TN3270E, reply mode, session state, sequence count and
// the sizes of a BIND. The model size stays, as it belongs to the terminal, and becomes the
// alternate size again. The screen lock is held throughout, so a thread that takes it does not
// meet new settings with the old screen.
void TQvn3270stream::ResetConnection()
{
    TQvn3270display *ps = Display3270();
    std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
    FAllowTN3270E = false;
    FSendCount = 0;
    FResponsesAgreed = false;
    FReplyMode = rmField;
    FSessionState = ssNoSession;
    FInFTData = false;
    FRspDataType = 0;
    FResponseFlag = 0;
    FLastCols = 0;
    FLineLength = false;
    FLastCursorPosition = 0;
    FMsgStatus = StatusSystem;
    FFormated = false;
    FDefaultRows = 24;
    FDefaultCols = 80;
    // Sizes are held as bytes here and in BindImage, so a model may have at most 255 rows and 255
    // columns.
    FAlternateRows = std::uint8_t(FModelRows);
    FAlternateCols = std::uint8_t(FModelCols);
    ClearScreen(24, 80);
    ps->SetCursorPosition(0);
}

// A non-empty status text is what marks the session as busy; ProcessData reports a status change
// by comparing emptiness. A write whose WCC restores the keyboard empties it again.
void TQvn3270stream::LockKeyboard()
{
    FMsgStatus = StatusSending;
}

TQvn3270stream::~TQvn3270stream() = default;

// The cast is unchecked. It holds because the constructor installs a TQvn3270display; a display of
// another kind must not be set on this stream.
TQvn3270display *TQvn3270stream::Display3270() const
{
    return static_cast<TQvn3270display *>(FDisplay.get());
}

// Raises no event itself. ProcessData and UnbindNow compare the state before and after their work,
// so a state that is left and entered again within one record goes unreported.
void TQvn3270stream::SetSessionState(TSessionState State)
{
    FSessionState = State;
}

// Clears in every case but resizes only when the size differs. Callers that want the cursor at the
// top set it themselves afterwards.
void TQvn3270stream::ClearScreen(int Rows, int Cols)
{
    TQvn3270display *ps = Display3270();
    if (ps->GetRows() != Rows || ps->GetCols() != Cols)
        ps->SetSize(Rows, Cols);
    ps->clear();
    FRecord.ScreenChanged = true;
}

void TQvn3270stream::ScreenUpdated()
{
    Display3270()->update();
    FRecord.ScreenChanged = true;
}

// Tells ahead of processing whether the pending record carries screen data, so that typed edits
// are brought in only for those. Without TN3270E a record has no type byte and any non-empty one
// counts; with it, a record shorter than the header does not. The length is clamped because FDsLen
// is kept apart from the buffer's real size.
bool TQvn3270stream::PendingDataRecord() const
{
    const int len = std::clamp(FDsLen, 0, int(FDsBuffer.size()));
    if (len == 0)
        return false;
    if (!FAllowTN3270E)
        return true;
    if (len < TN3270E_HEADER)
        return false;
    const std::uint8_t type = FDsBuffer[0];
    return type == DT_3270_DATA || type == DT_SSCP_LU_DATA;
}

// Does outside a record what an UNBIND record does. FRecord is emptied first, so that nothing left
// in it is returned, and moved out at the end, which leaves it empty for the next record.
TQvnRecordResult TQvn3270stream::UnbindNow()
{
    FRecord = TQvnRecordResult{};
    const TSessionState stateBefore = FSessionState;
    Unbind();
    if (FSessionState != stateBefore)
        FRecord.Events.push_back(ceSessionState);
    return std::exchange(FRecord, TQvnRecordResult{});
}

// ------------------------------------------------------------------ records

TQvnRecordResult TQvn3270stream::ProcessData()
{
    // Works in a fixed order: reset what belongs to one record, let the typed edits in, process
    // under the screen lock, answer a failure, then compare states to fill the result. The length
    // is clamped to the buffer, so the view can't reach past its end.
    const int len = std::clamp(FDsLen, 0, int(FDsBuffer.size()));
    // A view, not a copy: the pending record's buffer stays as it is until the next
    // record is added, after this returns; nothing below keeps the array.
    const QByteArray rec = QByteArray::fromRawData(reinterpret_cast<const char *>(FDsBuffer.data()), len);
    DumpCount(6, "DATA STREAM RECEIVED (EBCDIC): %d BYTES", reinterpret_cast<const std::uint8_t *>(rec.constData()),
              len, FInFTData ? clASCII : clEBCDIC);

    // The code below only raises these, so a value left from the last record would ring its alarm
    // or ask for its printer copy again. FRecTn3270E stays false for a record too short for a
    // header, which keeps the handlers below from answering with an old sequence number.
    FAlarmCount = 0;
    FCopyToPrinter = false;
    FInsertCursor = false;
    FRecTn3270E = false;
    FRecResponseFlag = RSF_NO_RESPONSE;
    FRecPositiveDue = false;
    TQvn3270display *ps = Display3270();
    FRecord = TQvnRecordResult{};
    // Taken as changed unless shown otherwise: a data transfer field in writeStructuredField sets
    // it to false.
    FRecord.ScreenChanged = true;

    // The user's typed edits go into the screen before the host's data.
    if (PendingDataRecord() && OnReadData)
        OnReadData(this);

    const TSessionState stateBefore = FSessionState;
    // Only emptiness is remembered, so a change from SYSTEM to SENDING does not count as a status
    // change.
    const bool statusBefore = FMsgStatus.isEmpty();
    try {
        // The lock ends with the try block. A negative response sent from the handlers below
        // therefore goes out after this guard has let go of the screen.
        std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
        if (rec.isEmpty()) {
            MsgLog(9, QStringLiteral("Empty record ignored"));
        } else if (!FAllowTN3270E) {
            // Without TN3270E there is no BIND record to announce a session, so the first data
            // record puts the stream in LU-LU state.
            SetSessionState(ssLuLu);
            Process3270Data(rec);
        } else if (len < TN3270E_HEADER) {
            MsgLog(1, Format("TN3270E record of %d bytes ignored", len));
        } else {
            FRecTn3270E = true;
            // Byte 2 of the header says when the host wants a response, bytes 3 and 4 are its
            // sequence number. The number is kept as received, because a response has to repeat
            // it.
            FRecResponseFlag = std::uint8_t(rec[2]);
            FRecSeq[0] = std::uint8_t(rec[3]);
            FRecSeq[1] = std::uint8_t(rec[4]);
            switch (std::uint8_t(rec[0])) {
            case DT_3270_DATA:
                Process3270Data(rec);
                break;
            case DT_SCS_DATA:
                MsgLog(4, QStringLiteral("Processing SCS Data"));
                FInFTData = false;
                FRspDataType = DT_SCS_DATA;
                ProcessSCSData(rec);
                break;
            case DT_RESPONSE:
                MsgLog(4, QStringLiteral("Processing Response"));
                FInFTData = false;
                break;
            case DT_BIND_IMAGE:
                BindImage(rec);
                break;
            case DT_UNBIND:
                Unbind();
                break;
            case DT_NVT_DATA:
                MsgLog(4, QStringLiteral("Processing NVT Data"));
                FInFTData = false;
                break;
            case DT_REQUEST:
                MsgLog(4, QStringLiteral("Processing Request"));
                FInFTData = false;
                break;
            case DT_SSCP_LU_DATA:
                MsgLog(4, QStringLiteral("Processing SSCP LU Data"));
                FInFTData = false;
                FDefaultRows = 24;
                FDefaultCols = 80;
                // ClearScreen would also wipe a screen that already has this size. The test keeps
                // the text of earlier SSCP records in place while later ones are added.
                if (ps->GetRows() != 24 || ps->GetCols() != 80)
                    ClearScreen(24, 80);
                SetSessionState(ssSscpLu);
                FRspDataType = DT_SSCP_LU_DATA;
                Process3270Data(rec);
                ScreenUpdated();
                break;
            case DT_PRINT_EOJ:
                FInFTData = false;
                ProcessEndOfJob();
                break;
            default:
                MsgLog(1, Format("Unknown TN3270E data type %d: record ignored", int(std::uint8_t(rec[0]))));
                break;
            }
        }
    } catch (const E3270DataStream &e) {
        // What the record wrote before the error stays on the screen. The negative response goes
        // out if the host asked for errors, or if a positive one was still owed. FRecPositiveDue
        // is cleared when the positive is sent, so a read that fails after it does not get a
        // second answer under ALWAYS-RESPONSE.
        ++FErrorCount;
        MsgLog(1, QStringLiteral("Data stream error: %1; rest of the record dropped").arg(e.Message()));
        if (FRecTn3270E && (FRecResponseFlag == RSF_ERROR_RESPONSE || FRecPositiveDue))
            SendNegativeResponse(e.Code);
    } catch (const EAbort &) {
        // Stands before the general handler so that an abort is passed on to the caller, neither
        // counted as an error nor answered.
        throw;
    } catch (const Exception &e) {
        ++FErrorCount;
        MsgLog(1, QStringLiteral("Data stream error: %1; rest of the record dropped").arg(e.Message()));
        // These exceptions carry no reason code of their own, so a general operation check is
        // reported.
        if (FRecTn3270E && (FRecResponseFlag == RSF_ERROR_RESPONSE || FRecPositiveDue))
            SendNegativeResponse(NEG_OPERATION_CHECK);
    }
    if (FSessionState != stateBefore)
        FRecord.Events.push_back(ceSessionState);
    FRecord.StatusChanged = statusBefore != FMsgStatus.isEmpty();
    FRecord.Alarm = FAlarmCount > 0;
    FRecord.CopyToPrinter = FCopyToPrinter;
    TQvnStream::ProcessData();
    return std::exchange(FRecord, TQvnRecordResult{});
}

// These take what SCS records, the end of a print job and the printer's control characters 0x0C
// and 0x19 hand them, and drop it.
void TQvn3270stream::ProcessSCSData(const QByteArray &) {}
void TQvn3270stream::ProcessEndOfJob() {}
void TQvn3270stream::ProcessCtrlChar(std::uint8_t) {}

void TQvn3270stream::BindImage(const QByteArray &Record)
{
    MsgLog(4, QStringLiteral("Processing Bind Image"));
    FInFTData = false;
    // BIND bytes 20-24 (rows, columns, alternate rows and columns, size code)
    // follow the 5-byte TN3270E header.
    auto at = [&](int i) { return i < Record.size() ? int(std::uint8_t(Record[i])) : -1; };
    // An index is the BIND byte number plus 5, so byte 20 is Record[25]. A byte past the end reads
    // as -1: a BIND without a size code lands in the default case, and a missing row or column
    // count makes its pair unusable.
    const int rd = at(25), cd = at(26), ra = at(27), ca = at(28), code = at(29);
    int pr = 24, pc = 80, ar = FModelRows, ac = FModelCols;
    const bool defaultUsable = rd >= 0 && cd >= 0 && BindSizeUsable(rd, cd, FModelRows, FModelCols);
    const bool alternateUsable = ra >= 0 && ca >= 0 && BindSizeUsable(ra, ca, FModelRows, FModelCols);
    switch (code) {
    // Both codes fix the two sizes at 24 x 80, whatever the model.
    case 0x00:
    case 0x02:
        ar = 24;
        ac = 80;
        break;
    case 0x03:
        break;
    // One size serves as both default and alternate. If it is unusable, the starting values stand:
    // 24 x 80 and the model's size.
    case 0x7E:
        if (defaultUsable) {
            pr = ar = rd;
            pc = ac = cd;
        }
        break;
    // Each pair is judged on its own. On a 43 x 80 model, a BIND with 24 x 80 and 27 x 132 gives a
    // default of 24 x 80, while the alternate stays 43 x 80.
    case 0x7F:
        if (defaultUsable) {
            pr = rd;
            pc = cd;
        }
        if (alternateUsable) {
            ar = ra;
            ac = ca;
        }
        break;
    default:
        MsgLog(4, QStringLiteral("BIND without a usable screen size: model sizes kept"));
        break;
    }
    // Kept beyond this record: erase commands, the Clear key and Unbind size the screen from these
    // fields.
    FDefaultRows = std::uint8_t(pr);
    FDefaultCols = std::uint8_t(pc);
    FAlternateRows = std::uint8_t(ar);
    FAlternateCols = std::uint8_t(ac);
    ClearScreen(pr, pc);
    SetSessionState(ssLuLu);
    FLastCursorPosition = 0;
    FMsgStatus.clear();
    FFormated = true;
    FRspDataType = DT_3270_DATA;
}

void TQvn3270stream::Unbind()
{
    // The screen goes back to the default size of the last BIND, whose sizes stay in force. Both
    // the state and FRspDataType are set because HostWrite picks a display's record type from the
    // first and a printer's from the second.
    MsgLog(4, QStringLiteral("Processing UnBind Image"));
    FInFTData = false;
    ClearScreen(FDefaultRows, FDefaultCols);
    FLastCursorPosition = 0;
    FMsgStatus.clear();
    SetSessionState(ssSscpLu);
    FRspDataType = DT_SSCP_LU_DATA;
}

void TQvn3270stream::Process3270Data(const QByteArray &Record)
{
    MsgLog(4, QStringLiteral("Processing 3270 Data"));
    // FFormated decides how text and replies are treated: when false, the cursor follows the text
    // written and a reply starts without AID and cursor address. It is set here first; SscpLuText
    // or a printer copy may turn it off again. The display's own formatted flag is a different
    // one, and ReadModified tests both.
    FFormated = true;
    int offset = 0;
    std::uint8_t type = DT_3270_DATA;
    if (FRecTn3270E) {
        // ALWAYS-RESPONSE: a read is answered before its reply, anything else
        // once it went through, so a record that failed gets the negative only.
        FRecPositiveDue = FRecResponseFlag == RSF_ALWAYS_RESPONSE;
        type = std::uint8_t(Record[0]);
        SetSessionState(type == DT_SSCP_LU_DATA ? ssSscpLu : ssLuLu);
        FRspDataType = type;
        offset = TN3270E_HEADER;
    }
    const auto *d = reinterpret_cast<const std::uint8_t *>(Record.constData()) + offset;
    const int n = int(Record.size()) - offset;
    // A header with nothing after it is a valid record and still gets the positive response it
    // asks for.
    if (n <= 0) {
        SendPositiveResponseDue();
        return;
    }
    if (type == DT_SSCP_LU_DATA) {
        // Character data from the SSCP: never a 3270 command.
        SscpLuText(d, n);
        SendPositiveResponseDue();
        return;
    }
    // Only the switch uses the normalised code. The functions called below get the bytes as they
    // came.
    const std::uint8_t cmd = NormaliseCommand(d[0]);
    switch (cmd) {
    case 0x00:
        // The whole record is passed, header included, just as ProcessData passes an SCS record.
        if (FIsPrinter)
            ProcessSCSData(Record);
        break;
    case SNA_W:
    case SNA_EW:
    case SNA_EWA:
    case SNA_EAU: {
        FInFTData = false;
        StatusScope status(FMsgStatus, cmd != SNA_W);
        writeOperation(d, n);
        break;
    }
    case SNA_RB:
    case SNA_RM:
    case SNA_RMA:
        // Sent before the reply, as the response belongs to the host's record. The call at the end
        // of the function then finds nothing due.
        SendPositiveResponseDue();
        ReadCommand(cmd);
        break;
    case SNA_NOP:
        break;
    case SNA_WSF:
        // Skips the command byte, so the first structured field begins at index 0 of what is
        // passed.
        writeStructuredField(d + 1, n - 1);
        break;
    default:
        if (FSessionState == ssSscpLu)
            SscpLuText(d, n);
        else
            throw E3270DataStream(Format("Unknown command 0x%.2X", int(d[0])), NEG_COMMAND_REJECT);
        break;
    }
    SendPositiveResponseDue();
}

void TQvn3270stream::ReadCommand(std::uint8_t Cmd)
{
    // A printer session does not answer reads. For a display, Read Modified leaves FInFTData as it
    // is, because during a transfer ReadModified answers with the next transfer reply; the other
    // two reads end that mode and send the screen.
    if (FIsPrinter)
        return;
    FMsgStatus = StatusSending;
    if (Cmd == SNA_RB) {
        FInFTData = false;
        readBufferCommand();
    } else if (Cmd == SNA_RM) {
        readModifiedCommand();
    } else {
        FInFTData = false;
        readModifiedAll();
    }
    ScreenUpdated();
}

void TQvn3270stream::SscpLuText(const std::uint8_t *Data, int Len)
{
    // FFormated must be false before writeCommand runs: it makes the cursor follow the text, lets
    // 0x15 clear the rest of a line and has the status emptied at the end. With Text true, bytes
    // that match order codes are taken as characters.
    FInFTData = false;
    FMsgStatus = StatusSystem;
    FFormated = false;
    writeCommand(Data, Len, true);
    ScreenUpdated();
}

// ------------------------------------------------------------------ outbound

int TQvn3270stream::DecodeAddress(std::uint8_t B1, std::uint8_t B2)
{
    // Two forms, told apart by the top two bits of the first byte. C1 50 is the 12-bit form: 1 *
    // 64 + 16 = 80. 10 00 has both bits clear and is the 14-bit form: 16 * 256 + 0 = 4096. The
    // result may lie outside the screen, so the caller checks it. An address also marks the screen
    // as formatted.
    FFormated = true;
    if (B1 & 0xC0)
        return (B1 & 0x3F) * 64 + (B2 & 0x3F);
    return (B1 & 0x3F) * 256 + B2;
}

// Carries out one write command: command byte, WCC, then orders and text. Data must hold at least
// the command byte. The WCC's resets come before the data and its keyboard restore after it, so
// the user gets the keyboard back once the screen is complete.
void TQvn3270stream::writeOperation(const std::uint8_t *Data, int Len)
{
    TQvn3270display *ps = Display3270();
    const std::uint8_t cmd = Data[0];
    // Erase All Unprotected has no WCC, so it is dealt with before the length is checked for one.
    if (cmd == SNA_EAU || cmd == CMD_EAU) {
        eraseAllUnprotectedCommand();
        ScreenUpdated();
        return;
    }
    if (Len < 2)
        throw E3270DataStream(QStringLiteral("Write command without WCC"));
    const std::uint8_t wcc = Data[1];
    if (wcc & WCC_RESET)
        FReplyMode = rmField;
    // Done before the data is written, so a field attribute in this same command that arrives with
    // its modified bit set keeps it.
    if (wcc & WCC_RESET_MDT)
        resetModifiedDataTab();
    if (wcc & WCC_SOUND_ALARM)
        ++FAlarmCount;
    if (wcc & WCC_START_PRINTER) {
        FCopyToPrinter = true;
        // Only a printer session lays its page out by the print format; a
        // display keeps its screen geometry while the host asks for a copy.
        if (FIsPrinter) {
            static constexpr int PrintCols[4] = {132, 40, 64, 80};
            FFormated = false;
            // The width in use is saved for the way back; a value above 0 in FLastCols means that
            // one is waiting to be restored.
            FLastCols = ps->GetCols();
            const int newCols = PrintCols[(wcc & WCC_PRINT_FORMAT) >> 4];
            ps->SetSize(ps->GetRows(), newCols);
            FLineLength = ps->GetCols() != 132;
        }
    } else {
        FLineLength = true;
        // The first write that does not start the printer gives back the width saved by an earlier
        // copy.
        if (FLastCols > 0) {
            ps->SetSize(ps->GetRows(), FLastCols);
            FLastCols = 0;
        }
    }
    if (cmd == SNA_EW || cmd == CMD_EW || cmd == SNA_EWA || cmd == CMD_EWA) {
        const bool alternate = cmd == SNA_EWA || cmd == CMD_EWA;
        // The width was set from the print format just above. ClearScreen would replace it with
        // the session's size, so the planes are cleared in place.
        if (FIsPrinter && FCopyToPrinter) {
            ps->clear();
        } else if (alternate) {
            ClearScreen(FAlternateRows, FAlternateCols);
        } else {
            ClearScreen(FDefaultRows, FDefaultCols);
        }
        ps->SetCursorPosition(0);
        FLastCursorPosition = 0;
        ScreenUpdated();
    }
    // A command with nothing after the WCC is complete: its flags act and no position is written.
    if (Len > 2) {
        writeCommand(Data + 2, Len - 2);
        ScreenUpdated();
    }
    if (wcc & WCC_KEYBOARD_RESTORE) {
        FRecord.KeyboardRestore = true;
        // A host read that comes before the next key press then reports that no key was pressed.
        FAidKey = AID_NO_AID;
        FMsgStatus.clear();
    }
}

// Each round of the loop takes one byte: an order, a character alone, a run of characters stored
// as a block, or a control character. The buffer address addr wraps to 0 at the end of the screen.
// With Text true no byte is an order. An order that is cut short or points outside the screen
// throws, and what was written before it stays.
void TQvn3270stream::writeCommand(const std::uint8_t *Data, int Len, bool Text)
{
    TQvn3270display *ps = Display3270();
    // Both change when a printer copy takes its own line length back in the middle of the command.
    int size = ps->Size();
    if (size <= 0)
        return;
    int cols = ps->GetCols();
    int addr = ps->GetCursorPosition();
    if (addr < 0 || addr >= size)
        addr = 0;
    // The span of addresses a printer copy has reached. Both restart at 0 on a form feed or end of
    // medium.
    FFirstAddr = FLastAddr = addr;
    // The attributes of a field reach as far as the orders write, the rest once the command ends.
    struct CoverDeferred {
        TQvn3270display *Ps;
        explicit CoverDeferred(TQvn3270display *ps) : Ps(ps) { Ps->DeferCover(true); }
        ~CoverDeferred() { Ps->DeferCover(false); }
        CoverDeferred(const CoverDeferred &) = delete;
        CoverDeferred &operator=(const CoverDeferred &) = delete;
    } deferred(ps);

    std::uint8_t chColour = 0, chHighlight = 0;
    std::uint8_t fieldColour = 0, fieldHighlight = 0, fieldValidation = 0;
    // Character set of the SA in force (0: the field's), and whether the field
    // written into uses the graphic set, found again after an address jump.
    std::uint8_t chCharset = 0;
    bool fieldGraphic = false, fieldKnown = false;
    bool afterOrder = true;
    bool orderSeen = false;
    bool printerColsRestored = false;
    const bool printerCopy = FIsPrinter && FCopyToPrinter;
    int i = 0;
    // The end of the last run of characters found, and what ended it.
    int runEnd = 0;
    std::uint8_t runStops = 0;

    // Called before an order's bytes are read, so that no read passes Len. An SFE with 3 pairs,
    // for example, asks for 6 more bytes after its count.
    auto need = [&](int count, const char *order) {
        if (i + count > Len)
            throw E3270DataStream(QStringLiteral("%1 order truncated").arg(QLatin1String(order)));
    };
    // Consumes the two address bytes and guarantees a result below size. On a 24 x 80 screen 1919
    // is the last valid address and 1920 throws.
    auto address = [&](const char *order) {
        need(2, order);
        const int a = DecodeAddress(Data[i], Data[i + 1]);
        i += 2;
        if (a >= size)
            throw E3270DataStream(QStringLiteral("%1 address %2 outside the screen").arg(QLatin1String(order)).arg(a));
        return a;
    };
    // A null stays a null. FA_MARK in the data plane means a field attribute, so a character that
    // translates to that value is stored as the substitute instead.
    auto translate = [&](std::uint8_t b) -> std::uint8_t {
        if (b == 0)
            return 0;
        const std::uint8_t c = Ebc2Asc[b];
        return c == FA_MARK ? FA_MARK_SUBSTITUTE : c;
    };
    auto advance = [&] {
        if (++addr >= size)
            addr = 0;
    };
    auto graphicSet = [&](std::uint8_t cs) { return FEnableGraphics && cs >= 0xF1 && cs <= 0xF7; };
    // Whether a character written at addr now is a graphic escape.
    auto graphicHere = [&] {
        if (chCharset != 0)
            return graphicSet(chCharset);
        if (!FEnableGraphics)
            return false;
        if (!fieldKnown) {
            // A field attribute at addr is written over: the field before it goes on.
            int fa = ps->IsFA(addr) ? ps->findCoveringFA((addr + size - 1) % size) : ps->findCoveringFA(addr);
            // With a single attribute on the screen, the search from the position before it wraps
            // round to that same attribute. It is about to be overwritten, so no field covers the
            // character.
            if (fa == addr)
                fa = -1;
            fieldGraphic = fa >= 0 && (ps->eab[fa] & EAB_FIELD_GRAPHIC_SET);
            fieldKnown = true;
        }
        return fieldGraphic;
    };
    // Stores one character with the current character attributes.
    auto store = [&](int pos, std::uint8_t ch, bool ge) {
        if (unsigned(pos) >= unsigned(size)) [[unlikely]]
            return;
        if (ge)
            ps->NoteCharAttrs();
        // An attribute has to be taken out through the display before the character replaces its
        // mark.
        if (ps->IsFA(pos))
            ps->eraseFA(pos);
        ps->data[pos] = (ch == FA_MARK) ? FA_MARK_SUBSTITUTE : ch;
        ps->MarkChanged(pos);
        ps->eab[pos] = std::uint8_t(ge ? EAB_GRAPHIC_ESCAPE : 0);
        ps->fc[pos] = chColour;
        ps->hl[pos] = chHighlight;
    };
    // How many characters from addr on (inside the buffer) a run may take before the end of
    // the buffer or the next field attribute after addr: first looking no further than
    // ShortRun positions (text written over fields a few positions apart stops there), then
    // up to Max positions.
    auto nearRoom = [&] {
        // The search begins one position after addr, as an attribute at addr itself is going to be
        // overwritten. With the next attribute 3 positions on, the result is 3, and the text is
        // stored one by one.
        const std::uint8_t *at = ps->data + addr;
        const int n = std::min(ShortRun, size - addr);
        for (int k = 1; k < n; ++k)
            if (at[k] == FA_MARK)
                return k;
        return n;
    };
    auto runRoom = [&](int max) {
        // Starts looking at ShortRun because nearRoom has already found the positions before it
        // free, so this may be called only after nearRoom returned ShortRun. From address 100 with
        // a maximum of 50 and an attribute at 130, the result is 30.
        const std::uint8_t *at = ps->data + addr;
        const int n = std::min(max, size - addr);
        const void *fa = n > ShortRun ? std::memchr(at + ShortRun, FA_MARK, std::size_t(n - ShortRun)) : nullptr;
        return fa != nullptr ? int(static_cast<const std::uint8_t *>(fa) - at) : n;
    };
    // Stores N characters from addr on as store would one by one, N within runRoom: Put(to, n)
    // writes them into the data plane, none of them FA_MARK.
    auto storeRun = [&](int n, bool ge, auto &&put) {
        // Only the first position can hold an attribute, since the run stops before the next one.
        if (ps->data[addr] == FA_MARK)
            ps->eraseFA(addr);
        if (ge)
            ps->NoteCharAttrs();
        put(ps->data + addr, n);
        ps->MarkChangedRun(addr, addr + n);
        std::memset(ps->eab + addr, ge ? EAB_GRAPHIC_ESCAPE : 0, std::size_t(n));
        std::memset(ps->fc + addr, chColour, std::size_t(n));
        std::memset(ps->hl + addr, chHighlight, std::size_t(n));
    };
    auto followCursor = [&] {
        // On a formatted screen the cursor moves by IC alone; on an unformatted one it stays
        // behind the last character.
        if (!FFormated) {
            FInsertCursor = true;
            ps->SetCursorPosition(addr);
        }
    };

    while (i < Len) {
        const std::uint8_t b = Data[i++];
        if (printerCopy && FLastCols > 0 && !printerColsRestored && !Text) {
            // The attributes still deferred are settled while the old width applies, and only then
            // is the saved width set. size and cols are read again because the helpers above use
            // them by reference. The flag keeps this to once per command, as FLastCols remains set
            // until a later write.
            ps->SettleCover();
            ps->SetSize(ps->GetRows(), FLastCols);
            printerColsRestored = true;
            size = ps->Size();
            cols = ps->GetCols();
            if (addr >= size)
                addr = 0;
        }
        bool isOrder = !Text;
        if (!Text) {
            switch (b) {
            case ORDER_SF: {
                need(1, "SF");
                ps->insertFA(addr, Data[i++]);
                FFormated = true;
                // SF carries nothing but the 3270 attribute, so colour, highlighting and
                // validation left at this position from before must go.
                ps->fc[addr] = ps->hl[addr] = ps->md[addr] = 0;
                chColour = chHighlight = 0;
                fieldGraphic = false;
                fieldKnown = true;
                advance();
                break;
            }
            case ORDER_SFE: {
                ps->NoteCharAttrs();
                need(1, "SFE");
                const int count = Data[i++];
                // All the pairs are checked before the first is read, so a truncated SFE creates
                // no field.
                need(2 * count, "SFE");
                // Every SFE describes its field completely: what it leaves out is the default.
                fieldColour = fieldHighlight = fieldValidation = 0;
                std::uint8_t fa = 0, fieldCharset = 0;
                for (int k = 0; k < count; ++k, i += 2) {
                    const std::uint8_t type = Data[i], value = Data[i + 1];
                    switch (type) {
                    case XA_ALL:
                        if (value == 0)
                            fieldColour = fieldHighlight = 0;
                        break;
                    case XA_HIGHLIGHTING: fieldHighlight = value; break;
                    case XA_FOREGROUND: fieldColour = value; break;
                    case XA_3270: fa = value; break;
                    case XA_VALIDATION: fieldValidation = value; break;
                    case XA_CHARSET: fieldCharset = value; break;
                    default: break;
                    }
                }
                chColour = chHighlight = 0;
                ps->insertFA(addr, fa);
                FFormated = true;
                ps->hl[addr] = fieldHighlight;
                ps->md[addr] = fieldValidation;
                ps->fc[addr] = fieldColour;
                fieldGraphic = graphicSet(fieldCharset);
                fieldKnown = true;
                // Set after insertFA, on the attribute's own position: graphicHere reads it there
                // when a later order jumps into this field.
                if (fieldGraphic)
                    ps->eab[addr] = EAB_FIELD_GRAPHIC_SET;
                advance();
                break;
            }
            case ORDER_MF: {
                ps->NoteCharAttrs();
                need(1, "MF");
                const int count = Data[i++];
                need(2 * count, "MF");
                // MF changes only what its pairs name. These flags tell a value that was given
                // from one that was left out, which a value of 0 could not.
                bool hasFa = false, hasHl = false, hasFc = false, hasMd = false, hasCs = false;
                std::uint8_t fa = 0, fieldCharset = 0;
                for (int k = 0; k < count; ++k, i += 2) {
                    const std::uint8_t type = Data[i], value = Data[i + 1];
                    switch (type) {
                    case XA_ALL:
                        if (value == 0) {
                            fieldColour = fieldHighlight = fieldCharset = 0;
                            hasFc = hasHl = hasCs = true;
                        }
                        break;
                    case XA_HIGHLIGHTING: fieldHighlight = value; hasHl = true; break;
                    case XA_FOREGROUND: fieldColour = value; hasFc = true; break;
                    case XA_BACKGROUND: break;
                    case XA_3270: fa = value; hasFa = true; break;
                    case XA_VALIDATION: fieldValidation = value; hasMd = true; break;
                    case XA_OUTLINING: fieldHighlight = 0xF4; hasHl = true; break;
                    case XA_CHARSET: fieldCharset = value; hasCs = true; break;
                    default: break;
                    }
                }
                // The pairs have been consumed by now, so the next order is read correctly
                // although nothing changes here and the address stays.
                if (!ps->IsFA(addr)) {
                    MsgLog(9, QStringLiteral("MF without a field attribute at %1 skipped").arg(addr));
                    break;
                }
                // Read before insertFA writes a new attribute at this position, so the values that
                // MF leaves out can be put back afterwards.
                const std::uint8_t oldFc = ps->fc[addr], oldHl = ps->hl[addr], oldMd = ps->md[addr];
                const bool oldGraphic = ps->eab[addr] & EAB_FIELD_GRAPHIC_SET;
                if (hasFa) {
                    ps->insertFA(addr, fa);
                    FFormated = true;
                }
                ps->fc[addr] = hasFc ? fieldColour : oldFc;
                ps->hl[addr] = hasHl ? fieldHighlight : oldHl;
                ps->md[addr] = hasMd ? fieldValidation : oldMd;
                fieldGraphic = hasCs ? graphicSet(fieldCharset) : oldGraphic;
                fieldKnown = true;
                ps->eab[addr] = std::uint8_t(fieldGraphic ? EAB_FIELD_GRAPHIC_SET : 0);
                advance();
                break;
            }
            // Sets the attributes for the characters that follow, until another SA or a new field
            // changes them. It stores nothing and does not move the address, except for the
            // XA_3270 type, which places a field attribute.
            case ORDER_SA: {
                ps->NoteCharAttrs();
                need(2, "SA");
                const std::uint8_t type = Data[i], value = Data[i + 1];
                i += 2;
                switch (type) {
                case XA_ALL:
                    if (value == 0) {
                        chColour = chHighlight = 0;
                        chCharset = 0;
                    }
                    break;
                case XA_HIGHLIGHTING: chHighlight = value; break;
                case XA_FOREGROUND: chColour = value; break;
                case XA_CHARSET: chCharset = value; break;
                case XA_VALIDATION: fieldValidation = value; break;
                case XA_OUTLINING: chHighlight = 0xF4; break;
                case XA_3270: {
                    const int at = addr;
                    ps->insertFA(at, value);
                    FFormated = true;
                    ps->hl[at] = chHighlight;
                    ps->md[at] = fieldValidation;
                    ps->fc[at] = chColour;
                    fieldGraphic = false;
                    fieldKnown = true;
                    advance();
                    break;
                }
                default: break;
                }
                break;
            }
            case ORDER_SBA:
                // The jump may land in another field, so what was known about the field's graphic
                // set no longer holds.
                addr = address("SBA");
                fieldKnown = false;
                break;
            case ORDER_EUA: {
                const int a = address("EUA");
                // The stop address itself is not erased, hence the position before it, which for 0
                // is the end of the screen. A stop address equal to the current one erases all the
                // way round: from 100 the range is 100 to 99, wrapping.
                eraseUnprotectedCharacter(addr, a == 0 ? size - 1 : a - 1);
                addr = a;
                fieldKnown = false;
                break;
            }
            case ORDER_IC:
                FInsertCursor = true;
                ps->SetCursorPosition(addr);
                break;
            case ORDER_PT: {
                // Right after characters, PT first nulls the rest of the field, up to the next
                // attribute or the end of the buffer. Right after an order it only moves on.
                if (!afterOrder) {
                    const int next = ps->findNextFA(addr);
                    const int stop = next < 0 ? size : next;
                    for (int p = addr; p < stop; ++p) {
                        if (ps->data[p] != FA_MARK) {
                            ps->data[p] = 0;
                            ps->MarkChanged(p);
                        }
                    }
                }
                addr = ps->findNextUnprotectedAfterFA(addr);
                fieldKnown = false;
                break;
            }
            case ORDER_RA: {
                const int a = address("RA");
                need(1, "RA");
                std::uint8_t ch = Data[i++];
                // Taken at the starting address and kept for the whole repeat, even where it
                // crosses into other fields.
                bool ge = graphicHere();
                if (ch == ORDER_GE) {
                    need(1, "RA");
                    ch = Data[i++];
                    ge = true;
                }
                const std::uint8_t stored = ge ? ch : translate(ch);
                // Repeats up to the address before the stop address, wrapping
                // past the end; a stop address equal to the current one fills all.
                int count = (a - addr + size) % size;
                // With 1920 positions, going from 1918 to 2 gives (2 - 1918 + 1920) % 1920 = 4:
                // positions 1918, 1919, 0 and 1. A result of 0 stands for the whole screen.
                if (count == 0)
                    count = size;
                // Each pass stores up to the next attribute or the end of the buffer, and the
                // following pass begins on that attribute and erases it. At least 1 is counted per
                // pass, so the loop ends.
                while (count > 0) {
                    // Outside the buffer nothing is stored, as with store.
                    int n = unsigned(addr) < unsigned(size) ? nearRoom() : 0;
                    if (n >= ShortRun)
                        n = runRoom(count);
                    n = std::min(n, count);
                    if (n > 0)
                        storeRun(n, ge, [stored](std::uint8_t *to, int n) {
                            std::memset(to, stored == FA_MARK ? FA_MARK_SUBSTITUTE : stored, std::size_t(n));
                        });
                    count -= std::max(n, 1);
                    addr += std::max(n, 1);
                    if (addr >= size)
                        addr = 0;
                }
                addr = a;
                fieldKnown = false;
                break;
            }
            case ORDER_GE: {
                need(1, "GE");
                // The code is kept untranslated. The true marks the position as a graphic escape,
                // so that a later read sends it back with its GE order.
                store(addr, Data[i++], true);
                advance();
                break;
            }
            default:
                isOrder = false;
                break;
            }
        }

        const bool ge = !isOrder && !Text && graphicHere();
        // Bytes that end a run of characters: orders (unless the bytes are text), and control
        // characters (unless they are graphic escapes).
        const std::uint8_t stops = Text ? RunControl : ge ? RunOrder : RunOrder | RunControl;
        const bool character = !isOrder && (ge || RunStops[b] != RunControl);
        int room = 0;
        // A block is tried only if the next byte continues the run and ShortRun positions are
        // free. Both tests are cheap, so single characters between orders cost little.
        if (character && i < Len && !(RunStops[Data[i]] & stops) && unsigned(addr) < unsigned(size) &&
            (room = nearRoom()) >= ShortRun) {
            const int from = i - 1;
            // A run cut short by a field attribute goes on from there: its end is known.
            if (from >= runEnd || stops != runStops) {
                // Searched once per run. If 200 characters meet an attribute after 50, the next
                // block starts below runEnd and reuses it, so the record is not scanned again for
                // every field crossed.
                runEnd = i + 1;
                runStops = stops;
                while (runEnd < Len && !(RunStops[Data[runEnd]] & stops))
                    ++runEnd;
            }
            // May come out below ShortRun when the run itself is short; the characters are then
            // stored singly by the branch below.
            room = runRoom(runEnd - from);
        }
        if (character && room < ShortRun) {
            // A character on its own or in a short run (between field attributes, say).
            store(addr, ge ? b : translate(b), ge);
            advance();
            if (!ge)
                followCursor();
        } else if (character) {
            // A run of characters up to the next byte that ends it, the end of the record, the
            // end of the buffer or a field attribute, stored as one.
            const std::uint8_t *src = Data + i - 1;
            if (ge) {
                // Graphic escapes go in as they came; only the value reserved for attributes is
                // replaced.
                storeRun(room, true, [src](std::uint8_t *to, int n) {
                    for (int k = 0; k < n; ++k)
                        to[k] = src[k] == FA_MARK ? FA_MARK_SUBSTITUTE : src[k];
                });
            } else {
                const std::uint8_t *xlate = Ebc2Asc.data();
                storeRun(room, false, [src, xlate](std::uint8_t *to, int n) {
                    for (int k = 0; k < n; ++k) {
                        const std::uint8_t c = src[k] == 0 ? 0 : xlate[src[k]];
                        to[k] = c == FA_MARK ? FA_MARK_SUBSTITUTE : c;
                    }
                });
            }
            // The first byte of the run was already taken at the top of the loop.
            i += room - 1;
            // The highest address passed inside the run (FLastAddr already holds the first);
            // the one after the last character is counted below like any other.
            if (printerCopy)
                FLastAddr = std::max(FLastAddr, addr + room < size ? addr + room : addr + room - 1);
            // The room ends at the buffer's end at the latest, so addr reaches size at most and
            // the wrap always gives 0.
            addr += room;
            if (addr >= size)
                addr = 0;
            if (!ge)
                followCursor();
        } else if (!isOrder) {
            if (printerCopy && (b == 0x0C || b == 0x0D || b == 0x15 || b == 0x19)) {
                if (b == 0x0C) {
                    // A form feed hands the page to ProcessCtrlChar and starts the next one at
                    // address 0.
                    ProcessCtrlChar(0x0C);
                    addr = FFirstAddr = FLastAddr = 0;
                    fieldKnown = false;
                } else if (b == 0x0D) {
                    // A carriage return directly before 0x19 is left out, so it takes up no
                    // position at the end of the print data.
                    if (!(i < Len && Data[i] == 0x19)) {
                        store(addr, FLineLength ? 0x00 : 0x0D, false);
                        advance();
                    }
                } else if (b == 0x15) {
                    store(addr, 0x15, false);
                    if (!FLineLength)
                        advance();
                } else {
                    ProcessCtrlChar(0x19);
                    addr = FFirstAddr = FLastAddr = 0;
                    fieldKnown = false;
                    // ProcessData then reports no printer copy for this record. printerCopy was
                    // fixed at the start, so the rest of the command is still treated as printer
                    // data.
                    FCopyToPrinter = false;
                }
                // The cursor follows the print control characters only as long as the command has
                // contained no order.
                if (!orderSeen) {
                    FInsertCursor = true;
                    ps->SetCursorPosition(addr);
                }
            } else if (b == 0x15 && !FFormated) {
                // New line on an unformatted screen: the rest of the row is nulled and writing
                // goes on at the next row. At address 165 with 80 columns, lineEnd is (2 + 1) * 80
                // = 240, so 165 to 239 are cleared. After the last row the address becomes 0.
                const int lineEnd = std::min(size, (addr / cols + 1) * cols);
                for (int p = addr; p < lineEnd; ++p) {
                    if (ps->IsFA(p))
                        ps->eraseFA(p);
                    ps->data[p] = 0;
                    ps->MarkChanged(p);
                }
                addr = lineEnd % size;
                fieldKnown = false;
                FInsertCursor = true;
                ps->SetCursorPosition(addr);
            } else if (b == 0x0C || b == 0x0D || b == 0x15 || b == 0x19 || b == 0xFF) {
                // Control characters without an action here still take up one position, as a blank
                // (0x20) or in place of the attribute they overwrite, so the characters after them
                // keep their places.
                if (ps->IsFA(addr)) {
                    ps->eraseFA(addr);
                    ps->fc[addr] = chColour;
                    ps->hl[addr] = chHighlight;
                } else {
                    store(addr, 0x20, false);
                }
                advance();
                followCursor();
            }
        }

        // Looked at by PT. MF and GE do not count as orders there, so a PT after a graphic escape
        // nulls the rest of the field as it does after a plain character.
        afterOrder = isOrder && b != ORDER_MF && b != ORDER_GE;
        orderSeen = orderSeen || isOrder;
        if (printerCopy && addr > FLastAddr)
            FLastAddr = addr;
    }
    // Where the host's text ended. In SSCP-LU state ReadModified sends from here on, which leaves
    // the host's own prompt out of the reply.
    FLastCursorPosition = ps->GetCursorPosition();
    // Unformatted text brings no WCC that could restore the keyboard, so the busy status ends
    // here.
    if (!FFormated)
        FMsgStatus.clear();
}

// Both ends are included, and the range wraps when To lies before From: on 1920 positions, 1900 to
// 9 covers 20 + 10 = 30. Field attributes and protected positions stay.
void TQvn3270stream::eraseUnprotectedCharacter(int From, int To)
{
    TQvn3270display *ps = Display3270();
    const int size = ps->Size();
    if (size <= 0)
        return;
    // The loop reads each position's attribute, which is not up to date while writeCommand defers
    // the covering.
    ps->SettleCover();
    From = std::clamp(From, 0, size - 1);
    To = std::clamp(To, 0, size - 1);
    // k limits the walk to one turn round the screen.
    for (int p = From, k = 0; k < size; ++k, p = (p + 1) % size) {
        if (ps->data[p] != FA_MARK && !(ps->attr[p] & WA_PROTECTED)) {
            ps->data[p] = 0;
            ps->MarkChanged(p);
        }
        if (p == To)
            break;
    }
}

void TQvn3270stream::eraseAllUnprotectedCommand()
{
    TQvn3270display *ps = Display3270();
    const int size = ps->Size();
    eraseUnprotectedCharacter(0, size - 1);
    resetModifiedDataTab();
    FAidKey = AID_NO_AID;
    // The cursor goes to the first position of the first unprotected field, or to 0 if the screen
    // is unformatted or has no such field. The modulo covers an attribute on the last position,
    // whose field begins at 0.
    int cursor = 0;
    if (ps->formatted) {
        for (int p = 0; p < size; ++p) {
            if (ps->data[p] == FA_MARK && !(ps->attr[p] & WA_PROTECTED)) {
                cursor = (p + 1) % size;
                break;
            }
        }
    }
    ps->SetCursorPosition(cursor);
    FMsgStatus.clear();
}

void TQvn3270stream::resetModifiedDataTab()
{
    Display3270()->resetModified();
}

// ------------------------------------------------------------------ inbound

bool TQvn3270stream::HostWrite(const std::uint8_t *bytes, int count, const THiddenBytes &Hidden)
{
    // Without TN3270E the bytes go out as they are; otherwise the five-byte header is put in front
    // of them.
    if (!FAllowTN3270E)
        return Written(TQvnStream::HostWrite(bytes, count, Hidden));
    if (count < 0 || (count > 0 && !bytes))
        return false;
    // Held until the record has been handed on, so that sequence numbers are given out and written
    // in the same order.
    std::lock_guard<std::recursive_mutex> guard(WriteLock());
    QByteArray rec;
    rec.reserve(count + TN3270E_HEADER);
    std::uint8_t type;
    std::uint8_t seq[2];
    if (FIsPrinter && FRspDataType == DT_RESPONSE) {
        type = DT_RESPONSE;
        seq[0] = FRecSeq[0];
        seq[1] = FRecSeq[1];
    } else if (FIsPrinter && FRspDataType == DT_SCS_DATA) {
        // A response names the record it answers.
        type = DT_RESPONSE;
        seq[0] = FRecSeq[0];
        seq[1] = FRecSeq[1];
    } else {
        // A display answers with 3270 data, or SSCP-LU data in SSCP-LU state.
        type = FIsPrinter ? FRspDataType : (FSessionState == ssSscpLu ? DT_SSCP_LU_DATA : DT_3270_DATA);
        // Without RESPONSES a display's records carry sequence number 0; a
        // printer's own records are its responses, answered above.
        std::uint16_t n = 0;
        // Counts before use, so the first numbered record after a reset carries 1.
        if (FIsPrinter || FResponsesAgreed)
            n = ++FSendCount;
        seq[0] = std::uint8_t(n >> 8);
        seq[1] = std::uint8_t(n & 0xFF);
    }
    rec.append(char(type));
    rec.append('\0');
    rec.append(char(FResponseFlag));
    rec.append(char(seq[0]));
    rec.append(char(seq[1]));
    if (count > 0)
        rec.append(reinterpret_cast<const char *>(bytes), count);
    // The flag applies to one record; the next goes out with 0 unless it is set again.
    FResponseFlag = 0;
    // The caller's ranges count from the start of its own bytes. Behind the header they lie 5
    // further on: one at offset 10 becomes 15.
    THiddenBytes hidden = Hidden;
    for (auto &range : hidden)
        range.first += TN3270E_HEADER;
    return Written(
        TQvnStream::HostWrite(reinterpret_cast<const std::uint8_t *>(rec.constData()), int(rec.size()), hidden));
}

bool TQvn3270stream::Written(bool Ok)
{
    // A failure sticks until the next SendAidRecord or SendTestRequest. The reply functions in
    // between return nothing, so this is how those two learn of it.
    FWriteFailed = FWriteFailed || !Ok;
    return Ok;
}

// Sends what a pressed key causes, as an answer to a read would be. The result is false if a write
// failed, and true also when there was nothing to send, as for Clear on an unformatted SSCP-LU
// screen.
bool TQvn3270stream::SendAidRecord(std::uint8_t Aid)
{
    FAidKey = Aid;
    FWriteFailed = false;
    // A key of the terminal's user is never a transfer reply, even when the
    // host left the last transfer without writing a screen.
    FInFTData = false;
    readModifiedCommand();
    return !FWriteFailed;
}

bool TQvn3270stream::SendTestRequest()
{
    // SOH % / STX: the header of a Test Request read, with no data after it.
    static constexpr std::uint8_t TestRequest[] = {0x01, 0x6C, 0x61, 0x02};
    FWriteFailed = false;
    HostWrite(TestRequest, int(sizeof TestRequest));
    return !FWriteFailed;
}

bool TQvn3270stream::WriteResponse(std::uint8_t Flag, std::uint8_t Data)
{
    if (!FAllowTN3270E)
        return false;
    const std::uint8_t rec[6] = {DT_RESPONSE, 0x00, Flag, FRecSeq[0], FRecSeq[1], Data};
    // Goes past this class's HostWrite, which would put a second header in front of the one built
    // here.
    return TQvnStream::HostWrite(rec, 6);
}

void TQvn3270stream::SendPositiveResponse()
{
    WriteResponse(RSF_POSITIVE, 0x00);
}

void TQvn3270stream::SendPositiveResponseDue()
{
    // The flag is cleared as it is read, so a record gets at most one positive response although
    // several paths lead here.
    if (std::exchange(FRecPositiveDue, false))
        SendPositiveResponse();
}

void TQvn3270stream::SendNegativeResponse(std::uint8_t Reason)
{
    WriteResponse(RSF_NEGATIVE, Reason);
}

void TQvn3270stream::AppendAddress(QByteArray &Out, int Address) const
{
    // The counterpart of DecodeAddress. 80 is sent as C1 50 and 4095 as 7F 7F; 4096 no longer fits
    // into two six-bit halves and goes as 10 00, whose clear top bits mark the other form.
    if (Address >= 4096) {
        // Beyond the 12-bit code: the 14-bit form.
        Out.append(char((Address >> 8) & 0x3F));
        Out.append(char(Address & 0xFF));
        return;
    }
    Out.append(char(AddressCode[(Address >> 6) & 0x3F]));
    Out.append(char(AddressCode[Address & 0x3F]));
}

// Nulls are left out, so a reply holds fewer bytes than the field has positions. Graphic escapes
// regain their GE order, DUP and FM go out as stored, and the rest is translated back to EBCDIC.
void TQvn3270stream::AppendChar(QByteArray &Out, int Pos) const
{
    const TQvn3270display *ps = Display3270();
    const std::uint8_t c = ps->data[Pos];
    if (c == 0)
        return;
    if (ps->eab[Pos] & 0x01) {
        Out.append(char(ORDER_GE));
        Out.append(char(c));
    } else if (c == DUP_CHAR || c == FM_CHAR) {
        Out.append(char(c));
    } else {
        Out.append(char(Asc2Ebc[c]));
    }
}

void TQvn3270stream::SendReply(const QByteArray &Reply, const THiddenBytes &Hidden)
{
    HostWrite(reinterpret_cast<const std::uint8_t *>(Reply.constData()), int(Reply.size()), Hidden);
}

// Unlike a modified read, this sends every position, nulls included, so the host can tell
// positions by counting.
void TQvn3270stream::readBufferCommand()
{
    TQvn3270display *ps = Display3270();
    std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
    const int size = ps->Size();
    QByteArray out;
    // AID and address take 3 bytes, and a position takes at most 4: SFE, its count, the type and
    // the attribute.
    out.reserve(3 + 4 * size);
    out.append(char(FAidKey));
    AppendAddress(out, ps->GetCursorPosition());
    for (int p = 0; p < size; ++p) {
        const std::uint8_t c = ps->data[p];
        if (c == FA_MARK) {
            // In field mode an attribute is sent as SF. The other reply modes get an SFE with a
            // pair count of 1.
            if (FReplyMode == rmField) {
                out.append(char(ORDER_SF));
            } else {
                out.append(char(ORDER_SFE));
                out.append(char(0x01));
                out.append(char(XA_3270));
            }
            // The attribute in its graphic form, as the address code writes six bits.
            out.append(char(AddressCode[ps->getAttr(p) & 0x3F]));
        } else if (ps->eab[p] & 0x01) {
            out.append(char(ORDER_GE));
            out.append(char(c));
        } else {
            out.append(char(Asc2Ebc[c]));
        }
    }
    SendReply(out);
}

void TQvn3270stream::readModifiedCommand()
{
    ReadModified(false);
}

void TQvn3270stream::readModifiedAll()
{
    ReadModified(true);
}

void TQvn3270stream::FtExchange(const std::uint8_t *Data, int DataLen, int ReplyPreset)
{
    // Hands the host's transfer data to the handler, which fills FOBuf and sets the length of its
    // reply. ReadModified passes no data, to fetch the next reply; writeStructuredField passes the
    // field, with its length as the preset.
    if (!FOnFtData)
        return;
    int replyLen = ReplyPreset;
    // The record's bytes, not a copy: the handler reads them during the call only.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(Data),
                                                    Data != nullptr ? std::max(0, DataLen) : 0);
    // Made on the first transfer: a session that never transfers keeps none.
    if (FOBuf.size() < OBufSize)
        FOBuf = QByteArray(OBufSize, '\0');
    FOnFtData(data, FOBuf, replyLen);
    // Keeps the length a handler gives within the buffer. A length of 0 or less means that there
    // is nothing to send.
    replyLen = std::min(replyLen, int(FOBuf.size()));
    if (replyLen <= 0)
        return;
    if (FFtReplyDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(FFtReplyDelayMs));
    // Marks the transfer as running, so the next Read Modified from the host comes back to the
    // handler instead of reading the screen.
    FInFTData = true;
    HostWrite(reinterpret_cast<const std::uint8_t *>(FOBuf.constData()), replyLen);
}

QByteArray TQvn3270stream::SendingStatus() { return StatusSending; }

void TQvn3270stream::ReadModified(bool All)
{
    TQvn3270display *ps = Display3270();
    std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
    // During a transfer the host's Read Modified fetches the next transfer reply. Read Modified
    // All does not take this way.
    if (!All && FInFTData) {
        FtExchange(nullptr, 0, 0);
        return;
    }
    FMsgStatus = StatusSending;
    if (FSessionState == ssSscpLu)
        FRspDataType = DT_SSCP_LU_DATA;
    // Clear acts on the terminal's own screen before the reply is built. In SSCP-LU state with no
    // fields there is nothing to tell the host.
    if (FAidKey == AID_CLEAR) {
        ClearScreen(FDefaultRows, FDefaultCols);
        ps->SetCursorPosition(0);
        FLastCursorPosition = 0;
        FMsgStatus.clear();
        if (FSessionState == ssSscpLu && !ps->formatted)
            return;
    }
    // Read after the Clear handling, which may have changed the size of the screen.
    const int size = ps->Size();
    QByteArray out;
    out.reserve(3 + 3 * size);
    if (FFormated) {
        out.append(char(FAidKey));
        if (!All && IsShortReadAid(FAidKey)) {
            SendReply(out);
            return;
        }
        AppendAddress(out, ps->GetCursorPosition());
    }
    // Without fields the reply is plain screen text. A Read Modified outside SSCP-LU state takes
    // it from position 0; in SSCP-LU state it begins where the host's last write left the cursor.
    if (!FFormated || !ps->formatted) {
        if (!All && FSessionState != ssSscpLu)
            FLastCursorPosition = 0;
        for (int p = std::clamp(FLastCursorPosition, 0, size); p < size; ++p)
            AppendChar(out, p);
        SendReply(out);
        return;
    }
    // Offset and length, within out, of the text of non-display fields. HostWrite gets them beside
    // the bytes, so the contents of such fields can be told apart.
    THiddenBytes hidden;
    const int first = ps->findNextFA(0);
    for (int fa = first; fa >= 0; fa = ps->findNextFA(fa + 1)) {
        if (!ps->isFieldModified(fa))
            continue;
        // A field whose attribute is on the last position begins at 0.
        const int start = (fa + 1) % size;
        out.append(char(ORDER_SBA));
        AppendAddress(out, start);
        // The selector pen reports which fields were chosen: their addresses go out without their
        // text.
        if (!All && FAidKey == AID_SELECTOR_PEN)
            continue;
        const int from = int(out.size());
        // Runs across the end of the screen to the next attribute, which is the field's own if it
        // is the only one.
        for (int p = start, k = 0; k < size && ps->data[p] != FA_MARK; ++k, p = (p + 1) % size)
            AppendChar(out, p);
        if (ps->isNonDisplay(fa))
            hidden.emplace_back(from, int(out.size()) - from);
    }
    SendReply(out, hidden);
}

// ------------------------------------------------------------------ structured fields

void TQvn3270stream::writeStructuredField(const std::uint8_t *Data, int Len)
{
    // Walks the fields one after the other. Each starts with a two-byte length that counts itself,
    // then the id: 00 05 01 FF 02 is one field of 5 bytes with id 0x01. A length that is too small
    // or goes past the record throws, and fields handled before it keep their effect.
    TQvn3270display *ps = Display3270();
    int i = 0;
    while (i < Len) {
        const int left = Len - i;
        if (left < 3)
            throw E3270DataStream(QStringLiteral("WSF too small"));
        const std::uint8_t *sf = Data + i;
        int sfLen = (sf[0] << 8) | sf[1];
        const std::uint8_t id = sf[2];
        if (sfLen == 0) {
            // Runs to the end of the record.
            if (IsWriteCommand(id)) {
                // Here the id byte is itself a write command, so the rest of the record from that
                // byte on is handled like an ordinary write.
                writeOperation(sf + 2, left - 2);
                return;
            }
            sfLen = left;
        } else if (sfLen < 3) {
            throw E3270DataStream(QStringLiteral("WSF too small"));
        } else if (sfLen > left) {
            throw E3270DataStream(QStringLiteral("WSF length %1 beyond the record").arg(sfLen));
        }
        switch (id) {
        case 0x01: // Read Partition
            ReadPartition(sf, sfLen);
            return;
        case 0x03: { // Erase/Reset
            // The flag byte may be missing, which selects the default size; bit 0x80 selects the
            // alternate one.
            const std::uint8_t flags = sfLen >= 4 ? sf[3] : 0;
            FMsgStatus.clear();
            if (flags & 0x80)
                ClearScreen(FAlternateRows, FAlternateCols);
            else
                ClearScreen(FDefaultRows, FDefaultCols);
            ps->SetCursorPosition(0);
            break;
        }
        case 0x09: // Set Reply Mode
            if (sfLen < 5)
                throw E3270DataStream(QStringLiteral("WSF-OBDS too small"));
            if (sf[3] != 0x00)
                throw E3270DataStream(QStringLiteral("WSF-OBDS invalid PID"));
            // Checked before the cast, so FReplyMode holds a mode the enumeration knows.
            if (sf[4] > rmChar)
                throw E3270DataStream(QStringLiteral("WSF-SRM invalid mode"));
            FReplyMode = TReplyModes(sf[4]);
            break;
        case 0x40: // Outbound 3270DS
            if (sfLen < 5)
                throw E3270DataStream(QStringLiteral("WSF-OBDS too small"));
            if (sf[3] != 0x00)
                throw E3270DataStream(QStringLiteral("WSF-OBDS invalid PID"));
            if (!IsWriteCommand(sf[4]))
                throw E3270DataStream(QStringLiteral("WSF-OBDS unsupported"), NEG_COMMAND_REJECT);
            // The command stands at offset 4, after length, id and partition, so at least one byte
            // is passed on.
            writeOperation(sf + 4, sfLen - 4);
            break;
        case 0xD0: // data transfer
            if (FOnFtData) {
                FInFTData = true;
                // Transfer data does not write to the screen, so the caller is told that there is
                // nothing new to show.
                FRecord.ScreenChanged = false;
                FtExchange(sf, left, sfLen);
            }
            break;
        default:
            // An unknown field is skipped by its length and the ones after it are still processed.
            break;
        }
        i += sfLen;
    }
}

// Answers a query, which must name partition 0xFF, or runs a read on partition 0x00. Sf points to
// the field's length bytes, so the partition is at offset 3 and the type at 4.
void TQvn3270stream::ReadPartition(const std::uint8_t *Sf, int Len)
{
    if (Len < 5)
        throw E3270DataStream(QStringLiteral("WSF-RP too small"));
    const std::uint8_t pid = Sf[3], type = Sf[4];
    switch (type) {
    case RP_QUERY:
    case RP_QUERY_LIST: {
        if (pid != 0xFF)
            throw E3270DataStream(QStringLiteral("WSF-RP invalid PID"));
        // A query list without its request byte counts as a request for everything. The list is
        // therefore read only when Len is at least 6, and Len - 6 can't be negative.
        const std::uint8_t request = Len > 5 ? Sf[5] : QL_ALL;
        if (type == RP_QUERY || (request & QL_ALL))
            SendReply(BuildQueryReply());
        else
            SendReply(BuildQueryReply(QByteArray(reinterpret_cast<const char *>(Sf) + 6, Len - 6)));
        return;
    }
    case CMD_RB:
    case CMD_RM:
    case CMD_RMA:
        if (pid != 0x00)
            throw E3270DataStream(QStringLiteral("WSF-RP invalid PID"));
        ReadCommand(NormaliseCommand(type));
        return;
    default:
        throw E3270DataStream(QStringLiteral("WSF-RP type 0x%1 unsupported").arg(int(type), 2, 16, QLatin1Char('0')),
                              NEG_COMMAND_REJECT);
    }
}

// Each reply is put together in q and moved to the list by next, which skips an empty q; that is
// how the transfer reply drops out when there is no handler. The length in the first two bytes is
// written by hand in all but the summary: 0x17 in the first reply is 23, the constants plus three
// appended 16-bit values. A change to a reply's content has to change its length too.
std::vector<QByteArray> TQvn3270stream::QueryReplies() const
{
    std::vector<QByteArray> all;
    QByteArray q;
    auto next = [&] {
        if (!q.isEmpty())
            all.push_back(std::exchange(q, QByteArray()));
    };
    // Usable Area: the model's own size.
    q.append(QByteArray::fromHex("00178181" "0100"));
    Append16(q, FModelCols);
    Append16(q, FModelRows);
    q.append(QByteArray::fromHex("00" "00020089" "00020085" "09" "10"));
    Append16(q, FModelRows * FModelCols);
    next();
    // Alphanumeric Partitions.
    q.append(QByteArray::fromHex("00088184" "000A0004"));
    next();
    // Character Sets.
    TQVNCodePage row;
    // Used when the host code page is not in the table: its own number then serves as the code
    // page id, next to character set 697.
    int charset = 697, cpgid = FHostCodePage;
    if (FindQVNCodePage(FHostCodePage, row)) {
        charset = row.Charset;
        cpgid = row.CcsId;
    }
    if (FEnableGraphics)
        q.append(QByteArray::fromHex("00228185" "F240" "0910" "60000000" "07" "000000"));
    else
        q.append(QByteArray::fromHex("00148185" "0200" "0910" "00000000" "07" "000000"));
    Append16(q, charset);
    Append16(q, cpgid);
    if (FEnableGraphics)
        q.append(QByteArray::fromHex("0180F1017E0116" "02800000000000"));
    next();
    // Color.
    q.append(QByteArray::fromHex("001681860008" "00F4F1F1F2F2F3F3F4F4F5F5F6F6F7F7"));
    next();
    // Highlighting.
    q.append(QByteArray::fromHex("000D818704" "00F0F1F1F2F2F4F4"));
    next();
    // Reply Modes.
    q.append(QByteArray::fromHex("00078188000102"));
    next();
    // DDM, only when a transfer can be served.
    if (FOnFtData) {
        q.append(QByteArray::fromHex("000C81950000"));
        Append16(q, FFtBufSize);
        Append16(q, FFtBufSize);
        q.append(QByteArray::fromHex("0101"));
    }
    next();
    // Implicit Partition: primary size, then the model's size as the alternate.
    q.append(QByteArray::fromHex("001181A600000B0100"));
    Append16(q, FDefaultCols);
    Append16(q, FDefaultRows);
    Append16(q, FModelCols);
    Append16(q, FModelRows);
    next();
    if (FEnableGraphics) {
        // Summary.
        QByteArray s = QByteArray::fromHex("8180" "80818586878896" "99A6");
        if (FOnFtData)
            s.append(char(0x95));
        s.append(QByteArray::fromHex("A8B0B1B2B3B4B6"));
        // The length is computed here because the transfer code is optional: the codes and the two
        // bytes before them make 18, or 19 with transfer, and the length field itself adds 2,
        // giving 20 or 21.
        Append16(q, int(s.size()) + 2);
        q.append(s);
        next();
    }
    return all;
}

QByteArray TQvn3270stream::BuildQueryReply() const
{
    QByteArray q(1, char(AID_QUERY_REPLY));
    for (const QByteArray &r : QueryReplies())
        q.append(r);
    return q;
}

// Answers a query list with the replies it names, in the order of QueryReplies whatever the order
// of the list. Codes without a reply are passed over.
QByteArray TQvn3270stream::BuildQueryReply(const QByteArray &QCodes) const
{
    QByteArray q(1, char(AID_QUERY_REPLY));
    for (const QByteArray &r : QueryReplies()) {
        // Every reply is length (2), 0x81, its QCode.
        if (r.size() >= 4 && QCodes.contains(r[3]))
            q.append(r);
    }
    // Only the AID byte is there, so no requested code matched. The host still gets an answer, the
    // null reply.
    if (q.size() == 1)
        q.append(QByteArray::fromHex("000481FF"));
    return q;
}

} // namespace qvn
