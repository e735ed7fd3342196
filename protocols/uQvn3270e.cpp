#include "protocols/uQvn3270e.h"

#include "protocols/uQvn3270Stream.h"

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnPool.h"
#include "foundation/uQvnStrConsts.h"
#include "protocols/uQvn3270Consts.h"
#include "protocols/uQvn3270Display.h"
#include "protocols/uQvn3270Fields_p.h"
#include "protocols/uQvn3270Image.h"
#include "runtime/Exception.h"
#include "runtime/Rtl.h"
#include "foundation/uQvnCfgUtils.h"
#include "session/uQvnAidKeys.h"
#include "session/uQvnComApi_xml.h"
#include "session/uQvnSync.h"
#include "session/uQvnTelnetParser.h"

#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace qvn {

std::atomic<bool> gQvnDll{false};

namespace {

constexpr std::uint8_t TELOPT_NEW_ENVIRON_SEND = 1;
const QString SentCaption = QStringLiteral("TN STREAM SENT (ASCII): %d BYTES");

struct ModelInfo {
    TQvn3270TerminalType Type;
    const char *Name;
    int Rows;
    int Cols;
    bool Eab;
    const char *ConnMod;
};

constexpr ModelInfo kModels[] = {
    {tt3278m2, "IBM-3278-2", 24, 80, false, "2"},    {tt3278m2E, "IBM-3278-2-E", 24, 80, true, "2E"},
    {tt3278m3, "IBM-3278-3", 32, 80, false, "3"},    {tt3278m3E, "IBM-3278-3-E", 32, 80, true, "3E"},
    {tt3278m4, "IBM-3278-4", 43, 80, false, "4"},    {tt3278m4E, "IBM-3278-4-E", 43, 80, true, "4E"},
    {tt3278m5, "IBM-3278-5", 27, 132, false, "5"},   {tt3278m5E, "IBM-3278-5-E", 27, 132, true, "5E"},
};

const ModelInfo &Model(TQvn3270TerminalType t)
{
    for (const ModelInfo &m : kModels)
        if (m.Type == t)
            return m;
    return kModels[1];
}

// Display extended-attribute byte -> the byte a row with attributes carries:
// highlighting 0xC0 (underscore, or blink with reverse), 0x80 reverse, 0x40
// blink, plus the colour bits 0x38.
std::uint8_t RowEab(std::uint8_t e)
{
    std::uint8_t hl = 0;
    const bool blink = e & 0x40, reverse = e & 0x80, underscore = e & 0x04;
    if (underscore || (blink && reverse))
        hl = 0xC0;
    else if (reverse)
        hl = 0x80;
    else if (blink)
        hl = 0x40;
    return std::uint8_t(hl | (e & 0x38));
}

bool IsEditedMark(const TQvnField *f) { return f != nullptr && (f->GetTemplate() & 0x80) != 0; }

void ClearModifiedMarks(TQvnField *f)
{
    f->SetTemplate(std::uint8_t(f->GetTemplate() & 0x7F));
    if (auto *f3 = dynamic_cast<TQvn3270Field *>(f)) {
        if (f3->GetAttr().Has(attModified))
            f3->SetAttrSet(f3->GetAttr() - attModified + attNonModified);
    }
}

const QByteArray DefaultCodePage = QByteArrayLiteral("United States [CP037/2]");

} // namespace

// ====================================================================== construction

TQvn3270E::TQvn3270E(TComponent *AOwner)
    : TQvnTelnet(AOwner),
      FImageScreen(std::make_unique<T3270ImageSource>())
{
    FFieldCache = std::make_shared<T3270FieldCache>();
    SetKeepAlive(true);
    SetConnType(QByteArrayLiteral("TN3270"));
    SetNewEnviromentAvailable(false);
    SetExtended(true);
    FTerminalType = tt3278m2E;
    SetTerminalType(tt3278m2E);
}

TQvn3270E::~TQvn3270E()
{
    SetNoMoreMsgs();
    DetachReader();
    // A session destroyed while connected never sees its disconnect event.
    FShortName.Release(this);
}

TQvn3270stream *TQvn3270E::GetQvn3270Stream() const { return Stream3270(); }

TQvn3270stream *TQvn3270E::Stream3270() const
{
    return FTnStream && FTnStream.get() == FStream3270 ? FStream3270 : nullptr;
}

// ====================================================================== terminal model

QByteArray TQvn3270E::TerminalTypeName(TQvn3270TerminalType Value) { return QByteArray(Model(Value).Name); }

void TQvn3270E::SetTerminalType(TQvn3270TerminalType Value)
{
    if (HasReader())
        return;
    const ModelInfo &m = Model(Value);
    const bool sameStream = m.Type == FTerminalType && StreamAsMade() && FFreshStreamMono == GetMono();
    FTerminalType = m.Type;
    SetScreenSize(m.Rows, m.Cols);
    SetEab(m.Eab);
    if (!sameStream)
        CreateTnStream();
}

QByteArray TQvn3270E::GetTermType()
{
    QByteArray name(Model(FTerminalType).Name);
    if (IsConnected() && !GetIsExtended() && GetSessionState() == ssNoSession) {
        const QByteArray device = GetDeviceName();
        if (!device.isEmpty()) {
            std::lock_guard<std::recursive_mutex> guard(FNameLock);
            name += '@' + device + FShortName.Get();
        }
    }
    return name;
}

void TQvn3270E::SetTermType(const QByteArray &Value)
{
    const QByteArray name = UpperCase(Trim(Value));
    if (name.isEmpty()) {
        SetTerminalType(tt3278m2);
        return;
    }
    for (const ModelInfo &m : kModels) {
        if (name == m.Name) {
            SetTerminalType(m.Type);
            return;
        }
    }
    throw EParameterError(_(SInvalidTerminalType));
}

QByteArray TQvn3270E::GetConnMod() { return QByteArray(Model(FTerminalType).ConnMod); }

int TQvn3270E::GetRows()
{
    const int rows = FShownRows;
    return rows > 0 ? rows : GetModelRows();
}

int TQvn3270E::GetCols()
{
    const int cols = FShownCols;
    return cols > 0 ? cols : GetModelCols();
}

int TQvn3270E::GetModelRows() const { return Model(FTerminalType).Rows; }

int TQvn3270E::GetModelCols() const { return Model(FTerminalType).Cols; }

void TQvn3270E::CreateTnStream()
{
    const ModelInfo &m = Model(FTerminalType);
    if (m.Rows <= 0)
        return;
    FTnStream.reset();
    auto stream = std::make_unique<TQvn3270stream>(m.Rows, m.Cols, GetMono());
    TQvn3270stream *s = stream.get();
    FTnStream = std::move(stream);
    FStream3270 = s;
    TQvnTelnet::CreateTnStream();
    const QByteArray table = GetConversionTable();
    if (!table.isEmpty())
        s->SetTableName(QString::fromLatin1(table));
    RouteStreamLogs(*this, *s);
    s->SetEnableGraphics(FEnableGraphics);
    s->SetHostCodePage(FHostCodePage);
    GenHostFields(nullptr);
    s->SetFtBufSize(std::uint16_t(GetFtBufSize()));
    s->SetFtReplyDelay(FFtReplyDelay);
    SetOnFtData(GetOnFtData());
    FStreamUnconnected = true;
    FFreshStreamPublished = FPublished.load(std::memory_order_relaxed);
    FFreshStreamMono = GetMono();
}

bool TQvn3270E::StreamAsMade() const
{
    return FStreamUnconnected && FFreshStreamPublished == FPublished.load(std::memory_order_relaxed);
}

// ====================================================================== names

QByteArray TQvn3270E::GetLUName()
{
    std::lock_guard<std::recursive_mutex> guard(FNameLock);
    return FInternalDeviceName;
}

void TQvn3270E::SetLUName(const QByteArray &Value)
{
    std::lock_guard<std::recursive_mutex> guard(FNameLock);
    FInternalDeviceName = Value;
}

QByteArray TQvn3270E::GetDeviceName() { return TQvnTelnet::GetDeviceName(); }

void TQvn3270E::SetDeviceName(const QByteArray &Value) { TQvnTelnet::SetDeviceName(UpperCase(Trim(Value))); }

QByteArray TQvn3270E::GetSubKey() { return TQvnTelnet::GetSubKey(); }

QByteArray TQvn3270E::GetSuffixChar() const { return FShortName.Get(); }

void TQvn3270E::SetHllApiPreferredShortName(char Value)
{
    FHllApiPreferredShortName = (Value >= 'A' && Value <= 'Z') ? Value : 'A';
}

TQvn3270ExtendedFunctions TQvn3270E::GetAgreedFunctions() const
{
    TQvn3270ExtendedFunctions f;
    const unsigned bits = FAgreedFunctions.load();
    for (int c = 0; c <= 4; ++c)
        if (bits & (1u << c))
            f.Include(TQvn3270ExtendedFunction(c));
    return f;
}

void TQvn3270E::AgreeFunctions(unsigned Bits)
{
    FAgreedFunctions = Bits;
    if (TQvn3270stream *s = Stream3270())
        s->SetResponsesAgreed((Bits & (1u << unsigned(efResponses))) != 0);
}

// ====================================================================== settings

void TQvn3270E::SetCodePage(const QByteArray &Value)
{
    TQvnTelnet::SetCodePage(Value);
    int number = 37;
    const qsizetype first = std::find_if(Value.begin(), Value.end(), [](char c) { return c >= '0' && c <= '9'; }) -
                            Value.begin();
    if (first < Value.size()) {
        qsizetype end = first;
        while (end < Value.size() && Value[end] >= '0' && Value[end] <= '9')
            ++end;
        bool ok = false;
        const int n = Value.mid(first, end - first).toInt(&ok);
        if (ok)
            number = n;
    }
    FHostCodePage = number;
    if (TQvn3270stream *s = Stream3270())
        s->SetHostCodePage(number);
}

void TQvn3270E::SetEnableGraphics(bool Value)
{
    FEnableGraphics = Value;
    if (TQvn3270stream *s = Stream3270())
        s->SetEnableGraphics(Value);
}

void TQvn3270E::SetFtBufSize(int Value)
{
    TQvnTelnet::SetFtBufSize(Value);
    if (TQvn3270stream *s = Stream3270())
        s->SetFtBufSize(std::uint16_t(GetFtBufSize()));
}

void TQvn3270E::SetFtReplyDelay(int Value)
{
    FFtReplyDelay = std::max(0, Value);
    if (TQvn3270stream *s = Stream3270())
        s->SetFtReplyDelay(FFtReplyDelay);
}

bool TQvn3270E::InFtExchange()
{
    // The reader thread changes the flag under the screen lock.
    LockScreen();
    const TQvn3270stream *s = Stream3270();
    const bool in = s != nullptr && s->GetInFTData();
    UnLockScreen();
    return in;
}

void TQvn3270E::SetOnFtData(const TQvnOnFtData &Value)
{
    TQvnTelnet::SetOnFtData(Value);
    TQvn3270stream *s = Stream3270();
    if (s == nullptr)
        return;
    s->SetOnFtData(Value);
}

TSessionState TQvn3270E::GetSessionState()
{
    TQvn3270stream *s = Stream3270();
    return s != nullptr ? s->GetSessionState() : ssNoSession;
}

// ====================================================================== connection

void TQvn3270E::Connect()
{
    if (!HasReader()) {
        if (TQvn3270stream *s = Stream3270()) {
            // Nothing of the last connection's screen sizes, modes or transfer carries over. A
            // stream as made already shows the empty screen the reset gives.
            const bool asMade = StreamAsMade();
            FStreamUnconnected = false;
            ApplyToScreen([s, asMade] {
                s->ResetConnection();
                TQvnRecordResult r;
                r.ScreenChanged = !asMade;
                return r;
            });
            s->OnReadData = [this](TQvnStreamBase *) { ReadFields(); };
        }
        AgreeFunctions(0);
    }
    TQvnTelnet::Connect();
}

void TQvn3270E::Disconnect() { TQvnTelnet::Disconnect(); }

// ====================================================================== negotiation

void TQvn3270E::NegociateOption(std::uint8_t verb, std::uint8_t option)
{
    if (option != tn::OptTn3270E) {
        TQvnTelnet::NegociateOption(verb, option);
        return;
    }
    if (!GetExtended()) {
        Answer(tn::WONT, option);
        return;
    }
    auto agree = [this](bool on) {
        SetIsExtended(on);
        if (on)
            SetBinMode(true);
        if (TQvn3270stream *s = Stream3270())
            s->SetAllowTN3270E(on);
    };
    switch (verb) {
    case tn::DO:
        Answer(tn::WILL, option);
        agree(true);
        break;
    case tn::WILL:
        Answer(tn::DO, option);
        agree(true);
        break;
    case tn::DONT:
        Answer(tn::WONT, option);
        agree(false);
        break;
    case tn::WONT:
        Answer(tn::DONT, option);
        agree(false);
        break;
    default:
        break;
    }
}

void TQvn3270E::SendTn3270E(const QByteArray &payload)
{
    QByteArray sb;
    sb.append(char(tn::OptTn3270E));
    sb.append(payload);
    SendSubNegotiation(sb, SentCaption);
}

QString TQvn3270E::RejectReasonText(int code)
{
    switch (code) {
    case 0: return _(SConnectPartner);
    case 1: return _(SDeviceInUse);
    case 2: return _(SInvalidAssociate);
    case 3: return _(SInvalidDeviceName);
    case 4: return _(SInvalidDeviceType);
    case 5: return _(STypeNameError);
    case 6: return _(SUnknownError);
    case 7: return _(SUnsupportedRequest);
    default: return {};
    }
}

void TQvn3270E::NegociateSubOption(const std::uint8_t *buffer, int length)
{
    TQvnTelnet::NegociateSubOption(buffer, length);
    if (buffer == nullptr || length < 2)
        return;

    if (buffer[0] == tn::OptNewEnviron) {
        if (buffer[1] == TELOPT_NEW_ENVIRON_SEND)
            SendSubNegotiation(QByteArray("\x27\x00\x00\x03", 4), SentCaption);
        return;
    }
    if (buffer[0] != tn::OptTn3270E)
        return;

    TQvn3270stream *s = Stream3270();
    if (s != nullptr)
        s->SetAllowTN3270E(GetExtended());

    // The command bytes after the option, up to the end or an IAC.
    const std::uint8_t *p = buffer + 1;
    int n = length - 1;
    for (int i = 0; i < n; ++i) {
        if (p[i] == 0xFF) {
            n = i;
            break;
        }
    }
    if (n < 2)
        return;

    if (p[0] == TN3270E_SEND && p[1] == TN3270E_DEVICE_TYPE) {
        QByteArray device;
        {
            std::lock_guard<std::recursive_mutex> guard(FNameLock);
            device = (FUseInternalDeviceName && !FInternalDeviceName.isEmpty()) ? FInternalDeviceName
                                                                                : GetDeviceName() + FShortName.Get();
        }
        QByteArray reply;
        reply.append(char(TN3270E_DEVICE_TYPE));
        reply.append(char(TN3270E_REQUEST));
        // The device name travels after CONNECT here, never inside the type.
        reply.append(TerminalTypeName(FTerminalType));
        if (!device.isEmpty()) {
            reply.append(char(TN3270E_CONNECT));
            reply.append(device);
        }
        SendTn3270E(reply);
        return;
    }

    if (p[0] == TN3270E_DEVICE_TYPE && p[1] == TN3270E_IS) {
        QByteArray assigned;
        for (int i = 2; i < n; ++i) {
            if (p[i] != TN3270E_CONNECT)
                continue;
            for (int j = i + 1; j < n; ++j)
                if (p[j] >= 0x20 && p[j] <= 0x7F)
                    assigned.append(char(p[j]));
            break;
        }
        {
            std::lock_guard<std::recursive_mutex> guard(FNameLock);
            FInternalDeviceName = assigned;
        }
        MsgLog(2, QStringLiteral("TN3270E device name: ") + QString::fromLatin1(assigned));
        QByteArray reply;
        reply.append(char(TN3270E_FUNCTIONS));
        reply.append(char(TN3270E_REQUEST));
        reply.append(FExtendedFunctions.Codes());
        SendTn3270E(reply);
        return;
    }

    if (p[0] == TN3270E_DEVICE_TYPE && p[1] == TN3270E_REJECT) {
        int code = -1;
        if (n >= 4 && p[2] == TN3270E_REASON)
            code = p[3];
        {
            std::lock_guard<std::recursive_mutex> guard(FNameLock);
            FInternalDeviceName.clear();
        }
        const QString reason = RejectReasonText(code);
        SetLastErrMsg(reason.toLatin1());
        MsgLog(1, Format("TN3270E DEVICE-TYPE REJECT, reason %d: %s", code, reason));
        Abort();
    }

    if (p[0] == TN3270E_FUNCTIONS && p[1] == TN3270E_REQUEST) {
        // The server's proposal: accepted when we support all of it, otherwise
        // answered with what both sides support.
        QByteArray common;
        bool subset = true;
        for (int i = 2; i < n; ++i) {
            const int code = p[i];
            if (!FExtendedFunctions.ContainsCode(code)) {
                subset = false;
                continue;
            }
            if (!common.contains(char(code)))
                common.append(char(code));
        }
        QByteArray reply;
        reply.append(char(TN3270E_FUNCTIONS));
        if (subset) {
            unsigned bits = 0;
            for (char c : common)
                bits |= 1u << unsigned(std::uint8_t(c));
            AgreeFunctions(bits);
            reply.append(char(TN3270E_IS));
        } else {
            reply.append(char(TN3270E_REQUEST));
        }
        reply.append(common);
        SendTn3270E(reply);
        return;
    }

    if (p[0] == TN3270E_FUNCTIONS && p[1] == TN3270E_IS) {
        unsigned bits = 0;
        for (int i = 2; i < n && p[i] <= 4; ++i) {
            if (FExtendedFunctions.ContainsCode(p[i]))
                bits |= 1u << p[i];
            else
                MsgLog(1, Format("TN3270E function %d was not requested: ignored", int(p[i])));
        }
        AgreeFunctions(bits);
        return;
    }
}

// ====================================================================== edits and the read hook

bool TQvn3270E::WriteEdits(bool ClearMarks)
{
    TQvn3270stream *s = Stream3270();
    if (s == nullptr)
        return false;
    TQvn3270display *ps = s->Display3270();
    std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
    const int size = ps->Size();
    const IQvnFieldsInfoPtr info = FieldsInfo();
    // Lists nobody has read yet hold no typing: a host that only writes costs no field list.
    if (info->ListsPending())
        return false;
    THostFields *edit = info->GetEditFields();
    // Only a field typed into or tagged modified is written or has marks to clear: most
    // records find none, in one look under one lock.
    if (edit->FindFirst([](const TQvnField *f) { return IsEditedMark(f) || (f != nullptr && f->GetModified()); }) ==
        nullptr)
        return false;
    bool any = false;
    for (int i = 0, n = edit->GetCount(); i < n; ++i) {
        TQvnField *f = edit->GetItems(i);
        if (f == nullptr)
            continue;
        const int pos = f->GetPos() - 1;
        const int len = f->GetLen();
        bool write = IsEditedMark(f);
        if (!write && f->GetModified() && pos >= 0 && len > 0 && pos + len <= size) {
            // Marked by the host or by typing: only a text that differs from the
            // presentation space is written, so untouched fields keep their nulls.
            QByteArray text = f->GetData().left(len);
            QByteArray shown(reinterpret_cast<const char *>(ps->data) + pos, len);
            text.append(QByteArray(len - text.size(), '\0'));
            write = text != shown;
            if (write && FReplaceNullWithBlank) {
                QByteArray trimmed = shown;
                while (!trimmed.isEmpty() && trimmed.back() == '\0')
                    trimmed.chop(1);
                trimmed.replace('\0', GetEbcdic() ? '\x40' : ' ');
                trimmed.append(QByteArray(len - trimmed.size(), '\0'));
                write = text != trimmed;
            }
        }
        if (write && pos >= 0 && len > 0 && pos < size && !ps->formatted) {
            // A row of an unformatted screen: only the characters that differ from
            // what it shows are typed, so its nulls (shown as blanks) stay nulls
            // and are not sent.
            const int span = std::min(len, size - pos);
            const QByteArray text = f->GetData().left(span);
            const char blank = GetEbcdic() ? '\x40' : ' ';
            for (int i = 0; i < span; ++i) {
                const std::uint8_t shown = ps->data[pos + i];
                // Past the field's text: what the row showed there was erased.
                const std::uint8_t typed = i < text.size() ? std::uint8_t(text[i]) : 0;
                const bool blankNull = shown == 0 && (typed == std::uint8_t(blank) || typed == 0);
                if (typed != shown && !blankNull)
                    ps->putfield(pos + i, 1, typed == 0 ? QByteArray() : text.mid(i, 1));
            }
            any = true;
        } else if (write && pos >= 0 && len > 0 && pos < size) {
            ps->putfield(pos, std::min(len, size - pos), f->GetData().left(len));
            any = true;
        }
        if (ClearMarks)
            ClearModifiedMarks(f);
    }
    return any;
}

void TQvn3270E::ReadFields()
{
    if (!WriteEdits(false))
        return;
    if (TQvn3270stream *s = Stream3270()) {
        const IQvnFieldsInfoPtr info = FieldsInfo();
        s->Display3270()->SetCursorPosition(info->GetEditFields()->GetCursorPos() - 1);
    }
}

// ====================================================================== attention keys

QByteArray TQvn3270E::AidText(TQvnAidKey Key)
{
    switch (Key) {
    case akEnter: return QByteArrayLiteral("ENTER");
    case akClear: return QByteArrayLiteral("CLEAR");
    case akATTN: return QByteArrayLiteral("ATTN");
    case akSysReq: return QByteArrayLiteral("SYSREQ");
    case akReset: return QByteArrayLiteral("RESET");
    case akSelectorPenAttn: return QByteArrayLiteral("SELECTORPENATTN");
    default: break;
    }
    if (Key >= akPF1 && Key <= akPF24)
        return Format("PF%.2d", int(Key - akPF1 + 1)).toLatin1();
    if (Key >= akPA1 && Key <= akPA3)
        return Format("PA%d", int(Key - akPA1 + 1)).toLatin1();
    return {};
}

void TQvn3270E::SetAidKey(TQvnAidKey Key) { SendAidKey(Key); }

void TQvn3270E::KeyboardWait(TQvn3270stream *s, bool Wait)
{
    ApplyToScreen([s, Wait] {
        if (Wait)
            s->LockKeyboard();
        else
            s->UnlockKeyboard();
        return TQvnRecordResult{};
    });
    // The status change judges the keyboard and raises its event.
    s->GetDisplay()->SetStatus(Wait ? TQvn3270stream::SendingStatus() : QByteArray());
}

bool TQvn3270E::SendAidKey(TQvnAidKey Key)
{
    // ATTN, and SysReq once the server agreed to SYSREQ, exist to reach a host
    // that holds the keyboard: they do not wait for it to unlock.
    const bool sysReqAgreed = GetIsExtended() && GetAgreedFunctions().Contains(efSysReq);
    const bool immediate = Key == akATTN || (Key == akSysReq && sysReqAgreed);
    if (immediate) {
        if (GetHistoryIndex() != 0)
            throw EQvnException(_(SInputNotAllowedInHistoryMode));
        StoreAidKey(Key);
    } else {
        TQvnTelnet::SetAidKey(Key);
    }
    if (!gQvnDll) {
        if (!IsConnected())
            return false;
        if (IsLocked() && Key != akReset && !immediate)
            return false;
    }
    TQvn3270stream *s = Stream3270();
    if (s == nullptr)
        return false;

    std::uint8_t aid = AID_NO_AID;
    switch (Key) {
    case akNoOp:
        return true;
    case akEnter:
        aid = AID_ENTER;
        break;
    case akClear:
        aid = AID_CLEAR;
        break;
    case akATTN: {
        // The keyboard waits for the host before the interrupt leaves: the
        // host's restore, or its next screen, may come back at once.
        SetUnlockOnScreenChanged(true);
        KeyboardWait(s, true);
        // A plain TN3270 server takes the Telnet break as ATTN.
        const bool sent = GetIsExtended() ? SendInterruptProcess() : SendBreak();
        if (!sent) {
            SetUnlockOnScreenChanged(false);
            KeyboardWait(s, false);
        }
        NotifyEvent(ceSendAid);
        if (OnSendAid)
            Synchronize(OnSendAid);
        return sent;
    }
    case akSysReq: {
        // With the SYSREQ function the screen goes to the SSCP before the key
        // leaves: a quick host's SSCP reply must not land on the LU's screen
        // and be erased by the switch. Without it the host decides what the
        // key means.
        if (sysReqAgreed) {
            ApplyToScreen([s] { return s->UnbindNow(); });
            NotifyEvent(ceScreenChanged);
        }
        // A plain TN3270 server is sent the Test Request record; TN3270E uses Abort Output.
        bool sent = false;
        if (GetIsExtended()) {
            sent = SendAO();
        } else {
            const TQvnRecordResult done = ApplyToScreen([s, &sent] {
                sent = s->SendTestRequest();
                return TQvnRecordResult();
            });
            sent = sent && !done.SendFailed;
        }
        return sent;
    }
    case akReset:
        NotifyEvent(ceKbdUnLocked);
        return true;
    case akSelectorPenAttn:
        aid = AID_SELECTOR_PEN;
        break;
    default:
        if (Key >= akPF1 && Key <= akPF24)
            aid = AidPF[std::size_t(Key - akPF1)];
        else if (Key >= akPA1 && Key <= akPA3)
            aid = AidPA[std::size_t(Key - akPA1)];
        break;
    }
    const QByteArray aidText = aid == AID_NO_AID ? QByteArray() : AidText(Key);

    NotifyEvent(ceSendAid);
    if (OnSendAid)
        Synchronize(OnSendAid);

    // The keyboard locks before the record leaves: the host's answer, and the
    // unlock it brings on the reader thread, may come back at once. Clear leaves
    // the keyboard as it is.
    const bool locks = !aidText.isEmpty() && Key != akClear;
    if (locks)
        s->GetDisplay()->SetStatus(TQvn3270stream::SendingStatus());

    bool sscpClear = false;
    bool sent = true;
    const TQvnRecordResult done = ApplyToScreen([&] {
        TQvnRecordResult none;
        TQvn3270display *ps = s->Display3270();
        const IQvnFieldsInfoPtr info = FieldsInfo();
        THostFields *edit = info->GetEditFields();
        THostFields *host = info->GetHostFields();
        {
            std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
            ps->SetCursorPosition(edit->GetCursorPos() - 1);
        }
        WriteEdits(true);
        {
            std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
            for (int i = 0, n = host->GetCount(); i < n; ++i) {
                TQvnField *f = host->GetItems(i);
                if (f == nullptr || f->GetEditable() || !IsEditedMark(f))
                    continue;
                ps->setFieldModified(f->GetPos() - 1);
                ClearModifiedMarks(f);
            }
        }
        if (aidText.isEmpty())
            return none;
        sent = s->SendAidRecord(aid);
        if (Key == akClear) {
            // The cleared screen gets new, empty lists: those held from before stay whole.
            EmptyShownFields()->GetEditFields()->SetCursorPos(1);
            std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
            sscpClear = !ps->formatted && s->GetSessionState() == ssSscpLu;
        }
        return none;
    });
    // The record was only queued under the lock; it left when it was written after.
    sent = sent && !done.SendFailed;

    if (aidText.isEmpty()) {
        NotifyEvent(ceKbdUnLocked);
        return true;
    }
    if (!sent && locks)
        KeyboardWait(s, false);
    if (!locks)
        s->GetDisplay()->SetStatus(QByteArray());
    if (sscpClear) {
        GenHostFields(nullptr);
        NotifyEvent(ceScreenChanged);
        NotifyEvent(ceKbdUnLocked);
    }
    return sent;
}

bool TQvn3270E::AidNameToKey(const QByteArray &Name, TQvnAidKey &Key)
{
    const QByteArray n = UpperCase(Name);
    static const struct {
        const char *Name;
        TQvnAidKey Key;
    } fixed[] = {
        {"ENTER", akEnter}, {"CLEAR", akClear}, {"ATTN", akATTN}, {"SYSREQ", akSysReq},
        {"RESET", akReset}, {"NOOP", akNoOp},   {"SELECTORPENATTN", akSelectorPenAttn},
    };
    for (const auto &f : fixed) {
        if (n == f.Name) {
            Key = f.Key;
            return true;
        }
    }
    auto number = [&n](const char *prefix, int max, int &value) {
        if (!n.startsWith(prefix) || n.size() < 3 || n.size() > 4)
            return false;
        const QByteArray digits = n.mid(2);
        for (char c : digits)
            if (c < '0' || c > '9')
                return false;
        // "PF7" and "PF07" but not "PF007" or "PF0".
        if (digits.size() == 2 && digits[0] == '0' && digits[1] == '0')
            return false;
        value = digits.toInt();
        return value >= 1 && value <= max;
    };
    int v = 0;
    if (number("PF", 24, v)) {
        Key = TQvnAidKey(akPF1 + v - 1);
        return true;
    }
    if (number("PA", 3, v)) {
        Key = TQvnAidKey(akPA1 + v - 1);
        return true;
    }
    return false;
}

bool TQvn3270E::SendAid(const QByteArray &value)
{
    TQvnAidKey key = akNoOp;
    if (!AidNameToKey(value, key))
        throw EParameterError(_(SInvalidAidKey));
    return SendAidKey(key);
}

void TQvn3270E::SendHllAid(const QByteArray &Mnemonic)
{
    SetAidKey(akNoOp);
    auto fail = [this]() {
        SetLastErrMsg(_(SInvalidAidKey).toLatin1());
        throw EParameterError(_(SInvalidAidKey));
    };
    if (Mnemonic.size() < 2 || Mnemonic[0] != '@')
        fail();
    // "@x", or "@A@x" for the alternate ones; only the keys, not the field functions.
    const bool alternate = Mnemonic.size() == 4 && Mnemonic.startsWith("@A@");
    const std::optional<TQvnKeyMnemonic> m =
        alternate || Mnemonic.size() == 2 ? KeyMnemonic(Mnemonic.back(), alternate, mr3270) : std::nullopt;
    if (!m || (m->Action != maAid && m->Action != maReset))
        fail();
    SetAidKey(m->Aid);
}

void TQvn3270E::SendKeys(const QByteArray &DataString)
{
    // The waiter splits the text at its wait markers ("@W", "@w", "{wait}") and
    // calls back for each part; text without one it would hand straight back,
    // and a call that comes from the waiter itself has no marker left.
    QByteArray markers = DataString;
    markers.replace("@@", "");
    const bool waits = markers.contains("@W") || markers.contains("@w") || LowerCase(markers).contains("{wait}");
    if (waits && !FSendKeysRedirected && Sync() != nullptr && IsConnected()) {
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
    TQvnAidKey key = akNoOp;
    {
        std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
        key = TypeMnemonics(DataString);
    }
    // Setting a key may wait for the keyboard and sends: never under the screen lock.
    if (key != akNoOp)
        SetAidKey(key);
}

bool TQvn3270E::TypesAtCursor()
{
    TQvn3270stream *s = Stream3270();
    if (s == nullptr)
        return false;
    TQvn3270display *ps = s->Display3270();
    std::lock_guard<std::recursive_mutex> screen(ps->ScreenLock());
    return !ps->formatted || s->GetSessionState() == ssSscpLu;
}

TQvnAidKey TQvn3270E::TypeMnemonics(const QByteArray &DataString)
{
    const IQvnFieldsInfoPtr info = FieldsInfo();
    THostFields *edit = info->GetEditFields();
    THostFields *host = info->GetHostFields();
    const int count = edit->GetCount();
    int current = -1;
    for (int i = 0; i < count && current < 0; ++i) {
        TQvnField *f = edit->GetItems(i);
        const int cursor = edit->GetCursorPos();
        if (f != nullptr && cursor >= f->GetPos() && cursor < f->GetPos() + f->GetLen())
            current = i;
    }
    auto field = [&]() {
        TQvnField *f = current >= 0 ? edit->GetItems(current) : nullptr;
        if (f == nullptr || f->GetLen() < 1)
            throw EEntryError(_(SInvalidCursorPosition));
        return f;
    };
    auto moveTo = [&](int index) {
        current = index;
        edit->SetCursorPos(field()->GetPos());
        host->SetCursorPos(field()->GetPos());
    };
    // From the cursor on, over the field's end into the next edit fields (the
    // last wraps to the first); the cursor follows, to the next field once one is full.
    auto type = [&](QByteArray run) {
        TQvnField *f = field();
        int offset = std::clamp(edit->GetCursorPos() - f->GetPos(), 0, f->GetLen() - 1);
        while (!run.isEmpty()) {
            f = field();
            const int len = f->GetLen();
            QByteArray data = f->GetData().leftJustified(len, ' ', true);
            const int take = int(std::min<qsizetype>(run.size(), len - offset));
            data.replace(offset, take, run.left(take));
            f->SetData(data);
            run.remove(0, take);
            offset += take;
            if (offset < len) {
                edit->SetCursorPos(f->GetPos() + offset);
                break;
            }
            current = (current + 1) % count;
            offset = 0;
            edit->SetCursorPos(field()->GetPos());
        }
    };

    bool pendingA = false;
    const qsizetype n = DataString.size();
    for (qsizetype i = 0; i < n;) {
        if (DataString[i] != '@' || (i + 1 < n && DataString[i + 1] == '@')) {
            QByteArray run;
            while (i < n) {
                if (DataString[i] == '@') {
                    if (i + 1 >= n || DataString[i + 1] != '@')
                        break;
                    ++i;
                }
                run.append(DataString[i++]);
            }
            type(run);
            continue;
        }
        if (i + 1 >= n)
            break; // a lone "@" at the end names nothing
        const char c = DataString[i + 1];
        i += 2;
        // "@A" qualifies the next mnemonic only.
        if (!pendingA && c == 'A') {
            pendingA = true;
            continue;
        }
        const std::optional<TQvnKeyMnemonic> m = KeyMnemonic(c, std::exchange(pendingA, false), mr3270);
        if (!m)
            continue; // names nothing: consumed without effect
        switch (m->Action) {
        case maAid:
            return m->Aid;
        case maNextField:
            field();
            moveTo((current + 1) % count);
            break;
        case maPriorField:
            field();
            moveTo(current == 0 ? count - 1 : current - 1);
            break;
        case maEraseField:
            field()->SetData(QByteArray());
            break;
        case maBackSpace: {
            TQvnField *f = field();
            f->SetData(f->GetData());
            break;
        }
        default:
            break; // reset is for HLL mnemonics only
        }
    }
    return akNoOp;
}

// ====================================================================== connection string

QByteArray TQvn3270E::GetConnString()
{
    QByteArray s = GetHost();
    auto add = [&s](const char *key, const QByteArray &value) { s += ';' + QByteArray(key) + '=' + value; };
    auto addSet = [&add](const char *key, const QByteArray &value) {
        if (!value.isEmpty())
            add(key, value);
    };
    if (GetPort() != 23)
        add("PORT", QByteArray::number(GetPort()));
    if (FTerminalType != tt3278m2E)
        add("TRM", TerminalTypeName(FTerminalType));
    addSet("DEV", GetDeviceName());
    add("KA", GetKeepAlive() ? "Y" : "N");
    if (GetDebug())
        add("DBG", "9");
    add("EXT", GetExtended() ? "Y" : "N");
    if (GetSSL()) {
        add("SSL", "1");
        // The rest of the SSL settings too, so that the string read back keeps them.
        const TQvnSSLMethod method = GetSSLMethod();
        if (method != metSSL23)
            add("SSLMethod", QByteArray::number(int(method) - int(metSSL2)));
        const TQvnSSLVerifyFlagsSet flags = GetSSLVerifyFlags();
        for (const auto &[flag, key] : SslFlagConnKeys)
            if (flags.testFlag(flag))
                add(key, "1");
        addSet("SSLCertFile", GetSSLCertFile());
        addSet("SSLCertKeyFile", GetSSLKeyFile());
        addSet("SSLPassword", GetSSLCertPassword());
    }
    AppendTelnetConnNames(*this, s, true, true);
    if (GetCodePage() != DefaultCodePage)
        addSet("CP", GetCodePage());
    const QByteArray table = GetConversionTable();
    if (table != "Default")
        addSet("TBL", table);
    return s;
}

void TQvn3270E::SetConnString(const QByteArray &Value)
{
    TQvnTelnet::SetConnString(Value);
    SetGuiWrappers(QByteArray());
    TQvnSSLVerifyFlagsSet flags;
    const QList<QByteArray> items = Value.split(';');
    SetHost(items.value(0));
    for (qsizetype i = 1; i < items.size(); ++i) {
        const QByteArray &item = items[i];
        const qsizetype eq = item.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = UpperCase(item.left(eq));
        const QByteArray tv = Trim(item.mid(eq + 1));
        if (ReadTelnetConnItem(*this, key, item.mid(eq + 1), flags))
            continue;
        if (key == "SUFFIX")
            FSuffixType = TQvnUniqueType(std::clamp(StrToIntDef(tv, 0), 0, int(utDigits)));
        else if (key == "HLLAPI_AUTO")
            FHllApiAutoShortName = tv == "Y";
        else if (key == "HLLAPI_SHORTNAME")
            SetHllApiPreferredShortName(tv.isEmpty() ? 'A' : tv[0]);
        else if (key == "GWE")
            SetGwEnable(tv == "1");
    }
    SetSSLVerifyFlags(flags);
}

// ====================================================================== settings document

void TQvn3270E::ReadFromXML(IXMLConnectionType *Connection)
{
    TQvnTelnet::ReadFromXML(Connection);
    if (Connection == nullptr)
        return;
    const TXmlNode root = Connection->GetNode();
    const TXmlNode display = root.Child(QStringLiteral("Display"));
    auto flag = [](const TXmlNode &node, const char *name, bool def) { return GetParam(node, name, def).toBool(); };
    FSuffixType = TQvnUniqueType(std::clamp(GetParam(display, "SuffixType", 0).toInt(), 0, int(utDigits)));
    FHllApiAutoShortName = flag(display, "HllApiAutoShortName", true);
    // Through the binding only where the element is: reading adds nothing to the document.
    SetHllApiPreferredShortName(display ? Connection->Get_DisplayTerminal()->Get_HllApiPreferredShortName() : 'A');
    SetUseLastLUName(flag(display, "UseLastLUName", false));
    SetEnableGraphics(flag(display, "EnableGE", false));
    SetDebug(flag(root.Child(QStringLiteral("Host")), "Dump", false));
}

void TQvn3270E::WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection)
{
    TQvnTelnet::WriteToXML(Connection);
    if (GetDebug())
        Connection->Get_Host()->Set_Dump(true);
    const std::shared_ptr<IXMLDisplayTerminalType> display = Connection->Get_DisplayTerminal();
    display->Set_UseLastLUName(GetUseLastLUName());
    display->Set_SuffixType(int(FSuffixType));
    display->Set_HllApiAutoShortName(FHllApiAutoShortName);
    display->Set_HllApiPreferredShortName(FHllApiPreferredShortName);
    display->Set_EnableGE(FEnableGraphics);
}

// ====================================================================== screen text and fields

namespace {

// Sixteen positions at a time: the screen text of a block of data bytes needs a look one by one
// only where a position is not shown or is a graphic escape; otherwise a null or a field
// attribute reads as a blank and every other byte as itself, without a branch.
using Block = std::uint8_t __attribute__((vector_size(16)));
static_assert(FA_MARK == 1, "a position below 2 holds a null or the field attribute mark");

bool AnyByteSet(Block Mask)
{
    std::uint64_t half[2];
    std::memcpy(half, &Mask, sizeof half);
    return (half[0] | half[1]) != 0;
}

} // namespace

void TQvn3270E::CheckRowTexts()
{
    const unsigned published = FPublished.load(std::memory_order_relaxed);
    const int rows = FShownRows, cols = FShownCols;
    const TScreenBuffer *planes[3] = {&ScreenBufferFields, &ScreenBuffer, &ScreenBufferEab};
    const int size = rows > 0 && cols > 0 ? rows * cols : 0;
    bool whole = size > 0;
    for (const TScreenBuffer *plane : planes)
        whole = whole && plane->Cells() >= size;
    bool same = whole && FRowTexts.size() == std::size_t(rows) && FRowCols == cols;
    for (const QByteArray &kept : FRowPlanes)
        same = same && kept.size() >= size;
    if (!same) {
        // Another size, or no screen yet: every row is made anew (none is kept while
        // the planes do not hold the whole screen).
        FRowTexts.assign(std::size_t(whole ? rows : 0), QByteArray());
        FRowCols = cols;
    }
    // Only the rows the snapshots say changed need comparing (records back to back may have
    // written a few rows far apart), every row otherwise.
    const bool known = same && FRowsChangeKnown;
    const int first = known ? FRowsChangedFrom / cols : 0;
    const int last = known ? std::min(rows, (FRowsChangedTo + cols - 1) / cols) : rows;
    for (int i = 0; i < 3; ++i) {
        const QByteArray &now = planes[i]->Bytes();
        if (same && first < last && FRowPlanes[i].constData() != now.constData())
            ForgetRowsThatDiffer(FRowPlanes[i].constData(), now.constData(), cols, first, last, FRowTexts);
        FRowPlanes[i] = now;
    }
    FRowsChangeKnown = true;
    FRowsChangedFrom = size;
    FRowsChangedTo = 0;
    FRowsChecked = published;
}

QByteArray TQvn3270E::GetScreenRowEx(int Row, bool WithAttr, bool WithEab)
{
    // Rows come from the screen published together with its field lists, so a
    // reader never sees a record's text before the fields that go with it.
    std::lock_guard<std::recursive_mutex> guard(FScreenLockCs);
    if (!WithAttr && !WithEab) {
        if (FRowsChecked != FPublished.load(std::memory_order_relaxed))
            CheckRowTexts();
        if (std::size_t(Row - 1) < FRowTexts.size() && !FRowTexts[std::size_t(Row - 1)].isNull())
            return FRowTexts[std::size_t(Row - 1)];
    }
    const bool plain = !WithAttr && !WithEab;
    const int shownRows = FShownRows, shownCols = FShownCols;
    const int rows = shownRows > 0 ? shownRows : GetModelRows();
    const int cols = shownCols > 0 ? shownCols : GetModelCols();
    if (Row < 1 || Row > rows)
        throw EParameterError(_(SInvalidRow));
    const int width = WithEab ? 2 : 1;
    const int base = (Row - 1) * shownCols;
    const int cells = std::min({ScreenBufferFields.Cells(), ScreenBuffer.Cells(), ScreenBufferEab.Cells()});
    const int n = Row - 1 >= shownRows || shownCols <= 0
                      ? 0
                      : std::clamp(std::min(cols, shownCols), 0, std::max(0, cells - base));
    const std::uint8_t *d = ScreenBufferFields.Data() + base;
    const std::uint8_t *a = ScreenBuffer.Data() + base;
    const std::uint8_t *e = ScreenBufferEab.Data() + base;
    // The presentation space may be smaller than the model (a 24 x 80 Erase/Write
    // on a larger model): the rest of the model's screen shows blank.
    const bool kept = plain && Row <= int(FRowTexts.size());
    QByteArray out(qsizetype(cols) * width, Qt::Uninitialized);
    char *o = out.data();
    for (int c = n; c < cols; ++c) {
        o[c * width] = ' ';
        if (WithEab)
            o[2 * c + 1] = 0;
    }
    const auto cell = [&](int c) {
        char ch;
        if (d[c] == FA_MARK)
            ch = WithAttr ? char(a[c] | 0xC0) : ' ';
        else
            ch = ScreenTextChar(d[c], a[c], e[c]);
        o[c * width] = ch;
        if (WithEab)
            o[2 * c + 1] = char(RowEab(e[c]));
    };
    int c = 0;
    if (!WithEab) {
        // Most of a screen is plain text: copied a block at a time.
        for (; c + int(sizeof(Block)) <= n; c += int(sizeof(Block))) {
            Block wd, wa, we;
            std::memcpy(&wd, d + c, sizeof wd);
            std::memcpy(&wa, a + c, sizeof wa);
            std::memcpy(&we, e + c, sizeof we);
            const Block blank = Block(wd <= FA_MARK);
            Block odd = Block((wa & WA_INTENSITY) == WA_INTENSITY) | Block((we & EAB_GRAPHIC_ESCAPE) != 0);
            if (WithAttr)
                odd |= blank;
            if (AnyByteSet(odd)) {
                for (int k = c; k < c + int(sizeof(Block)); ++k)
                    cell(k);
                continue;
            }
            const Block text = (wd & ~blank) | ((Block{} + ' ') & blank);
            std::memcpy(o + c, &text, sizeof text);
        }
    }
    for (; c < n; ++c)
        cell(c);
    if (kept)
        FRowTexts[std::size_t(Row - 1)] = out;
    return out;
}

QByteArray TQvn3270E::GetData(int Row, int Col, int Len)
{
    const IQvnFieldsInfoPtr info = FieldsInfo();
    TQvnField *f = info->GetHostFields()->FindFieldInXY(Row, Col, false);
    if (f == nullptr)
        return {};
    QByteArray text = f->GetData().mid(Col - f->GetCol(), std::max(0, Len));
    text.replace(QByteArray(1, '\0'), QByteArray());
    return text;
}

void TQvn3270E::PublishScreen()
{
    TQvn3270stream *s = Stream3270();
    if (s == nullptr)
        return;
    T3270Snapshot snap = s->Display3270()->Snapshot();
    if (FRowsChangeKnown && snap.FieldsKept && snap.Before != 0 && snap.Before == FRowsSerial) {
        FRowsChangedFrom = std::min(FRowsChangedFrom, snap.ChangedFrom);
        FRowsChangedTo = std::max(FRowsChangedTo, snap.ChangedTo);
    } else {
        FRowsChangeKnown = false;
    }
    FRowsSerial = snap.Serial;
    ScreenBufferFields.Publish(snap.Data);
    ScreenBuffer.Publish(snap.Attr);
    ScreenBufferEab.Publish(snap.Eab);
    FShownRows = snap.Rows;
    FShownCols = snap.Cols;
    NewScreenId();
    SetEmptyScreen(true);
    T3270FieldOptions options;
    options.ReplaceNullWithBlank = FReplaceNullWithBlank;
    options.EbcdicText = GetEbcdic();
    SetEmptyScreen(Is3270TextEmpty(snap, options));
    // The new entry, which NewScreenId shows: its fields are built from this very
    // copy of the screen, when somebody first reads them.
    const IQvnFieldsInfoPtr entry = FieldsInfo();
    const bool traced = GetQvnTrace() != nullptr && IsConnected();
    if (traced)
        FImageScreen->Screen = snap;
    // The copy goes into the step: its planes are shared, not counted once more.
    entry->AddPendingStep([snap = std::move(snap), options, id = GetScreenId(), cache = FFieldCache](TQVNFields *Host,
                                                                                                   TQVNFields *) {
        Host->FreeFields();
        Build3270Fields(snap, *Host, options, cache.get());
        Host->SetScreenId(id);
    });
    if (traced) {
        FImageScreen->Session = this;
        FImageScreen->Options = options;
        FImageScreen->ExcludeEmptyFields = GetExcludeEmptyFields();
        FImageEntry = entry;
        FImageScreenId = GetScreenId();
    } else {
        FImageEntry.reset();
    }
    // The next row read checks the kept rows against this screen.
    FPublished.fetch_add(1, std::memory_order_relaxed);
}

QByteArray TQvn3270E::HostFieldsImage(IQvnFieldsInfo &Info, bool HidePasswordFields, int AnsiCp,
                                      TFieldImageCache &Cache)
{
    const auto full = [&] { return TQvnTelnet::HostFieldsImage(Info, HidePasswordFields, AnsiCp, Cache); };
    // Lists nobody has made hold what the build makes of the screen published with them (changes
    // to the lists go under the screen lock, held here); the entry's own steps build them
    // connected and numbered as published.
    if (!Info.ListsPending() || FImageEntry.lock().get() != &Info || GetScreenId() != FImageScreenId || !IsConnected())
        return full();
    return Screen3270Image(std::make_shared<T3270ImageSource>(*FImageScreen), FImageScreenId, HidePasswordFields,
                           AnsiCp, Cache, full);
}

// ====================================================================== events and short names

void TQvn3270E::ConnectionChanged(bool Connected)
{
    if (Connected)
        FShortName.Take(this, GetHost(), GetPort(), FSuffixType);
    else
        FShortName.Release(this);
}

// ====================================================================== pools

TQvn3270E *TQvn3270E::FromPool(const QString &PoolId, const QString &SessionId, int Tag)
{
    return SessionFromPool<TQvn3270E>(PoolId, SessionId, Tag, "Tn3270");
}

} // namespace qvn
