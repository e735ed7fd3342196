/*
 * Runs a host printer session on top of TQvnTelnet: it agrees on device type and functions with
 * the host, then lets TQvn3287stream turn records into documents. Record handling only queues
 * document steps in the stream; EndOfRecord, or ConnectionTimedOut for a job gone idle, then has
 * DeliverDocuments run them. The resulting events come back through RaiseDocumentEvent. The agreed
 * function set and the LU name are shared between the reader thread and callers, hence the atomic
 * and the lock.
 */
#include "printing/uQvn3287.h"
#include "printing/PrinterSessionSettings.h"

#include "foundation/uQvnCfgUtils.h"
#include "foundation/uQvnStrConsts.h"
#include "runtime/Exception.h"
#include "runtime/Rtl.h"
#include "session/uQvnComApi_xml.h"
#include "session/uQvnConnString.h"

namespace qvn {

namespace {

constexpr std::uint8_t OptTn3270E = 0x28;
constexpr std::uint8_t ASSOCIATE = 0, CONNECT = 1, DEVICE_TYPE = 2, FUNCTIONS = 3, IS = 4, REASON = 5, REJECT = 6,
                       REQUEST = 7, SEND = 8;
const QByteArray PrinterType = QByteArrayLiteral("IBM-3287-1");

// Bit c stands for function code c, for codes 0 to 4: bits 5 (binary 00101) gives codes 0 and 2.
// Higher bits are ignored.
TQvn3270ExtendedFunctions FromBits(unsigned bits)
{
    TQvn3270ExtendedFunctions f;
    for (int c = 0; c <= 4; ++c)
        if (bits & (1u << c))
            f.Include(TQvn3270ExtendedFunction(c));
    return f;
}

} // namespace

TQvn3287::TQvn3287(TComponent *AOwner) : TQvnTelnet(AOwner)
{
    SetConnType(QByteArrayLiteral("TN3287"));
    SetXLockDelay(0);
    SetExtended(true);
    SetKeepAlive(true);
    SetCodePage(PrinterDefaultCodePage);
    // Within a constructor this virtual call reaches this class's version, which the base
    // constructor could not do. Stream3287 and the accessors built on it rely on the stream made
    // here.
    CreateTnStream();
}

TQvn3287::~TQvn3287()
{
    // Both calls belong in this destructor: once it ends, the fields the reader thread uses are
    // destroyed and virtual calls no longer reach this class.
    SetNoMoreMsgs();
    DetachReader();
}

// The unchecked cast holds because CreateTnStream stores a TQvn3287stream in FTnStream.
TQvn3287stream *TQvn3287::Stream3287() const { return static_cast<TQvn3287stream *>(FTnStream.get()); }

void TQvn3287::CreateTnStream()
{
    auto stream = std::make_unique<TQvn3287stream>();
    // Taken before the move, which leaves the unique_ptr null.
    TQvn3287stream *s = stream.get();
    FTnStream = std::move(stream);
    TQvnTelnet::CreateTnStream();
    s->SetEnableGraphics(false);
    s->OnLogMessage = [this](int Level, const QString &Text) { MsgLog(Level, Text); };
    s->OnLogDump = [this](int Level, const QString &Caption, const std::uint8_t *Bytes, int Count,
                          THECharLang Lang) {
        // A negative size would make QByteArray look for a terminating zero, so the count is held
        // at 0 or above, and at 0 for a null pointer.
        const int n = Bytes != nullptr ? std::max(0, Count) : 0;
        DumpLog(Level, Caption, QByteArray(reinterpret_cast<const char *>(Bytes), n), n, Lang);
    };
    s->OnDocumentEvent = [this](const TQvn3287stream::TDocEvent &Event) { RaiseDocumentEvent(Event); };
}

// The error text is stored before the handler runs, so an OnPrintError handler can read it. The
// stream raises events after releasing its document lock, so a handler run on another thread can
// take that lock, as GetPrinter does.
void TQvn3287::RaiseDocumentEvent(const TQvn3287stream::TDocEvent &Event)
{
    if (Event.Error.isEmpty())
        NotifyEvent(Event.Event);
    else
        SetLastErrMsg(Event.Error);
    if (Event.Handler)
        Synchronize(Event.Handler);
}

QByteArray TQvn3287::GetTermType() { return PrinterType; }

QByteArray TQvn3287::GetLUName()
{
    std::lock_guard<std::recursive_mutex> guard(FNameLock);
    return FInternalDeviceName;
}

void TQvn3287::SetLUName(const QByteArray &Value)
{
    std::lock_guard<std::recursive_mutex> guard(FNameLock);
    FInternalDeviceName = Value;
}

// Built from one atomic load, so a caller sees either the old set or the new one, never a mix.
TQvn3270ExtendedFunctions TQvn3287::GetExtendedFunctions() const { return FromBits(FExtendedFunctions); }

void TQvn3287::SetDocumentName(const QByteArray &Value)
{
    const QByteArray name = Trim(Value);
    Stream3287()->SetDocumentName(name.isEmpty() ? QByteArrayLiteral("Quolvane 3287") : name);
}

bool TQvn3287::SendAid(const QByteArray &) { return false; }

void TQvn3287::SetAidKey(TQvnAidKey) {}

QByteArray TQvn3287::GetScreenRowEx(int, bool, bool) { return {}; }

// ------------------------------------------------------------------ connection

void TQvn3287::Connect()
{
    // With a reader present the stream is left alone, since Init drops the pending job and its
    // queued steps. Otherwise the full function set is restored, as an earlier host may have
    // narrowed it, and the idle time starts now rather than at the clock's epoch.
    if (!HasReader()) {
        TQvn3287stream *s = Stream3287();
        ApplyToScreen([s] {
            s->Init();
            return TQvnRecordResult{};
        });
        FExtendedFunctions = Default3287Functions.Bits();
        FLastRecord = std::chrono::steady_clock::now();
    }
    TQvnTelnet::Connect();
}

void TQvn3287::EndOfRecord()
{
    // The base call comes first because processing the record queues the steps that
    // DeliverDocuments runs.
    TQvnTelnet::EndOfRecord();
    FLastRecord = std::chrono::steady_clock::now();
    Stream3287()->DeliverDocuments();
}

bool TQvn3287::ConnectionTimedOut()
{
    // With a timeout of 5000, a job is ended once 5000 ms have passed since the last record, not
    // at 4999.
    if (FEndOfJobTimeout > 0 &&
        std::chrono::steady_clock::now() - FLastRecord >= std::chrono::milliseconds(FEndOfJobTimeout)) {
        TQvn3287stream *s = Stream3287();
        bool ended = false;
        ApplyToScreen([s, &ended] {
            ended = s->EndJobNow();
            return TQvnRecordResult{};
        });
        // EndJobNow only queues the end of the job, so the steps are delivered here, after
        // ApplyToScreen has returned. It gives false when no job is pending, which makes later
        // wake-ups harmless.
        if (ended)
            s->DeliverDocuments();
    }
    return TQvnTelnet::ConnectionTimedOut();
}

void TQvn3287::PrintText(const QByteArray &Text) { Stream3287()->PrintText(Text); }

bool TQvn3287::ShowPrinterEditor() { return EditPrinterLayout(*GetPrinter(), GetQvnProfiles()); }

// ------------------------------------------------------------------ negotiation

void TQvn3287::SendTn3270E(const QByteArray &payload)
{
    SendSubNegotiation(QByteArray(1, char(OptTn3270E)) + payload, QStringLiteral("TN STREAM SENT (ASCII): %d BYTES"));
}

// For device "PRT1" in direct mode the payload is 2, 7, "IBM-3287-1", 1, "PRT1"; associating sends
// 0 in place of the 1. Without a device name it ends after the type.
void TQvn3287::SendDeviceTypeRequest()
{
    QByteArray p;
    p.append(char(DEVICE_TYPE));
    p.append(char(REQUEST));
    p.append(PrinterType);
    const QByteArray device = GetDeviceName();
    if (!device.isEmpty()) {
        p.append(char(FAttachMode == amAssociate ? ASSOCIATE : CONNECT));
        p.append(device);
    }
    SendTn3270E(p);
}

// Walks the commands of one TN3270E sub-negotiation; each branch moves i forward or returns, so
// the loop ends. For 2, 4, "IBM-3287-1", 1, "PRT1" it skips the type, stores "PRT1" as the LU name
// and requests the functions.
void TQvn3287::NegociateSubOption(const std::uint8_t *buffer, int length)
{
    TQvnTelnet::NegociateSubOption(buffer, length);
    if (buffer == nullptr || length < 2 || buffer[0] != OptTn3270E)
        return;
    SetBinMode(true);
    Stream3287()->SetAllowTN3270E(true);

    // The command bytes after the option, up to the end or an IAC.
    int n = 1;
    while (n < length && buffer[n] != 0xFF)
        ++n;
    // Past the end this gives -1, which matches no command, so looking ahead needs no length
    // check.
    auto at = [&](int i) { return i < n ? int(buffer[i]) : -1; };
    // Advances the caller's i to the first byte outside 0x20 to 0x7F; a CONNECT or ASSOCIATE byte
    // therefore ends the type name.
    auto name = [&](int &i) {
        QByteArray out;
        while (i < n && buffer[i] >= 0x20 && buffer[i] <= 0x7F)
            out.append(char(buffer[i++]));
        return out;
    };
    int i = 1;
    while (i < n) {
        const int b = at(i), next = at(i + 1);
        if (b == SEND && next == DEVICE_TYPE) {
            SendDeviceTypeRequest();
            i += 2;
        } else if (b == DEVICE_TYPE && next == IS) {
            i += 2;
            name(i);
        } else if (b == DEVICE_TYPE && next == REJECT) {
            if (at(i + 2) == REASON && i + 3 < n) {
                const int code = at(i + 3);
                SetLUName(QByteArray());
                const QString reason = RejectReasonText(code);
                SetLastErrMsg(reason.toLatin1());
                MsgLog(1, Format("TN3270E DEVICE-TYPE REJECT, reason %d: %s", code, reason));
                Abort();
            }
            // Without a reason: the device name is dropped and the type asked for again.
            SetDeviceName(QByteArray());
            SendDeviceTypeRequest();
            i += 2;
        } else if (b == CONNECT || b == ASSOCIATE) {
            ++i;
            SetLUName(name(i));
            QByteArray p;
            p.append(char(FUNCTIONS));
            p.append(char(REQUEST));
            p.append(GetExtendedFunctions().Codes());
            SendTn3270E(p);
            return;
        } else if (b == FUNCTIONS && next == REQUEST) {
            QByteArray p;
            p.append(char(FUNCTIONS));
            p.append(char(REQUEST));
            const TQvn3270ExtendedFunctions have = GetExtendedFunctions();
            // Keeps the host's order and drops codes not in the own set: 0, 2, 4 against a set of
            // 0 and 2 leaves 0, 2.
            for (int k = i + 2; k < n; ++k)
                if (have.ContainsCode(buffer[k]))
                    p.append(char(buffer[k]));
            SendTn3270E(p);
            return;
        } else if (b == FUNCTIONS && next >= 0) {
            unsigned bits = 0;
            int k = i + 2;
            // Stops at the first byte above 4, which also bounds the shift. Codes 0 and 2 give
            // bits 5; an empty list gives 0, no functions.
            for (; k < n && buffer[k] <= 4; ++k)
                bits |= 1u << buffer[k];
            FExtendedFunctions = bits;
            i = k;
        } else {
            ++i;
        }
    }
}

// ------------------------------------------------------------------ settings

void TQvn3287::SetConnString(const QByteArray &Value)
{
    TQvnTelnet::SetConnString(Value);
    ReadPrinterConnString(*this, Value);
    QByteArray v;
    // Without the key the attach mode stays as it was; any value but exactly "Y" selects amDirect.
    if (FindConnStringValue(Value, "EXT", v))
        SetAttachMode(v == "Y" ? amAssociate : amDirect);
}

void TQvn3287::ReadFromXML(IXMLConnectionType *Connection)
{
    TQvnTelnet::ReadFromXML(Connection);
    if (!Connection)
        return;
    const TXmlNode printer = Connection->GetNode().Child(QStringLiteral("Printer"));
    ReadPrinterFolder(printer, FPrintToFolder, FFolder);
    // Unlike a missing EXT key, a missing attribute resets the mode to amDirect.
    FAttachMode = GetParam(printer, "Associate", false).toBool() ? amAssociate : amDirect;
}

void TQvn3287::WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection)
{
    TQvnTelnet::WriteToXML(Connection);
    // Tested after the base call, which takes the pointer by reference and so may change it.
    if (!Connection)
        return;
    std::shared_ptr<IXMLPrinterType> printer = Connection->Get_Printer();
    WritePrinterBase(*printer, GetDeviceName(), FPrintToFolder, FFolder);
    // Direct mode is left unwritten, as ReadFromXML falls back to it.
    if (FAttachMode == amAssociate)
        printer->Set_Associate(true);
}

} // namespace qvn
