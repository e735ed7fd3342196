#pragma once
// The 3270 data-stream interpreter of a display session: the optional TN3270E
// header, commands, the write control character, orders, buffer addressing,
// field creation and extended attributes (outbound), and the records the
// terminal sends back: TN3270E responses, Read Buffer / Read Modified replies,
// structured fields and the Query Reply (inbound).
//
// Hostile input: every length, count and buffer address from the host is
// checked. An error inside a record (a truncated order, an address outside the
// screen, a bad structured field) stops the rest of that record, keeps what was
// written before it, is logged and, when the record asked for it, answered with
// a TN3270E negative response. It never ends the connection.
//
// Threads: ProcessData runs on the session's reader thread under the session's
// screen lock and holds the presentation space's ScreenLock() for the whole
// record; it raises nothing itself: state changes, the alarm and the rest come
// back in its result. Inbound records are written under the stream's
// WriteLock() (TQvnStream::HostWrite).

#include "foundation/uQvnConsts.h"
#include "protocols/uQvn3270Consts.h"
#include "protocols/uQvn3270Display.h"
#include "runtime/Exception.h"
#include "session/uQvnStream.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace qvn {

// ---- commands (remote and local codes) ----
inline constexpr std::uint8_t CMD_W = 0xF1, CMD_EW = 0xF5, CMD_EWA = 0x7E, CMD_EAU = 0x6F;
inline constexpr std::uint8_t CMD_RB = 0xF2, CMD_RM = 0xF6, CMD_RMA = 0x6E, CMD_WSF = 0xF3;
inline constexpr std::uint8_t SNA_W = 0x01, SNA_RB = 0x02, SNA_NOP = 0x03, SNA_EW = 0x05, SNA_RM = 0x06,
                              SNA_EWA = 0x0D, SNA_RMA = 0x0E, SNA_EAU = 0x0F, SNA_WSF = 0x11;

// ---- orders ----
inline constexpr std::uint8_t ORDER_PT = 0x05, ORDER_GE = 0x08, ORDER_SBA = 0x11, ORDER_EUA = 0x12,
                              ORDER_IC = 0x13, ORDER_SF = 0x1D, ORDER_SA = 0x28, ORDER_SFE = 0x29,
                              ORDER_MF = 0x2C, ORDER_RA = 0x3C;

// ---- write control character ----
inline constexpr std::uint8_t WCC_RESET_MDT = 0x01, WCC_KEYBOARD_RESTORE = 0x02, WCC_SOUND_ALARM = 0x04,
                              WCC_START_PRINTER = 0x08, WCC_PRINT_FORMAT = 0x30, WCC_RESET = 0x40;

// ---- extended attribute types ----
inline constexpr std::uint8_t XA_ALL = 0x00, XA_HIGHLIGHTING = 0x41, XA_FOREGROUND = 0x42,
                              XA_CHARSET = 0x43, XA_BACKGROUND = 0x45, XA_TRANSPARENCY = 0x46,
                              XA_3270 = 0xC0, XA_VALIDATION = 0xC1, XA_OUTLINING = 0xC2;

// ---- TN3270E header ----
inline constexpr int TN3270E_HEADER = 5;
inline constexpr std::uint8_t DT_3270_DATA = 0, DT_SCS_DATA = 1, DT_RESPONSE = 2, DT_BIND_IMAGE = 3,
                              DT_UNBIND = 4, DT_NVT_DATA = 5, DT_REQUEST = 6, DT_SSCP_LU_DATA = 7,
                              DT_PRINT_EOJ = 8;
inline constexpr std::uint8_t RSF_NO_RESPONSE = 0x00, RSF_ERROR_RESPONSE = 0x01, RSF_ALWAYS_RESPONSE = 0x02;
inline constexpr std::uint8_t RSF_POSITIVE = 0x00, RSF_NEGATIVE = 0x01;
// Negative response reasons.
inline constexpr std::uint8_t NEG_COMMAND_REJECT = 0x00, NEG_OPERATION_CHECK = 0x02;

// ---- Read Partition types and the Query List request types ----
inline constexpr std::uint8_t RP_QUERY = 0x02, RP_QUERY_LIST = 0x03;
inline constexpr std::uint8_t QL_LIST = 0x00, QL_EQUIVALENT = 0x40, QL_ALL = 0x80;
inline constexpr std::uint8_t QCODE_NULL = 0xFF;

// ---- inbound ----
inline constexpr std::uint8_t AID_QUERY_REPLY = 0x88;
inline constexpr std::uint8_t DUP_CHAR = 0x1C, FM_CHAR = 0x1E;
inline constexpr int OBufSize = 16405;

enum TReplyModes { rmField, rmXField, rmChar };


// An error inside one record; Code is the negative-response reason.
class E3270DataStream : public Exception {
public:
    E3270DataStream(const QString &message, std::uint8_t code = NEG_OPERATION_CHECK)
        : Exception(message), Code(code) {}
    std::uint8_t Code;
};

class TQvn3270stream : public TQvnStream {
public:
    // Rows x Cols is the terminal model's size; the primary size starts at 24 x 80.
    TQvn3270stream(int Rows, int Cols, bool Mono);
    ~TQvn3270stream() override;

    // One record from the pending buffer.
    TQvnRecordResult ProcessData() override;
    // 3270 data and SSCP-LU data (every record without TN3270E).
    bool PendingDataRecord() const override;
    // The UNBIND handling on the terminal's own initiative (SYSREQ).
    TQvnRecordResult UnbindNow();
    // Forgets what the last connection left: BIND sizes, reply mode, transfer
    // state, sequence numbers, TN3270E mode and session state; clears the screen.
    void ResetConnection();
    // The status of an attention that waits for the host (ATTN): the keyboard
    // stays locked until the host restores it or the next screen comes.
    void LockKeyboard();
    void eraseUnprotectedCharacter(int From, int To) override;
    // Sends one inbound record, prefixed by the TN3270E header in that mode.
    bool HostWrite(const std::uint8_t *bytes, int count, const THiddenBytes &Hidden = {}) override;
    void readModifiedCommand() override;
    // The AID's Read Modified record; false when a record could not be written.
    bool SendAidRecord(std::uint8_t Aid);
    // The status an inbound record leaves until the host restores the keyboard.
    static QByteArray SendingStatus();
    void resetModifiedDataTab() override;

    // Record handlers; Record holds the whole record, TN3270E header included.
    virtual void Process3270Data(const QByteArray &Record);
    // Printer streams override these; the display stream does nothing.
    virtual void ProcessSCSData(const QByteArray &Record);
    virtual void ProcessEndOfJob();
    virtual void ProcessCtrlChar(std::uint8_t Ch);

    void readBufferCommand();
    void readModifiedAll();
    void writeStructuredField(const std::uint8_t *Data, int Len);
    void eraseAllUnprotectedCommand();
    void SendPositiveResponse();
    // A TN3270E negative response to the record being processed.
    virtual void SendNegativeResponse(std::uint8_t Reason);
    // The Query Reply record (without TN3270E header): every reply, or with
    // QCodes only the replies of those codes (the Null reply when none is known).
    QByteArray BuildQueryReply() const;
    QByteArray BuildQueryReply(const QByteArray &QCodes) const;

    TQvn3270display *Display3270() const;

    // Any thread: the reader sets it while programs read it.
    TSessionState GetSessionState() const { return FSessionState.load(); }
    void SetSessionState(TSessionState State);
    bool GetAllowTN3270E() const { return FAllowTN3270E; }
    void SetAllowTN3270E(bool Value) { FAllowTN3270E = Value; }
    // Whether the TN3270E RESPONSES function was agreed: only then do the
    // display's records carry a counted sequence number (else 0).
    bool GetResponsesAgreed() const { return FResponsesAgreed; }
    void SetResponsesAgreed(bool Value) { FResponsesAgreed = Value; }
    void SetAidKey(std::uint8_t Aid) { FAidKey = Aid; }
    TReplyModes GetReplyMode() const { return FReplyMode; }
    bool GetFormated() const { return FFormated; }
    bool GetInsertCursor() const { return FInsertCursor; }
    int GetLastCursorPosition() const { return FLastCursorPosition; }
    std::uint16_t GetFtBufSize() const { return FFtBufSize; }
    void SetFtBufSize(std::uint16_t Value) { FFtBufSize = Value; }
    // Milliseconds to wait before each file-transfer reply goes out (0: none).
    int GetFtReplyDelay() const { return FFtReplyDelayMs; }
    void SetFtReplyDelay(int Ms) { FFtReplyDelayMs = std::max(0, Ms); }
    const TQvnOnFtData &GetOnFtData() const { return FOnFtData; }
    void SetOnFtData(TQvnOnFtData Value) { FOnFtData = std::move(Value); }
    bool GetEnableGraphics() const { return FEnableGraphics; }
    void SetEnableGraphics(bool Value) { FEnableGraphics = Value; }
    int GetHostCodePage() const { return FHostCodePage; }
    void SetHostCodePage(int Value) { FHostCodePage = Value; }
    std::uint16_t GetSendCount() const { return FSendCount; }
    // The SYSREQ key of a plain TN3270 connection: the Test Request record.
    bool SendTestRequest();
    int GetModelRows() const { return FModelRows; }
    int GetModelCols() const { return FModelCols; }
    // Records that failed since creation (logged and dropped).
    int GetErrorCount() const { return FErrorCount; }


protected:
    // Command byte, WCC, orders and data.
    void writeOperation(const std::uint8_t *Data, int Len);
    // Orders and characters; Text: every byte is a character (SSCP-LU text).
    void writeCommand(const std::uint8_t *Data, int Len, bool Text = false);
    void SscpLuText(const std::uint8_t *Data, int Len);
    void ReadModified(bool All);
    // Resizes (when the size differs) and clears the presentation space.
    void ClearScreen(int Rows, int Cols);
    // Clears the change marks of the presentation space after a write.
    void ScreenUpdated();
    void BindImage(const QByteArray &Record);
    void Unbind();
    // The reply to a read command (local code) or a Read Partition of that type.
    void ReadCommand(std::uint8_t Cmd);
    void ReadPartition(const std::uint8_t *Sf, int Len);
    // The query replies in their order, each a whole structured field.
    std::vector<QByteArray> QueryReplies() const;
    void SendReply(const QByteArray &Reply, const THiddenBytes &Hidden = {});
    void FtExchange(const std::uint8_t *Data, int DataLen, int ReplyPreset);
    int DecodeAddress(std::uint8_t B1, std::uint8_t B2);
    void AppendAddress(QByteArray &Out, int Address) const;
    void AppendChar(QByteArray &Out, int Pos) const;
    bool WriteResponse(std::uint8_t Flag, std::uint8_t Data);
    // The positive response an ALWAYS-RESPONSE record is still owed, once.
    void SendPositiveResponseDue();
    // Notes a failed write for SendAidRecord.
    bool Written(bool Ok);

    QByteArray FOBuf;
    bool FAllowTN3270E = false;
    bool FInsertCursor = false;
    std::atomic<TSessionState> FSessionState{ssNoSession};
    bool FCleanStatus = false;
    std::uint16_t FFtBufSize = 8192;
    int FFtReplyDelayMs = 0;
    TQvnOnFtData FOnFtData;
    int FLastCursorPosition = 0;
    bool FEnableGraphics = false;
    int FHostCodePage = 37;
    TReplyModes FReplyMode = rmField;
    bool FFormated = false;
    std::uint8_t FRspDataType = 0;
    std::uint8_t FResponseFlag = 0;
    std::uint16_t FSendCount = 0;
    // Set by the session's negotiation (reader thread), read by writers.
    std::atomic<bool> FResponsesAgreed{false};
    bool FIsPrinter = false;
    int FFirstAddr = 0;
    int FLastAddr = 0;
    int FLastCols = 0;
    bool FLineLength = false;

    // The terminal model's own size, kept apart from BIND and Erase/Write sizes.
    int FModelRows = 24;
    int FModelCols = 80;
    // Header of the record being processed.
    std::uint8_t FRecResponseFlag = 0;
    std::uint8_t FRecSeq[2] = {0, 0};
    bool FRecTn3270E = false;
    bool FRecPositiveDue = false; // ALWAYS-RESPONSE, not answered yet
    int FErrorCount = 0;
    bool FWriteFailed = false;
    // What the record being interpreted did so far.
    TQvnRecordResult FRecord;
};

} // namespace qvn
