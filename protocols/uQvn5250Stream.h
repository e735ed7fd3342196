#pragma once
// The 5250 data-stream interpreter of a display session: the record header and
// its opcodes, the commands (clear, write to display with its orders, error
// codes, roll, save and restore, reads, structured fields), and the records the
// terminal sends back: attention records with the modified fields, read
// replies, the save-screen image, the query reply and negative responses.
//
// Hostile input: the record length is what arrived (the header's length only
// shortens it); every row, column, length and count is checked. An invalid
// operand is answered with the negative response for it and ends that record;
// a truncated one ends it with a log line. Nothing a record holds ends the
// session. Where a command is expected, bytes other than ESC are skipped up to
// the next ESC.
//
// Threads: ProcessData runs on the session's reader thread under the session's
// screen lock and holds the presentation space's ScreenLock() for the whole
// record; it raises nothing itself: what it did comes back in its result. The
// attention path (readCommand) runs under the same locks on the thread that
// sends the key. Records are written through TQvnStream::HostWrite.

#include "foundation/uQvnConsts.h"
#include "protocols/uQvn5250Consts.h"
#include "protocols/uQvn5250Display.h"
#include "runtime/Exception.h"
#include "session/uQvnStream.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace qvn {

enum TNextReadCommand { rcReadMDTFields, rcReadMDTAlternate, rcReadInputFields };

// An invalid operand inside one record; Code is its negative response (0: none).
class E5250DataStream : public Exception {
public:
    E5250DataStream(const QString &message, std::uint32_t code) : Exception(message), Code(code) {}
    std::uint32_t Code;
};

class TQvn5250stream : public TQvnStream {
public:
    static constexpr int MaxRecord = 16383;

    TQvn5250stream(int Rows, int Cols, bool Mono);
    ~TQvn5250stream() override;

    TQvnRecordResult ProcessData() override;
    bool PendingDataRecord() const override { return false; }
    void eraseUnprotectedCharacter(int From, int To) override;

    // ---- inbound records
    // The attention record of FAidKey in the reply form the last read command chose.
    // False when nothing was sent (not invited, or the write failed).
    bool readCommand();
    // The attention record with the modified fields (Read MDT Fields forms).
    void readModifiedCommand() override;
    void resetModifiedDataTab() override;
    // One record: header (length, 12A0, 0000, 04, flags, opcode) and Data; Hidden
    // names the ranges of Data that its dump masks.
    bool SendPacket(std::uint8_t Flags1, std::uint8_t Flags2, std::uint8_t OpCode,
                    const QByteArray &Data = QByteArray(), const THiddenBytes &Hidden = {});
    // The save-screen image of the window (0-based top row, left column, depth, width).
    QByteArray SaveImage(int Top, int Left, int Depth, int Width);
    // The query reply of class X'D9' type X'70' or X'72' (empty for others).
    QByteArray QueryReplyData(std::uint8_t Type) const;
    // Writes host text (a record sent without binary mode) as lines of the screen.
    void HostText(const QByteArray &Text);

    TQvn5250display *Display5250() const { return static_cast<TQvn5250display *>(FDisplay.get()); }
    void SetAidKey(std::uint8_t Aid) { FAidKey = Aid; }
    // Any thread: the reader sets it while programs read it.
    TSessionState GetSessionState() const { return FSessionState.load(); }
    void SetSessionState(TSessionState State);
    void SetUseMessage(bool Value) { FUseMessage = Value; }
    bool GetUseMessage() const { return FUseMessage; }
    int GetMessageRow() const { return fMessageRow; }
    const QByteArray &GetMessageStr() const { return fMessageStr; }
    void SetMessageStr(const QByteArray &Value) { fMessageStr = Value; }
    void ClearMessageStr();
    bool GetInvited() const { return FInvited; }
    bool GetCanSend() const { return FCanSend; }
    bool GetMessageOn() const { return FMessageOn; }
    bool GetEnhanced() const { return FEnhanced; }
    void SetEnhanced(bool Value) { FEnhanced = Value; }
    bool GetWTDReplInvalidCharWithNull() const { return FWTDReplInvalidCharWithNull; }
    void SetWTDReplInvalidCharWithNull(bool Value) { FWTDReplInvalidCharWithNull = Value; }
    TNextReadCommand GetReadCommand() const { return FReadCommand; }
    bool GetCursorBlinking() const { return FCursorBlinking; }
    const QByteArray &GetDevice() const { return FTN5250EDevice; }
    const QByteArray &GetSystem() const { return FTN5250EHost; }
    // Records that failed since creation (logged, answered when they asked for it).
    int GetErrorCount() const { return FErrorCount; }
    // Forgets what the last connection left and clears the screen.
    void ResetConnection();
    // Locks the keyboard for an attention record that waits for the host.
    void LockKeyboard() { FMsgStatus = WaitingStatus(); }
    static QByteArray WaitingStatus() { return QByteArrayLiteral("WAITING"); }

    // The message-waiting indicator went on or off.
    std::function<void(TQvn5250stream *Sender)> OnMessageWaitingOn;
    std::function<void(TQvn5250stream *Sender)> OnMessageWaitingOff;

private:
    // Reading operands of the record being interpreted (a byte each, so inline; the end of
    // the record inside an operand throws from a function of its own).
    std::uint8_t Next()
    {
        if (FPos >= FLen)
            RecordEndsInOperand();
        return FData[FPos++];
    }
    std::uint8_t Peek(int Ahead = 0) const
    {
        const int p = FPos + Ahead;
        return p >= 0 && p < FLen ? FData[p] : 0;
    }
    [[noreturn]] static void RecordEndsInOperand();
    bool AtEnd() const { return FPos >= FLen; }
    int Address(int Row, int Col) const;
    // Row and column operands checked against the screen (negative response otherwise).
    int ReadAddress();
    void NegativeResponse(std::uint32_t Code);
    // Positions From..To-1 of one row or more were written: the changed region takes them in.
    void Changed(int From, int To);
    void Changed(int Pos) { Changed(Pos, Pos + 1); }
    void ResetRegion();

    void Command(std::uint8_t Cmd, bool &Stop);
    void ClearUnit(int Rows, int Cols);
    void ClearTail();
    void WriteToDisplay();
    void StartOfHeader();
    void StartOfField(int &Addr);
    void RepeatToAddress(int &Addr);
    void EraseToAddress(int &Addr);
    // Writes the characters and display attributes of Src (at most N) from Addr on, up to the
    // first byte that is neither, wrapping at the end of the screen; the duplicate, shift-out
    // and shift-in bytes as nulls. Returns the bytes written.
    int PutChars(int &Addr, const std::uint8_t *Src, int N, std::uint8_t &CurAttr);
    void WriteErrorCode(bool Window);
    void Roll();
    void WriteStructuredField();
    void SkipSingleStructuredField();
    void StartupResponse();
    void ApplyControl1(std::uint8_t CC1);
    void ApplyControl2(std::uint8_t CC2, bool FromRead);
    void ProcessReadMDTCC();
    int FirstInputField() const;
    void CursorTo(int Addr);

    bool SendAttention(bool InputFields);
    // Hidden receives the ranges of the result that hold input of fields not shown.
    QByteArray FieldData(bool Sba, bool OnlyModified, bool TrimNulls, THiddenBytes &Hidden) const;
    void ReadImmediate(bool Alternate);
    void ReadScreen();
    void RestoreScreen();
    void SetMessageWaiting(bool On);

    // The record being interpreted (after its header), in the pending record's buffer.
    const std::uint8_t *FData = nullptr;
    int FLen = 0;
    int FPos = 0;
    std::uint8_t FFlags1 = 0;
    std::uint8_t FOpCode = 0;

    bool FInvited = false;
    bool FMessageOn = false;
    int fMessageRow = 24;
    QByteArray fMessageStr;
    TNextReadCommand FReadCommand = rcReadMDTFields;
    bool FUseMessage = true;
    bool FCanSend = false;
    bool FPutOnly = false;
    bool FPendingIC = false;
    int FLastIC = 0;
    bool FUpdFmtTable = false;
    std::int16_t FWinTop = 0, FWinLeft = 0, FWinBottom = 0, FWinRight = 0;
    QByteArray FTN5250EDevice, FTN5250EHost;
    std::array<std::uint8_t, 7> FBufSoh{};
    bool FKbdLockXSend = false;
    bool FEnhanced = false;
    std::atomic<TSessionState> FSessionState{ssNoSession};
    bool FCursorBlinking = false;
    std::uint8_t FReadMDTCC1 = 0, FReadMDTCC2 = 0;
    bool FWTDReplInvalidCharWithNull = false;
    int FErrorCount = 0;
    // What the record being interpreted did so far.
    TQvnRecordResult FRecord;
};

} // namespace qvn
