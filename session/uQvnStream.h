#pragma once
// Data-stream bases. TQvnStreamBase is the interpreter a Telnet session owns:
// translation tables and the handlers through which a stream writes to the
// host, reports status changes and raises session events. TQvnStream adds what
// every terminal stream shares: the owned presentation space, the pending
// record buffer, the send buffer with IAC doubling, screen sizes and the status
// text. ProcessData interprets one record and returns what it did
// (TQvnRecordResult); the session publishes and raises that after it has left
// the screen lock.
//
// Threads: records are interpreted on the session's reader thread, which also
// answers the host through HostWrite, while attention records are written from
// the caller's thread. HostWrite therefore builds and writes each record under
// WriteLock(). The presentation space is guarded by its ScreenLock()
// (uQvnDisplay.h).

#include "foundation/uQvnConsts.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnNetUtils.h"
#include "foundation/uQvnTables.h"
#include "session/uQvnDisplay.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qvn {

// File-transfer data hook: Data is the transfer structured field up to the end
// of the record (or empty for a Read Modified during a transfer), OBuf the
// stream's reply buffer and ReplyLen the number of reply bytes to send (preset to
// the structured field's length, or 0); the stream never sends more than OBuf holds.
using TQvnOnFtData = std::function<void(const QByteArray &Data, QByteArray &OBuf, int &ReplyLen)>;

class TQvnStreamBase;

// Writes one outbound record to the host; false when it could not be written.
using TWriteDataEvent = std::function<bool(const std::uint8_t *bytes, int count)>;

// What interpreting one record (or a key's stream work) did. The stream fills it
// under the screen lock; the session rebuilds its fields and raises the events
// from it after the lock is released.
struct TQvnRecordResult {
    bool ScreenChanged = false;   // the presentation space changed: fields are rebuilt
    bool StatusChanged = false;   // the status text went from empty to set or back
    bool Alarm = false;           // the record sounded the alarm
    bool CopyToPrinter = false;   // the record asked for a print copy
    bool KeyboardRestore = false; // the record restored the keyboard
    bool SendFailed = false;      // set by the session: a record the work made could not be written
    std::vector<TCallBackEvent> Events; // raised in this order
};
// Called by a protocol stream before it interprets a record; Sender is the stream.
using TStreamNotifyEvent = std::function<void(TQvnStreamBase *Sender)>;

class TQvnStreamBase {
public:
    TQvnStreamBase();
    virtual ~TQvnStreamBase() = default;
    TQvnStreamBase(const TQvnStreamBase &) = delete;
    TQvnStreamBase &operator=(const TQvnStreamBase &) = delete;

    virtual int GetDsLen();
    virtual TStatusChangeEvent GetOnStatusChange();
    virtual void SetOnStatusChange(TStatusChangeEvent event);
    virtual void ClearOutput();
    virtual int GetCols();
    virtual int GetRows();
    virtual void clear();
    virtual QByteArray GetStatus();
    // Appends received data-stream bytes; false when the pending record was
    // dropped and the connection must fail.
    virtual bool AddBuffer(const std::uint8_t *bytes, int count);
    // Interprets the pending record and empties the buffer.
    virtual TQvnRecordResult ProcessData();
    // The pending record carries host data that the user's typed edits go with:
    // the session raises ceReadFields before it, and OnReadData runs first.
    virtual bool PendingDataRecord() const;

    // Loads both translation tables from a conversion-table file, then keeps its name.
    void SetTableName(const QString &name);
    // Which translation a host code page is loaded into: both, host to local
    // (the display page) or local to host (the keyboard page).
    enum class TTableSide { Both, HostToLocal, LocalToHost };
    // Throws for a code page without a table.
    void LoadCodePage(const QString &name, TTableSide side);
    // Writes both translation tables to a file, binary or as text.
    void SaveTables(const QString &file, bool binary) const;
    // Swaps two local characters in both directions.
    void SwapChars(std::uint8_t a, std::uint8_t b);
    const QString &GetTableName() const { return FTableName; }

    bool GetEbcdic() const { return FEbcdic; }
    void SetEbcdic(bool value) { FEbcdic = value; }

    TWriteDataEvent OnWriteData;
    TStreamNotifyEvent OnReadData;

    // Host-to-presentation and presentation-to-host translation.
    TAEATable Ebc2Asc{};
    TAEATable Asc2Ebc{};

protected:
    struct NoDefaults {};
    // Leaves FRows and FCols at 0: terminal streams take their size from
    // their presentation space.
    explicit TQvnStreamBase(NoDefaults) {}

    bool FEbcdic = false;
    QString FTableName;
    TStatusChangeEvent FOnStatusChange;
    int FRows = 0;
    int FCols = 0;
};

// Byte ranges (first, count) of a record.
using THiddenBytes = std::vector<std::pair<int, int>>;

class TQvnStream : public TQvnStreamBase {
public:
    // Initial sizes of the pending record and send buffers: enough for the
    // records of an idle session; both grow when a record needs more.
    static constexpr int DsBufferInitialSize = 256;
    static constexpr int SendBufferInitialSize = 256;
    // A pending record longer than this is dropped.
    static constexpr int MaxPendingRecord = 1024 * 1024;

    TQvnStream(int rows, int cols, bool mono);
    ~TQvnStream() override;

    int GetDsLen() override;
    TStatusChangeEvent GetOnStatusChange() override;
    void SetOnStatusChange(TStatusChangeEvent event) override;
    void ClearOutput() override;
    int GetCols() override;
    int GetRows() override;
    void clear() override;
    QByteArray GetStatus() override;
    bool AddBuffer(const std::uint8_t *bytes, int count) override;
    TQvnRecordResult ProcessData() override;

    virtual void eraseUnprotectedCharacter(int From, int To);
    // Doubles every IAC byte and hands the record to OnWriteData. Returns the
    // handler's result; false without a handler. Hidden: the input of fields not
    // shown (passwords) in the record, which its dump shows as 00 bytes.
    virtual bool HostWrite(const std::uint8_t *bytes, int count, const THiddenBytes &Hidden = {});
    // Through OnLogDump when set, else into the global dump log.
    virtual void DumpLog(int level, const QString &caption, const std::uint8_t *bytes, int count,
                         THECharLang charLang);
    // A dump whose caption is captionFormat with the count for its %d; made only when LogWanted.
    void DumpCount(int level, const char *captionFormat, const std::uint8_t *bytes, int count, THECharLang charLang);
    // Whether a dump or line of level is written: OnLogWanted's answer; without one,
    // true (DumpLog and MsgLog decide).
    bool LogWanted(int level) const;
    // Through OnLogMessage when set, else into the global log; nothing when OnLogWanted refuses Level.
    void MsgLog(int Level, const QString &Text);
    virtual void readModifiedCommand();
    virtual void resetModifiedDataTab();
    // Clears the status an attention left: the keyboard unlocks at the end of the burst.
    void UnlockKeyboard() { FMsgStatus.clear(); }
    // Host text (a record that is no data stream) over the presentation space from
    // its start: CR starts the next row, LF is dropped, a field marker is shown
    // as its substitute; the cursor goes home.
    void ShowText(const std::uint8_t *bytes, int count);

    // Frees the current presentation space and takes display (owned from now on).
    void SetDisplay(TQvndisplay *display);
    TQvndisplay *GetDisplay() const { return FDisplay.get(); }

    std::recursive_mutex &WriteLock() { return FWriteLock; }

    // Where log lines and dumps go (the owning session); the global logs when unset.
    std::function<void(int Level, const QString &Text)> OnLogMessage;
    std::function<void(int Level, const QString &Caption, const std::uint8_t *Bytes, int Count,
                       THECharLang CharLang)>
        OnLogDump;
    std::function<bool(int Level)> OnLogWanted;

    std::uint8_t GetAidKey() const { return FAidKey; }
    int GetAlarmCount() const { return FAlarmCount; }
    void SetAlarmCount(int value) { FAlarmCount = value; }
    bool GetCopyToPrinter() const { return FCopyToPrinter; }
    void SetCopyToPrinter(bool value) { FCopyToPrinter = value; }
    bool GetInFTData() const { return FInFTData; }
    void SetInFTData(bool value) { FInFTData = value; }
    bool GetMono() const { return FMono; }
    const QByteArray &GetTerminalType() const { return FTerminalType; }
    void SetTerminalType(const QByteArray &value) { FTerminalType = value; }
    int GetDefaultRows() const { return FDefaultRows; }
    int GetDefaultCols() const { return FDefaultCols; }
    int GetAlternateRows() const { return FAlternateRows; }
    int GetAlternateCols() const { return FAlternateCols; }

protected:
    std::unique_ptr<TQvndisplay> FDisplay;
    std::uint8_t FAidKey = 0;
    ByteArr FSendBuffer;
    ByteArr FDsBuffer;
    int FDsLen = 0;
    QByteArray FMsgStatus;
    std::uint8_t FDefaultRows = 0;
    std::uint8_t FDefaultCols = 0;
    std::uint8_t FAlternateRows = 0;
    std::uint8_t FAlternateCols = 0;
    QByteArray FTerminalType;
    bool FMono = false;
    bool FInFTData = false;
    int FAlarmCount = 0;
    bool FCopyToPrinter = false;

private:
    std::recursive_mutex FWriteLock;
};

} // namespace qvn
