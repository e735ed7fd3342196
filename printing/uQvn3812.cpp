/*
 * Gathers one record at a time in FInput, sorts it by its flag byte, converts or unpacks its
 * payload, prints it and answers the host. AddBuffer fills the record; ProcessData consumes and
 * clears it, while the open document's state (FBeginDocDone, FOutput, FDocText, FLeftOver) lasts
 * from BeginDoc to EndDoc. Document events are not raised where they occur: they collect in
 * FEvents, and the session takes them out with TakeEvents after a record, a PrintText or a
 * disconnection. The rest negotiates the telnet options, describes the printer to the host, and
 * loads and saves the same settings as connection string and XML.
 */
#include "printing/uQvn3812.h"

#include "foundation/uQvnCfgUtils.h"

#include "foundation/uQvnTables.h"
#include "printing/PrinterSessionSettings.h"
#include "printing/uQvnPrintConst.h"
#include "runtime/Rtl.h"
#include "session/uQvnComApi_xml.h"
#include "session/uQvnConnString.h"
#include "session/uQvnTelnetParser.h"

#include <algorithm>

namespace qvn {

namespace {

const QByteArray PrinterType = "IBM-3812-1";

// High byte first: 01 2C gives 300. The casts keep bytes above 7F from turning negative. The
// caller must know that At + 1 lies inside B.
int Be16(const QByteArray &B, int At)
{
    return (uchar(B[At]) << 8) | uchar(B[At + 1]);
}

// The letter serves both the host's IBMFORMFEED variable and the FormsMode setting in the XML, and
// ReadFromXML turns it back into the enum, so the two mappings must change together.
QByteArray FormFeedCode(TQvn3812FormFeed Value)
{
    return Value == ffContinuous ? "C" : Value == ffCut ? "U" : "A";
}

// Removes CR LF pairs only. A lone CR, a lone LF, a blank or a form feed stays and so counts as
// content when ProcessData decides whether a document has any.
QByteArray WithoutCrLf(QByteArray Text)
{
    Text.replace("\r\n", "");
    return Text;
}

} // namespace

// ---------------------------------------------------------------- print stream

TQvnPrintStream::TQvnPrintStream() = default;
TQvnPrintStream::~TQvnPrintStream() = default;

// Drops the record and the carried chunk count, but not an open document: FOutput, FDocText and
// FBeginDocDone are left for EndDoc.
void TQvnPrintStream::clear()
{
    FInput.clear();
    FResponseCode.clear();
    FLeftOver = 0;
}

bool TQvnPrintStream::AddBuffer(const std::uint8_t *bytes, int count)
{
    if (!bytes || count <= 0)
        return true;
    // A record of exactly the limit still fits. On overflow the part gathered so far is dropped
    // too, so that the caller's false never leaves half a record behind.
    if (FInput.size() + count > TQvnStream::MaxPendingRecord) {
        FInput.clear();
        return false;
    }
    FInput.append(reinterpret_cast<const char *>(bytes), count);
    return true;
}

void TQvnPrintStream::MsgLog(int Level, const QString &Text)
{
    if (FParent)
        FParent->StreamMsgLog(Level, Text);
}

void TQvnPrintStream::Dump(int Level, const QString &Caption, const QByteArray &Bytes, THECharLang Lang)
{
    if (FParent)
        FParent->StreamDumpLog(Level, Caption, Bytes, Lang);
}

TQvnPrinter *TQvnPrintStream::GetQvnPrinter()
{
    if (!FQvnPrinter) {
        FQvnPrinter = std::make_unique<TQvnPrinter>();
        FQvnPrinter->SetPrintMode(pmText);
    }
    return FQvnPrinter.get();
}

QByteArray TQvnPrintStream::GetText() const
{
    // FText is replaced on the reader thread while the application may ask for it, so each access
    // takes this lock, and the caller gets its own copy.
    std::lock_guard g(FTextLock);
    return FText;
}

void TQvnPrintStream::SetResponseCode(const QByteArray &Code)
{
    FResponseCode = Code;
    // Cleared before the lookup, so an empty or unknown code leaves no message from an earlier
    // start-up.
    FResponseMsg.clear();
    if (Code.isEmpty())
        return;
    for (const auto &row : StartupSuccess)
        if (Code == row.Code) {
            FResponseMsg = row.Message;
            MsgLog(1, QStringLiteral("Start-Up. Success response code: (%1) %2").arg(QString::fromLatin1(Code), row.Message));
            return;
        }
    for (const auto &row : StartupErrors)
        if (Code == row.Code) {
            FResponseMsg = row.Message;
            MsgLog(1, QStringLiteral("Start-Up. Error response code: (%1) %2").arg(QString::fromLatin1(Code), row.Message));
            return;
        }
    MsgLog(1, QStringLiteral("Unknow response code in Start-Up: (%1).").arg(QString::fromLatin1(Code)));
}

// Does nothing while a document is open, which lets PrintBuffer call it for each record. The SCS
// interpreter is reset only here, so its state carries over from record to record within one
// document.
void TQvnPrintStream::BeginDoc()
{
    if (FBeginDocDone)
        return;
    FScsStream.InitScs();
    // Queued only when a handler is set, here and for the other two events, so the loops over
    // TakeEvents can call the handler without testing it.
    if (OnStartDocument)
        FEvents.emplace_back(ceStartDocument, OnStartDocument);
    if (FSendToPrinter) {
        TQvnPrinter *printer = GetQvnPrinter();
        printer->SetTitle(QString::fromLatin1(FDocumentName));
        // Host-transformed data is ready printer data: it goes out raw.
        printer->SetPrintMode(FParent && FParent->PrintTransform() ? pmPostScript : pmText);
        printer->BeginDoc();
    }
    FBeginDocDone = true;
}

// Empty input returns before BeginDoc, so a record without text opens no document. At most one
// trailing form feed is dropped: three bytes "AB" plus 0C send two, while a lone 0C sends nothing
// yet still empties FText and queues the data event.
void TQvnPrintStream::PrintBuffer(const char *Buffer, int Len, bool DropTrailingFormFeed)
{
    if (!Buffer || Len < 1)
        return;
    BeginDoc();
    if (DropTrailingFormFeed && Buffer[Len - 1] == '\x0C')
        --Len;
    {
        std::lock_guard g(FTextLock);
        // Replaces the text rather than appending: during a document it is the latest record's
        // part, until ProcessData puts the whole document there at the end.
        FText = QByteArray(Buffer, Len);
    }
    if (OnDataAvailable)
        FEvents.emplace_back(ceScreenChanged, OnDataAvailable);
    if (FSendToPrinter && Len > 0)
        GetQvnPrinter()->SendBuffer(Buffer, Len);
}

// Payload and text share one limit. With 40 MB of payload and 20 MB of text held, a record adding
// 3 MB and 2 MB would reach 65 MB, so both stores are emptied and nothing more is kept until
// EndDoc resets FDocCut. Printing goes on unaffected.
void TQvnPrintStream::Keep(const QByteArray &Payload, const QByteArray &Text)
{
    if (FDocCut)
        return;
    if (FOutput.size() + Payload.size() + FDocText.size() + Text.size() > MaxDocumentKept) {
        MsgLog(1, Format("Document larger than %d bytes: only its last record's text is kept", int(MaxDocumentKept)));
        FDocCut = true;
        FOutput.clear();
        FDocText.clear();
        return;
    }
    FOutput += Payload;
    FDocText += Text;
}

// Harmless when no document is open. FText is left alone, so a handler of the end event can still
// read the document's text.
void TQvnPrintStream::EndDoc()
{
    if (!FBeginDocDone)
        return;
    if (OnEndDocument)
        FEvents.emplace_back(ceEndDocument, OnEndDocument);
    // The document's state is reset before the printer is called, so an exception from the printer
    // does not leave the document marked as open.
    FBeginDocDone = false;
    FResponseCode.clear();
    FOutput.clear();
    FDocText.clear();
    FDocCut = false;
    FLeftOver = 0;
    if (FSendToPrinter)
        GetQvnPrinter()->EndDoc();
}

// ---------------------------------------------------------------- 3812 records

QByteArray TQvn3812PrintStream::PrintAck(const QByteArray &Record, bool Error)
{
    // The length field, 10, counts itself: 2 bytes of length, 2 of type, 4 fixed bytes and 2 of
    // flags.
    QByteArray ack = QByteArray::fromHex("000A");
    // A record too short to hold its type bytes gets two zero bytes, which keeps the reply at its
    // stated length.
    ack += Record.size() >= 4 ? Record.mid(2, 2) : QByteArray(2, '\0');
    ack += QByteArray::fromHex("01020400");
    ack += Error ? QByteArray::fromHex("8181") : QByteArray::fromHex("0001");
    return ack;
}

void TQvn3812PrintStream::Send(const QByteArray &Bytes)
{
    Dump(6, Format("TN STREAM SENT (EBCDIC): %d BYTES", int(Bytes.size() + 2)), Bytes, clEBCDIC);
    if (OnWriteData)
        OnWriteData(reinterpret_cast<const std::uint8_t *>(Bytes.constData()), int(Bytes.size()));
}

TQvnRecordResult TQvn3812PrintStream::ProcessData()
{
    TQvnRecordResult result;
    try {
        // This test makes the flag byte at offset 7 readable below, and the length fields in
        // ProcessPrintRecord as well.
        if (FInput.size() < 10) {
            MsgLog(1, QStringLiteral("Error. Print record too short"));
            Send(PrintAck(FInput, true));
        } else {
            // The low three bits are ignored: 0B is handled as 08.
            switch (uchar(FInput[7]) & 0xF8) {
            case 0x00:
                ProcessPrintRecord(false);
                break;
            case 0x08: {
                // ProcessPrintRecord catches its own exceptions and answers the host, so a faulty
                // last record still reaches the closing steps below.
                ProcessPrintRecord(true);
                if (!FDocCut) {
                    std::lock_guard g(FTextLock);
                    FText = FParent && FParent->PrintTransform() ? FOutput : FDocText;
                }
                // A document that was cut holds only one record's text, which cannot show whether
                // the document had content, so it is ended without that test.
                if (FDocCut || !WithoutCrLf(GetText()).isEmpty())
                    EndDoc();
                MsgLog(1, QStringLiteral("Closing print. Clearing output file"));
                break;
            }
            case 0x10:
            case 0x18:
                // Opens the document even if this record carries no payload, which PrintBuffer
                // alone would not do.
                BeginDoc();
                ProcessPrintRecord(false);
                break;
            case 0x20:
            case 0x40:
            case 0x60:
                ProcessStartup();
                break;
            default:
                MsgLog(1, QStringLiteral("Error. FLAG field is invalid"));
                Dump(6, Format("TN STREAM RECEIVED (EBCDIC): %d BYTES", int(FInput.size())), FInput, clEBCDIC);
            }
        }
    } catch (const std::exception &e) {
        MsgLog(1, Format("Exception in TQvn3812PrintStream.ProcessData. ERROR: %s", QString::fromUtf8(e.what())));
    }
    // The record is used up whatever became of it, errors included, so the next one starts at
    // offset 0.
    FInput.clear();
    return result;
}

// Cuts the payload out of the record, turns it into text or unpacks it, then keeps, prints and
// acknowledges it. A check or a step that throws ends in the handler below, which answers with the
// error reply instead.
void TQvn3812PrintStream::ProcessPrintRecord(bool EndOfPrint)
{
    const bool transform = FParent && FParent->PrintTransform();
    try {
        // The length the record claims must fit what arrived; the header must fit the record.
        const int length = Be16(FInput, 0);
        // A claimed length of 40 with 38 bytes received is refused; a claimed 30 is accepted and
        // the last 8 bytes are ignored.
        if (length < 10 || length > FInput.size())
            throw Exception(QStringLiteral("Record length %1 does not fit the %2 bytes received").arg(length).arg(FInput.size()));
        // The header is 6 bytes plus the count held in byte 6: a count of 4 puts the payload at
        // offset 10. A payload offset equal to the record length is valid and means an empty part.
        const int payload = 6 + uchar(FInput[6]);
        if (payload > length)
            throw Exception(QStringLiteral("Header length %1 past the record end").arg(payload));
        QByteArray part;
        if (!transform) {
            part = FInput.mid(payload, length - payload);
        } else {
            int pos = payload;
            // A chunk carried from the last record takes at most this record's payload.
            if (FLeftOver > 0) {
                // With 50 bytes outstanding and 20 in this record, all 20 are taken and 30 stay
                // owed to the next record.
                const int n = std::min(FLeftOver, length - pos);
                part += FInput.mid(pos, n);
                pos += n;
                FLeftOver -= n;
            }
            while (pos < length) {
                // Host-transformed data comes as chunks of 03, a count byte and that many data
                // bytes. Any other byte where a chunk should start means that the rest of the
                // record is taken as it stands.
                if (uchar(FInput[pos]) != 0x03) {
                    part += FInput.mid(pos, length - pos);
                    break;
                }
                if (pos + 1 >= length)
                    break;
                const int n = uchar(FInput[pos + 1]);
                pos += 2;
                const int take = std::min(n, length - pos);
                part += FInput.mid(pos, take);
                pos += take;
                // A chunk of 5 with 3 bytes left takes 3 and carries 2. A remainder can arise only
                // at the record's end, so the loop stops after setting one.
                FLeftOver = n - take;
            }
        }
        QByteArray text;
        if (!transform) {
            // The printer is asked only if it exists or will be used, so a session that just
            // collects text does not create one here.
            const int lines = FSendToPrinter || FQvnPrinter ? GetQvnPrinter()->GetLines() : 0;
            if (lines > 0)
                FScsStream.SetBm(lines);
            // A control cut off by the record's end waits for the next record; the
            // document's last record also writes its pending partial line.
            FScsStream.Feed(part.constData(), part.size(), EndOfPrint, [&](const QByteArray &t) { text += t; });
            Keep(part, text);
            Dump(6, Format("TN STREAM RECEIVED (EBCDIC): %d BYTES", int(FInput.size())), FInput, clEBCDIC);
        } else {
            // Only this record's part: what earlier records carried is printed already.
            text = part;
            // The text equals the payload in this mode, so it is kept once, and ProcessData takes
            // the document's text from FOutput.
            Keep(part, QByteArray());
            Dump(6, Format("TN STREAM RECEIVED (ASCII): %d BYTES", int(FInput.size())), FInput, clASCII);
        }
        // Only the document's last record loses its trailing form feed; in earlier records it
        // separates pages and must reach the printer.
        PrintBuffer(text.constData(), int(text.size()), EndOfPrint);
        // Sent after the printing, so that an exception from the printer gives the host the error
        // reply and not a positive one.
        Send(PrintAck(FInput, false));
    } catch (const std::exception &e) {
        MsgLog(1, Format("Exception in TQvn3812PrintStream.ProcessData. ERROR: %s", QString::fromUtf8(e.what())));
        Dump(6, Format("TN STREAM RECEIVED (ASCII): %d BYTES", int(FInput.size())), FInput, clASCII);
        Send(PrintAck(FInput, true));
    }
}

// Reads fixed fields: code at 16 to 19, system at 20 to 27, object name from 28 up to a zero byte
// or the record's end. A short record gives shortened or empty fields. No acknowledgement is sent
// for this record.
void TQvn3812PrintStream::ProcessStartup()
{
    Dump(6, Format("TN STREAM RECEIVED (ASCII): %d BYTES", int(FInput.size())), FInput, clASCII);
    TAEATable a2e, e2a;
    GetGlobalTables(a2e, e2a);
    auto text = [&](int from, int to) {
        QByteArray out;
        for (int i = from; i < std::min<int>(to, int(FInput.size())); ++i) {
            // INT_MAX marks the open-ended field, the only one that a zero byte ends. The test is
            // on the host's byte, before translation.
            if (to == INT_MAX && FInput[i] == '\0')
                break;
            out += char(e2a[uchar(FInput[i])]);
        }
        return out;
    };
    const QByteArray code = text(16, 20);
    const QByteArray system = text(20, 28);
    const QByteArray object = text(28, INT_MAX);
    // Must precede the StartupResponse call, since it looks up FResponseMsg, which is passed on
    // there.
    SetResponseCode(code);
    if (FParent)
        FParent->StartupResponse(code, FResponseMsg, system, object);
}

void TQvn3812PrintStream::BeginDoc()
{
    if (FSendToPrinter)
        GetQvnPrinter()->SetTitle(QStringLiteral("Document"));
    TQvnPrintStream::BeginDoc();
}

// ---------------------------------------------------------------- session

TQvn3812::TQvn3812(TComponent *AOwner) : TQvnTelnet(AOwner)
{
    SetConnType(QByteArrayLiteral("TN3812"));
    SetXLockDelay(0);
    SetCodePage(PrinterDefaultCodePage);
    // A base constructor cannot reach this class's override, so the stream is made here. The
    // accessors use Stream() without a null test and depend on it.
    CreateTnStream();
}

TQvn3812::~TQvn3812()
{
    // Done here rather than left to the base destructor, while this class's overrides and fields,
    // which the reader thread uses, still exist.
    SetNoMoreMsgs();
    DetachReader();
}

TQvn3812PrintStream *TQvn3812::Stream() const
{
    // The cast holds only as long as CreateTnStream stores a TQvn3812PrintStream.
    return static_cast<TQvn3812PrintStream *>(FTnStream.get());
}

void TQvn3812::CreateTnStream()
{
    auto stream = std::make_unique<TQvn3812PrintStream>();
    stream->SetParent(this);
    FTnStream = std::move(stream);
    TQvnTelnet::CreateTnStream();
}

QByteArray TQvn3812::GetTermType() { return PrinterType; }

// While connected without an assigned name, the configured device name stands in; once
// disconnected, an empty name stays empty.
QByteArray TQvn3812::GetLUName()
{
    std::lock_guard g(FNameLock);
    if (IsConnected() && FLUConnected.isEmpty() && !GetDeviceName().isEmpty())
        return GetDeviceName();
    return FLUConnected;
}

void TQvn3812::SetLUName(const QByteArray &Value)
{
    std::lock_guard g(FNameLock);
    FLUConnected = Value;
}

void TQvn3812::Connect()
{
    // Forgets the name of the previous connection, which GetLUName would otherwise return instead
    // of the device name.
    SetLUName(QByteArray());
    TQvnTelnet::Connect();
}

void TQvn3812::Disconnect()
{
    SetLUName(QByteArray());
    TQvnTelnet::Disconnect();
}

// A connection lost in the middle of a document still closes it, so the application gets its end
// event. The base version is called for the queued events, which avoids entering this override
// again.
void TQvn3812::NotifyEvent(TCallBackEvent Event)
{
    TQvnTelnet::NotifyEvent(Event);
    if (Event == ceSessionDisconnected) {
        Stream()->EndDoc();
        for (const auto &[event, handler] : Stream()->TakeEvents()) {
            TQvnTelnet::NotifyEvent(event);
            Synchronize(handler);
        }
    }
}

bool TQvn3812::SendAid(const QByteArray &) { return false; }

QByteArray TQvn3812::GetScreenRowEx(int, bool, bool) { return QByteArray(); }

void TQvn3812::EndOfRecord()
{
    TQvnTelnet::EndOfRecord();
    // The document events wait until the record's screen lock is released.
    for (const auto &[event, handler] : Stream()->TakeEvents()) {
        NotifyEvent(event);
        Synchronize(handler);
    }
}

void TQvn3812::PrintText(const QByteArray &Text)
{
    // The local copy keeps the characters alive while PrintBuffer replaces FText, which may be the
    // very text being printed.
    const QByteArray text = Text.isEmpty() ? GetOutputStr() : Text;
    if (text.isEmpty())
        return;
    Stream()->BeginDoc();
    Stream()->PrintBuffer(text.constData(), int(text.size()), true);
    Stream()->EndDoc();
    for (const auto &[event, handler] : Stream()->TakeEvents()) {
        NotifyEvent(event);
        Synchronize(handler);
    }
}

void TQvn3812::StreamDumpLog(int Level, const QString &Caption, const QByteArray &Bytes, THECharLang Lang)
{
    DumpLog(Level, Caption, Bytes, int(Bytes.size()), Lang);
}

void TQvn3812::StartupResponse(const QByteArray &Code, const QByteArray &Message, const QByteArray &System,
                               const QByteArray &Object)
{
    if (Code != "I902")
        SetLastErrMsg(Code + " - " + Message);
    FSystemName = System;
    FObjectName = Object;
}

// DO is answered with WILL, and WILL with DO, for the options this session supports. Binary also
// switches the data mode, and its WONT switches it off without a reply. For the terminal type only
// DO is answered.
void TQvn3812::NegociateOption(std::uint8_t verb, std::uint8_t option)
{
    using namespace tn;
    switch (option) {
    case OptBinary:
        if (verb == DO || verb == WILL) {
            Answer(verb == DO ? WILL : DO, option);
            SetBinMode(true);
        } else if (verb == WONT) {
            SetBinMode(false);
        }
        return;
    case OptSuppressGoAhead:
    case OptTimingMark:
    case OptEndOfRecord:
    case OptNewEnviron:
        if (verb == WILL)
            Answer(DO, option);
        else if (verb == DO)
            Answer(WILL, option);
        return;
    case OptTerminalType:
        if (verb == DO)
            Answer(WILL, option);
        return;
    default:
        MsgLog(1, Format("WARNING: Negociate option is ignored: $%s.", IntToHex(option, 2)));
        if (verb == DO || verb == WILL)
            Answer(WONT, option);
    }
}

void TQvn3812::NegociateSubOption(const std::uint8_t *buffer, int length)
{
    TQvnTelnet::NegociateSubOption(buffer, length);
    // Only a NEW-ENVIRON request whose command byte is 1, SEND, gets the reply; the length test
    // comes before the bytes are read.
    if (!buffer || length < 2 || buffer[0] != tn::OptNewEnviron || buffer[1] != 1)
        return;
    const QByteArray reply = NewEnvironReply();
    DumpLog(6, Format("TN STREAM SENT (ASCII): %d BYTES", int(reply.size())), reply, int(reply.size()), clASCII);
    Send(reinterpret_cast<const std::uint8_t *>(reply.constData()), int(reply.size()));
}

QByteArray TQvn3812::NewEnvironReply()
{
    // Free text may hold the bytes that mean VAR, VALUE, ESC, USERVAR or IAC
    // inside the sub-negotiation: escaped. Table codes go as they are.
    auto text = [](const QByteArray &Value) {
        QByteArray out;
        for (char c : Value) {
            // Codes 0 to 3 are VAR, VALUE, ESC and USERVAR, so 03 goes out as 02 03; FF is
            // doubled, as telnet requires.
            if (uchar(c) <= 3)
                out += '\x02';
            else if (uchar(c) == 0xFF)
                out += '\xFF';
            out += c;
        }
        return out;
    };
    // The name is compared without regard to case. A name not in the table gives an empty value,
    // and the variable is still sent.
    auto table = [](const auto &Rows, const QByteArray &Name) {
        for (const auto &row : Rows)
            if (SameText(QString::fromLatin1(Name), QString::fromLatin1(row.Name)))
                return row.Code;
        return QByteArray();
    };
    // The doubled FF is telnet's escape, so the host receives a single FF byte for *NONE. It must
    // not go through text(), which would double it again.
    auto queue = [&](const QByteArray &Value) {
        return SameText(QString::fromLatin1(Value), QStringLiteral("*NONE")) ? QByteArray("\xFF\xFF") : text(Value);
    };
    QByteArray m = QByteArray::fromHex("FFFA2700");
    // Each setting goes out as 03 (USERVAR), name, 01 (VALUE), value. Names are not escaped, so
    // they must stay plain text.
    auto var = [&](const char *Name, const QByteArray &Value) {
        m += '\x03';
        m += Name;
        m += '\x01';
        m += Value;
    };
    var("IBMRSEED", QByteArray());
    var("DEVNAME", text(GetDeviceName()));
    var("IBMMSGQNAME", queue(FMsgQueueName));
    var("IBMMSGQLIB", queue(FMsgQueueLib));
    // Pads to three digits and keeps the last three: "11" becomes "0011" and then "011", and "5"
    // becomes "005".
    var("IBMFONT", text(("00" + FHostFont).right(3)));
    var("IBMFORMFEED", FormFeedCode(FFormFeed));
    var("IBMBUFFERSIZE", "768");
    var("IBMTRANSFORM", FIBMTransform ? "1" : "0");
    if (FIBMTransform) {
        var("IBMMFRTYPMDL", text(FPrinterType));
        var("IBMPPRSRC1", table(PaperSources, FPaper));
        var("IBMPPRSRC2", table(PaperSources, FPaper2));
        var("IBMENVELOPE", table(Envelopes, FEnvelope));
        var("IBMWSCSTNAME", text(FWSCSTName));
        var("IBMWSCSTLIB", text(FWSCSTLib));
        var("IBMASCII899", FAscii889 ? "1" : "0");
    }
    m += QByteArray::fromHex("FFF0");
    return m;
}

bool TQvn3812::ShowPrinterEditor() { return EditPrinterLayout(*GetPrinter(), GetQvnProfiles()); }

// ---------------------------------------------------------------- settings

// The printer's own connection-string keys, in the order they are written.
std::array<std::pair<const char *, QByteArray *>, 6> TQvn3812::PrinterConnFields()
{
    // Pointers to the fields let SetConnString write and GetConnString read through one list. A
    // new key also needs the array size raised here and in the declaration.
    return {{{"MSGQNAME", &FMsgQueueName},
             {"MSGQLIB", &FMsgQueueLib},
             {"WSCSTLIB", &FWSCSTLib},
             {"MFRTYPMDL", &FPrinterType},
             {"PPRSRC1", &FPaper},
             {"ENVELOPE", &FEnvelope}}};
}

void TQvn3812::SetConnString(const QByteArray &Value)
{
    TQvnTelnet::SetConnString(Value);
    ReadPrinterConnString(*this, Value);
    QByteArray v;
    // A key that is missing from the string leaves its field as it was.
    for (const auto &[key, field] : PrinterConnFields())
        if (FindConnStringValue(Value, key, v))
            *field = Trim(v);
}

// Leaves out what is default or blank. Host "h" on port 23 with keep-alive, extended mode, no
// device name, no debugging and untouched printer fields gives
// h;KA=Y;MSGQNAME=QSYSOPR;MSGQLIB=*LIBL;MFRTYPMDL=*NONE;PPRSRC1=*NONE;ENVELOPE=*NONE.
QByteArray TQvn3812::GetConnString()
{
    QByteArray s = GetHost();
    auto add = [&s](const char *key, const QByteArray &value) { s += ';' + QByteArray(key) + '=' + value; };
    if (GetPort() != 23)
        add("PORT", QByteArray::number(GetPort()));
    if (!Trim(GetDeviceName()).isEmpty())
        add("DEV", GetDeviceName());
    add("KA", GetKeepAlive() ? "Y" : "N");
    if (GetDebug())
        add("DBG", "9");
    if (!GetExtended())
        add("EXT", "N");
    for (const auto &[key, field] : PrinterConnFields())
        if (!Trim(*field).isEmpty())
            add(key, *field);
    return s;
}

void TQvn3812::ReadFromXML(IXMLConnectionType *Connection)
{
    TQvnTelnet::ReadFromXML(Connection);
    if (!Connection)
        return;
    const TXmlNode printer = Connection->GetNode().Child(QStringLiteral("Printer"));
    // The defaults given here must match those WriteToXML compares with, because it omits a value
    // equal to its default.
    auto text = [&printer](const char *Name, const char *Default) {
        return GetParam(printer, Name, QString::fromLatin1(Default)).toString().toLatin1();
    };
    ReadPrinterFolder(printer, FPrintToFolder, FFolder);
    FMsgQueueName = text("MsgQueueName", "QSYSOPR");
    FMsgQueueLib = text("MsgQueueLib", "*LIBL");
    FHostFont = text("HostFont", "11");
    const QByteArray mode = UpperCase(text("FormsMode", "A"));
    // Any letter other than A or C, in either case, selects cut sheets.
    FFormFeed = mode == "A" ? ffAutoCut : mode == "C" ? ffContinuous : ffCut;
    FIBMTransform = GetParam(printer, "IBMTransform", false).toBool();
    // Without the transform, the model, paper, envelope and customizing fields keep their present
    // values.
    if (!FIBMTransform)
        return;
    FPrinterType = text("Model", "*NONE");
    FPaper = text("Paper1", "*NONE");
    FPaper2 = text("Paper2", "*NONE");
    FEnvelope = text("Envelope", "*NONE");
    FWSCSTName = text("WSCSTName", "");
    FWSCSTLib = text("WSCSTLib", "");
    FAscii889 = GetParam(printer, "Ascii889", false).toBool();
}

void TQvn3812::WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection)
{
    TQvnTelnet::WriteToXML(Connection);
    if (!Connection)
        return;
    std::shared_ptr<IXMLPrinterType> printer = Connection->Get_Printer();
    // Case is ignored, so "qsysopr" counts as the default, is not written, and comes back as
    // "QSYSOPR".
    auto differs = [](const QByteArray &Value, const char *Default) {
        return !SameText(QString::fromLatin1(Value), QString::fromLatin1(Default));
    };
    WritePrinterBase(*printer, GetDeviceName(), FPrintToFolder, FFolder);
    if (differs(FMsgQueueName, "QSYSOPR"))
        printer->Set_MsgQueueName(QString::fromLatin1(FMsgQueueName));
    if (differs(FMsgQueueLib, "*LIBL"))
        printer->Set_MsgQueueLib(QString::fromLatin1(FMsgQueueLib));
    if (differs(FHostFont, "11"))
        printer->Set_HostFont(QString::fromLatin1(FHostFont));
    if (FFormFeed != ffAutoCut)
        printer->Set_FormsMode(QString::fromLatin1(FormFeedCode(FFormFeed)));
    // With the transform off, the fields below are not saved, just as ReadFromXML does not read
    // them.
    if (!FIBMTransform)
        return;
    printer->Set_IBMTransform(true);
    const std::pair<void (IXMLPrinterType::*)(QString), const QByteArray *> named[] = {
        {&IXMLPrinterType::Set_Model, &FPrinterType},
        {&IXMLPrinterType::Set_Paper1, &FPaper},
        {&IXMLPrinterType::Set_Paper2, &FPaper2},
        {&IXMLPrinterType::Set_Envelope, &FEnvelope}};
    for (const auto &[set, value] : named)
        if (differs(*value, "*NONE"))
            ((*printer).*set)(QString::fromLatin1(*value));
    if (!FWSCSTName.isEmpty())
        printer->Set_WSCSTName(QString::fromLatin1(FWSCSTName));
    if (!FWSCSTLib.isEmpty())
        printer->Set_WSCSTLib(QString::fromLatin1(FWSCSTLib));
    if (FAscii889)
        printer->Set_Ascii889(true);
}

} // namespace qvn
