#pragma once
// TQvnComApi: the host-session component every session derives from. It holds
// what all sessions share: the host entries, the presentation-space planes the
// protocol classes fill, the field lists of the current screen with a short
// history, the attention key, the key-string player, the connection string,
// the forwarding of waits to the waiter the session owns, log routing, and the
// session's events: the bookkeeping and published events are here, the
// subscribers and the main-thread hand-off are a Notifier's. The settings code
// reaches it through SessionSettingsHolder (its own members of those names).
//
// Threads: events are raised on the reader thread or the caller's thread. No
// lock of the session is held while work waits for the main thread.

#include "foundation/uQvnConsts.h"
#include "foundation/uQvnInit.h"
#include "foundation/uQvnLogg.h"
#include "foundation/uQvnNetUtils.h"
#include "runtime/Component.h"
#include "session/uQvnBasFld.h"
#include "session/uQvnConnString.h"
#include "session/uQvnEmulatorIntf.h"
#include "session/uQvnNotifier.h"
#include "session/uQvnScreenHistory.h"
#include "session/uQvnSessionSettings.h"
#include "session/uQvnStream.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qvn {

class TQvnComApi;
class TQvnSync;
class TSessionProfiles;
class TQvnHotspots;
class TQvnProfiles;
class TTraceSink;
class IXMLConnectionType;
class Waiter;


// One byte per position of the presentation space. A plane holds the cells of
// the largest screen published on it (at most 66 rows of 132 columns), so an
// idle 24 x 80 session keeps 1,920 bytes per plane. Offsets are 0-based
// (offset = position - 1); every access is checked. A plane may share its bytes
// with the copy of the screen it was published from; a write copies them first.
class TScreenBuffer {
public:
    static constexpr int MaxSize = 8712;

    // The cells the plane holds now.
    int Cells() const { return int(FData.size()); }
    // Grows the plane to Count cells (new cells 0); it never shrinks nor passes MaxSize.
    void Grow(int Count)
    {
        const int n = std::min(Count, MaxSize), old = Cells();
        if (n > old) {
            FData.resize(n);
            std::memset(FData.data() + old, 0, std::size_t(n - old));
        }
    }
    // The byte at Offset; 0 outside the plane.
    std::uint8_t At(int Offset) const
    {
        return Offset >= 0 && Offset < Cells() ? std::uint8_t(FData.constData()[Offset]) : 0;
    }
    // Writes the byte at Offset, growing the plane to reach it; false (nothing
    // written) outside the largest screen.
    bool Put(int Offset, std::uint8_t Value)
    {
        if (!InPlane(Offset))
            return false;
        Grow(Offset + 1);
        FData.data()[Offset] = char(Value);
        return true;
    }
    void Fill(std::uint8_t Value) { FData.fill(char(Value)); }
    // Copies Count bytes to the plane from its start, growing it to hold them
    // (as many as the largest screen has).
    void Write(const char *Bytes, int Count)
    {
        const int n = std::clamp(Count, 0, MaxSize);
        Grow(n);
        if (n > 0)
            std::memcpy(FData.data(), Bytes, std::size_t(n));
    }
    // The same for the bytes of Bytes, which the plane shares instead of copying
    // them when they hold at least as many cells as it does.
    void Publish(const QByteArray &Bytes)
    {
        if (Bytes.size() >= FData.size() && Bytes.size() <= MaxSize)
            FData = Bytes;
        else
            Write(Bytes.constData(), int(Bytes.size()));
    }
    // Cells() bytes; null while the plane is empty.
    const std::uint8_t *Data() const
    {
        return FData.isEmpty() ? nullptr : reinterpret_cast<const std::uint8_t *>(FData.constData());
    }
    // The plane's bytes, shared.
    const QByteArray &Bytes() const { return FData; }
    static constexpr bool InPlane(int Offset) { return Offset >= 0 && Offset < MaxSize; }

private:
    QByteArray FData;
};

// Called by the 5250 session with the session, columns, rows and the three
// planes (fields, characters, extended attributes) of every new screen, before
// its fields are built: on the reader thread, with the screen lock held.
using TGenHostFieldsEvent = std::function<void(TQvnComApi *Sender, int Cols, int Rows, TScreenBuffer &Fields,
                                               TScreenBuffer &Buffer, TScreenBuffer &Eab)>;

class TQvnComApi : public TComponent, protected SessionSettingsHolder, public IHotspotKeyTarget {
    Q_OBJECT
    LibraryInit FLibrary; // first member: the library starts before the session and ends after it
public:
    explicit TQvnComApi(TComponent *AOwner = nullptr);
    ~TQvnComApi() override;

    // ------------------------------------------------ published events
    // Each is called, when set, through Synchronize.
    TNotifyEvent OnScreenChange;
    TNotifyEvent OnSystemLock;
    TNotifyEvent OnSystemUnLock;
    TNotifyEvent OnDisconnect;
    TNotifyEvent OnConnect;
    TNotifyEvent OnSessionState;
    TNotifyEvent OnConnectionFail;
    // Raised by the protocol sessions.
    TNotifyEvent OnSendAid;
    // Called directly, on the thread that raised the event, for every event.
    TNotifyEvent OnAllEvents;
    // Published by descendants.
    TNotifyEvent OnRefresh;
    TGenHostFieldsEvent OnGenHostFields;

    // ------------------------------------------------ identity
    QByteArray GetSessionId() const { return FSessionId; }
    QByteArray GetID() const override { return FID; }
    void SetID(const QByteArray &Value) override { FID = Value; }
    // A new settings identifier: a GUID without braces (36 characters).
    void NewID() override;
    // The class name without its leading "T" ("Qvn3270E" for TQvn3270E).
    QByteArray SubKey() const override;
    // Logs the release and hands the session back to the pool list (which may free it).
    void Release();

    // ------------------------------------------------ overridable operations
    virtual bool GetUseLastLUName() { return false; }
    virtual void SetUseLastLUName(bool) {}
    virtual int GetPort();
    void SetPort(int Value) override;
    virtual QByteArray GetLUName() { return {}; }
    virtual void SetLUName(const QByteArray &) {}
    virtual QByteArray GetDeviceName();
    void SetDeviceName(const QByteArray &Value) override;
    // The profile section.
    QByteArray GetSubKey() override;
    virtual void SetAidKey(TQvnAidKey Key);
    virtual QByteArray GetConnMod() { return QByteArrayLiteral("2E"); }
    virtual void SetQvnProfiles(TQvnProfiles *Value);
    virtual void SetCurrentProfile(const QByteArray &Value);
    virtual QByteArray GetCurrentProfile();
    void SetHost(const QByteArray &Value) override;
    virtual QByteArray GetHost();
    // "3270" and "5250" are stored as "TN3270" and "TN5250".
    void SetConnType(const QByteArray &Value) override;
    QByteArray GetConnType() override { return FConnType; }
    virtual int GetCols() { return FCols; }
    virtual int GetRows() { return FRows; }
    virtual int GetFtBufSize() { return FFtBufSize; }
    // 1024..16384, else EParameterError "Value out of range".
    virtual void SetFtBufSize(int Value);
    virtual TQvnOnFtData GetOnFtData() { return FOnFtData; }
    virtual void SetOnFtData(const TQvnOnFtData &Value) { FOnFtData = Value; }
    // Row Index (1-based) of the screen, rendered by GetScreenRowEx.
    virtual QByteArray GetScreenRow(int Index);
    // Every row of one screen in one call, row 1 first: read under the screen lock, so no
    // record lands between two rows (rows read one call each may come from two screens),
    // and a row read that takes the lock finds it held.
    QList<QByteArray> GetScreenRows();
    void SetLastErrMsg(const QByteArray &Value) override;
    virtual QByteArray GetConnString() { return FConnString; }
    virtual void SetConnString(const QByteArray &Value) { FConnString = Value; }
    QByteArray GetConversionTable() override;
    void SetConversionTable(const QByteArray &Value) override;
    virtual void SetKbdCodePage(const QByteArray &Value) { FKbdCodePage = Value; }
    // An integer is stored as "CP" with at least three digits; the keyboard and
    // display code pages follow.
    void SetCodePage(const QByteArray &Value) override;
    // The name SetCodePage stores for Value.
    static QByteArray CodePageName(const QByteArray &Value);
    virtual void SetDisplayCodePage(const QByteArray &Value) { FDisplayCodePage = Value; }
    virtual void SetEbcdic(bool Value) { FEbcdic = Value; }
    virtual TSessionState GetSessionState() { return FSessionState; }
    // Settings documents and profiles.
    virtual void ReadFromXML(IXMLConnectionType *Connection);
    void WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection) override;
    QByteArray WriteToXMLStr() override;
    void ReadXML(const QByteArray &Text) override;
    virtual void SendEvent(TCallBackEvent Event);
    // Rebuilds the input-field and logical-field lists of the new screen and runs
    // the hotspots on the main thread. FieldClass is for the protocol overrides.
    virtual void GenHostFields(TQvnFieldClass FieldClass);
    virtual void NotifyEvent(TCallBackEvent Event);
    virtual void SetErrorString(const QByteArray &) {}
    virtual void Refresh(bool AFull);
    // Runs Method on the main thread and waits for it; its exception comes back here.
    virtual void Synchronize(const TNotifyEvent &Method);
    // Queues Method for the main thread; its exception stays there.
    virtual void AsyncSync(const TNotifyEvent &Method);
    // Key string: text typed into the input fields, {NAME} tokens. On a formatted
    // screen text fills the current input field from its start; where
    // TypesAtCursor says so it is typed at the cursor instead.
    void SendKeys(const QByteArray &DataString) override;
    virtual void Connect();
    // Connects through the session's TQvnSync; true when connected in time.
    virtual bool Connect(int Timeout);
    virtual void Disconnect();
    virtual void RefreshFields() {}
    virtual void ShowEditor(std::uintptr_t) {}
    // Sends the attention key of that name; true when it was sent.
    virtual bool SendAid(const QByteArray &value);
    virtual void SendAid(TQvnAidKey value) { SetAidKey(value); }
    virtual bool IsConnected();
    // True from Connect until the connection is made or has failed: a wait
    // begun meanwhile waits for it.
    virtual bool IsConnecting() { return false; }
    // True from a failed connection attempt (ceSessionConnectFail) until the
    // next one starts (Connect) or a connection is made.
    bool ConnectFailed() const;
    // Sends SYSREQ; the result is that of the send.
    virtual bool SendSysReq(const QByteArray &Cmd);
    // Row Index of the presentation space; two characters per position with Eab.
    virtual QByteArray GetScreenRowEx(int Index, bool Attr, bool Eab);
    void ReadProfile(const QByteArray &Profile, const QByteArray &AId) override;

    // ------------------------------------------------ settings persistence
    virtual void LoadFromXMLFile(const QString &XMLFile);
    virtual void SaveToXMLFile(const QString &XMLFile);
    virtual void GetDefaultProfile();
    // True when the profile was written.
    virtual bool WriteProfile(const QByteArray &Profile);
    // True when a profile was deleted.
    virtual bool DeleteProfile(const QByteArray &Profile);
    // True when the old profile was deleted and the new one written.
    bool RenameProfile(const QByteArray &FromProfile, const QByteArray &ToProfile);
    TQvnProfiles *GetQvnProfiles() const override { return FQvnProfiles; }
    int GetNameSpace() const override { return FNameSpace; }
    void SetNameSpace(int Value) override { FNameSpace = Value; }
    QByteArray GetConnectionName() const override { return FConnectionName; }
    void SetConnectionName(const QByteArray &Value) override { FConnectionName = Value; }
    QByteArray GetDesc() const override { return FDesc; }
    void SetDesc(const QByteArray &Value) override { FDesc = Value; }
    bool GetOldFormat() const override { return FOldFormat; }
    void SetOldFormat(bool Value) { FOldFormat = Value; }

    // ------------------------------------------------ hosts
    void AddHost(const QByteArray &AAddress, const QByteArray &ADeviceName, int APort) override;
    // Nothing with one entry; past the end removes the last entry.
    void DeleteHost(int Index);
    void ClearHosts() override;
    void NextHost();
    void PrevHost();
    // A copy of entry index (an empty entry outside the list).
    TQvnHostInfo GetHosts(int index) const override;
    int HostCount() const override { return int(FHostInfo.size()); }
    int GetHostIndex() const { return FHostIndex; }
    void SetHostIndex(int Value);

    // ------------------------------------------------ presentation space
    TScreenBuffer ScreenBuffer;
    TScreenBuffer ScreenBufferFields; // 0 nothing, 1 field attribute, else the character
    TScreenBuffer ScreenBufferEab;
    // Sets the screen size; EParameterError "Value out of range" for a negative
    // size or one that does not fit the planes.
    void SetScreenSize(int Rows, int Cols);
    bool TryLockScreen() { return FScreenLockCs.try_lock(); }
    void LockScreen() { FScreenLockCs.lock(); }
    void UnLockScreen() { FScreenLockCs.unlock(); }
    // Text from linear position StartPos to EndPos (1-based, clamped to the screen).
    QByteArray GetText(int StartPos, int EndPos, bool Attr = false, bool Eab = false);
    // Len characters from (Row, Col); Row < 1: the screen; Col < 1: the row; Len < 1: to the row's end.
    QByteArray GetText(int Row, int Col, int Len, bool Attr, bool Eab);
    QByteArray GetText(int, int, int) = delete; // say which form is meant
    // Writes Data into the input fields of Row whose span holds Col.
    void SetText(int Row, int Col, const QByteArray &Data);
    void SetText(int Pos, const QByteArray &Data);
    static void PosToRowCol(int CursorPos, int ColCount, int &Row, int &Col);
    static int RowColToPos(int Row, int Col, int ColCount);
    bool ScreenIsEmpty() const;
    void SetEmptyScreen(bool Value);
    bool GetMono() const { return FMono; }
    void SetMono(bool Value) { FMono = Value; }
    bool GetEab() const { return FEab; }
    void SetEab(bool Value) { FEab = Value; }

    // ------------------------------------------------ fields and history
    // The lists of the shown screen. FieldsInfo() owns them and keeps them alive
    // while it is held; a connection change or a new screen shows a new entry and
    // never empties a held one. A list pointer from HostFields(), EditFields(),
    // Fields(), EFields() or History() alone stays valid only while its entry is in
    // the history: a new screen (beyond MaxHistoryCount, or replacing an empty
    // one), a connect or a disconnect, on the reader thread, may free it at any
    // time. Use them on the reader's own thread only; elsewhere hold FieldsInfo()
    // for the whole use and take the lists from it. Reads and changes of the
    // session's lists go under the screen lock (LockScreen, ScreenGuard).
    TQVNFields *HostFields();
    TQVNFields *EditFields();
    TQVNFields *Fields();
    TQVNFields *EFields();
    IQvnFieldsInfoPtr FieldsInfo();
    // The screen image of Info's host fields (THostFields::Image with Cache), under the
    // screen lock; a session may write it without making lists nobody has made yet.
    virtual QByteArray HostFieldsImage(IQvnFieldsInfo &Info, bool HidePasswordFields, int AnsiCp,
                                       TFieldImageCache &Cache);
    int HistoryCount();
    int GetHistoryIndex();
    // Shows history entry i and raises ceScreenChanged; other values are ignored.
    void SetHistoryIndex(int i);
    // Host fields of history entry Index; nullptr outside the history. Valid only
    // as long as the entry stays in the history (see HostFields).
    TQVNFields *History(int Index);
    int GetMaxHistoryCount() const { return FMaxHistoryCount; }
    void SetMaxHistoryCount(int Value) { FMaxHistoryCount = Value < 1 ? 1 : Value; }
    // A new host screen starts: new screen id and a new history entry.
    void NewScreenId();
    // Writes the current screen id into the shown host fields.
    void ResetScreenId();
    // Empties the history and shows a new, empty entry (what a connection change
    // does to the screen); lists held before stay as they were.
    void ClearFieldsInfoList();
    // Shows new, empty lists in place of the shown entry and returns them (a
    // cleared screen); lists held before stay as they were.
    IQvnFieldsInfoPtr EmptyShownFields();
    int GetScreenId() const;
    // True while the reader works through data whose ceScreenChanged is still to
    // be raised: a wait that sees the screen id move waits for that event, so that
    // what its subscribers (a trace) make of the screen comes first.
    bool ScreenEventComing() const;
    static bool IsFieldModified(const TQvnField *Field);
    bool IsScreenModified();
    bool GetFieldsByEab() const { return FFieldsByEab; }
    void SetFieldsByEab(bool Value) { FFieldsByEab = Value; }
    bool GetFieldsByRow() const { return FFieldsByRow; }
    void SetFieldsByRow(bool Value) { FFieldsByRow = Value; }
    bool GetExcludeEmptyFields() const { return FExcludeEmptyFields; }
    void SetExcludeEmptyFields(bool Value) { FExcludeEmptyFields = Value; }

    // The field-view builders of uQvnFieldViews.h.
    static void GenEditFieldsFromHostFields(THostFields *AHostFields, THostFields *AEditFields,
                                            bool ExcludeEmptyFields, std::uint8_t ScreenBufferFieldElement1);
    static void GenFieldsFromHostFields(THostFields *AHostFields, THostFields *FFields, THostFields *FEFields);
    static void GenHostFieldsFromFields(THostFields *FFields, THostFields *AHostFields, THostFields *AEditFields);
    // Runs the hotspots on the host fields of the shown screen.
    void SyncHotspotExecute();
    // Session label look-up: "Label" or "Label(n)" for the n-th match.
    TQvnField *FindEditField(const QString &caption);

    // ------------------------------------------------ attention keys
    TQvnAidKey GetAidKey() const { return FAidKey; }
    // Name of the attention key last set, kept in the shown input-field list.
    QByteArray GetAidString();
    // The current AidString mapped back to its key (akNoOp when unknown).
    TQvnAidKey AidStringToAidKey();
    // "ENTER", "PF7", "PGUP"...; empty for keys without a name here.
    static QByteArray AidKeyName(TQvnAidKey Key);
    // The key of such a name, ignoring case; akNoOp when unknown.
    static TQvnAidKey AidKeyFromName(const QByteArray &Name);
    bool Press(const QByteArray &aidKey) { return SendAid(aidKey); }
    void Press(TQvnAidKey aidKey) { SetAidKey(aidKey); }
    bool PressAndWait(const QByteArray &aidkey, int timeout);
    bool PressAndWait(TQvnAidKey aidkey, int timeout);
    void Type_(const QByteArray &keys) { SendKeys(keys); }
    // Sends the current AidString; usable as a notify handler.
    void Send(QObject *Sender);
    QByteArray GetSysReqCommand() const { return FSysReqCommand; }
    void SetSysReqCommand(const QByteArray &Value) { FSysReqCommand = Value; }

    // ------------------------------------------------ waits (forwarded to the own TQvnSync)
    // The waiter the session owns; nullptr until the session class sets one.
    TQvnSync *Sync() const;
    bool WaitForConnect(int TimeOut);
    bool WaitForDisconnect(int TimeOut);
    bool WaitForNewScreen(int TimeOut);
    bool WaitForScreen(int TimeOut);
    bool WaitForUnlock(int TimeOut);
    bool WaitForNewUnlock(int TimeOut);
    bool WaitForCursor(int Row, int Col, int timeout);
    bool Wait(int TimeOut);
    bool WaitFor(const QByteArray &Value, int TimeOut, bool WaitNew, int StartPos);
    int GetWaitTimeout() const;
    void SetWaitTimeout(int Value);
    int GetEmptyScreenDelay() const;
    void SetEmptyScreenDelay(int Value);

    // ------------------------------------------------ logging
    void MsgLog(int LogLevel, const QString &Value) override;
    // Own logger when the session has one, else the global log. BufLen is cut to the buffer.
    void DumpLog(int LogLevel, const QString &Title, const QByteArray &BufData, int BufLen, THECharLang Lang);
    void DumpLog(int LogLevel, const QString &Title, const ByteArr &BufData, int BufLen, THECharLang Lang);
    void MsgArgs(int LogLevel, const QString &Caption, const QStringList &Names, const QVariantList &Args);

    // ------------------------------------------------ notifications
    // Subscribes Callback (named Key within Notificator) to Event. Handlers run in
    // descending Priority, ties in registration order; Sync handlers run on the
    // main thread. RegID is the group: 0 or a single bit of the low byte (else 0).
    void RegisterNotification(QObject *Notificator, TCallBackEvent Event, THandlerKey Key,
                              TNotifyEvent Callback, bool Sync = false, int Priority = 0,
                              std::uint32_t RegID = 0);
    // A subscription without a subscriber object; dropping the token unsubscribes.
    [[nodiscard]] Subscription Subscribe(TCallBackEvent Event, TNotifyEvent Callback, bool Sync = false,
                                         int Priority = 0, std::uint32_t RegID = 0);
    // Removes the newest entry of Notificator for Event with that key; true when found.
    bool UnRegisterNotification(QObject *Notificator, THandlerKey Key, TCallBackEvent Event);
    // Removes Notificator and every entry it registered.
    void UnRegisterNotificator(QObject *Notificator);
    // Entries for Event whose group shares a bit with Mask (or both are 0).
    int CallbackCount(TCallBackEvent Event, std::uint32_t Mask);
    // From now on NotifyEvent does nothing.
    void StopNotifications();
    bool NotificationsStopped() const;
    // Low byte: subscriber groups to hold back; 0x100, 0x200, 0x400: published
    // events to drop. Setting 0 raises the held-back events again.
    void SetFilterNotification(int Value);
    int GetFilterNotification() const;
    void NotifyQueueEvents();
    // Held-back event codes, in queue order.
    QList<TCallBackEvent> QueuedEvents();
    void SetSynchronizeEvents(bool Value);
    bool GetSynchronizeEvents() const;
    bool IsLocked() const { return FLocked; }
    // The keyboard state with the lock changes whose events are still to be
    // raised (perhaps by another thread): what a wait after a key must judge by.
    virtual bool KeyboardLockedNow() const { return IsLocked(); }
    TCallBackEvent GetCurrentEvent() const;
    std::thread::id GetCurrentThreadId() const;
    bool GetTimedOut() const;
    void SetTimedOut(bool Value);
    // Minutes without an attention key before ceIsAlive reports a time-out (0 = off).
    int GetInactivityTimeOut() const;
    void SetInactivityTimeOut(int Value);
    // Minutes after the connection before ceIsAlive reports a time-out (0 = off).
    int GetActivityTimeOut() const;
    void SetActivityTimeOut(int Value);
    QDateTime GetLastAccess() const;
    QDateTime GetLastConnection() const;
    // Set by sessions that must not reach the main thread any more (their destructors).
    void SetNoMoreMsgs();

    // ------------------------------------------------ other properties
    QByteArray GetLastErrMsg() const;
    // Why the last connection failed or ended, in the words of the system, the
    // TLS library or the session ("Connection refused", a TLS alert, the failed
    // certificate checks, "... during negotiation"), beside the fixed message of
    // GetLastErrMsg; empty when the program closed it, or when the session ended
    // it itself and its message says why. Connect clears it.
    QString GetLastErrReason() const;
    void SetLastErrReason(const QString &Value);
    QByteArray GetCodePage() const override { return FCodePage; }
    QByteArray GetDisplayCodePage() const { return FDisplayCodePage; }
    QByteArray GetKbdCodePage() const { return FKbdCodePage; }
    // The 8-bit page the screen's bytes are in: the companion page of the display code page.
    int GetAnsiCodePage() const;
    bool GetEbcdic() const { return FEbcdic; }
    void SetConnMod(const QByteArray &Value) { FConnMod = Value; }
    QByteArray GetScreenStyle() const override { return FScreenStyle; }
    void SetScreenStyle(const QByteArray &Value) override { FScreenStyle = Value; }
    QByteArray GetGuiWrappers() const override { return FGuiWrappers; }
    void SetGuiWrappers(const QByteArray &Value) override { FGuiWrappers = Value; }
    QByteArray GetHotSpotList() const override { return FHotSpotList; }
    void SetHotSpotList(const QByteArray &Value) override { FHotSpotList = Value; }
    TTraceSink *GetQvnTrace() const { return FQvnTrace.load(); }
    // Attaches the trace component, and to the own TQvnSync as well.
    void SetQvnTrace(TTraceSink *Value);
    TQvnHotspots *GetQvnHotSpots() const { return FQvnHotSpots; }
    void SetQvnHotSpots(TQvnHotspots *Value);

protected:
    // The base's key string for the protocol sessions, whose key strings raise
    // EEntryError "Invalid cursor position" when no input field is under the cursor.
    void SendPlainKeys(const QByteArray &DataString);
    void Notification(TComponent *AComponent, TOperation Operation) override;
    void Loaded() override;
    bool IsBeingDestroyed() const { return HasState(csDestroying); }
    // Under the screen lock: rebuilds the input-field and logical-field lists of
    // the newest screen and shows it.
    void BuildFieldViews();
    // Runs the hotspots on the main thread (outside any lock).
    void RunHotspots();
    // Under the screen lock: the key and its name in the shown input-field list.
    void StoreAidKey(TQvnAidKey Key);
    // Whether SendKeys types text at the cursor (the screen has no fields of the
    // host's, or holds SSCP-LU text) rather than from the current field's start.
    virtual bool TypesAtCursor() { return false; }
    // See ScreenEventComing.
    void SetScreenEventComing(bool Value);
    // Sets the waiter the session owns and forwards its waits to (nullptr: none);
    // called by the session class that creates it, which frees it before this
    // base goes. A template so that only that class needs the waiter's unit.
    template <class TSync> void SetOwnSync(TSync *Value) { AttachSync(Value, Value, Value); }
    // Replaces the session's own logs (none: the global ones are written).
    void SetOwnLogs(std::unique_ptr<CFechaLogg> Text, std::unique_ptr<CFechaLogg> Dump);

    // Filled by the protocol classes.
    TSessionState FSessionState = ssNoSession;
    QByteArray FConnMod;
    std::unique_ptr<CFechaLogg> FLogText;
    std::unique_ptr<CFechaLogg> FLogDump;
    std::atomic<bool> FLocked{false};
    std::atomic<TQvnAidKey> FAidKey{akNoOp};
    std::recursive_mutex FScreenLockCs;

private:
    struct Private;
    void AttachSync(TQvnSync *Sync, TComponent *Component, Waiter *Waits);
    void DropNotificator(QObject *Notificator, bool Unlink);
    void Bookkeeping(TCallBackEvent Event);
    void CallPublished(const TNotifyEvent &Event);
    TSessionProfiles Profiles();
    bool IsLoading() const override { return HasState(csLoading); }
    bool IsDesigning() const override { return HasState(csDesigning); }

    QByteArray FConnString;
    TQvnOnFtData FOnFtData;
    int FFtBufSize = 8192;
    std::atomic<TTraceSink *> FQvnTrace{nullptr}; // read by readers while the program sets it
    bool FFieldsByEab = true;
    bool FFieldsByRow = false;
    bool FExcludeEmptyFields = false;
    bool FOldFormat = false;
    int FNameSpace = -1;
    QByteArray FSysReqCommand;
    QByteArray FSessionId;
    int FMaxHistoryCount = 3;
    QByteArray FDesc;
    TQvnHotspots *FQvnHotSpots = nullptr;
    TQvnProfiles *FQvnProfiles = nullptr;
    QByteArray FCurrentProfile;
    QByteArray FScreenStyle;
    // Set under the screen lock (a loaded document may resize the session), read anywhere.
    std::atomic<int> FRows{0};
    std::atomic<int> FCols{0};
    bool FMono = false;
    QByteArray FConnType = QByteArrayLiteral("TN5250");
    QByteArray FID;
    QByteArray FConnectionName;
    bool FEbcdic = false;
    QByteArray FKbdCodePage;
    QByteArray FDisplayCodePage;
    QByteArray FCodePage;
    bool FEab = false;
    QByteArray FGuiWrappers;
    QByteArray FHotSpotList;
    QList<TQvnHostInfo> FHostInfo;
    int FHostIndex = 0;
    // Locks, atomics and the companions the session works with.
    const std::unique_ptr<Private> FP;
};

// Holds a session's screen lock for a scope (nothing without a session).
class ScreenGuard {
public:
    explicit ScreenGuard(TQvnComApi *Session) : FSession(Session)
    {
        if (FSession != nullptr)
            FSession->LockScreen();
    }
    ~ScreenGuard()
    {
        if (FSession != nullptr)
            FSession->UnLockScreen();
    }
    ScreenGuard(const ScreenGuard &) = delete;
    ScreenGuard &operator=(const ScreenGuard &) = delete;

private:
    TQvnComApi *const FSession;
};

// Takes a session's screen lock only when it is free, and gives back only what it took.
class ScreenTryLock {
public:
    explicit ScreenTryLock(TQvnComApi &Session) : FSession(Session), FTook(Session.TryLockScreen()) {}
    ~ScreenTryLock()
    {
        if (FTook)
            FSession.UnLockScreen();
    }
    ScreenTryLock(const ScreenTryLock &) = delete;
    ScreenTryLock &operator=(const ScreenTryLock &) = delete;

private:
    TQvnComApi &FSession;
    bool FTook;
};

} // namespace qvn
