#include "protocols/uQvn5250.h"

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnPool.h"
#include "foundation/uQvnStrConsts.h"
#include "foundation/uQvnTables.h"
#include "protocols/uQvn5250Consts.h"
#include "protocols/uQvn5250Fields_p.h"
#include "protocols/uQvn5250Settings.h"
#include "protocols/uQvn5250Stream.h"
#include "runtime/Rtl.h"
#include "session/uQvnAidKeys.h"
#include "session/uQvnSync.h"
#include "session/uQvnTelnetParser.h"

#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace qvn {

namespace {

constexpr std::uint8_t ENV_IS = 0, ENV_SEND = 1, ENV_VAR = 0, ENV_VALUE = 1, ENV_ESC = 2, ENV_USERVAR = 3;
const QString SentCaption = QStringLiteral("TN STREAM SENT (ASCII): %d BYTES");

struct ModelInfo {
    const char *Name;
    int Rows;
    int Cols;
    bool Mono;
    const char *ConnMod;
};

constexpr ModelInfo kModels[] = {
    {"IBM-5211-2", 24, 80, true, "2"},    {"IBM-3179-2", 24, 80, false, "2"},  {"IBM-3477-FC", 27, 132, false, "FC"},
    {"IBM-3180-2", 27, 132, true, "2"},   {"IBM-3477-FG", 27, 132, true, "FG"}, {"IBM-3196-A1", 24, 80, true, "A1"},
    {"IBM-5292-2", 24, 80, false, "2"},   {"IBM-5291-1", 24, 80, true, "1"},   {"IBM-5251-11", 24, 80, true, "11"},
};

const ModelInfo &Model(TQvn5250TerminalType t) { return kModels[std::min<int>(t, tt5251m11)]; }

// A NEW-ENVIRON name or value: the bytes that would read as a command are escaped.
void AppendEscaped(QByteArray &Out, const QByteArray &Text)
{
    for (char c : Text) {
        if (std::uint8_t(c) <= ENV_USERVAR)
            Out.append(char(ENV_ESC));
        Out.append(c);
    }
}

void AppendVariable(QByteArray &Out, std::uint8_t Kind, const QByteArray &Name, const QByteArray &Value)
{
    Out.append(char(Kind));
    AppendEscaped(Out, Name);
    Out.append(char(ENV_VALUE));
    AppendEscaped(Out, Value);
}

bool NameChar(std::uint8_t b)
{
    return b == '#' || b == '$' || b == '@' || b == '_' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z');
}

} // namespace

// ====================================================================== construction

TQvn5250::TQvn5250(TComponent *AOwner) : TQvnTelnet(AOwner), FFieldCache(std::make_shared<T5250FieldCache>())
{
    SetConnType(QByteArrayLiteral("TN5250"));
    SetNewEnviromentAvailable(true);
    FHllApiAutoShortName = true;
    SetFHllApiPreferredShortName('A');
    // The stream exists from the start, with the default model.
    FTerminalType = tt3179m2;
    SetTerminalType(tt3179m2);
}

TQvn5250::~TQvn5250()
{
    SetNoMoreMsgs();
    DetachReader();
    FShortName.Release(this);
}

TQvn5250stream *TQvn5250::GetQvn5250Stream() const
{
    return FTnStream && FTnStream.get() == FStream5250 ? FStream5250 : nullptr;
}

QByteArray TQvn5250::UpperTrim(const QByteArray &v) { return UpperCase(Trim(v)); }

// ====================================================================== terminal model

QByteArray TQvn5250::TerminalTypeName(TQvn5250TerminalType Value) { return QByteArray(Model(Value).Name); }

void TQvn5250::SetTerminalType(int Value)
{
    if (IsConnected() || Value < 0 || Value > tt5251m11)
        return;
    FTerminalType = TQvn5250TerminalType(Value);
    const ModelInfo &m = Model(FTerminalType);
    SetScreenSize(m.Rows, m.Cols);
    CreateTnStream();
}

QByteArray TQvn5250::GetTermType() { return TerminalTypeName(FTerminalType); }

void TQvn5250::SetTermType(const QByteArray &Value)
{
    const QByteArray name = UpperCase(Value);
    // A document without a terminal (one written by another kind of session) means the default model.
    if (Trim(name).isEmpty()) {
        SetTerminalType(tt3179m2);
        return;
    }
    for (int t = tt5211m2; t <= tt5251m11; ++t) {
        if (name == kModels[t].Name) {
            SetTerminalType(t);
            return;
        }
    }
    throw EParameterError(_(SInvalidTerminalType));
}

QByteArray TQvn5250::GetConnMod() { return QByteArray(Model(FTerminalType).ConnMod); }

void TQvn5250::CreateTnStream()
{
    const ModelInfo &m = Model(FTerminalType);
    FTnStream.reset();
    auto stream = std::make_unique<TQvn5250stream>(m.Rows, m.Cols, m.Mono);
    TQvn5250stream *s = stream.get();
    FTnStream = std::move(stream);
    FStream5250 = s;
    TQvnTelnet::CreateTnStream();
    const QByteArray table = GetConversionTable();
    if (!table.isEmpty())
        s->SetTableName(QString::fromLatin1(table));
    s->SetTerminalType(GetTermType());
    s->SetUseMessage(true);
    s->SetEnhanced(true);
    s->SetWTDReplInvalidCharWithNull(FWTDReplInvalidCharWithNull);
    s->OnMessageWaitingOn = [this](TQvn5250stream *) { MessageWaiting(true); };
    s->OnMessageWaitingOff = [this](TQvn5250stream *) { MessageWaiting(false); };
    RouteStreamLogs(*this, *s);
    GenHostFields(nullptr);
}

int TQvn5250::GetRows()
{
    const int rows = FShownRows.load(std::memory_order_relaxed);
    return rows > 0 ? rows : Model(FTerminalType).Rows;
}

int TQvn5250::GetCols()
{
    const int cols = FShownCols.load(std::memory_order_relaxed);
    return cols > 0 ? cols : Model(FTerminalType).Cols;
}

// ====================================================================== names

QByteArray TQvn5250::GetDeviceName() { return TQvnTelnet::GetDeviceName(); }

void TQvn5250::SetDeviceName(const QByteArray &Value) { TQvnTelnet::SetDeviceName(UpperTrim(Value)); }

QByteArray TQvn5250::GetLUName()
{
    std::lock_guard<std::recursive_mutex> guard(FNameLock);
    if (IsConnected() && FLUConnected.isEmpty()) {
        const QByteArray dev = GetDeviceName();
        return dev.isEmpty() ? dev : dev + FShortName.Get();
    }
    return FLUConnected;
}

void TQvn5250::SetLUName(const QByteArray &Value)
{
    std::lock_guard<std::recursive_mutex> guard(FNameLock);
    FLUConnected = Value;
}

QByteArray TQvn5250::GetRandomSeed() const
{
    std::lock_guard<std::recursive_mutex> guard(FNameLock);
    return FRandomSeed;
}

QByteArray TQvn5250::GetSuffixChar() const { return FShortName.Get(); }

void TQvn5250::SetFHllApiPreferredShortName(char Value)
{
    FHllApiPreferredShortName = (Value >= 'A' && Value <= 'Z') ? Value : 'A';
}

void TQvn5250::SetWTDReplInvalidCharWithNull(bool Value)
{
    FWTDReplInvalidCharWithNull = Value;
    if (TQvn5250stream *s = Stream5250())
        s->SetWTDReplInvalidCharWithNull(Value);
}

void TQvn5250::SetErrorString(const QByteArray &Text)
{
    TQvnTelnet::SetErrorString(Text);
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    if (THostBasicField *e = FieldsInfo()->GetHostFields()->GetErrorField())
        e->SetRawData(Text);
    if (TQvn5250stream *s = Stream5250())
        s->SetMessageStr(Text);
}

TSessionState TQvn5250::GetSessionState()
{
    TQvn5250stream *s = Stream5250();
    return s != nullptr && IsConnected() ? s->GetSessionState() : ssNoSession;
}

// ====================================================================== connection

void TQvn5250::Connect()
{
    if (!HasReader()) {
        if (TQvn5250stream *s = Stream5250()) {
            ApplyToScreen([s] {
                s->ResetConnection();
                TQvnRecordResult r;
                r.ScreenChanged = true;
                return r;
            });
        }
        std::lock_guard<std::recursive_mutex> guard(FNameLock);
        FRandomSeed.clear();
        FLUConnected.clear();
    }
    TQvnTelnet::Connect();
}

void TQvn5250::Disconnect()
{
    {
        std::lock_guard<std::recursive_mutex> guard(FNameLock);
        FRandomSeed.clear();
        FLUConnected.clear();
    }
    TQvnTelnet::Disconnect();
}

void TQvn5250::ConnectionChanged(bool Connected)
{
    if (Connected)
        FShortName.Take(this, GetHost(), GetPort(), FSuffixType);
    else
        FShortName.Release(this);
}

void TQvn5250::MessageWaiting(bool On)
{
    const TNotifyEvent published = On ? OnMessageWaitingOn : OnMessageWaitingOff;
    if (published && !NotificationsStopped())
        Synchronize(published);
    NotifyEvent(On ? ceMessageWaitingTurnOn : ceMessageWaitingTurnOff);
}

// ====================================================================== NEW-ENVIRON

int TQvn5250::CodePageNumber(const QByteArray &CodePage)
{
    const qsizetype first =
        std::find_if(CodePage.begin(), CodePage.end(), [](char c) { return c >= '0' && c <= '9'; }) - CodePage.begin();
    qsizetype end = first;
    while (end < CodePage.size() && end - first < 9 && CodePage[end] >= '0' && CodePage[end] <= '9')
        ++end;
    bool ok = false;
    const int n = CodePage.mid(first, end - first).toInt(&ok);
    return ok ? n : 37;
}

int TQvn5250::CharacterSetId(int CodePage)
{
    TQVNCodePage row;
    return FindQVNCodePage(CodePage, row) ? row.Charset : 697;
}

QByteArray TQvn5250::EnvironReply(const TEnvironValues &Values)
{
    QByteArray out;
    out.append(char(tn::OptNewEnviron));
    out.append(char(ENV_IS));
    out.append(char(ENV_VAR));
    AppendVariable(out, ENV_USERVAR, "CODEPAGE", Format("%.3d", Values.CodePage).toLatin1());
    AppendVariable(out, ENV_USERVAR, "CHARSET", QByteArray::number(Values.CharSet));
    AppendVariable(out, ENV_USERVAR, "KBDTYPE", "SPB");
    if (!Values.User.isEmpty())
        AppendVariable(out, ENV_VAR, "USER", Values.User);
    if (!Values.Password.isEmpty()) {
        AppendVariable(out, ENV_VAR, "PASSWORD", Values.Password);
        // The password in clear, as RFC 4777 names it: an empty seed says it is not enciphered.
        AppendVariable(out, ENV_USERVAR, "IBMRSEED", QByteArray());
        AppendVariable(out, ENV_USERVAR, "IBMSUBSPW", Values.Password);
    }
    if (!Values.Device.isEmpty())
        AppendVariable(out, ENV_USERVAR, "DEVNAME", Values.Device);
    return out;
}

QByteArray TQvn5250::RandomSeedOf(const std::uint8_t *Buffer, int Length)
{
    if (Buffer == nullptr || Length < 3 || Buffer[0] != tn::OptNewEnviron || Buffer[1] != ENV_SEND ||
        Buffer[2] != ENV_USERVAR)
        return {};
    QByteArray name;
    for (int i = 3; i < Length; ++i) {
        const std::uint8_t b = Buffer[i];
        if (b == ENV_VAR || b == ENV_USERVAR) {
            name.clear();
            continue;
        }
        if (!NameChar(std::uint8_t(b >= 'a' && b <= 'z' ? b - 32 : b))) {
            name.clear();
            continue;
        }
        name.append(char(b));
        if (UpperCase(name) != "IBMRSEED")
            continue;
        // The seed follows the name directly; its first byte may be any value, 01 (VALUE) included.
        if (i + 9 <= Length)
            return QByteArray(reinterpret_cast<const char *>(Buffer + i + 1), 8);
        return {};
    }
    return {};
}

void TQvn5250::NegociateSubOption(const std::uint8_t *buffer, int length)
{
    if (buffer == nullptr || length < 2 || buffer[0] != tn::OptNewEnviron) {
        TQvnTelnet::NegociateSubOption(buffer, length);
        return;
    }
    if (buffer[1] != ENV_SEND)
        return;
    TEnvironValues v;
    v.CodePage = CodePageNumber(GetCodePage());
    v.CharSet = CharacterSetId(v.CodePage);
    v.User = FUserId;
    v.Password = FPassword;
    const QByteArray dev = GetDeviceName();
    if (!dev.isEmpty())
        v.Device = dev + GetSuffixChar();
    // The seed is kept before the reply goes: whoever sees the reply sees the seed.
    const QByteArray seed = RandomSeedOf(buffer, length);
    if (!seed.isEmpty()) {
        std::lock_guard<std::recursive_mutex> guard(FNameLock);
        FRandomSeed = seed.toHex().toUpper();
    }
    SendSubNegotiation(EnvironReply(v), SentCaption);
}

// ====================================================================== host text

void TQvn5250::TelnetErrorMessage(const std::uint8_t *bytes, int count)
{
    TQvn5250stream *s = Stream5250();
    if (s == nullptr || bytes == nullptr || count <= 0)
        return;
    // A header precedes the text only when TN3270E was agreed, which TN5250 never does.
    const int skip = GetIsExtended() ? std::min(count, 5) : 0;
    s->HostText(QByteArray(reinterpret_cast<const char *>(bytes) + skip, count - skip));
}

// ====================================================================== attention keys

bool TQvn5250::AidOf(TQvnAidKey Key, std::uint8_t &Aid, QByteArray &Name)
{
    switch (Key) {
    case akEnter: Aid = AID5250_ENTER; Name = "ENTER"; return true;
    case akClear: Aid = AID5250_CLEAR; Name = "CLEAR"; return true;
    case akATTN: Aid = AID5250_ATTN; Name = "ATTN"; return true;
    case akSysReq: Aid = AID5250_SYSREQ; Name = "SYSREQ"; return true;
    case akReset: Aid = 0; Name = "RESET"; return true;
    case akPgUp: Aid = AID5250_ROLLDOWN; Name = "PGUP"; return true;
    case akPgDown: Aid = AID5250_ROLLUP; Name = "PGDOWN"; return true;
    case akPgLeft: Aid = AID5250_ROLLLEFT; Name = "PGLEFT"; return true;
    case akPgRight: Aid = AID5250_ROLLRIGHT; Name = "PGRIGHT"; return true;
    case akPrint: Aid = AID5250_PRINT; Name = "PRINT"; return true;
    case akHelp: Aid = AID5250_HELP; Name = "HELP"; return true;
    case akRecordBackSpace: Aid = AID5250_RECBACKSPACE; Name = "RECBACKSPACE"; return true;
    default: break;
    }
    if (Key >= akPF1 && Key <= akPF24) {
        Aid = AID_PF[std::size_t(Key - akPF1)];
        Name = Format("PF%.2d", int(Key - akPF1 + 1)).toLatin1();
        return true;
    }
    if (Key >= akPA1 && Key <= akPA3) {
        Aid = AID_PA[std::size_t(Key - akPA1)];
        Name = Format("PA%d", int(Key - akPA1 + 1)).toLatin1();
        return true;
    }
    return false;
}

void TQvn5250::SetAidKey(TQvnAidKey Key) { SendAidKey(Key); }

void TQvn5250::WriteEdits()
{
    TQvn5250stream *s = Stream5250();
    TQvn5250display *ps = s->Display5250();
    std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
    const IQvnFieldsInfoPtr info = FieldsInfo();
    THostFields *edit = info->GetEditFields();
    const int n = edit->GetCount();
    auto number = [edit](int i) {
        auto *f = dynamic_cast<TQvn5250Field *>(edit->GetItems(i));
        return f != nullptr ? f->FFldNum : -1;
    };
    // The pieces of one 5250 field (one per row) go together.
    for (int i = 0; i + 1 < n; ++i) {
        TQvnField *f = edit->GetItems(i);
        const int num = number(i);
        if (f == nullptr || num <= 0)
            continue;
        for (int j = i + 1; j < n && number(j) == num && !f->GetModified(); ++j)
            if (edit->GetItems(j) != nullptr && edit->GetItems(j)->GetModified())
                f->SetModified(true);
        if (f->GetModified())
            for (int j = i + 1; j < n && number(j) == num; ++j)
                if (TQvnField *g = edit->GetItems(j))
                    g->SetModified(true);
    }
    const int size = ps->GetSize();
    for (int i = 0; i < n; ++i) {
        TQvnField *f = edit->GetItems(i);
        if (f == nullptr || !f->GetModified())
            continue;
        const int pos = f->GetPos() - 1;
        if (pos >= 0 && pos < size)
            ps->putField(pos, std::min(f->GetLen(), size - pos), f->GetData().left(f->GetLen()));
    }
}

bool TQvn5250::SendAidKey(TQvnAidKey Key)
{
    // ATTN reaches a host that holds the keyboard: it does not wait for it.
    if (Key == akATTN || Key == akSysReq || Key == akReset)
        StoreAidKey(Key);
    else
        TQvnTelnet::SetAidKey(Key);
    if (!gQvnDll) {
        if (!IsConnected())
            return false;
        if (IsLocked() && Key != akSysReq && Key != akReset && Key != akATTN)
            return false;
    }
    if (Key == akNoOp)
        return true;
    if (Key > akRecordBackSpace) {
        const QString text = Format("ERROR. Invalid AidKey value:$%.2X", int(Key));
        MsgLog(1, text);
        throw EInvalidParameter(text);
    }
    TQvn5250stream *s = Stream5250();
    if (s == nullptr)
        return false;
    std::uint8_t aid = 0;
    QByteArray name;
    AidOf(Key, aid, name);
    NotifyEvent(ceSendAid);
    if (OnSendAid)
        Synchronize(OnSendAid);
    if (Key == akReset)
        return true;
    if (Key == akSysReq) {
        FLocked = true;
        NotifyEvent(ceKbdLocked);
        QByteArray text;
        for (char c : FSysReqCommand)
            text.append(char(s->Asc2Ebc[std::uint8_t(c)]));
        bool sent = false;
        ApplyToScreen([&] {
            sent = s->SendPacket(FLAG5250_SRQ, 0, OP5250_NOOP, text);
            return TQvnRecordResult{};
        });
        NotifyEvent(ceKbdUnLocked);
        return sent;
    }
    const bool locks = Key != akATTN;
    if (locks)
        s->GetDisplay()->SetStatus(TQvn5250stream::WaitingStatus());
    bool sent = false;
    ApplyToScreen([&] {
        TQvn5250display *ps = s->Display5250();
        const IQvnFieldsInfoPtr info = FieldsInfo();
        info->GetEditFields()->SetAidString(name);
        {
            std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
            ps->SetCursorPosition(info->GetEditFields()->GetCursorPos() - 1);
        }
        WriteEdits();
        s->SetAidKey(aid);
        sent = s->readCommand();
        return TQvnRecordResult{};
    });
    if (!sent && locks)
        ShowStreamStatus(*s);
    if (Key == akATTN)
        NotifyEvent(ceKbdUnLocked);
    return sent;
}

bool TQvn5250::SendAid(const QByteArray &Name)
{
    const QByteArray n = UpperCase(Name);
    static const struct {
        const char *Name;
        TQvnAidKey Key;
    } fixed[] = {
        {"ENTER", akEnter},      {"RECBACKSPACE", akRecordBackSpace}, {"PRINT", akPrint},
        {"CLEAR", akClear},      {"ATTN", akATTN},                    {"SYSREQ", akSysReq},
        {"PGUP", akPgUp},        {"PGDOWN", akPgDown},                {"PGLEFT", akPgLeft},
        {"PGRIGHT", akPgRight},  {"HELP", akHelp},                    {"PG-UP", akPgUp},
        {"PG-DOWN", akPgDown},   {"PG-LEFT", akPgLeft},               {"PG-RIGHT", akPgRight},
        {"PAGE-UP", akPgUp},     {"PAGE-DOWN", akPgDown},             {"PAGE-LEFT", akPgLeft},
        {"PAGE-RIGHT", akPgRight}, {"PAGEUP", akPgUp},                {"PAGEDOWN", akPgDown},
        {"PAGELEFT", akPgLeft},  {"PAGERIGHT", akPgRight},            {"RESET", akReset},
        {"NOOP", akNoOp},        {"PA1", akPA1},                      {"PA2", akPA2},
        {"PA3", akPA3},
    };
    // NOOP sends nothing by design; any other key reports whether it went out.
    for (const auto &f : fixed)
        if (n == f.Name)
            return SendAidKey(f.Key) || f.Key == akNoOp;
    for (int i = 1; i <= 24; ++i)
        if (n == Format("PF%d", i).toLatin1() || (i <= 9 && n == Format("PF%.2d", i).toLatin1()))
            return SendAidKey(TQvnAidKey(akPF1 + i - 1));
    throw EParameterError(_(SInvalidAidKey));
}

void TQvn5250::SendHllAid(const QByteArray &Mnemonic)
{
    SetAidKey(akNoOp);
    auto fail = [this]() {
        SetLastErrMsg(_(SInvalidAidKey).toLatin1());
        throw EParameterError(_(SInvalidAidKey));
    };
    if (Mnemonic.size() < 2 || Mnemonic[0] != '@')
        fail();
    const char c = Mnemonic[1];
    // "@A" does nothing unless it is "@A@x" naming a key.
    const bool alternate = c == 'A';
    if (alternate && (Mnemonic.size() != 4 || Mnemonic[2] != '@'))
        return;
    const std::optional<TQvnKeyMnemonic> m = KeyMnemonic(alternate ? Mnemonic[3] : c, alternate, mr5250Hll);
    if (!m) {
        if (!alternate)
            fail();
        return;
    }
    SetAidKey(m->Aid);
}

bool TQvn5250::SendSysReq(const QByteArray &Cmd)
{
    FSysReqCommand = Cmd;
    return TQvnTelnet::SendSysReq(Cmd);
}

// ====================================================================== screen and fields

void TQvn5250::PublishScreen()
{
    TQvn5250stream *s = Stream5250();
    if (s == nullptr)
        return;
    T5250Snapshot snap = [s] {
        std::lock_guard<std::recursive_mutex> screen(s->GetDisplay()->ScreenLock());
        return s->Display5250()->Snapshot();
    }();
    const int size = int(std::min<qsizetype>({qsizetype(std::max(0, snap.Rows * snap.Cols)), snap.Data.size(),
                                               snap.Attr.size(), snap.Eab.size()}));
    // The planes share the snapshot's bytes (copied into a plane a larger screen grew).
    const auto publish = [size](TScreenBuffer &To, const QByteArray &Plane) {
        if (Plane.size() == size)
            To.Publish(Plane);
        else
            To.Publish(Plane.left(size));
    };
    publish(ScreenBufferFields, snap.Data);
    publish(ScreenBuffer, snap.Attr);
    publish(ScreenBufferEab, snap.Eab);
    FShownRows = snap.Rows;
    FShownCols = snap.Cols;
    // The kept row texts are checked against the new planes when a row is next read (already by
    // the hook below): the positions the snapshots say were written since are what may differ.
    if (FRowsChangeKnown && snap.Base != 0 && snap.Base == FRowsSerial && !snap.LayoutChanged) {
        FRowsChangedFrom = std::min(FRowsChangedFrom, snap.ChangedFrom);
        FRowsChangedTo = std::max(FRowsChangedTo, snap.ChangedTo);
    } else {
        FRowsChangeKnown = false;
    }
    FRowsSerial = snap.Serial;
    FRowsChecked = false;
    // The program looks at the planes of every new screen before its fields are
    // built; a fault of its hook costs the log line, not the connection.
    if (OnGenHostFields) {
        try {
            OnGenHostFields(this, snap.Cols, snap.Rows, ScreenBufferFields, ScreenBuffer, ScreenBufferEab);
        } catch (const std::exception &e) {
            MsgLog(1, QStringLiteral("OnGenHostFields: ") + QString::fromLocal8Bit(e.what()));
        }
        // It may have written the planes anywhere: neither this screen's nor the next one's
        // snapshot says where they differ from the planes before.
        FRowsChangeKnown = false;
        FRowsSerial = 0;
        FRowsChecked = false;
    }
    NewScreenId();
    SetEmptyScreen(Is5250TextEmpty(snap));
    // The new entry, which NewScreenId shows: its host fields are built from this very copy of
    // the screen when somebody first reads them, as most screens nobody reads by field.
    const IQvnFieldsInfoPtr info = FieldsInfo();
    const int messageRow = s->GetUseMessage() ? snap.Rows + 1 : s->GetMessageRow();
    // The copy goes into the step: its planes are shared, not counted once more.
    info->AddPendingStep([screen = std::move(snap), id = GetScreenId(), messageRow, message = s->GetMessageStr(),
                          cache = FFieldCache](TQVNFields *Host, TQVNFields *) {
        Host->FreeFields();
        Build5250Fields(screen, *Host, cache.get());
        Host->SetScreenId(id);
        if (THostBasicField *e = Host->GetErrorField()) {
            e->SetCol(2);
            e->SetLen(std::max(0, screen.Cols - 2));
            e->SetRow(messageRow);
            e->SetRawData(message);
        }
    });
}

void TQvn5250::CheckRowTexts()
{
    const QByteArray &data = ScreenBufferFields.Bytes(), &eab = ScreenBufferEab.Bytes();
    const int rows = std::max(0, FShownRows.load(std::memory_order_relaxed));
    const int cols = FShownCols.load(std::memory_order_relaxed);
    const int size = rows * cols;
    const bool same = cols > 0 && size <= data.size() && size <= eab.size() && FRowTexts.size() == std::size_t(rows) &&
                      FRowStartAttr.size() == std::size_t(rows) && FRowData.size() == data.size() &&
                      FRowEab.size() == eab.size();
    const bool known = same && FRowsChangeKnown && 0 <= FRowsChangedFrom && FRowsChangedTo <= size;
    const int from = known ? FRowsChangedFrom : 0, to = known ? std::max(from, FRowsChangedTo) : size;
    // The attribute in force at each row's start: the Eab of the last field attribute before it,
    // which is the row before's last one, or else the one in force at its start. Those found
    // before stand when the positions written since held no field attribute, before or now.
    const auto noAttribute = [from, to](const QByteArray &Plane) {
        return std::memchr(Plane.constData() + from, FA_MARK, std::size_t(to - from)) == nullptr;
    };
    if (!known || !noAttribute(FRowData) || !noAttribute(data)) {
        FNextRowStartAttr.assign(std::size_t(rows), 0x20);
        const char *d = data.constData();
        for (int row = 1; row < rows; ++row) {
            const int at = (row - 1) * cols, end = std::min(int(data.size()), row * cols);
            const void *hit = at < end ? memrchr(d + at, FA_MARK, std::size_t(end - at)) : nullptr;
            FNextRowStartAttr[std::size_t(row)] =
                hit != nullptr && static_cast<const char *>(hit) - d < eab.size()
                    ? std::uint8_t(eab[qsizetype(static_cast<const char *>(hit) - d)])
                    : FNextRowStartAttr[std::size_t(row - 1)];
        }
        if (same) {
            for (std::size_t r = 0; r < std::size_t(rows); ++r)
                if (FNextRowStartAttr[r] != FRowStartAttr[r])
                    FRowTexts[r] = QByteArray();
        }
        FRowStartAttr.swap(FNextRowStartAttr);
    }
    if (!same) {
        FRowTexts.assign(std::size_t(rows), QByteArray());
    } else if (known) {
        // Only the rows over the positions written since.
        for (int r = from / cols; r <= (to - 1) / cols && r < rows && from < to; ++r)
            FRowTexts[std::size_t(r)] = QByteArray();
    } else {
        ForgetRowsThatDiffer(FRowData.constData(), data.constData(), cols, 0, rows, FRowTexts);
        ForgetRowsThatDiffer(FRowEab.constData(), eab.constData(), cols, 0, rows, FRowTexts);
    }
    FRowData = data;
    FRowEab = eab;
    FRowsChangeKnown = true;
    FRowsChangedFrom = size;
    FRowsChangedTo = 0;
    FRowsChecked = true;
}

QByteArray TQvn5250::GetScreenRowEx(int Row, bool WithAttr, bool WithEab)
{
    std::lock_guard<std::recursive_mutex> guard(FScreenLockCs);
    if (!FRowsChecked)
        CheckRowTexts();
    // A text kept since the screen was published: a new size or new planes drop them all.
    if (!WithAttr && !WithEab && std::size_t(Row - 1) < FRowTexts.size() && !FRowTexts[std::size_t(Row - 1)].isNull())
        return FRowTexts[std::size_t(Row - 1)];
    const int rows = GetRows(), cols = GetCols();
    if (Row < 1 || Row > rows)
        throw EParameterError(_(SInvalidRow));
    const int shownRows = FShownRows.load(std::memory_order_relaxed);
    const int shownCols = FShownCols.load(std::memory_order_relaxed);
    // The attribute that governs the row's first position, found when the rows were last checked.
    std::uint8_t governing = std::size_t(Row - 1) < FRowStartAttr.size() ? FRowStartAttr[std::size_t(Row - 1)] : 0x20;
    const int rowStart = (Row - 1) * shownCols;
    const int width = WithEab ? 2 : 1;
    const bool plain = !WithAttr && !WithEab && Row - 1 < shownRows && cols <= shownCols &&
                       rowStart + cols <= std::min(ScreenBufferFields.Cells(), ScreenBufferEab.Cells());
    // Text only, the whole row on the planes: made straight from them and kept for the next read.
    QByteArray *kept = plain && std::size_t(Row - 1) < FRowTexts.size() ? &FRowTexts[std::size_t(Row - 1)] : nullptr;
    QByteArray out(qsizetype(cols) * width, Qt::Uninitialized);
    char *o = out.data();
    if (plain) {
        // From field attribute to field attribute: a hidden stretch is blanks, a shown one its
        // characters with nulls as blanks, eight at a time.
        const std::uint8_t *d = ScreenBufferFields.Data() + rowStart, *e = ScreenBufferEab.Data() + rowStart;
        bool hidden = (governing & 0x07) == 0x07;
        for (int c = 0;;) {
            const void *hit = std::memchr(d + c, FA_MARK, std::size_t(cols - c));
            const int end = hit != nullptr ? int(static_cast<const std::uint8_t *>(hit) - d) : cols;
            if (hidden) {
                std::memset(o + c, ' ', std::size_t(end - c));
            } else {
                constexpr std::uint64_t ones = 0x0101010101010101u, low7 = 0x7F7F7F7F7F7F7F7Fu;
                for (; c + 8 <= end; c += 8) {
                    std::uint64_t w;
                    std::memcpy(&w, d + c, sizeof w);
                    // A byte's high bit is set in nonzero when the byte is above 1 (exact per byte).
                    const std::uint64_t x = w & ~ones, nonzero = (((x & low7) + low7) | x) & (ones << 7);
                    const std::uint64_t low = (~nonzero & (ones << 7)) >> 7, blanks = low * 0xFF;
                    w = (w & ~blanks) | (low * ' ');
                    std::memcpy(o + c, &w, sizeof w);
                }
                for (; c < end; ++c)
                    o[c] = d[c] > 1 ? char(d[c]) : ' ';
            }
            if (end == cols)
                break;
            governing = e[end];
            hidden = (governing & 0x07) == 0x07;
            o[end] = ' ';
            c = end + 1;
        }
        if (kept != nullptr)
            *kept = out;
        return out;
    }
    for (int c = 0; c < cols; ++c) {
        char ch = ' ';
        std::uint8_t eab = 0;
        if (Row - 1 < shownRows && c < shownCols) {
            const int pos = rowStart + c;
            const std::uint8_t d = ScreenBufferFields.At(pos);
            if (d == FA_MARK) {
                governing = ScreenBufferEab.At(pos);
                if (WithAttr) {
                    const TQVNFieldAttribute a = AttrFrom5250(governing, nullptr);
                    TQvn5250Field probe(shownCols, shownRows);
                    probe.SetAttrSet(a);
                    probe.FFFW = 1;
                    ch = char(probe.GetHllApiAttr() & 0x7F);
                }
            } else if (d > 1 && !((governing & 0x07) == 0x07)) {
                ch = char(d);
            }
            if (WithEab) {
                TQvn5250Field probe(shownCols, shownRows);
                probe.SetEab(Eab5250(d == FA_MARK ? governing : ScreenBufferEab.At(pos)));
                eab = std::uint8_t(probe.GetHllApiEab());
            }
        }
        o[c * width] = ch;
        if (WithEab)
            o[c * width + 1] = char(eab);
    }
    return out;
}

// ====================================================================== settings document

void TQvn5250::ReadFromXML(IXMLConnectionType *Connection)
{
    TQvnTelnet::ReadFromXML(Connection);
    if (Connection == nullptr)
        return;
    const Tn5250SettingsValues v = Read5250Settings(*this, GetQvnEncryption(), *Connection);
    SetSuffixType(v.SuffixType);
    SetHllApiAutoShortName(v.HllApiAutoShortName);
    SetFHllApiPreferredShortName(v.HllApiPreferredShortName);
    SetDebug(v.Dump);
    SetUserId(v.UserId);
    SetPassword(v.Password);
    SetUseLastLUName(v.UseLastLUName);
    SetSysReqDialog(v.SysReqDialog);
    SetWTDReplInvalidCharWithNull(v.ReplInvalidCharWithNull);
}

void TQvn5250::WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection)
{
    TQvnTelnet::WriteToXML(Connection);
    Tn5250SettingsValues v;
    v.SuffixType = FSuffixType;
    v.HllApiAutoShortName = FHllApiAutoShortName;
    v.HllApiPreferredShortName = FHllApiPreferredShortName;
    v.UserId = FUserId;
    v.Password = FPassword;
    v.UseLastLUName = FUseLastLUName;
    v.SysReqDialog = FSysReqDialog;
    v.ReplInvalidCharWithNull = FWTDReplInvalidCharWithNull;
    Write5250Settings(v, *this, GetQvnEncryption(), *Connection);
}

// ====================================================================== connection string

void TQvn5250::SetConnString(const QByteArray &Value)
{
    TQvnTelnet::SetConnString(Value);
    SetPort(23);
    SetDeviceName(QByteArray());
    FSuffixType = utNone;
    FHllApiAutoShortName = true;
    SetFHllApiPreferredShortName('A');
    SetUserId(QByteArray());
    SetPassword(QByteArray());
    SetExtended(true);
    SetDebug(false);
    SetTerminalType(tt3179m2);
    SetCodePage(QByteArrayLiteral("United States [CP037/2]"));
    SetSSL(false);
    SetHotSpotList(QByteArray());
    SetScreenStyle(QByteArray());
    SetKbdProfile(QByteArray());
    SetAutoconnect(QByteArrayLiteral("0"));
    SetGwIp(QByteArray());
    SetGwPort(QByteArray());
    SetWTDReplInvalidCharWithNull(false);
    ParseConnString(Value);
}

void TQvn5250::ParseConnString(const QByteArray &Value)
{
    SetGuiWrappers(QByteArray());
    TQvnSSLVerifyFlagsSet flags;
    const QList<QByteArray> tokens = Value.split(';');
    SetHost(tokens.value(0));
    for (qsizetype i = 1; i < tokens.size(); ++i) {
        const QByteArray &t = tokens[i];
        const qsizetype eq = t.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = UpperCase(t.left(eq));
        const QByteArray v = t.mid(eq + 1);
        const QByteArray tv = Trim(v);
        if (ReadTelnetConnItem(*this, key, v, flags))
            continue;
        if (key == "SUFFIX") FSuffixType = TQvnUniqueType(std::clamp(StrToIntDef(tv, 0), 0, 2));
        else if (key == "HLLAPI_AUTO") FHllApiAutoShortName = tv == "Y";
        else if (key == "HLLAPI_SHORTNAME") SetFHllApiPreferredShortName(tv.isEmpty() ? 'A' : tv[0]);
        else if (key == "USR") FUserId = tv;
        else if (key == "PWD") FPassword = tv;
        else if (key == "WTDREPLINVALIDCHARWITHNULL") SetWTDReplInvalidCharWithNull(v == "1");
    }
    SetSSLVerifyFlags(flags);
}

QByteArray TQvn5250::GetConnString() { return BuildConnString(); }

QByteArray TQvn5250::BuildConnString()
{
    QByteArray s = GetHost();
    auto add = [&s](const char *key, const QByteArray &value) { s += ';' + QByteArray(key) + '=' + value; };
    if (GetPort() != 23)
        add("PORT", QByteArray::number(GetPort()));
    add("TRM", GetTermType());
    if (!GetDeviceName().isEmpty())
        add("DEV", GetDeviceName());
    add("KA", GetKeepAlive() ? "Y" : "N");
    if (GetDebug())
        add("DBG", "9");
    add("EXT", GetExtended() ? "Y" : "N");
    if (!Trim(FUserId).isEmpty())
        add("USR", FUserId);
    if (!Trim(FPassword).isEmpty())
        add("PWD", FPassword);
    if (GetSSL())
        add("SSL", "1");
    AppendTelnetConnNames(*this, s, false, false);
    if (FWTDReplInvalidCharWithNull)
        add("WTDReplInvalidCharWithNull", "1");
    if (!GetCodePage().isEmpty())
        add("CP", GetCodePage());
    const QByteArray table = GetConversionTable();
    if (!table.isEmpty() && table != "Default")
        add("TBL", table);
    return s;
}

// ====================================================================== keystrokes

void TQvn5250::SendKeys(const QByteArray &DataString)
{
    // The waiter splits the text at its wait markers and calls back for each part.
    if (!FSendKeysRedirected && Sync() != nullptr && IsConnected()) {
        FSendKeysRedirected = true;
        const auto done = qScopeGuard([this] { FSendKeysRedirected = false; });
        Sync()->SendKeys(DataString);
        return;
    }
    QByteArray probe = DataString;
    probe.replace("@@", "");
    if (!probe.contains('@')) {
        SendPlainKeys(DataString);
        return;
    }
    std::unique_lock<std::recursive_mutex> screen(FScreenLockCs);
    const IQvnFieldsInfoPtr info = FieldsInfo();
    THostFields *edit = info->GetEditFields();
    auto current = [edit]() {
        const int cursor = edit->GetCursorPos();
        for (int i = 0, n = edit->GetCount(); i < n; ++i) {
            TQvnField *f = edit->GetItems(i);
            if (f != nullptr && cursor >= f->GetPos() && cursor < f->GetPos() + f->GetLen())
                return i;
        }
        return -1;
    };
    auto fieldOrFail = [&]() {
        const int i = current();
        if (i < 0)
            throw EEntryError(_(SInvalidCursorPosition));
        return edit->GetItems(i);
    };
    QByteArray rest = DataString;
    bool pendingA = false;
    // The whole text is typed, its last character too.
    while (!rest.isEmpty()) {
        if (rest[0] != '@' || rest.startsWith("@@")) {
            QByteArray run;
            qsizetype i = 0;
            while (i < rest.size()) {
                if (rest[i] == '@') {
                    if (i + 1 < rest.size() && rest[i + 1] == '@') {
                        run.append('@');
                        i += 2;
                        continue;
                    }
                    break;
                }
                run.append(rest[i++]);
            }
            fieldOrFail()->SetData(run);
            rest = rest.mid(i);
            continue;
        }
        if (rest.size() < 2)
            break;
        const char c = rest[1];
        rest = rest.mid(2);
        // "@A" qualifies the next mnemonic only.
        if (!pendingA && c == 'A') {
            pendingA = true;
            continue;
        }
        const std::optional<TQvnKeyMnemonic> m = KeyMnemonic(c, std::exchange(pendingA, false), mr5250Keys);
        if (!m)
            continue; // a mnemonic character not in the table is skipped
        if (m->Action == maNextField || m->Action == maPriorField) {
            const int i = current();
            if (i < 0)
                throw EEntryError(_(SInvalidCursorPosition));
            const int n = edit->GetCount();
            // The previous field becomes current without moving the cursor.
            if (m->Action == maNextField) {
                TQvnField *next = edit->GetItems((i + 1) % n);
                edit->SetCursorPos(next->GetPos());
                info->GetHostFields()->SetCursorPos(next->GetPos());
            }
            continue;
        }
        if (m->Action == maEraseField) {
            fieldOrFail()->SetData(QByteArray());
            continue;
        }
        if (m->Action == maBackSpace) {
            TQvnField *f = fieldOrFail();
            f->SetData(f->GetData());
            continue;
        }
        screen.unlock();
        SetAidKey(m->Aid);
        return;
    }
}

// ====================================================================== pools

TQvn5250 *TQvn5250::FromPool(const QString &PoolId, const QString &SessionId, int Timeout)
{
    return SessionFromPool<TQvn5250>(PoolId, SessionId, Timeout, "Tn5250");
}

} // namespace qvn
