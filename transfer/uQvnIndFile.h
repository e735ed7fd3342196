#pragma once
// TQvnIndFile: sends a PC file to an IBM host or receives a host file with the
// host program IND$FILE over a connected 3270 session. The component types the
// IND$FILE command; the host then drives the transfer either with D0 structured
// fields (DFT, handed in by the 3270 data stream through the session's
// OnFtData hook) or with control frames painted into the screen (CUT, seen at
// every keyboard unlock).
//
// Threads: Run and the settings run on the caller's (main) thread; the session
// handlers (CUT frames among them) run wherever the session raises its events,
// the reader thread unless the session synchronizes them; DftData runs on the
// reader thread while the data stream holds the screen locks, so it never
// waits for the main thread: the component's events raised there are queued
// for the main thread, in order, and the completion event is set after them. One lock (the stream lock)
// guards the transfer state and the stream; it is never held while the
// component calls into the session.

#include "foundation/uQvnLogg.h"
#include "foundation/uQvnTables.h"
#include "runtime/Component.h"
#include "runtime/Stream.h"
#include "runtime/ValueStream.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnNotifier.h"
#include "transfer/TransferStreams.h"

#include <QObject>
#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

Q_MOC_INCLUDE("foundation/uQvnProfiles.h")
Q_MOC_INCLUDE("session/uQvnComApi.h")

namespace qvn {

class TQvnComApi;
class TQvnField;
class TQvnProfiles;
class IXMLINDFILEType;

// Declared to the meta-object, so that form editors show and store the names.
inline namespace IndFileEnums {
Q_NAMESPACE

enum THostKind { hVM, hTSO, hCics };
Q_ENUM_NS(THostKind)
enum TRecordFmt { rfDefault, rfFixed, rfVariable, rfUndefined };
Q_ENUM_NS(TRecordFmt)
enum TUnits { uDefault, uTracks, uCylinders, uAvBlock };
Q_ENUM_NS(TUnits)
enum TFtDirection { ftSend, ftReceive };
Q_ENUM_NS(TFtDirection)

} // namespace IndFileEnums
enum TftMode { ftCut, ftDFT };
enum TFtState { stNone, stAwaitAck, stRunning, stAbortWait, stAbortSent, stCompleted };
enum TFtFilter : int { fiNone, fiSend, fiReceive };

// DFT request codes (host to PC).
inline constexpr std::uint16_t DftReqOpen = 0x0012, DftReqClose = 0x4112, DftReqSetCursor = 0x4511,
                               DftReqGet = 0x4611, DftReqData = 0x4704, DftReqInsert = 0x4711;

class TQvnIndFile : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TQvnComApi *QvnCom READ GetQvnCom WRITE SetQvnCom)
    Q_PROPERTY(TQvnProfiles *QvnProfiles READ GetQvnProfiles WRITE SetQvnProfiles)
    Q_PROPERTY(QString SubKey READ GetSubKey WRITE SetSubKey)
    Q_PROPERTY(QString FtCommand READ GetFtCommand WRITE SetFtCommand)
    Q_PROPERTY(qvn::IndFileEnums::TFtDirection Direction READ GetDirection WRITE SetDirection)
    Q_PROPERTY(QString HostFileName READ GetHostFileName WRITE SetHostFileName)
    Q_PROPERTY(QString LocalFilename READ GetLocalFilename WRITE SetLocalFilename)
    Q_PROPERTY(bool Ascii READ GetAscii WRITE SetAscii)
    Q_PROPERTY(bool Binary READ GetBinary WRITE SetBinary)
    Q_PROPERTY(bool CrLf READ GetCrLf WRITE SetCrLf)
    Q_PROPERTY(bool Append READ GetAppend WRITE SetAppend)
    Q_PROPERTY(qvn::IndFileEnums::THostKind HostKind READ GetHostKind WRITE SetHostKind)
    Q_PROPERTY(qvn::IndFileEnums::TRecordFmt Recfm READ GetRecfm WRITE SetRecfm)
    Q_PROPERTY(int LRecl READ GetLRecl WRITE SetLRecl)
    Q_PROPERTY(int BlkSize READ GetBlkSize WRITE SetBlkSize)
    Q_PROPERTY(int PrimSpace READ GetPrimSpace WRITE SetPrimSpace)
    Q_PROPERTY(int SecSpace READ GetSecSpace WRITE SetSecSpace)
    Q_PROPERTY(qvn::IndFileEnums::TUnits Units READ GetUnits WRITE SetUnits)
    Q_PROPERTY(int TimeOut READ GetTimeOut WRITE SetTimeOut)
    Q_PROPERTY(int BufSize READ GetBufSize WRITE SetBufSize)
    Q_PROPERTY(bool RemapCharset READ GetRemapCharset WRITE SetRemapCharset)
    Q_PROPERTY(bool ShowEditor READ GetShowEditor WRITE SetShowEditor)
    Q_PROPERTY(bool ShowDialog READ GetShowDialog WRITE SetShowDialog)
public:
    // Version of the binary settings record.
    static constexpr int RecordVersion = 259;
    // How long Run waits, after the transfer ended, for the host to close the
    // exchange; past it Run fails with a text that names it.
    static constexpr std::chrono::seconds ExchangeEndTimeOut{10};

    explicit TQvnIndFile(TComponent *AOwner = nullptr);
    ~TQvnIndFile() override;

    // ------------------------------------------------ published properties
    TQvnComApi *GetQvnCom() const { return FQvnCom; }
    // Detaches the old session's hooks and hooks the new one (OnFtData, buffer
    // size, its display code page as host code page and the tables).
    void SetQvnCom(TQvnComApi *Value);
    TQvnProfiles *GetQvnProfiles() const { return FQvnProfiles; }
    void SetQvnProfiles(TQvnProfiles *Value);
    QString GetSubKey() const { return FSubKey; }
    void SetSubKey(const QString &Value) { FSubKey = Value; }
    QString GetFtCommand() const { return FFtCommand; }
    void SetFtCommand(const QString &Value) { FFtCommand = Value; }
    TFtDirection GetDirection() const { return FDirection; }
    void SetDirection(TFtDirection Value) { FDirection = Value; }
    QString GetHostFileName() const { return FHostFileName; }
    void SetHostFileName(const QString &Value) { FHostFileName = Value; }
    QString GetLocalFilename() const { return FLocalFilename; }
    void SetLocalFilename(const QString &Value) { FLocalFilename = Value; }
    bool GetAscii() const { return FAscii; }
    // True clears Binary.
    void SetAscii(bool Value);
    bool GetBinary() const { return FBinary; }
    // True clears Ascii.
    void SetBinary(bool Value);
    bool GetCrLf() const { return FCrLf; }
    void SetCrLf(bool Value) { FCrLf = Value; }
    // With Ascii and CrLf: received text keeps the host's CR LF line ends
    // instead of this system's LF (off by default; not stored with the settings).
    bool GetLocalCrLf() const { return FLocalCrLf; }
    void SetLocalCrLf(bool Value) { FLocalCrLf = Value; }
    bool GetAppend() const { return FAppend; }
    void SetAppend(bool Value) { FAppend = Value; }
    THostKind GetHostKind() const { return FHostKind; }
    void SetHostKind(THostKind Value) { FHostKind = Value; }
    TRecordFmt GetRecfm() const { return FRecfm; }
    void SetRecfm(TRecordFmt Value) { FRecfm = Value; }
    int GetLRecl() const { return FLRecl; }
    void SetLRecl(int Value) { FLRecl = Value; }
    int GetBlkSize() const { return FBlkSize; }
    void SetBlkSize(int Value) { FBlkSize = Value; }
    int GetPrimSpace() const { return FPrimSpace; }
    void SetPrimSpace(int Value) { FPrimSpace = Value; }
    int GetSecSpace() const { return FSecSpace; }
    void SetSecSpace(int Value) { FSecSpace = Value; }
    TUnits GetUnits() const { return FUnits; }
    void SetUnits(TUnits Value) { FUnits = Value; }
    // Seconds; 0: no idle time-out while the transfer runs.
    int GetTimeOut() const { return FTimeout; }
    void SetTimeOut(int Value) { FTimeout = Value; }
    int GetBufSize() const { return FBufSize; }
    // 1024..16384, else EQvnException naming the range; passed to the session.
    void SetBufSize(int Value);
    bool GetRemapCharset() const { return FRemapCharset; }
    void SetRemapCharset(bool Value) { FRemapCharset = Value; }
    bool GetShowEditor() const { return FShowEditor; }
    void SetShowEditor(bool Value) { FShowEditor = Value; }
    bool GetShowDialog() const { return FShowDialog; }
    void SetShowDialog(bool Value) { FShowDialog = Value; }

    TNotifyEvent OnBeforeRun, OnAfterRun;
    TNotifyEvent OnRunning, OnUpdateLength, OnComplete, OnAborting;

    // ------------------------------------------------ public properties
    // The stream to send from or receive into instead of LocalFilename; the
    // component never frees a stream it was given.
    TStream *GetStream() const;
    void SetStream(TStream *Value);
    QString GetFtName() const { return FFtName; }
    // Loads the profile of that name, then keeps the name.
    void SetFtName(const QString &Value);
    QString GetHostCodePage() const { return FHostCodePage; }
    // Passed to the attached session's display code page.
    void SetHostCodePage(const QString &Value);
    QString GetPcCodePage() const { return FPcCodePage; }
    // Loads the tables of that code page.
    void SetPcCodePage(const QString &Value);
    bool GetIssueClear() const { return FIssueClear; }
    void SetIssueClear(bool Value) { FIssueClear = Value; }
    bool GetSynchronizeEvents() const { return FSynchronizeEvents; }
    void SetSynchronizeEvents(bool Value) { FSynchronizeEvents = Value; }
    bool GetDebug() const { return FDebug; }
    void SetDebug(bool Value);
    QString GetDebugDir() const { return FDebugDir; }
    void SetDebugDir(const QString &Value);
    bool GetDownloadDialogStayOnTop() const { return FDownloadDialogStayOnTop; }
    void SetDownloadDialogStayOnTop(bool Value) { FDownloadDialogStayOnTop = Value; }
    QString GetID() const { return FID; }
    // A new settings identifier, so that a profile written next is a new entry
    // of the store rather than the one written under the old identifier.
    void NewID();
    TFtFilter GetFilter() const { return FFilter; }
    void SetFilter(TFtFilter Value) { FFilter = Value; }

    // Progress: bytes of the file moved so far, the size of the file being sent
    // (-1 when receiving or unknown), state, mode and the abort or host message.
    std::int64_t GetBytes() const { return FBytes.load(); }
    std::int64_t GetTotalBytes() const { return FTotalBytes.load(); }
    TFtState GetFtState() const;
    TftMode GetFtMode() const { return FFtMode.load(); }
    QString GetAbortString() const;
    bool GetTransfering() const { return FTransfering.load(); }

    // ------------------------------------------------ operations
    // The whole transfer. Empty Params: the command is built from the
    // properties; otherwise Params is the local file name, a blank, and the
    // host part of the command. Returns once the host has ended the exchange
    // (or a bounded wait for it passed). Raises EQvnException with the abort
    // text unless the host confirmed the transfer; refuses silently (log line
    // only) when it cannot start one.
    void Run(const QByteArray &Params = QByteArray());
    void Send(const QByteArray &Params);
    void Receive(const QByteArray &Params);
    // Asks for an abort; the next DFT or CUT exchange sends it. Nothing once the
    // host has confirmed the transfer.
    void Abort();
    // True when the transfer ended within TimeOut ms (-1: TimeOut seconds).
    bool WaitForComplete(int TimeOut);
    // Sends an attention key as the component's own (it does not abort the transfer).
    void SendAid(const QByteArray &Aid);
    // The command line built from the properties.
    QByteArray BuildParams() const;

    // ------------------------------------------------ DFT (the session's OnFtData)
    // Data: one D0 structured field from its length bytes to the end of the
    // record (empty for a Read Modified during the transfer); OBuf: the reply
    // buffer; Len: the reply length on return (0 = nothing to send). Never throws.
    void DftData(const QByteArray &Data, QByteArray &OBuf, int &Len);

    // ------------------------------------------------ persistence
    // Without a store: EQvnException "Property QvnProfiles is empty!".
    void ReadProfile(const QString &Name);
    void WriteProfile(const QString &Name);
    void LoadFromStream(TStream &Stream);
    void SaveToStream(TStream &Stream);
    // The binary record; the reader stores values without running setters.
    void ReadFromReader(ValueReader &Reader);
    void WriteToWriter(ValueWriter &Writer);
    virtual void ReadFromXML(IXMLINDFILEType &Node);
    virtual void WriteToXML(IXMLINDFILEType &Node);
    virtual QByteArray WriteToXMLStr();
    virtual void ReadXML(const QByteArray &Text);
    void LoadFromXMLFile(const QString &FileName);
    void SaveToXMLFile(const QString &FileName);

protected:
    void Notification(TComponent *AComponent, TOperation Operation) override;
    // Every state change but Run's plain reset.
    void SetFtState(TFtState Value);
    // Completion (DFT and CUT).
    void FtRunning(bool IsCut);
    void FtUpdateLength();
    void FtComplete(const QString &Message);
    void FtAborting();

private:
    // ---- run
    void Hook(TQvnComApi *Session);
    void Unhook();
    void Subscribe();
    void Unsubscribe();
    bool OpenStream(const QByteArray &Params, QByteArray &HostPart);
    // Closes the owned stream: a received file is renamed into place on
    // success (Keep) and removed otherwise. Under the stream lock.
    void ReleaseStream(bool Keep);
    void WaitForEnd();
    // After the transfer ended: until the host has closed the exchange (the 3270
    // stream left its DFT state, or the host's screen followed our answer to its
    // closing CUT frame), for at most ExchangeEndTimeOut.
    void WaitForExchangeEnd();
    bool ExchangeOver();
    // The session unlocks the keyboard at the end of each record that restores it
    // (while CUT frames are exchanged) or, off, at the end of a burst.
    void UnlockPerRecord(bool On);
    // The file as the transfer moves it, made on first use for the current stream.
    UploadReader &Reader();
    DownloadWriter &Writer();
    // Start and idle time-outs; called while Run waits and on ceIsAlive.
    void CheckIdle();
    TQvnField *GetTsoCommandLine();
    void Touch();
    std::chrono::steady_clock::duration Idle() const;
    // The component's events: direct on the main thread (or when events are not
    // synchronized), otherwise queued for it in order. Then sets Done when asked.
    void Raise(std::vector<TNotifyEvent> Events, bool SetDone);
    void Log(int Level, const QString &Text);
    void CheckDebugFile();

    // ---- session handlers
    void FtIsAlive();
    void FtSendAid();
    void FtSessionDisconnected();
    // One CUT frame: read from the screen and answered (a synchronized handler).
    void FtCutData();

    // ---- DFT, under the stream lock
    void DftOpenRequest(const std::uint8_t *Rec, int Len);
    void DftCloseRequest();
    void DftGetRequest();
    void DftDataInsert(const std::uint8_t *Rec, int Len);
    void DftAbort(const QString &Msg, std::uint16_t Request);
    void DftOutStart();
    void DftOutB(std::uint8_t B);
    void DftOutW(std::uint16_t W);
    void DftOutL(std::uint32_t L);

    // ---- CUT
    void CutReadScreen();
    void CutControlCode();
    void CutData();
    void CutDataRequest();
    void CutAck();
    void CutAbort(const QString &Msg, std::uint16_t Code);
    // Places a character of our answer into the screen copy; CutReply types
    // what was placed into the input fields and sends the key.
    void CtlrAdd(int Pos, std::uint8_t Value, bool IsAscii);
    void CutReply(const QByteArray &Aid);

    // Settings.
    QString FID;
    bool FAscii = true, FBinary = false, FAppend = false, FCrLf = true, FLocalCrLf = false;
    THostKind FHostKind = hVM;
    TRecordFmt FRecfm = rfFixed;
    int FPrimSpace = 0, FBlkSize = 0, FSecSpace = 0, FLRecl = 80;
    QString FFtCommand = QStringLiteral("IND$FILE");
    TFtDirection FDirection = ftSend;
    TUnits FUnits = uDefault;
    QString FHostFileName, FLocalFilename;
    int FTimeout = 30;
    int FBufSize = 16384;
    QString FHostCodePage, FPcCodePage;
    QString FFtName;
    QString FSubKey;
    bool FIssueClear = false, FShowEditor = true, FShowDialog = true;
    bool FRemapCharset = false, FSynchronizeEvents = true, FDownloadDialogStayOnTop = false;
    TFtFilter FFilter = fiNone;
    bool FDebug = false;
    QString FDebugDir = QStringLiteral("./");
    std::unique_ptr<CFechaLogg> FLogFile;

    TQvnComApi *FQvnCom = nullptr;
    TQvnProfiles *FQvnProfiles = nullptr;
    TAEATable FEbc2Asc{}, FAsc2Ebc{};

    // Transfer state, under FStreamCs.
    mutable std::recursive_mutex FStreamCs;
    TStream *FStream = nullptr;
    std::unique_ptr<TStream> FOwnedStream;
    std::unique_ptr<UploadReader> FReader;
    std::unique_ptr<DownloadWriter> FWriter;
    QString FTempFile; // a received file before it is renamed into place
    TFtState FFtState = stNone;
    QString FAbortString;
    std::atomic<TftMode> FFtMode{ftDFT};
    std::atomic<std::int64_t> FBytes{0}, FTotalBytes{-1};
    int FQuadrant = -1;
    std::int64_t FExpandedLength = 0;
    QByteArray FScreenBuf;
    int FTypedFirst = std::numeric_limits<int>::max(), FTypedLast = -1; // screen positions CtlrAdd placed
    QByteArray *FOutBuf = nullptr;
    int FOutBufIndex = 0;
    bool FMessageFlag = false, FAtEof = false, FOpenReq = false;
    std::uint32_t FRecNum = 1;
    std::uint16_t FDataType = 0;
    // Handlers that still act: cleared by completion and by a DFT Open.
    bool FCutArmed = false, FAidArmed = false, FIdleArmed = false;
    // A CUT exchange is under way; its closing frame was answered and the host's
    // next screen is awaited.
    bool FCutOpen = false, FCutClosing = false;

    std::atomic<bool> FInternalSendAid{false};
    std::atomic<bool> FTransfering{false};
    std::atomic<std::chrono::steady_clock::rep> FLastActivity{0};
    // Set once a transfer has ended (completion, abort, disconnection).
    WaitEvent FDone{true, false};
    std::vector<Subscription> FSubscriptions;
    // Shared with queued events so they are skipped once the component is gone.
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace qvn
