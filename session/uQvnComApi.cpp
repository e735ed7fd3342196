#include "session/uQvnComApi.h"

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnLogg.h"
#include "foundation/uQvnPool.h"
#include "foundation/uQvnStrConsts.h"
#include "runtime/Dispatcher.h"
#include "runtime/Rtl.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnHotspot.h"
#include "session/uQvnSync.h"
#include "session/uQvnTraceSink.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cxxabi.h>
#include <typeinfo>

namespace qvn {

namespace {

// Longest time removal waits for a handler call running on another thread.

struct AidName {
    TQvnAidKey Key;
    const char *Name;
};

constexpr AidName kAidNames[] = {
    {akEnter, "ENTER"}, {akClear, "CLEAR"}, {akATTN, "ATTN"},   {akSysReq, "SYSREQ"}, {akPF1, "PF1"},
    {akPF2, "PF2"},     {akPF3, "PF3"},     {akPF4, "PF4"},     {akPF5, "PF5"},       {akPF6, "PF6"},
    {akPF7, "PF7"},     {akPF8, "PF8"},     {akPF9, "PF9"},     {akPF10, "PF10"},     {akPF11, "PF11"},
    {akPF12, "PF12"},   {akPF13, "PF13"},   {akPF14, "PF14"},   {akPF15, "PF15"},     {akPF16, "PF16"},
    {akPF17, "PF17"},   {akPF18, "PF18"},   {akPF19, "PF19"},   {akPF20, "PF20"},     {akPF21, "PF21"},
    {akPF22, "PF22"},   {akPF23, "PF23"},   {akPF24, "PF24"},   {akPA1, "PA1"},       {akPA2, "PA2"},
    {akPA3, "PA3"},     {akPgUp, "PGUP"},   {akPgDown, "PGDOWN"}, {akPrint, "PRINT"}, {akHelp, "HELP"},
};

bool ValidGroupMask(std::uint32_t Mask)
{
    return Mask == 0 || (Mask <= 0x80 && (Mask & (Mask - 1)) == 0);
}

// Takes the screen lock only when it is free, and gives back only what it took.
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

// The class a logical field copies: the protocol field classes keep their own,
// the template and hotspot fields become plain fields.
TQvnFieldClass LogicalFieldClass(const TQvnField *Field)
{
    if (dynamic_cast<const THostBasicField *>(Field) != nullptr ||
        dynamic_cast<const TQvnHotSpotField *>(Field) != nullptr)
        return FieldClassOf<TQvnField>();
    return Field->ClassType();
}

std::int64_t WallClockMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Label text of a field: its characters '$', '0'-'9', '@'-'Z' and 'a'-'z', lower-cased.
QByteArray LabelText(const QByteArray &Text)
{
    QByteArray r;
    for (char c : Text) {
        if (c == '$' || (c >= '0' && c <= '9') || (c >= '@' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            r.append(c);
    }
    return LowerCase(r);
}

// Start and end (exclusive) of the value of the occurrence of Key that counts
// (at the start or after ";", the last one); -1 when there is none.
qsizetype FindConnStringKey(const QByteArray &ConnString, const QByteArray &Key, qsizetype &ValueStart,
                            qsizetype &ValueEnd)
{
    if (Key.isEmpty())
        return -1;
    const QByteArray upper = UpperCase(ConnString);
    const QByteArray pattern = UpperCase(Key) + '=';
    qsizetype last = -1;
    for (qsizetype p = upper.indexOf(pattern); p >= 0; p = upper.indexOf(pattern, p + 1)) {
        if (p == 0 || upper.at(p - 1) == ';')
            last = p;
    }
    if (last < 0)
        return -1;
    ValueStart = last + pattern.size();
    ValueEnd = upper.indexOf(';', ValueStart);
    if (ValueEnd < 0)
        ValueEnd = upper.size();
    return last;
}

} // namespace

// ====================================================================== TQvnFieldsInfo

TQvnFieldsInfo::TQvnFieldsInfo()
    : FHostFields(new TQVNFields(nullptr, nullptr, false)),
      FEditFields(new TQVNFields(FHostFields, FHostFields, true)),
      FFields(new TQVNFields(FHostFields, nullptr, false)),
      FEFields(new TQVNFields(FHostFields, FFields, true))
{
}

TQvnFieldsInfo::~TQvnFieldsInfo()
{
    Clear();
    // Views before the list they are views of.
    delete FEFields;
    delete FFields;
    delete FEditFields;
    delete FHostFields;
}

void TQvnFieldsInfo::Clear()
{
    FEFields->Clear();
    FEditFields->Clear();
    // The logical fields only point at their pieces; free them first.
    FFields->FreeFields();
    FHostFields->FreeFields();
}

// ====================================================================== construction

TQvnComApi::TQvnComApi(TComponent *AOwner)
    : TComponent(AOwner), FAlive(std::make_shared<std::atomic<bool>>(true))
{
    FKbdCodePage = FDisplayCodePage = FCodePage = QByteArrayLiteral("United States [CP037/2]");
    FSessionId = QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toLatin1();
    FHostInfo.append(TQvnHostInfo{});
    FFieldsInfo = std::make_shared<TQvnFieldsInfo>();
    FSync = new TQvnSync(this);
    FSync->SetQvnCom(this);
    // A session owned by a windowed control and made on the user-interface
    // thread raises its events there.
    if (AOwner != nullptr && AOwner->isWidgetType() && Dispatcher::IsMainThread())
        SetSynchronizeEvents(true);
}

TQvnComApi::~TQvnComApi()
{
    Destroying();
    FAlive->store(false);
    // The own TQvnSync talks back to the session while it unbinds: it goes first.
    if (FSync != nullptr) {
        TQvnSync *sync = FSync;
        FSync = nullptr;
        delete sync;
    }
    // Companions (subscribers, trace, hotspots) learn now, while the session is
    // still whole, so that they can unsubscribe and forget it.
    NotifyRemoval();
    if (TPoolList *pools = ExistingPoolList())
        pools->RemoveNoFree(this);
    {
        std::lock_guard<std::recursive_mutex> guard(FHistoryCs);
        FHostFieldsInfoList.clear();
        FFieldsInfo.reset();
    }
    std::vector<TQvnNotificationPtr> entries;
    {
        std::lock_guard<std::recursive_mutex> guard(CsRN);
        FFilterList.clear();
        FNotificators.clear();
        entries.swap(FNotifications);
    }
    for (const auto &e : entries)
        MarkRemoved(e);
}

void TQvnComApi::NewID()
{
    FID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

QByteArray TQvnComApi::SubKey() const
{
    const char *mangled = typeid(*this).name();
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QByteArray name = (status == 0 && demangled != nullptr) ? QByteArray(demangled) : QByteArray(mangled);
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
    if (AComponent == FQvnTrace)
        FQvnTrace = nullptr;
    if (AComponent == FSync)
        FSync = nullptr;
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

void TQvnComApi::SetQvnTrace(TTraceSink *Value)
{
    if (Value == FQvnTrace)
        return;
    if (FQvnTrace != nullptr)
        RemoveFreeNotification(FQvnTrace);
    FQvnTrace = Value;
    if (FQvnTrace != nullptr)
        FreeNotification(FQvnTrace);
    if (FSync != nullptr)
        FSync->SetQvnTrace(Value);
}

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
void TQvnComApi::SetPort(int Value) { FHostInfo[FHostIndex].Port = Value; }
QByteArray TQvnComApi::GetDeviceName() { return FHostInfo.at(FHostIndex).DeviceName; }
void TQvnComApi::SetDeviceName(const QByteArray &Value) { FHostInfo[FHostIndex].DeviceName = Value; }
QByteArray TQvnComApi::GetHost() { return FHostInfo.at(FHostIndex).Address; }
void TQvnComApi::SetHost(const QByteArray &Value) { FHostInfo[FHostIndex].Address = Value; }
QByteArray TQvnComApi::GetSubKey() { return SubKey(); }

void TQvnComApi::SetConnType(const QByteArray &Value)
{
    if (Value == "3270" || Value == "5250")
        FConnType = "TN" + Value;
    else
        FConnType = Value;
}

void TQvnComApi::SetFtBufSize(int Value)
{
    if (Value < 1024 || Value > 16384)
        throw EParameterError(_(SValueOutOfRange));
    FFtBufSize = Value;
}

void TQvnComApi::SetLastErrMsg(const QByteArray &Value)
{
    std::lock_guard<std::mutex> guard(FLastErrMsgLock);
    FLastErrMsg = Value;
}

QByteArray TQvnComApi::GetLastErrMsg() const
{
    std::lock_guard<std::mutex> guard(FLastErrMsgLock);
    return FLastErrMsg;
}

QByteArray TQvnComApi::GetConversionTable() { throw EAbstractError(QStringLiteral("Abstract error")); }
void TQvnComApi::SetConversionTable(const QByteArray &) { throw EAbstractError(QStringLiteral("Abstract error")); }
bool TQvnComApi::SendAid(const QByteArray &) { throw EAbstractError(QStringLiteral("Abstract error")); }
bool TQvnComApi::IsConnected() { throw EAbstractError(QStringLiteral("Abstract error")); }
QByteArray TQvnComApi::GetScreenRowEx(int, bool, bool) { throw EAbstractError(QStringLiteral("Abstract error")); }

void TQvnComApi::SetCodePage(const QByteArray &Value)
{
    int number = 0;
    if (TryStrToInt(QString::fromLatin1(Value), number))
        FCodePage = Format("CP%.3d", number).toLatin1();
    else
        FCodePage = Value;
    FKbdCodePage = FCodePage;
    FDisplayCodePage = FCodePage;
}

QDateTime TQvnComApi::GetLastAccess() const
{
    const std::int64_t ms = FLastAccessMs.load();
    return ms == 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms);
}

QDateTime TQvnComApi::GetLastConnection() const
{
    const std::int64_t ms = FLastConnectionMs.load();
    return ms == 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms);
}

// ====================================================================== settings persistence

void TQvnComApi::ReadFromXML(IXMLConnectionType *) {}
void TQvnComApi::WriteToXML(std::shared_ptr<IXMLConnectionType> &) {}
QByteArray TQvnComApi::WriteToXMLStr() { return {}; }
void TQvnComApi::ReadXML(const QByteArray &) {}
void TQvnComApi::LoadFromXMLFile(const QString &) {}
void TQvnComApi::SaveToXMLFile(const QString &) {}
void TQvnComApi::GetDefaultProfile() {}

void TQvnComApi::SetQvnProfiles(TQvnProfiles *Value)
{
    FQvnProfiles = Value;
    if (Value == nullptr)
        return;
    try {
        GetDefaultProfile();
    } catch (const std::exception &) {
        // Attaching a store never fails because of its contents.
    }
}

QByteArray TQvnComApi::GetCurrentProfile() { return FCurrentProfile; }

void TQvnComApi::SetCurrentProfile(const QByteArray &Value)
{
    FConnectionName = Value;
    if (Value.isEmpty() || Value == FCurrentProfile)
        return;
    if (HasState(csDesigning) || FQvnProfiles == nullptr) {
        FCurrentProfile = Value;
        FConnectionName = Value;
        return;
    }
    ReadProfile(Value, QByteArray());
    FCurrentProfile = Value;
    FConnectionName = Value;
}

void TQvnComApi::ReadProfile(const QByteArray &Profile, const QByteArray &AId)
{
    if (Profile.isEmpty() && AId.isEmpty())
        return;
    if (FQvnProfiles == nullptr)
        throw EQvnException(_(SProfilesIsEmpty));
}

bool TQvnComApi::WriteProfile(const QByteArray &)
{
    if (FQvnProfiles == nullptr)
        throw EQvnException(_(SProfilesIsEmpty));
    return false;
}

bool TQvnComApi::DeleteProfile(const QByteArray &)
{
    return false;
}

bool TQvnComApi::RenameProfile(const QByteArray &FromProfile, const QByteArray &ToProfile)
{
    const bool deleted = DeleteProfile(FromProfile);
    const bool written = WriteProfile(ToProfile);
    return deleted && written;
}

// ====================================================================== hosts

void TQvnComApi::AddHost(const QByteArray &AAddress, const QByteArray &ADeviceName, int APort)
{
    FHostInfo.append(TQvnHostInfo{AAddress, ADeviceName, APort});
}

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

void TQvnComApi::NextHost() { FHostIndex = (FHostIndex + 1) % int(FHostInfo.size()); }

void TQvnComApi::PrevHost() { FHostIndex = FHostIndex == 0 ? int(FHostInfo.size()) - 1 : FHostIndex - 1; }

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
    if (Rows < 0 || Cols < 0 || std::int64_t(Rows) * Cols > TScreenBuffer::Size)
        throw EParameterError(_(SValueOutOfRange));
    FRows = Rows;
    FCols = Cols;
}

QByteArray TQvnComApi::GetScreenRow(int Index)
{
    ScreenTryLock lock(*this);
    return GetScreenRowEx(Index, false, false);
}

QByteArray TQvnComApi::GetText(int StartPos, int EndPos, bool Attr, bool Eab)
{
    ScreenTryLock lock(*this);
    const int cols = GetCols();
    const int total = GetRows() * cols;
    if (total <= 0)
        return {};
    if (StartPos < 1)
        StartPos = 1;
    if (EndPos < 1 || EndPos > total)
        EndPos = total;
    if (StartPos > EndPos)
        return {};
    const int firstRow = (StartPos - 1) / cols + 1;
    const int lastRow = (EndPos - 1) / cols + 1;
    QByteArray joined;
    for (int r = firstRow; r <= lastRow; ++r)
        joined += GetScreenRowEx(r, Attr, Eab);
    const int width = Eab ? 2 : 1;
    const int col = (StartPos - 1) % cols + 1;
    return joined.mid(qsizetype(col - 1) * width, qsizetype(EndPos - StartPos + 1) * width);
}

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

void TQvnComApi::SetText(int Row, int Col, const QByteArray &Data)
{
    THostFields *fields = HostFields();
    const int count = fields->GetCount();
    for (int i = 0; i < count; ++i) {
        TQvnField *f = fields->GetItems(i);
        if (f == nullptr || f->GetRow() != Row || !f->GetEditable())
            continue;
        if (Col < f->GetCol() || Col >= f->GetCol() + f->GetLen())
            continue;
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

IQvnFieldsInfoPtr TQvnComApi::ShownInfo() const
{
    if (!FHostFieldsInfoList.isEmpty()) {
        const int index = FHistoryIndex >= 0 && FHistoryIndex < FHostFieldsInfoList.size() ? FHistoryIndex : 0;
        return FHostFieldsInfoList.at(index);
    }
    return FFieldsInfo;
}

IQvnFieldsInfoPtr TQvnComApi::FieldsInfo()
{
    std::lock_guard<std::recursive_mutex> guard(FHistoryCs);
    return ShownInfo();
}

TQVNFields *TQvnComApi::HostFields() { return FieldsInfo()->GetHostFields(); }
TQVNFields *TQvnComApi::EditFields() { return FieldsInfo()->GetEditFields(); }
TQVNFields *TQvnComApi::Fields() { return FieldsInfo()->GetFields(); }
TQVNFields *TQvnComApi::EFields() { return FieldsInfo()->GetEFields(); }

int TQvnComApi::HistoryCount()
{
    std::lock_guard<std::recursive_mutex> guard(FHistoryCs);
    return int(FHostFieldsInfoList.size());
}

int TQvnComApi::GetHistoryIndex()
{
    std::lock_guard<std::recursive_mutex> guard(FHistoryCs);
    return FHistoryIndex;
}

void TQvnComApi::SetHistoryIndex(int i)
{
    {
        std::lock_guard<std::recursive_mutex> guard(FHistoryCs);
        if (i < 0 || i >= FHostFieldsInfoList.size())
            return;
        FHistoryIndex = i;
    }
    // Subscribers may hand off to the main thread: raise after the lock is gone.
    NotifyEvent(ceScreenChanged);
}

TQVNFields *TQvnComApi::History(int Index)
{
    std::lock_guard<std::recursive_mutex> guard(FHistoryCs);
    if (Index < 0 || Index >= FHostFieldsInfoList.size())
        return nullptr;
    return FHostFieldsInfoList.at(Index)->GetHostFields();
}

void TQvnComApi::NewScreenId()
{
    std::lock_guard<std::recursive_mutex> guard(FHistoryCs);
    const int id = ++FScreenId;
    if (FEmptyScreen && !FHostFieldsInfoList.isEmpty()) {
        // An empty screen is replaced rather than kept, unless the user typed into it.
        THostFields *edit = FHostFieldsInfoList.first()->GetEditFields();
        bool modified = false;
        for (int i = 0, n = edit->GetCount(); i < n && !modified; ++i)
            modified = IsFieldModified(edit->GetItems(i));
        if (!modified)
            FHostFieldsInfoList.removeFirst();
    }
    auto info = std::make_shared<TQvnFieldsInfo>();
    FHostFieldsInfoList.prepend(info);
    while (FHostFieldsInfoList.size() > FMaxHistoryCount)
        FHostFieldsInfoList.removeLast();
    if (FHistoryIndex >= FHostFieldsInfoList.size())
        FHistoryIndex = 0;
    info->GetHostFields()->SetScreenId(id);
}

void TQvnComApi::ResetScreenId()
{
    HostFields()->SetScreenId(FScreenId);
}

void TQvnComApi::ClearFieldsInfoList()
{
    std::lock_guard<std::recursive_mutex> guard(FHistoryCs);
    FHostFieldsInfoList.clear();
    FHistoryIndex = 0;
    if (FFieldsInfo)
        FFieldsInfo->Clear();
}

bool TQvnComApi::IsFieldModified(const TQvnField *Field)
{
    return Field != nullptr && (Field->GetTemplate() & 0x80) != 0;
}

bool TQvnComApi::IsScreenModified()
{
    const IQvnFieldsInfoPtr info = FieldsInfo();
    THostFields *edit = info->GetEditFields();
    for (int i = 0, n = edit->GetCount(); i < n; ++i) {
        if (IsFieldModified(edit->GetItems(i)))
            return true;
    }
    return false;
}

void TQvnComApi::GenHostFields(TQvnFieldClass)
{
    IQvnFieldsInfoPtr info;
    {
        std::lock_guard<std::recursive_mutex> guard(FHistoryCs);
        FHistoryIndex = 0;
        info = ShownInfo();
    }
    if (!IsConnected())
        info->GetHostFields()->FreeFields();
    GenEditFieldsFromHostFields(info->GetHostFields(), info->GetEditFields(), FExcludeEmptyFields,
                                ScreenBufferFields.At(0));
    GenFieldsFromHostFields(info->GetHostFields(), info->GetFields(), info->GetEFields());
    if (FQvnHotSpots != nullptr) {
        const auto alive = FAlive;
        Dispatcher::Send([this, alive] {
            if (alive->load())
                SyncHotspotExecute();
        });
    }
}

void TQvnComApi::SyncHotspotExecute()
{
    if (FQvnHotSpots != nullptr)
        FQvnHotSpots->Execute(HostFields());
}

void TQvnComApi::GenEditFieldsFromHostFields(THostFields *AHostFields, THostFields *AEditFields,
                                             bool ExcludeEmptyFields, std::uint8_t ScreenBufferFieldElement1)
{
    if (AHostFields == nullptr || AEditFields == nullptr)
        return;
    // The input-field list is rebuilt from scratch, so a second build of the same
    // screen does not list a field twice.
    AEditFields->Clear();
    AEditFields->SetCols(AHostFields->GetCols());
    AEditFields->SetRows(AHostFields->GetRows());
    AEditFields->SetAidString(AHostFields->GetAidString());

    for (int i = AHostFields->GetCount() - 1; i >= 0; --i) {
        TQvnField *f = AHostFields->GetItems(i);
        if (f == nullptr)
            continue;
        if (f->GetEditable() && f->GetLen() >= 1) {
            AEditFields->Insert(0, f);
        } else if (ExcludeEmptyFields && f->GetData().isEmpty()) {
            AHostFields->Delete(i);
            delete f;
        }
    }
    AEditFields->SetCursorPos(AHostFields->GetCursorPos());

    // Chain input fields that continue one another.
    const int count = AEditFields->GetCount();
    int prevEnd = -1;
    int group = -1;
    TQvnField *prev = nullptr;
    for (int i = 0; i < count; ++i) {
        TQvnField *f = AEditFields->GetItems(i);
        // A rebuilt list must not keep the links of an earlier build.
        f->SetSameFieldPrior(-1);
        f->SetSameFieldNext(-1);
        if (prev != nullptr && f->GetPos() == prevEnd) {
            f->SetSameFieldPrior(i - 1);
            prev->SetSameFieldNext(i);
        } else {
            ++group;
        }
        f->SetSameFieldGroup(group);
        prevEnd = f->GetPos() + f->GetLen();
        prev = f;
    }

    // An input field that runs across the end of the screen into position 1.
    const int groups = group + 1;
    if (groups >= 2 && count >= 2 && ScreenBufferFieldElement1 != 1) {
        TQvnField *first = AEditFields->GetItems(0);
        TQvnField *last = AEditFields->GetItems(count - 1);
        const int screenSize = AHostFields->GetRows() * AHostFields->GetCols();
        if (first->GetPos() == 1 && last->GetPos() + last->GetLen() > screenSize) {
            last->SetSameFieldNext(0);
            first->SetSameFieldPrior(count - 1);
            const int lastGroup = last->GetSameFieldGroup();
            // The whole first group joins the last one, so a group keeps one number.
            for (int i = 0; i < count; ++i) {
                TQvnField *f = AEditFields->GetItems(i);
                if (f->GetSameFieldGroup() == 0)
                    f->SetSameFieldGroup(lastGroup);
            }
            for (int i = 0; i < count; ++i) {
                TQvnField *f = AEditFields->GetItems(i);
                f->SetSameFieldGroup(f->GetSameFieldGroup() - 1);
            }
        }
    }
}

void TQvnComApi::GenFieldsFromHostFields(THostFields *AHostFields, THostFields *FFields, THostFields *FEFields)
{
    if (AHostFields == nullptr || FFields == nullptr || FEFields == nullptr)
        return;
    FFields->FreeFields();
    FEFields->Clear();
    const int cols = AHostFields->GetCols();
    const int rows = AHostFields->GetRows();
    TQvnField *logical = nullptr;
    int prevEnd = -1;
    for (int i = 0, n = AHostFields->GetCount(); i < n; ++i) {
        TQvnField *h = AHostFields->GetItems(i);
        if (h == nullptr)
            continue;
        if (logical != nullptr && h->GetPos() == prevEnd) {
            logical->AddChild(h);
            logical->SetLen(logical->GetLen() + h->GetLen());
        } else {
            logical = LogicalFieldClass(h)->Create(cols, rows);
            logical->Assign(h);
            FFields->Add(logical);
            logical->AddChild(h);
            if (logical->GetEditable())
                FEFields->Add(logical);
        }
        prevEnd = h->GetPos() + h->GetLen();
    }
    FFields->SetCursorPos(AHostFields->GetCursorPos());
    FFields->SetCols(cols);
    FFields->SetRows(rows);
    FFields->SetAidString(AHostFields->GetAidString());
    FEFields->SetAidString(AHostFields->GetAidString());
}

void TQvnComApi::GenHostFieldsFromFields(THostFields *FFields, THostFields *AHostFields, THostFields *AEditFields)
{
    if (FFields == nullptr || AHostFields == nullptr || AEditFields == nullptr)
        return;
    AHostFields->FreeFields();
    AEditFields->Clear();
    AHostFields->Assign(FFields);
    const int cols = AHostFields->GetCols();
    const int rows = AHostFields->GetRows();
    if (cols > 0) {
        for (int i = 0; i < AHostFields->GetCount(); ++i) {
            TQvnField *f = AHostFields->GetItems(i);
            if (f == nullptr || f->GetCol() + f->GetLen() - 1 <= cols)
                continue;
            // The part past the last column continues at column 1 of the next row.
            const QByteArray data = f->GetData();
            const int firstLen = std::max(0, cols - f->GetCol() + 1);
            TQvnField *cont = LogicalFieldClass(f)->Create(cols, rows);
            cont->Assign(f);
            cont->SetRow(f->GetRow() + 1 > rows ? 1 : f->GetRow() + 1);
            cont->SetCol(1);
            cont->SetLen(f->GetCol() + f->GetLen() - 1 - cols);
            f->SetLen(firstLen);
            f->SetData(data.left(firstLen));
            cont->SetData(data.mid(firstLen));
            AHostFields->Insert(i + 1, cont);
        }
    }
    GenEditFieldsFromHostFields(AHostFields, AEditFields, false, 1);
}

TQvnField *TQvnComApi::FindEditField(const QString &caption)
{
    QString label = caption;
    int wanted = 1;
    static const QRegularExpression occurrence(QStringLiteral("^(.*)\\((\\d+)\\)\\s*$"));
    if (const auto m = occurrence.match(caption); m.hasMatch()) {
        label = m.captured(1);
        wanted = std::max(1, m.captured(2).toInt());
    }
    label.remove(QLatin1Char(' '));
    const QByteArray wantedLabel = LowerCase(label.toLatin1());
    if (wantedLabel.isEmpty())
        return nullptr;

    const IQvnFieldsInfoPtr info = FieldsInfo();
    THostFields *fields = info->GetHostFields();
    const int count = fields->GetCount();
    auto inputOnRow = [](TQvnField *f, int row) { return f != nullptr && f->GetEditable() && f->GetRow() == row; };
    for (int i = 0; i < count; ++i) {
        TQvnField *f = fields->GetItems(i);
        if (f == nullptr)
            continue;
        const QByteArray text = f->GetData();
        if (!LabelText(text).endsWith(wantedLabel))
            continue;
        TQvnField *next = i + 1 < count ? fields->GetItems(i + 1) : nullptr;
        TQvnField *before = i > 0 ? fields->GetItems(i - 1) : nullptr;
        const int labelEnd = f->GetCol() + f->GetLen() - 1;
        // 1. an input field right after the label
        if (i > 0 && inputOnRow(next, f->GetRow()) && next->GetCol() > labelEnd && next->GetCol() - labelEnd < 3)
            return next;
        // 2. an input field right before the label's first non-blank character
        if (i > 0 && inputOnRow(before, f->GetRow())) {
            qsizetype blanks = 0;
            while (blanks < text.size() && text.at(blanks) == ' ')
                ++blanks;
            const int firstChar = f->GetCol() + int(blanks);
            const int beforeEnd = before->GetCol() + before->GetLen() - 1;
            if (firstChar > beforeEnd && firstChar - beforeEnd < 3)
                return before;
        }
        // 3. an input field further on the label's row
        if (inputOnRow(next, f->GetRow()))
            return next;
        // 4. the n-th input field below whose span holds the caption's column
        const int c = f->GetCol() + f->GetLen() - int(wantedLabel.size());
        int found = 0;
        for (int j = i + 1; j < count; ++j) {
            TQvnField *g = fields->GetItems(j);
            if (g == nullptr || !g->GetEditable() || g->GetRow() == f->GetRow())
                continue;
            if (c >= g->GetCol() && c < g->GetCol() + g->GetLen() && ++found == wanted)
                return g;
        }
    }
    return nullptr;
}

// ====================================================================== attention keys

QByteArray TQvnComApi::AidKeyName(TQvnAidKey Key)
{
    for (const auto &a : kAidNames) {
        if (a.Key == Key)
            return QByteArray(a.Name);
    }
    return {};
}

TQvnAidKey TQvnComApi::AidKeyFromName(const QByteArray &Name)
{
    QByteArray upper = UpperCase(Name);
    // "PF01".."PF09" and "PA01".."PA03" name the same keys as "PF1" and "PA1".
    if (upper.size() == 4 && (upper.startsWith("PF0") || upper.startsWith("PA0")) && upper[3] >= '1' && upper[3] <= '9')
        upper.remove(2, 1);
    for (const auto &a : kAidNames) {
        if (upper == a.Name)
            return a.Key;
    }
    return akNoOp;
}

QByteArray TQvnComApi::GetAidString() { return EditFields()->GetAidString(); }

TQvnAidKey TQvnComApi::AidStringToAidKey() { return AidKeyFromName(GetAidString()); }

void TQvnComApi::SetAidKey(TQvnAidKey Key)
{
    if (GetHistoryIndex() != 0)
        throw EQvnException(_(SInputNotAllowedInHistoryMode));
    if (FLocked && FSync != nullptr)
        FSync->WaitForUnlock(1000);
    FAidKey = Key;
    EditFields()->SetAidString(AidKeyName(Key));
}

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

int TQvnComApi::CurrentEditField(THostFields *Edit)
{
    const int cursor = Edit->GetCursorPos();
    for (int i = 0, n = Edit->GetCount(); i < n; ++i) {
        TQvnField *f = Edit->GetItems(i);
        if (f != nullptr && cursor >= f->GetPos() && cursor < f->GetPos() + f->GetLen())
            return i;
    }
    return -1;
}

void TQvnComApi::SendKeys(const QByteArray &DataString)
{
    // Mnemonic strings ("@E") belong to the protocol sessions.
    QByteArray probe = DataString;
    probe.replace("@@", "^");
    if (probe.contains('@'))
        return;

    QList<QByteArray> items;
    for (qsizetype p = 0; p < DataString.size();) {
        const qsizetype open = DataString.indexOf('{', p);
        const qsizetype close = open < 0 ? -1 : DataString.indexOf('}', open);
        if (open < 0 || close < 0) {
            items.append(DataString.mid(p));
            break;
        }
        if (open > p)
            items.append(DataString.mid(p, open - p));
        items.append(DataString.mid(open, close - open + 1));
        p = close + 1;
    }

    const IQvnFieldsInfoPtr info = FieldsInfo();
    THostFields *edit = info->GetEditFields();
    THostFields *host = info->GetHostFields();
    int current = CurrentEditField(edit);
    auto requireCurrent = [&]() -> TQvnField * {
        TQvnField *f = current >= 0 && current < edit->GetCount() ? edit->GetItems(current) : nullptr;
        if (f == nullptr)
            throw EParameterError(_(SInvalidCursorPosition));
        return f;
    };
    auto moveCursorTo = [&](TQvnField *f) {
        edit->SetCursorPos(f->GetPos());
        host->SetCursorPos(f->GetPos());
    };

    for (const QByteArray &item : items) {
        const bool token = item.size() >= 3 && item.startsWith('{') && item.endsWith('}');
        if (!token) {
            QByteArray text = item;
            text.replace("@@", "@");
            requireCurrent();
            // Each field takes at least one character, so this ends.
            while (!text.isEmpty()) {
                TQvnField *f = requireCurrent();
                const int len = f->GetLen();
                if (len < 1)
                    throw EParameterError(_(SInvalidCursorPosition));
                if (text.size() <= len) {
                    f->SetData(text + f->GetData().mid(text.size()));
                    edit->SetCursorPos(f->GetPos() + int(text.size()));
                    break;
                }
                f->SetData(text.left(len));
                edit->SetCursorPos(f->GetPos() + len - 1);
                text.remove(0, len);
                current = (current + 1) % edit->GetCount();
            }
            continue;
        }

        SetAidKey(akNoOp);
        const QByteArray name = UpperCase(item.mid(1, item.size() - 2));
        const TQvnAidKey key = AidKeyFromName(name);
        if (key != akNoOp) {
            SetAidKey(key);
        } else if (name == "TAB" || name == "TAB+" || name == "RIGHTTAB") {
            requireCurrent();
            current = (current + 1) % edit->GetCount();
            moveCursorTo(requireCurrent());
        } else if (name == "LEFTTAB" || name == "TAB-") {
            requireCurrent();
            current = current == 0 ? edit->GetCount() - 1 : current - 1;
            moveCursorTo(requireCurrent());
        } else if (name == "ERASEFIELD") {
            requireCurrent()->SetData(QByteArray());
        } else if (name == "BACKSPACE") {
            TQvnField *f = requireCurrent();
            f->SetData(f->GetData());
        }
        if (FAidKey != akNoOp)
            break;
    }
}

// ====================================================================== connect and waits

void TQvnComApi::Connect()
{
    FTimedOut = false;
    ResetScreenId();
    SetLastErrMsg(QByteArray());
}

bool TQvnComApi::Connect(int Timeout) { return FSync != nullptr && FSync->Connect(Timeout); }

void TQvnComApi::Disconnect() { NotifyEvent(ceDisconnecting); }

bool TQvnComApi::WaitForConnect(int TimeOut) { return FSync != nullptr && FSync->WaitForConnect(TimeOut); }
bool TQvnComApi::WaitForDisconnect(int TimeOut) { return FSync != nullptr && FSync->WaitForDisconnect(TimeOut); }
bool TQvnComApi::WaitForNewScreen(int TimeOut) { return FSync != nullptr && FSync->WaitForNewScreen(TimeOut); }
bool TQvnComApi::WaitForScreen(int TimeOut) { return FSync != nullptr && FSync->WaitForScreen(TimeOut, false); }
bool TQvnComApi::WaitForUnlock(int TimeOut) { return FSync != nullptr && FSync->WaitForUnlock(TimeOut); }
bool TQvnComApi::WaitForNewUnlock(int TimeOut) { return FSync != nullptr && FSync->WaitForNewUnlock(TimeOut); }
bool TQvnComApi::Wait(int TimeOut) { return FSync != nullptr && FSync->Wait(TimeOut); }

bool TQvnComApi::WaitForCursor(int Row, int Col, int timeout)
{
    return FSync != nullptr && FSync->WaitForCursor(Row, Col, timeout);
}

bool TQvnComApi::WaitFor(const QByteArray &Value, int TimeOut, bool WaitNew, int StartPos)
{
    return FSync != nullptr && FSync->WaitFor(Value, TimeOut, WaitNew, StartPos);
}

int TQvnComApi::GetWaitTimeout() const { return FSync != nullptr ? FSync->GetWaitTimeout() : 0; }

void TQvnComApi::SetWaitTimeout(int Value)
{
    if (FSync != nullptr)
        FSync->SetWaitTimeout(Value);
}

int TQvnComApi::GetEmptyScreenDelay() const { return FSync != nullptr ? FSync->GetEmptyScreenDelay() : 0; }

void TQvnComApi::SetEmptyScreenDelay(int Value)
{
    if (FSync != nullptr)
        FSync->SetEmptyScreenDelay(Value);
}

void TQvnComApi::Refresh(bool AFull)
{
    if (AFull) {
        GenHostFields(nullptr);
    } else {
        ++FScreenId;
        if (FQvnHotSpots != nullptr)
            FQvnHotSpots->Execute(HostFields());
    }
    SendEvent(ceScreenChanged);
}

// ====================================================================== logging

void TQvnComApi::MsgLog(int LogLevel, const QString &Value)
{
    // The session's own loggers are replaced under the log lock when debugging is switched.
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (FLogText)
        FLogText->LoggMsg(LogLevel, Value);
    else
        ::qvn::MsgLog(LogLevel, Value);
}

void TQvnComApi::DumpLog(int LogLevel, const QString &Title, const QByteArray &BufData, int BufLen, THECharLang Lang)
{
    const int count = std::clamp(BufLen, 0, int(BufData.size()));
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (FLogDump) {
        FLogDump->Dump(LogLevel, Title, Lang, count, BufData.constData());
    } else if (Lang == clEBCDIC) {
        ByteArr bytes(BufData.begin(), BufData.begin() + count);
        SnaDump(LogLevel, Title, bytes, count);
    } else {
        ::qvn::DumpLog(LogLevel, Title, BufData, count);
    }
}

void TQvnComApi::DumpLog(int LogLevel, const QString &Title, const ByteArr &BufData, int BufLen, THECharLang Lang)
{
    const int count = std::clamp(BufLen, 0, int(BufData.size()));
    DumpLog(LogLevel, Title, QByteArray(reinterpret_cast<const char *>(BufData.data()), count), count, Lang);
}

void TQvnComApi::MsgArgs(int LogLevel, const QString &Caption, const QStringList &Names, const QVariantList &Args)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (FLogText)
        FLogText->MsgArgs(LogLevel, Caption, Names, Args);
    else
        ::qvn::MsgArgs(LogLevel, Caption, Names, Args);
}

// ====================================================================== notifications

void TQvnComApi::RegisterNotification(QObject *Notificator, TCallBackEvent Event, THandlerKey Key,
                                      TNotifyEvent Callback, bool Sync, int Priority, std::uint32_t RegID)
{
    if (HasState(csDesigning) || !Callback)
        return;
    if (auto *c = qobject_cast<TComponent *>(Notificator); c != nullptr && c != this)
        FreeNotification(c);
    auto entry = std::make_shared<TQvnNotification>(Event, Notificator, Key, std::move(Callback), Sync, Priority,
                                                    ValidGroupMask(RegID) ? RegID : 0);
    std::lock_guard<std::recursive_mutex> guard(CsRN);
    if (Sync)
        FSynchronizeEvents = true;
    if (std::find(FNotificators.begin(), FNotificators.end(), Notificator) == FNotificators.end())
        FNotificators.push_back(Notificator);
    const auto at = std::find_if(FNotifications.begin(), FNotifications.end(),
                                 [Priority](const TQvnNotificationPtr &e) { return e->Priority < Priority; });
    FNotifications.insert(at, std::move(entry));
}

bool TQvnComApi::UnRegisterNotification(QObject *Notificator, THandlerKey Key, TCallBackEvent Event)
{
    if (HasState(csDesigning))
        return false;
    TQvnNotificationPtr found;
    {
        std::lock_guard<std::recursive_mutex> guard(CsRN);
        for (auto it = FNotifications.rbegin(); it != FNotifications.rend(); ++it) {
            const auto &e = *it;
            if (e->Event == Event && e->Subscriber == Notificator && e->Key == Key && !e->Removed) {
                found = e;
                FNotifications.erase(std::next(it).base());
                break;
            }
        }
    }
    if (!found)
        return false;
    MarkRemoved(found);
    return true;
}

void TQvnComApi::UnRegisterNotificator(QObject *Notificator) { DropNotificator(Notificator, true); }

void TQvnComApi::DropNotificator(QObject *Notificator, bool Unlink)
{
    bool known = false;
    std::vector<TQvnNotificationPtr> dropped;
    {
        std::lock_guard<std::recursive_mutex> guard(CsRN);
        const auto it = std::find(FNotificators.begin(), FNotificators.end(), Notificator);
        if (it != FNotificators.end()) {
            known = true;
            FNotificators.erase(it);
        }
        for (auto e = FNotifications.begin(); e != FNotifications.end();) {
            if ((*e)->Subscriber == Notificator) {
                dropped.push_back(*e);
                e = FNotifications.erase(e);
            } else {
                ++e;
            }
        }
    }
    // The free-notification link stays while the object is attached in another role.
    if (Unlink && known) {
        auto *c = qobject_cast<TComponent *>(Notificator);
        if (c != nullptr && c != this && c != FQvnTrace && c != FSync && c != FQvnHotSpots)
            RemoveFreeNotification(c);
    }
    for (const auto &e : dropped)
        MarkRemoved(e);
}

void TQvnComApi::MarkRemoved(const TQvnNotificationPtr &Entry)
{
    if (!Entry->Remove())
        MsgLog(1, QStringLiteral("TQvnComApi: a removed handler is still running"));
}

void TQvnComApi::CallEntry(const TQvnNotificationPtr &Entry)
{
    Entry->Call([this, &Entry] { Entry->Callback(this); });
}

void TQvnComApi::HoldBack(TCallBackEvent Event)
{
    std::lock_guard<std::recursive_mutex> guard(CsRN);
    FFilterList.removeAll(Event);
    FFilterList.append(Event);
}

QList<TCallBackEvent> TQvnComApi::QueuedEvents()
{
    std::lock_guard<std::recursive_mutex> guard(CsRN);
    return FFilterList;
}

int TQvnComApi::CallbackCount(TCallBackEvent Event, std::uint32_t Mask)
{
    std::lock_guard<std::recursive_mutex> guard(CsRN);
    int n = 0;
    for (const auto &e : FNotifications) {
        if (e->Event != Event || e->Removed)
            continue;
        if ((e->RegID & Mask) != 0 || (e->RegID == 0 && Mask == 0))
            ++n;
    }
    return n;
}

void TQvnComApi::SetFilterNotification(int Value)
{
    FFilterNotification = Value & 0xFFFF;
    if (FFilterNotification == 0)
        NotifyQueueEvents();
}

void TQvnComApi::NotifyQueueEvents()
{
    QList<TCallBackEvent> queued;
    {
        std::lock_guard<std::recursive_mutex> guard(CsRN);
        queued.swap(FFilterList);
    }
    for (TCallBackEvent e : queued)
        NotifyEvent(e);
}

void TQvnComApi::SetSynchronizeEvents(bool Value)
{
    if (HasState(csDesigning))
        return;
    FSynchronizeEvents = Value;
}

void TQvnComApi::SendEvent(TCallBackEvent Event) { NotifyEvent(Event); }

void TQvnComApi::Bookkeeping(TCallBackEvent Event)
{
    switch (Event) {
    case ceSessionConnected: {
        ResetScreenId();
        const auto tick = Clock::now().time_since_epoch().count();
        const auto wall = WallClockMs();
        FLastConnectionTick = tick;
        FLastAccessTick = tick;
        FLastConnectionMs = wall;
        FLastAccessMs = wall;
        FLocked = false;
        ClearFieldsInfoList();
        break;
    }
    case ceSessionConnectFail:
    case ceSessionDisconnected:
        ClearFieldsInfoList();
        ResetScreenId();
        break;
    case ceKbdLocked:
        FLocked = true;
        break;
    case ceKbdUnLocked:
        FLocked = false;
        break;
    case ceIsAlive: {
        // Monotonic milliseconds; either time-out, when set, ends the session.
        const auto now = Clock::now();
        auto elapsedMs = [now](Clock::rep since) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(now - Clock::time_point(Clock::duration(since)))
                .count();
        };
        const std::int64_t activity = FActivityTimeout;
        const std::int64_t inactivity = FInactivityTimeout;
        if (activity > 0 || inactivity > 0) {
            bool timedOut = false;
            if (activity > 0 && elapsedMs(FLastConnectionTick) + 10 > activity * 60000)
                timedOut = true;
            if (inactivity > 0 && elapsedMs(FLastAccessTick) + 10 > inactivity * 60000)
                timedOut = true;
            FTimedOut = timedOut;
        }
        break;
    }
    case ceSendAid:
        FLastAccessTick = Clock::now().time_since_epoch().count();
        FLastAccessMs = WallClockMs();
        break;
    default:
        break;
    }
}

void TQvnComApi::CallPublished(const TNotifyEvent &Event)
{
    if (Event)
        Synchronize(Event);
}

void TQvnComApi::NotifyEvent(TCallBackEvent Event)
{
    if (HasState(csDesigning) || FStopNotifications || IsBeingDestroyed())
        return;
    // A handler may free this session; everything after a handler call checks this first.
    const auto alive = FAlive;
    FCurrentThreadId = std::this_thread::get_id();
    FCurrentEvent = Event;
    Bookkeeping(Event);

    // Walk a snapshot: handlers may register and unregister meanwhile, and an
    // entry removed after the snapshot is skipped by CallEntry.
    std::vector<TQvnNotificationPtr> snapshot;
    {
        std::lock_guard<std::recursive_mutex> guard(CsRN);
        snapshot = FNotifications;
    }
    for (const auto &entry : snapshot) {
        if (entry->Event != Event || entry->Removed)
            continue;
        if ((entry->RegID & (std::uint32_t(FFilterNotification) & 0xFFu)) != 0) {
            HoldBack(Event);
            continue;
        }
        if (entry->Sync)
            Synchronize([this, entry](QObject *) { CallEntry(entry); });
        else
            CallEntry(entry);
        if (!alive->load())
            return;
    }

    if (Event == ceSessionConnected)
        ResetScreenId();

    const int filter = FFilterNotification;
    switch (Event) {
    case ceSessionConnected:
        if ((filter & 0x100) == 0)
            CallPublished(OnConnect);
        break;
    case ceSessionConnectFail:
        if ((filter & 0x100) == 0)
            CallPublished(OnConnectionFail);
        break;
    case ceSessionDisconnected:
        if ((filter & 0x100) == 0)
            CallPublished(OnDisconnect);
        break;
    case ceSessionState:
        if ((filter & 0x100) == 0)
            CallPublished(OnSessionState);
        break;
    case ceScreenChanged:
        if ((filter & 0x200) == 0)
            CallPublished(OnScreenChange);
        break;
    case ceKbdLocked:
        if ((filter & 0x400) == 0)
            CallPublished(OnSystemLock);
        break;
    case ceKbdUnLocked:
        if ((filter & 0x400) == 0)
            CallPublished(OnSystemUnLock);
        break;
    default:
        break;
    }
    if (!alive->load())
        return;

    const bool filterable = Event <= ceKbdUnLocked || Event == ceConnecting || Event == ceDisconnecting ||
                            Event == ceMessageWaitingTurnOn || Event == ceMessageWaitingTurnOff;
    if (!filterable || filter <= 255) {
        const TNotifyEvent all = OnAllEvents;
        if (all)
            all(this);
    }
}

void TQvnComApi::Synchronize(const TNotifyEvent &Method)
{
    if (!Method || IsBeingDestroyed() || FNoMoreMsgs)
        return;
    if (FSynchronizeEvents && !Dispatcher::IsMainThread()) {
        // The closure carries its own method; a session destroyed meanwhile is skipped.
        const auto alive = FAlive;
        Dispatcher::Send([this, alive, Method] {
            if (alive->load())
                Method(this);
        });
        return;
    }
    Method(this);
}

void TQvnComApi::AsyncSync(const TNotifyEvent &Method)
{
    if (!Method || IsBeingDestroyed() || FNoMoreMsgs)
        return;
    if (FSynchronizeEvents) {
        const auto alive = FAlive;
        Dispatcher::Post([this, alive, Method] {
            if (alive->load())
                Method(this);
        });
        return;
    }
    Method(this);
}

// ====================================================================== connection strings

bool FindConnStringValue(const QByteArray &ConnString, const QByteArray &Key, QByteArray &Value)
{
    qsizetype start = 0;
    qsizetype end = 0;
    if (FindConnStringKey(ConnString, Key, start, end) < 0)
        return false;
    Value = ConnString.mid(start, end - start);
    return true;
}

void ReplaceConnStringValue(const QByteArray &ConnString, const QByteArray &Key, const QByteArray &Value,
                            QByteArray &Result)
{
    qsizetype start = 0;
    qsizetype end = 0;
    if (Key.isEmpty()) {
        Result = ConnString;
        return;
    }
    const qsizetype at = FindConnStringKey(ConnString, Key, start, end);
    if (at < 0) {
        Result = ConnString + Key + '=' + Value + ';';
        return;
    }
    // The pair's terminator (";" or the end of the string) stays as it was.
    Result = ConnString.left(at) + Key + '=' + Value + ConnString.mid(end);
}

} // namespace qvn
