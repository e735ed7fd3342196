/*
 * Common base of the host sessions: it keeps hosts, code pages, settings, screen text, fields,
 * history, keys, logs and events, and leaves the connection itself to derived classes. A new
 * screen goes through GenHostFields, which builds the field views under the screen lock and then
 * runs the hotspots outside it; readers take the shown entry from FieldsInfo. Events pass through
 * NotifyEvent, which updates the session's own state first and then calls subscribers, the
 * published handler and OnAllEvents. The waits are passed to a waiter set with AttachSync and
 * return false without one.
 */
#include "session/uQvnComApi.h"

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnLogg.h"
#include "foundation/uQvnPool.h"
#include "foundation/uQvnProfiles.h"
#include "foundation/uQvnStrConsts.h"
#include "foundation/uQvnTables.h"
#include "runtime/Dispatcher.h"
#include "runtime/Rtl.h"
#include "session/uQvnAidKeys.h"
#include "session/uQvnFieldViews.h"
#include "session/uQvnHotspot.h"
#include "session/uQvnScreenHistory_p.h"
#include "session/uQvnSessionClock.h"
#include "session/uQvnSessionLogs.h"
#include "session/uQvnSessionSettings.h"
#include "session/uQvnTraceSink.h"
#include "session/uQvnWaiter.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <cxxabi.h>
#include <optional>
#include <typeinfo>

namespace qvn {

// Session state kept out of the header. The atomics are read and written without a lock, since
// events are raised and queried on different threads; the two error texts have a mutex because a
// string can't be swapped atomically.
struct TQvnComApi::Private {
    explicit Private(QObject *Session) : Events(Session) {}

    Notifier Events;
    std::atomic<bool> StopNotifications{false};
    std::atomic<std::thread::id> CurrentThreadId{};
    std::atomic<TCallBackEvent> CurrentEvent{ceNoevent};

    QByteArray LastErrMsg;
    QString LastErrReason;
    mutable std::mutex LastErrMsgLock; // both

    SessionClock Times;
    std::atomic<bool> ConnectFailed{false};

    ScreenHistory History;
    std::atomic<bool> EmptyScreen{false};
    std::atomic<bool> ScreenEventComing{false};
    // Whether the session has logs of its own (set with them under the log lock).
    std::atomic<bool> OwnLogs{false};

    // The waiter the session class set, seen three ways (the unit of its class is not included here).
    TQvnSync *Sync = nullptr;
    TComponent *SyncComponent = nullptr;
    Waiter *Waits = nullptr;
};

// ====================================================================== construction

TQvnComApi::TQvnComApi(TComponent *AOwner) : TComponent(AOwner), FP(std::make_unique<Private>(this))
{
    FKbdCodePage = FDisplayCodePage = FCodePage = QByteArrayLiteral("United States [CP037/2]");
    // Hex digits and punctuation: the byte text's ASCII upper case is the whole conversion.
    FSessionId = QUuid::createUuid().toByteArray(QUuid::WithBraces).toUpper();
    // The host list starts with one entry and never becomes empty: DeleteHost and ClearHosts both
    // leave at least one. The property getters index it without a check and NextHost divides by
    // its size, so both depend on this.
    FHostInfo.append(TQvnHostInfo{});
    // A session owned by a windowed control and made on the user-interface
    // thread raises its events there.
    if (AOwner != nullptr && AOwner->isWidgetType() && Dispatcher::IsMainThread())
        SetSynchronizeEvents(true);
}

TQvnComApi::~TQvnComApi()
{
    Destroying();
    // Hand-offs still queued skip this session; subscribers are removed, each
    // after a call of it running elsewhere has returned.
    FP->Events.Close();
    // Companions (subscribers, trace, hotspots) learn now, while the session is
    // still whole, so that they can unsubscribe and forget it.
    NotifyRemoval();
    if (TPoolList *pools = ExistingPoolList())
        pools->Forget(this);
    FP->History.Release();
}

void TQvnComApi::NewID()
{
    FID = QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
}

// Derives the key from the dynamic class, so each derived session gets its own without overriding
// anything: "qvn::TQvnTelnet" loses its namespace and then its leading "T" and gives "QvnTelnet".
// Called from a constructor or destructor of this class it would name this class instead.
QByteArray TQvnComApi::SubKey() const
{
    const char *mangled = typeid(*this).name();
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QByteArray name = (status == 0 && demangled != nullptr) ? QByteArray(demangled) : QByteArray(mangled);
    // __cxa_demangle allocates its result with malloc, so it is released with free, after the copy
    // into name. On failure the pointer is null, which free accepts, and the mangled name is used.
    std::free(demangled);
    const qsizetype colon = name.lastIndexOf(':');
    if (colon >= 0)
        name = name.mid(colon + 1);
    if (name.startsWith('T'))
        name.remove(0, 1);
    return name;
}

void TQvnComApi::Release()
{
    MsgLog(9, Format("Releasing SessionId:%s", FSessionId));
    // The pool may free this session: nothing of it is touched afterwards.
    if (TPoolList *pools = ExistingPoolList())
        pools->Release(this);
}

void TQvnComApi::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove || AComponent == nullptr)
        return;
    // The trace is cleared only if it is still the component that goes away. The
    // compare-and-exchange keeps a sink that another thread has set in the meantime.
    TTraceSink *trace = FQvnTrace.load();
    if (AComponent == trace)
        FQvnTrace.compare_exchange_strong(trace, nullptr);
    if (AComponent == FP->SyncComponent)
        AttachSync(nullptr, nullptr, nullptr);
    // A hotspot set that goes away must not be run on the next screen.
    if (AComponent == FQvnHotSpots)
        FQvnHotSpots = nullptr;
    // The link itself is already gone.
    DropNotificator(AComponent, false);
    // The store's component part starts the object: compare addresses.
    if (FQvnProfiles != nullptr &&
        static_cast<const void *>(AComponent) == static_cast<const void *>(FQvnProfiles))
        SetQvnProfiles(nullptr);
}

void TQvnComApi::Loaded()
{
    TComponent::Loaded();
    if (FQvnProfiles != nullptr) {
        try {
            GetDefaultProfile();
        } catch (const std::exception &) {
            // A store that cannot deliver its default profile leaves the settings as they are.
        }
    }
}

// The exchange hands each caller the sink it actually replaced, so concurrent calls don't unlink
// the same one twice. Setting the current sink again returns early, before its free notification
// is touched. The waiter gets the same sink.
void TQvnComApi::SetQvnTrace(TTraceSink *Value)
{
    TTraceSink *old = FQvnTrace.exchange(Value);
    if (old == Value)
        return;
    if (old != nullptr)
        RemoveFreeNotification(old);
    if (Value != nullptr)
        FreeNotification(Value);
    if (FP->Waits != nullptr)
        FP->Waits->SetQvnTrace(Value);
}

// The three pointers are views of one object and must be set and cleared together. They are plain
// pointers: Notification resets all three when the component is removed, and from then on the
// waits return false.
void TQvnComApi::AttachSync(TQvnSync *Sync, TComponent *Component, Waiter *Waits)
{
    FP->Sync = Sync;
    FP->SyncComponent = Component;
    FP->Waits = Waits;
}

TQvnSync *TQvnComApi::Sync() const { return FP->Sync; }

// Hotspots are linked by free notification, so that Notification can clear the pointer when the
// set is destroyed. The early return keeps the link when the same set is given again.
void TQvnComApi::SetQvnHotSpots(TQvnHotspots *Value)
{
    if (Value == FQvnHotSpots)
        return;
    if (FQvnHotSpots != nullptr)
        RemoveFreeNotification(FQvnHotSpots);
    FQvnHotSpots = Value;
    if (FQvnHotSpots != nullptr)
        FreeNotification(FQvnHotSpots);
}

// ====================================================================== simple properties

int TQvnComApi::GetPort() { return FHostInfo.at(FHostIndex).Port; }
// Port, device name and address belong to the entry at FHostIndex. Moving to another host
// therefore changes what these properties return, and a setter changes that one entry only.
void TQvnComApi::SetPort(int Value) { FHostInfo[FHostIndex].Port = Value; }
QByteArray TQvnComApi::GetDeviceName() { return FHostInfo.at(FHostIndex).DeviceName; }
void TQvnComApi::SetDeviceName(const QByteArray &Value) { FHostInfo[FHostIndex].DeviceName = Value; }
QByteArray TQvnComApi::GetHost() { return FHostInfo.at(FHostIndex).Address; }
void TQvnComApi::SetHost(const QByteArray &Value) { FHostInfo[FHostIndex].Address = Value; }
QByteArray TQvnComApi::GetSubKey() { return ProfileSection(*this); }

// A bare terminal number gets its prefix, so "3270" is stored as "TN3270". Any other text,
// including one that already has the prefix, is stored as given and not checked.
void TQvnComApi::SetConnType(const QByteArray &Value)
{
    if (Value == "3270" || Value == "5250")
        FConnType = "TN" + Value;
    else
        FConnType = Value;
}

// Both limits are allowed: 1024 and 16384 pass, 1023 and 16385 throw. The test comes before the
// assignment, so a refused value leaves the old size in place.
void TQvnComApi::SetFtBufSize(int Value)
{
    if (Value < 1024 || Value > 16384)
        throw EParameterError(_(SValueOutOfRange));
    FFtBufSize = Value;
}

void TQvnComApi::SetLastErrMsg(const QByteArray &Value)
{
    std::lock_guard<std::mutex> guard(FP->LastErrMsgLock);
    FP->LastErrMsg = Value;
}

// Returns a copy made under the lock, so the caller's text stays whole while another thread sets a
// new one. Message and reason are locked one call at a time: a reader that takes both may get them
// from two different errors.
QByteArray TQvnComApi::GetLastErrMsg() const
{
    std::lock_guard<std::mutex> guard(FP->LastErrMsgLock);
    return FP->LastErrMsg;
}

void TQvnComApi::SetLastErrReason(const QString &Value)
{
    std::lock_guard<std::mutex> guard(FP->LastErrMsgLock);
    FP->LastErrReason = Value;
}

QString TQvnComApi::GetLastErrReason() const
{
    std::lock_guard<std::mutex> guard(FP->LastErrMsgLock);
    return FP->LastErrReason;
}

// These members have no meaning without a connection and a screen buffer, so a derived session
// must override them. Others here rely on it: BuildFieldViews calls IsConnected, GetText calls
// GetScreenRowEx, and Send calls SendAid.
QByteArray TQvnComApi::GetConversionTable() { throw EAbstractError(QStringLiteral("Abstract error")); }
void TQvnComApi::SetConversionTable(const QByteArray &) { throw EAbstractError(QStringLiteral("Abstract error")); }
bool TQvnComApi::SendAid(const QByteArray &) { throw EAbstractError(QStringLiteral("Abstract error")); }
bool TQvnComApi::IsConnected() { throw EAbstractError(QStringLiteral("Abstract error")); }
bool TQvnComApi::ConnectFailed() const { return FP->ConnectFailed; }
QByteArray TQvnComApi::GetScreenRowEx(int, bool, bool) { throw EAbstractError(QStringLiteral("Abstract error")); }

// A plain number becomes a table name padded to three digits: "37" gives "CP037" and "1140" gives
// "CP1140". Text that isn't a number, such as the constructor's "United States [CP037/2]", is
// returned unchanged.
QByteArray TQvnComApi::CodePageName(const QByteArray &Value)
{
    int number = 0;
    if (TryStrToInt(QString::fromLatin1(Value), number))
        return Format("CP%.3d", number).toLatin1();
    return Value;
}

// One code page replaces all three: a separate keyboard or display page set earlier is lost.
// GetAnsiCodePage follows the display page, not FCodePage.
void TQvnComApi::SetCodePage(const QByteArray &Value)
{
    FCodePage = CodePageName(Value);
    FKbdCodePage = FCodePage;
    FDisplayCodePage = FCodePage;
}

int TQvnComApi::GetAnsiCodePage() const { return TableAnsiCodePage(QString::fromLatin1(FDisplayCodePage)); }

QDateTime TQvnComApi::GetLastAccess() const { return FP->Times.LastAccess(); }
QDateTime TQvnComApi::GetLastConnection() const { return FP->Times.LastConnection(); }
bool TQvnComApi::GetTimedOut() const { return FP->Times.TimedOut(); }
void TQvnComApi::SetTimedOut(bool Value) { FP->Times.SetTimedOut(Value); }
int TQvnComApi::GetInactivityTimeOut() const { return FP->Times.InactivityTimeout(); }
void TQvnComApi::SetInactivityTimeOut(int Value) { FP->Times.SetInactivityTimeout(Value); }
int TQvnComApi::GetActivityTimeOut() const { return FP->Times.ActivityTimeout(); }
void TQvnComApi::SetActivityTimeOut(int Value) { FP->Times.SetActivityTimeout(Value); }

// ====================================================================== settings persistence

void TQvnComApi::ReadFromXML(IXMLConnectionType *Connection) { ReadBaseSettings(*this, Connection); }
void TQvnComApi::WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection) { Connection = WriteBaseSettings(*this); }
QByteArray TQvnComApi::WriteToXMLStr() { return WriteSettingsText(*this); }
// The parsed settings are a temporary owner that lives until the end of the full statement, so the
// bare pointer from get() stays valid while ReadFromXML runs. It must not be kept after that.
// LoadFromXMLFile works the same way.
void TQvnComApi::ReadXML(const QByteArray &Text) { ReadFromXML(ParseSettingsText(Text).get()); }
void TQvnComApi::LoadFromXMLFile(const QString &XMLFile) { ReadFromXML(LoadSettingsFile(*this, XMLFile).get()); }
void TQvnComApi::SaveToXMLFile(const QString &XMLFile) { WriteSettingsFile(*this, XMLFile); }
TSessionProfiles TQvnComApi::Profiles() { return TSessionProfiles(*this, FCurrentProfile); }
void TQvnComApi::GetDefaultProfile() { Profiles().GetDefault(); }

// Attaching a store also loads its default profile into the session, so the current settings may
// change here. Giving the same store again keeps the link and loads that profile once more; null
// only detaches and leaves the settings alone.
void TQvnComApi::SetQvnProfiles(TQvnProfiles *Value)
{
    // Linked, so that a store that goes is forgotten.
    if (FQvnProfiles != nullptr && FQvnProfiles != Value)
        RemoveFreeNotification(FQvnProfiles);
    FQvnProfiles = Value;
    if (Value == nullptr)
        return;
    FreeNotification(Value);
    try {
        GetDefaultProfile();
    } catch (const std::exception &) {
        // Attaching a store never fails because of its contents.
    }
}

QByteArray TQvnComApi::GetCurrentProfile() { return FCurrentProfile; }

void TQvnComApi::SetCurrentProfile(const QByteArray &Value) { Profiles().SetCurrent(Value); }
void TQvnComApi::ReadProfile(const QByteArray &Profile, const QByteArray &AId) { Profiles().Read(Profile, AId); }
bool TQvnComApi::WriteProfile(const QByteArray &Profile) { return Profiles().Write(Profile); }
bool TQvnComApi::DeleteProfile(const QByteArray &Profile) { return Profiles().Delete(Profile); }

bool TQvnComApi::RenameProfile(const QByteArray &FromProfile, const QByteArray &ToProfile)
{
    // Both results are taken into variables first, so the write runs even when the delete returns
    // false. Joining the two calls with && would skip it.
    const bool deleted = DeleteProfile(FromProfile);
    const bool written = WriteProfile(ToProfile);
    return deleted && written;
}

// ====================================================================== hosts

void TQvnComApi::AddHost(const QByteArray &AAddress, const QByteArray &ADeviceName, int APort)
{
    FHostInfo.append(TQvnHostInfo{AAddress, ADeviceName, APort});
}

// A negative index is ignored, an index past the end removes the last entry, and the only
// remaining entry is never removed. With three hosts and FHostIndex at 2, deleting one leaves two
// entries, so the index no longer fits and goes back to 0.
void TQvnComApi::DeleteHost(int Index)
{
    if (FHostInfo.size() <= 1 || Index < 0)
        return;
    if (Index >= FHostInfo.size())
        FHostInfo.removeLast();
    else
        FHostInfo.removeAt(Index);
    if (FHostIndex >= FHostInfo.size())
        FHostIndex = 0;
}

void TQvnComApi::ClearHosts()
{
    while (FHostInfo.size() > 1)
        FHostInfo.removeLast();
    FHostIndex = 0;
}

// Both directions wrap around: with three hosts, NextHost goes from 2 to 0 and PrevHost from 0 to
// 2. With a single host both stay at 0.
void TQvnComApi::NextHost() { FHostIndex = (FHostIndex + 1) % int(FHostInfo.size()); }

void TQvnComApi::PrevHost() { FHostIndex = FHostIndex == 0 ? int(FHostInfo.size()) - 1 : FHostIndex - 1; }

// An index out of range gives a default entry instead of failing, so a caller can't tell it from a
// host that was never filled in.
TQvnHostInfo TQvnComApi::GetHosts(int index) const
{
    if (index < 0 || index >= FHostInfo.size())
        return TQvnHostInfo{};
    return FHostInfo.at(index);
}

void TQvnComApi::SetHostIndex(int Value)
{
    if (Value >= 0 && Value < FHostInfo.size())
        FHostIndex = Value;
}

// ====================================================================== presentation space and text

void TQvnComApi::SetScreenSize(int Rows, int Cols)
{
    // The product is computed in 64 bits, because two large int values such as 65536 and 65536
    // would overflow before the comparison. Zero rows or columns pass; GetText then returns an
    // empty text.
    if (Rows < 0 || Cols < 0 || std::int64_t(Rows) * Cols > TScreenBuffer::MaxSize)
        throw EParameterError(_(SValueOutOfRange));
    FRows = Rows;
    FCols = Cols;
}

QByteArray TQvnComApi::GetScreenRow(int Index)
{
    ScreenTryLock lock(*this);
    return GetScreenRowEx(Index, false, false);
}

// The screen lock is held over the whole loop, so that all rows come from the same screen. Rows
// are numbered from 1, and a negative row count gives an empty list.
QList<QByteArray> TQvnComApi::GetScreenRows()
{
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    const int rows = std::max(0, GetRows());
    QList<QByteArray> out;
    out.reserve(rows);
    for (int r = 1; r <= rows; ++r)
        out.append(GetScreenRow(r));
    return out;
}

// Positions start at 1 and both ends are included. A start below 1 becomes 1, and an end below 1
// or past the screen becomes the last position. A start that is then behind the end gives an empty
// text.
QByteArray TQvnComApi::GetText(int StartPos, int EndPos, bool Attr, bool Eab)
{
    ScreenTryLock lock(*this);
    const int cols = GetCols();
    const int total = GetRows() * cols;
    // This must come before the row arithmetic below, which divides by cols.
    if (total <= 0)
        return {};
    if (StartPos < 1)
        StartPos = 1;
    if (EndPos < 1 || EndPos > total)
        EndPos = total;
    if (StartPos > EndPos)
        return {};
    // Whole rows are fetched and the wanted part is cut out. With 80 columns, positions 85 to 170
    // lie in rows 2 and 3, so 160 positions are joined; col is 5, and the cut skips 4 and takes
    // 86.
    const int firstRow = (StartPos - 1) / cols + 1;
    const int lastRow = (EndPos - 1) / cols + 1;
    QByteArray joined;
    for (int r = firstRow; r <= lastRow; ++r)
        joined += GetScreenRowEx(r, Attr, Eab);
    // With Eab each position takes two bytes, so offset and length of the cut are doubled: the 4
    // and 86 of the example become 8 and 172.
    const int width = Eab ? 2 : 1;
    const int col = (StartPos - 1) % cols + 1;
    return joined.mid(qsizetype(col - 1) * width, qsizetype(EndPos - StartPos + 1) * width);
}

// Zero or less widens the request: no Row means the whole screen, no Col the whole row, no Len the
// rest of the row. With 80 columns, Row 2, Col 5, Len 10 gives positions 85 to 94. A longer Len
// runs on into the next row, and a Row below the screen gives an empty text.
QByteArray TQvnComApi::GetText(int Row, int Col, int Len, bool Attr, bool Eab)
{
    const int cols = GetCols();
    if (Row < 1)
        return GetText(1, GetRows() * cols, Attr, Eab);
    const int rowStart = (Row - 1) * cols + 1;
    const int rowEnd = Row * cols;
    if (Col < 1)
        return GetText(rowStart, rowEnd, Attr, Eab);
    const int start = rowStart + Col - 1;
    const int end = Len < 1 ? rowEnd : start + Len - 1;
    return GetText(start, end, Attr, Eab);
}

// Writes into editable fields that start in Row and contain Col; when none matches, nothing
// happens. A field is matched by its starting row only, so the continuation of a field that wraps
// can't be addressed by its second row.
void TQvnComApi::SetText(int Row, int Col, const QByteArray &Data)
{
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    const IQvnFieldsInfoPtr info = FieldsInfo();
    THostFields *fields = info->GetHostFields();
    const int count = fields->GetCount();
    for (int i = 0; i < count; ++i) {
        TQvnField *f = fields->GetItems(i);
        if (f == nullptr || f->GetRow() != Row || !f->GetEditable())
            continue;
        if (Col < f->GetCol() || Col >= f->GetCol() + f->GetLen())
            continue;
        // The data is padded with blanks so that it begins at Col: for a field at column 10 and
        // Col 13, three blanks go in front.
        f->SetData(QByteArray(Col - f->GetCol(), ' ') + Data);
    }
}

void TQvnComApi::SetText(int Pos, const QByteArray &Data)
{
    int row = 0;
    int col = 0;
    PosToRowCol(Pos, GetCols(), row, col);
    SetText(row, col, Data);
}

// Rows, columns and positions all count from 1. With 80 columns, position 161 gives row 3, column
// 1, and RowColToPos turns that back into 161. A column count of zero or less is taken as 80 in
// both, which also avoids a division by zero.
void TQvnComApi::PosToRowCol(int CursorPos, int ColCount, int &Row, int &Col)
{
    const int cols = ColCount <= 0 ? 80 : ColCount;
    Row = (CursorPos - 1) / cols + 1;
    Col = (CursorPos - 1) % cols + 1;
}

int TQvnComApi::RowColToPos(int Row, int Col, int ColCount)
{
    const int cols = ColCount <= 0 ? 80 : ColCount;
    return (Row - 1) * cols + Col;
}

// ====================================================================== fields and history

IQvnFieldsInfoPtr TQvnComApi::FieldsInfo()
{
    // Taken between records: a screen being published is shown before its fields are
    // added to it, and a reader must not take its lists meanwhile.
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    return FP->History.Shown();
}
// These four return bare pointers into the shown entry. The reference taken by FieldsInfo ends
// with the call, so a caller that must outlast a new screen should hold FieldsInfo() itself, as
// the methods below do.
TQVNFields *TQvnComApi::HostFields() { return FieldsInfo()->GetHostFields(); }
TQVNFields *TQvnComApi::EditFields() { return FieldsInfo()->GetEditFields(); }
TQVNFields *TQvnComApi::Fields() { return FieldsInfo()->GetFields(); }
TQVNFields *TQvnComApi::EFields() { return FieldsInfo()->GetEFields(); }
int TQvnComApi::HistoryCount() { return FP->History.Count(); }
int TQvnComApi::GetHistoryIndex() { return FP->History.Index(); }
TQVNFields *TQvnComApi::History(int Index) { return FP->History.HostFields(Index); }

void TQvnComApi::SetHistoryIndex(int i)
{
    bool shown = false;
    {
        // The shown entry is screen state: a record being published must not see it change.
        std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
        shown = FP->History.SetIndex(i);
    }
    // Subscribers may hand off to the main thread: raised after the locks are gone.
    if (shown)
        NotifyEvent(ceScreenChanged);
}

QByteArray TQvnComApi::HostFieldsImage(IQvnFieldsInfo &Info, bool HidePasswordFields, int AnsiCp,
                                       TFieldImageCache &Cache)
{
    return Info.GetHostFields()->Image(HidePasswordFields, AnsiCp, &Cache);
}

void TQvnComApi::NewScreenId() { FP->History.NewScreen(FP->EmptyScreen, FMaxHistoryCount); }

void TQvnComApi::ResetScreenId()
{
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    const IQvnFieldsInfoPtr info = FieldsInfo();
    // The number is copied now and captured by value. A pending step then uses the number that
    // held at this call, even if the history has moved on by the time the lists are made.
    const int id = FP->History.ScreenId();
    // Lists nobody has read yet take the number when they are made: a connect builds none.
    if (info->ListsPending())
        info->AddPendingStep([id](TQVNFields *Host, TQVNFields *) { Host->SetScreenId(id); });
    else
        info->GetHostFields()->SetScreenId(id);
}
int TQvnComApi::GetScreenId() const { return FP->History.ScreenId(); }
bool TQvnComApi::ScreenEventComing() const { return FP->ScreenEventComing; }
void TQvnComApi::SetScreenEventComing(bool Value) { FP->ScreenEventComing = Value; }
bool TQvnComApi::ScreenIsEmpty() const { return FP->EmptyScreen; }
void TQvnComApi::SetEmptyScreen(bool Value) { FP->EmptyScreen = Value; }
void TQvnComApi::ClearFieldsInfoList()
{
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    FP->History.Clear();
}
IQvnFieldsInfoPtr TQvnComApi::EmptyShownFields()
{
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    return FP->History.EmptyShown();
}
bool TQvnComApi::IsFieldModified(const TQvnField *Field) { return FieldModified(Field); }

bool TQvnComApi::IsScreenModified()
{
    // Holding the entry in a local variable keeps its edit fields alive during the check, even if
    // a new screen replaces it. FindEditField and GetAidString do the same.
    const IQvnFieldsInfoPtr info = FieldsInfo();
    return AnyFieldModified(info->GetEditFields());
}

void TQvnComApi::GenHostFields(TQvnFieldClass)
{
    BuildFieldViews();
    // Outside the lock: the hotspots run on the main thread.
    RunHotspots();
}

// Prepares the shown entry without building its lists: a step is queued that runs when they are
// first read. Connection state, the empty-field option and the first field byte are captured by
// value, because all three may have changed by then.
void TQvnComApi::BuildFieldViews()
{
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    const IQvnFieldsInfoPtr info = FP->History.ShowNewest();
    // Made when first read, from what holds now.
    info->AddPendingStep([connected = IsConnected(), excludeEmpty = FExcludeEmptyFields,
                          firstFieldByte = ScreenBufferFields.At(0)](TQVNFields *Host, TQVNFields *Edit) {
        // Without a connection the host fields are emptied first, so the edit fields derived from
        // them on the next line can't show the old screen.
        if (!connected)
            Host->FreeFields();
        BuildEditFields(Host, Edit, excludeEmpty, firstFieldByte);
    });
    info->RebuildLogicalFields();
}

void TQvnComApi::RunHotspots()
{
    // With no hotspots set, the hand-off to the main thread is saved. The alive flag is captured
    // by value, since the session may be gone when the call runs; it is tested before this is
    // touched.
    if (FQvnHotSpots != nullptr) {
        const Notifier::AliveFlag alive = FP->Events.Alive();
        Dispatcher::Send([this, alive] {
            if (alive->load())
                SyncHotspotExecute();
        });
    }
}

void TQvnComApi::SyncHotspotExecute()
{
    // Tested again although RunHotspots did so: the set may have been detached between the
    // hand-off and this call, and Refresh comes here directly.
    if (FQvnHotSpots == nullptr)
        return;
    // Held for the whole run: a new screen may drop this entry from the history meanwhile.
    const IQvnFieldsInfoPtr info = FieldsInfo();
    // Hotspots cut and free host fields: readers on other threads wait meanwhile
    // (nobody waits for the main thread while holding this lock).
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    FQvnHotSpots->Execute(info->GetHostFields(), GetAnsiCodePage());
    // The logical fields are derived from the host fields, which the hotspots may just have cut,
    // so they are rebuilt before the lock is released.
    info->RebuildLogicalFields();
}

void TQvnComApi::GenEditFieldsFromHostFields(THostFields *AHostFields, THostFields *AEditFields,
                                             bool ExcludeEmptyFields, std::uint8_t ScreenBufferFieldElement1)
{
    BuildEditFields(AHostFields, AEditFields, ExcludeEmptyFields, ScreenBufferFieldElement1);
}

void TQvnComApi::GenFieldsFromHostFields(THostFields *AHostFields, THostFields *FFields, THostFields *FEFields)
{
    BuildLogicalFields(AHostFields, FFields, FEFields);
}

void TQvnComApi::GenHostFieldsFromFields(THostFields *FFields, THostFields *AHostFields, THostFields *AEditFields)
{
    BuildHostFieldsFromLogical(FFields, AHostFields, AEditFields);
}

TQvnField *TQvnComApi::FindEditField(const QString &caption)
{
    const IQvnFieldsInfoPtr info = FieldsInfo();
    return FindFieldByLabel(info->GetHostFields(), caption);
}

// ====================================================================== attention keys

QByteArray TQvnComApi::AidKeyName(TQvnAidKey Key) { return AidKeyText(Key); }
TQvnAidKey TQvnComApi::AidKeyFromName(const QByteArray &Name) { return AidKeyOfText(Name); }

QByteArray TQvnComApi::GetAidString()
{
    const IQvnFieldsInfoPtr info = FieldsInfo();
    return info->GetEditFields()->GetAidString();
}

TQvnAidKey TQvnComApi::AidStringToAidKey() { return AidKeyFromName(GetAidString()); }

// Index 0 is the live screen; on an older one keys are refused with an exception. If the keyboard
// is locked, this waits for it with a limit of 1000 and then stores the key whatever the wait
// returned. Don't call it with the screen lock held, because the wait depends on the reader making
// progress.
void TQvnComApi::SetAidKey(TQvnAidKey Key)
{
    if (GetHistoryIndex() != 0)
        throw EQvnException(_(SInputNotAllowedInHistoryMode));
    if (FLocked && FP->Waits != nullptr)
        FP->Waits->WaitForUnlock(1000);
    StoreAidKey(Key);
}

// The key is kept twice, as FAidKey and as text in the edit fields, and both change under one
// lock. Send and AidStringToAidKey read the text, while SendKeys tests FAidKey.
void TQvnComApi::StoreAidKey(TQvnAidKey Key)
{
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    FAidKey = Key;
    FieldsInfo()->GetEditFields()->SetAidString(AidKeyName(Key));
}

// The result is that of the wait alone: true means the keyboard was unlocked in time, and false
// may also mean that no waiter is attached. The overload below differs in setting the key through
// SetAidKey instead of sending its name.
bool TQvnComApi::PressAndWait(const QByteArray &aidkey, int timeout)
{
    SendAid(aidkey);
    return WaitForUnlock(timeout);
}

bool TQvnComApi::PressAndWait(TQvnAidKey aidkey, int timeout)
{
    SetAidKey(aidkey);
    return WaitForUnlock(timeout);
}

void TQvnComApi::Send(QObject *) { SendAid(GetAidString()); }

bool TQvnComApi::SendSysReq(const QByteArray &) { return SendAid(QByteArrayLiteral("SYSREQ")); }

void TQvnComApi::SendKeys(const QByteArray &DataString)
{
    // Typing changes the lists the reader rebuilds and writes back to the host:
    // under the screen lock. Keys are set without it, since setting one waits for
    // the keyboard to unlock and may send a record.
    const bool atCursor = TypesAtCursor();
    std::unique_lock<std::recursive_mutex> screen(FScreenLockCs);
    // This reference keeps both lists alive for the whole of PlayKeys. The lock is given up for a
    // while at each key, and a new screen may replace the shown entry in that time.
    const IQvnFieldsInfoPtr info = FieldsInfo();
    PlayKeys(
        info->GetEditFields(), info->GetHostFields(), DataString,
        [this, &screen](const QByteArray &Name) {
            // If SetAidKey throws, the lock is not owned at that moment and unique_lock leaves it
            // alone on the way out. On the normal path it is taken again before PlayKeys goes on
            // with the lists.
            screen.unlock();
            // The earlier key is cleared first, so a name that isn't known leaves akNoOp instead
            // of the last key. The returned flag tells PlayKeys whether the name was known.
            SetAidKey(akNoOp);
            const TQvnAidKey key = AidKeyFromName(Name);
            if (key != akNoOp)
                SetAidKey(key);
            screen.lock();
            return key != akNoOp;
        },
        [this] { return FAidKey != akNoOp; }, atCursor);
}

void TQvnComApi::SendPlainKeys(const QByteArray &DataString)
{
    try {
        // The qualified name calls this class's version even when a derived session overrides
        // SendKeys.
        TQvnComApi::SendKeys(DataString);
    } catch (const EParameterError &e) {
        // The two cases share one exception type and are told apart by message text. Thrower and
        // comparison must therefore use the same translated string; any other parameter error is
        // passed on unchanged.
        if (QString::fromUtf8(e.what()) != _(SInvalidCursorPosition))
            throw;
        throw EEntryError(_(SInvalidCursorPosition));
    }
}

// ====================================================================== connect and waits

void TQvnComApi::Connect()
{
    // Clears what the last attempt left behind: failure flag, time-out mark and error texts. This
    // overload opens no connection; it has to run before one is opened, or it would wipe the new
    // attempt's results.
    FP->ConnectFailed = false;
    FP->Times.SetTimedOut(false);
    ResetScreenId();
    SetLastErrMsg(QByteArray());
    SetLastErrReason(QString());
}

// Here and in the waits below, a session without a waiter returns false at once instead of
// blocking. The delay and time-out getters then return 0, and their setters drop the value.
bool TQvnComApi::Connect(int Timeout) { return FP->Waits != nullptr && FP->Waits->Connect(Timeout); }

void TQvnComApi::Disconnect() { NotifyEvent(ceDisconnecting); }

bool TQvnComApi::WaitForConnect(int TimeOut) { return FP->Waits != nullptr && FP->Waits->WaitForConnect(TimeOut); }

bool TQvnComApi::WaitForDisconnect(int TimeOut)
{
    return FP->Waits != nullptr && FP->Waits->WaitForDisconnect(TimeOut);
}

bool TQvnComApi::WaitForNewScreen(int TimeOut)
{
    return FP->Waits != nullptr && FP->Waits->WaitForNewScreen(TimeOut);
}

bool TQvnComApi::WaitForScreen(int TimeOut)
{
    return FP->Waits != nullptr && FP->Waits->WaitForScreen(TimeOut, false);
}

bool TQvnComApi::WaitForUnlock(int TimeOut) { return FP->Waits != nullptr && FP->Waits->WaitForUnlock(TimeOut); }

bool TQvnComApi::WaitForNewUnlock(int TimeOut)
{
    return FP->Waits != nullptr && FP->Waits->WaitForNewUnlock(TimeOut);
}

bool TQvnComApi::Wait(int TimeOut) { return FP->Waits != nullptr && FP->Waits->Wait(TimeOut); }

bool TQvnComApi::WaitForCursor(int Row, int Col, int timeout)
{
    return FP->Waits != nullptr && FP->Waits->WaitForCursor(Row, Col, timeout);
}

bool TQvnComApi::WaitFor(const QByteArray &Value, int TimeOut, bool WaitNew, int StartPos)
{
    return FP->Waits != nullptr && FP->Waits->WaitFor(Value, TimeOut, WaitNew, StartPos);
}

int TQvnComApi::GetWaitTimeout() const { return FP->Waits != nullptr ? FP->Waits->GetWaitTimeout() : 0; }

void TQvnComApi::SetWaitTimeout(int Value)
{
    if (FP->Waits != nullptr)
        FP->Waits->SetWaitTimeout(Value);
}

int TQvnComApi::GetEmptyScreenDelay() const { return FP->Waits != nullptr ? FP->Waits->GetEmptyScreenDelay() : 0; }

void TQvnComApi::SetEmptyScreenDelay(int Value)
{
    if (FP->Waits != nullptr)
        FP->Waits->SetEmptyScreenDelay(Value);
}

// The full form rebuilds the field views and hands the hotspots to the main thread. The other form
// keeps the views, takes the next screen number and runs the hotspots on the calling thread. Both
// end by telling subscribers that the screen has changed.
void TQvnComApi::Refresh(bool AFull)
{
    if (AFull) {
        GenHostFields(nullptr);
    } else {
        FP->History.NextScreenId();
        SyncHotspotExecute();
    }
    SendEvent(ceScreenChanged);
}

// ====================================================================== logging

// The session's own loggers are replaced under the log lock when debugging is switched.
void TQvnComApi::MsgLog(int LogLevel, const QString &Value)
{
    // Most of the time nothing logs: a message then costs no lock.
    if (FP->OwnLogs.load(std::memory_order_acquire) || GlobalMsgLogger())
        LogSessionMessage(FLogText, LogLevel, Value);
}

void TQvnComApi::SetOwnLogs(std::unique_ptr<CFechaLogg> Text, std::unique_ptr<CFechaLogg> Dump)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    FLogText = std::move(Text);
    FLogDump = std::move(Dump);
    // The flag is stored last with release order, matching the acquire load in MsgLog, so a thread
    // that sees it set also sees the loggers. It follows the text log alone, since MsgLog is its
    // only reader and DumpLog doesn't ask.
    FP->OwnLogs.store(FLogText != nullptr, std::memory_order_release);
}

void TQvnComApi::DumpLog(int LogLevel, const QString &Title, const QByteArray &BufData, int BufLen, THECharLang Lang)
{
    LogSessionDump(FLogDump, LogLevel, Title, BufData, BufLen, Lang);
}

void TQvnComApi::DumpLog(int LogLevel, const QString &Title, const ByteArr &BufData, int BufLen, THECharLang Lang)
{
    // The length is limited to what the buffer holds: 100 asked of a 40-byte buffer gives 40, and
    // a negative length gives 0. Without it the copy below would read past the end.
    const int count = std::clamp(BufLen, 0, int(BufData.size()));
    DumpLog(LogLevel, Title, QByteArray(reinterpret_cast<const char *>(BufData.data()), count), count, Lang);
}

void TQvnComApi::MsgArgs(int LogLevel, const QString &Caption, const QStringList &Names, const QVariantList &Args)
{
    LogSessionArgs(FLogText, LogLevel, Caption, Names, Args);
}

// ====================================================================== notifications

void TQvnComApi::RegisterNotification(QObject *Notificator, TCallBackEvent Event, THandlerKey Key,
                                      TNotifyEvent Callback, bool Sync, int Priority, std::uint32_t RegID)
{
    if (HasState(csDesigning) || !Callback)
        return;
    // Each is told when the other goes; a subscriber that goes is dropped then.
    if (auto *c = qobject_cast<TComponent *>(Notificator); c != nullptr && c != this)
        FreeNotification(c);
    FP->Events.Register(Notificator, Event, Key, std::move(Callback), Sync, Priority, RegID);
}

Subscription TQvnComApi::Subscribe(TCallBackEvent Event, TNotifyEvent Callback, bool Sync, int Priority,
                                   std::uint32_t RegID)
{
    if (HasState(csDesigning))
        return {};
    return FP->Events.Subscribe(Event, std::move(Callback), Sync, Priority, RegID);
}

// Removes a single subscription. The free-notification link is left in place because the same
// object may have others; DropNotificator is the one that removes it.
bool TQvnComApi::UnRegisterNotification(QObject *Notificator, THandlerKey Key, TCallBackEvent Event)
{
    return !HasState(csDesigning) && FP->Events.Unregister(Notificator, Key, Event);
}

void TQvnComApi::UnRegisterNotificator(QObject *Notificator) { DropNotificator(Notificator, true); }

// Removes every subscription of the object. Notification passes false for Unlink, while
// UnRegisterNotificator passes true to drop the link as well. An object that wasn't subscribed is
// never unlinked, since its link, if any, comes from another role.
void TQvnComApi::DropNotificator(QObject *Notificator, bool Unlink)
{
    const bool known = FP->Events.RemoveSubscriber(Notificator);
    // The free-notification link stays while the object is attached in another role.
    if (Unlink && known) {
        auto *c = qobject_cast<TComponent *>(Notificator);
        if (c != nullptr && c != this && c != FQvnTrace.load() && c != FP->SyncComponent && c != FQvnHotSpots)
            RemoveFreeNotification(c);
    }
}

QList<TCallBackEvent> TQvnComApi::QueuedEvents() { return FP->Events.Queued(); }

int TQvnComApi::CallbackCount(TCallBackEvent Event, std::uint32_t Mask)
{
    return FP->Events.CallbackCount(Event, Mask);
}

void TQvnComApi::StopNotifications() { FP->StopNotifications = true; }
bool TQvnComApi::NotificationsStopped() const { return FP->StopNotifications; }

void TQvnComApi::SetFilterNotification(int Value)
{
    // Only the low 16 bits count: 0x12345 is stored as 0x2345, and 0x10000 becomes 0. A filter of
    // 0 raises the events that were queued, so handlers may run before this setter returns.
    FP->Events.SetFilter(Value & 0xFFFF);
    if (FP->Events.Filter() == 0)
        NotifyQueueEvents();
}

int TQvnComApi::GetFilterNotification() const { return FP->Events.Filter(); }

void TQvnComApi::NotifyQueueEvents()
{
    for (TCallBackEvent e : FP->Events.TakeQueued())
        NotifyEvent(e);
}

void TQvnComApi::SetSynchronizeEvents(bool Value)
{
    if (HasState(csDesigning))
        return;
    FP->Events.SetSynchronizeEvents(Value);
}

bool TQvnComApi::GetSynchronizeEvents() const { return FP->Events.GetSynchronizeEvents(); }
void TQvnComApi::SetNoMoreMsgs() { FP->Events.SetNoMoreMsgs(); }
TCallBackEvent TQvnComApi::GetCurrentEvent() const { return FP->CurrentEvent; }
std::thread::id TQvnComApi::GetCurrentThreadId() const { return FP->CurrentThreadId; }

void TQvnComApi::SendEvent(TCallBackEvent Event) { NotifyEvent(Event); }

// Runs before any handler, so a handler already finds the new state: in OnSystemUnLock, FLocked is
// false. It also runs when nobody listens, because the waits and properties depend on it.
void TQvnComApi::Bookkeeping(TCallBackEvent Event)
{
    switch (Event) {
    // A connection change shows a new, empty screen; the keyboard stays as Connect
    // left it until the host unlocks it.
    case ceSessionConnected:
        FP->Times.Connected();
        FP->ConnectFailed = false;
        ClearFieldsInfoList();
        break;
    case ceSessionConnectFail:
        // The flag outlasts the event: it is cleared by the next Connect or by a successful
        // connection. The rest is the same as for a disconnect, hence the fall through.
        FP->ConnectFailed = true;
        [[fallthrough]];
    case ceSessionDisconnected:
        FLocked = false;
        ClearFieldsInfoList();
        break;
    case ceKbdLocked:
        FLocked = true;
        break;
    case ceKbdUnLocked:
        FLocked = false;
        break;
    case ceIsAlive:
        // Either time-out, when set, ends the session.
        FP->Times.Judge();
        break;
    case ceSendAid:
        FP->Times.Accessed();
        break;
    default:
        break;
    }
}

// An empty handler is dropped here, before Synchronize, so an unused event costs no hand-off.
void TQvnComApi::CallPublished(const TNotifyEvent &Event)
{
    if (Event)
        Synchronize(Event);
}

void TQvnComApi::NotifyEvent(TCallBackEvent Event)
{
    if (HasState(csDesigning) || FP->StopNotifications || IsBeingDestroyed())
        return;
    // Kept for handlers that ask which event and thread they are serving. The values aren't
    // restored afterwards, so once a handler has raised a nested event, the inner one is what they
    // show.
    FP->CurrentThreadId = std::this_thread::get_id();
    FP->CurrentEvent = Event;

    // The published event of this code and the filter bit that drops it.
    struct Published {
        TCallBackEvent Event;
        int FilterBit;
        TNotifyEvent TQvnComApi::*Handler;
    };
    // The bits form groups: 0x100 connection, 0x200 screen, 0x400 keyboard. A filter of 0x300 thus
    // silences OnConnect and OnScreenChange but still lets OnSystemLock through. An event without
    // a row has no published handler, and published stays null for it.
    static constexpr Published kPublished[] = {
        {ceSessionConnected, 0x100, &TQvnComApi::OnConnect},
        {ceSessionConnectFail, 0x100, &TQvnComApi::OnConnectionFail},
        {ceSessionDisconnected, 0x100, &TQvnComApi::OnDisconnect},
        {ceSessionState, 0x100, &TQvnComApi::OnSessionState},
        {ceScreenChanged, 0x200, &TQvnComApi::OnScreenChange},
        {ceKbdLocked, 0x400, &TQvnComApi::OnSystemLock},
        {ceKbdUnLocked, 0x400, &TQvnComApi::OnSystemUnLock},
    };
    const auto publishedAt = std::find_if(std::begin(kPublished), std::end(kPublished),
                                          [Event](const Published &p) { return p.Event == Event; });
    const Published *published = publishedAt != std::end(kPublished) ? publishedAt : nullptr;
    // Most of a record's events have nobody listening: they cost their bookkeeping only.
    const bool heard =
        FP->Events.HasEntries(Event) || (published != nullptr && this->*published->Handler) || OnAllEvents;
    // A handler may free this session; everything after a handler call checks this first.
    const Notifier::AliveFlag alive = heard ? FP->Events.Alive() : nullptr;
    Bookkeeping(Event);
    if (!heard)
        return;
    // A session that hands its whole dispatch to the main thread: its raising
    // thread waits for this dispatch to end (the mark is for the handlers' waits).
    std::optional<Notifier::THandOffMark> handOff;
    if (Notifier::HandOffStarts())
        handOff.emplace(this);

    // Synchronized subscribers reach the main thread through this session's Synchronize.
    if (!FP->Events.Dispatch(Event, [this](const TNotifyEvent &Call) { Synchronize(Call); }))
        return;

    // Read after the subscribers have run, so a filter they changed already counts. The one copy
    // then serves both tests below, even if the published handler changes the filter again.
    const int filter = FP->Events.Filter();
    if (published != nullptr && (filter & published->FilterBit) == 0)
        CallPublished(this->*published->Handler);
    if (!alive->load())
        return;

    // The range test relies on the order of the enumeration: a code inserted before ceKbdUnLocked
    // becomes filterable as well.
    const bool filterable = Event <= ceKbdUnLocked || Event == ceConnecting || Event == ceDisconnecting ||
                            Event == ceMessageWaitingTurnOn || Event == ceMessageWaitingTurnOff;
    // Any bit above the low byte withholds filterable events from OnAllEvents: 0x0F still passes
    // them, while 0x100 holds back even screen events. Events that aren't filterable always get
    // through to it.
    if (!filterable || filter <= 255) {
        // The handler is copied before the call, since it may replace the property or free the
        // session while it runs. It is called directly on the raising thread, not through
        // Synchronize.
        const TNotifyEvent all = OnAllEvents;
        if (all)
            all(this);
    }
}

// Once destruction has begun the method is dropped without being run, so a caller must not count
// on its effects.
void TQvnComApi::Synchronize(const TNotifyEvent &Method)
{
    if (!IsBeingDestroyed())
        FP->Events.Synchronize(Method);
}

// The test covers only the moment of the call. Methods already queued when destruction starts are
// dealt with by Events.Close in the destructor.
void TQvnComApi::AsyncSync(const TNotifyEvent &Method)
{
    if (!IsBeingDestroyed())
        FP->Events.AsyncSync(Method);
}

} // namespace qvn
