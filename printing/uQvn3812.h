#pragma once
// TQvn3812: the TN5250E printer session (device type "IBM-3812-1"). It
// announces its printer configuration through NEW-ENVIRON, receives 5250 print
// records, turns SCS records into text through the SCS interpreter (or passes
// host-transformed printer data on raw), hands the result to a TQvnPrinter and
// to the document events, and acknowledges every data record.
//
// TQvn3812PrintStream holds the record handling. Every offset in a record is
// checked against the bytes actually received; a record that cannot be handled
// is answered with the error acknowledgement. Each record's part is printed as
// it comes; the document's payload (Output) and text (OutputStr) are kept only
// up to MaxDocumentKept, past which OutputStr is the last record's text.
//
// Threads: records run on the session's reader thread; the document events run
// through the session's Synchronize. QtCore only, apart from the printer.

#include "printing/uQvnPrinter.h"
#include "printing/uQvnScsDataStream.h"
#include "session/uQvnStream.h"
#include "session/uQvnTelnet.h"

#include <QObject>
#include <QByteArray>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qvn {

// Declared to the meta-object, so that form editors show and store the names.
inline namespace Printer3812Enums {
Q_NAMESPACE

enum TQvn3812FormFeed { ffContinuous, ffCut, ffAutoCut };
Q_ENUM_NS(TQvn3812FormFeed)

} // namespace Printer3812Enums

class TQvn3812;

// What the print stream needs of its session.
class TQvnPrintStreamOwner {
public:
    virtual ~TQvnPrintStreamOwner() = default;
    virtual bool PrintTransform() const = 0;
    virtual void StreamMsgLog(int Level, const QString &Text) = 0;
    virtual void StreamDumpLog(int Level, const QString &Caption, const QByteArray &Bytes, THECharLang Lang) = 0;
    virtual void StartupResponse(const QByteArray &Code, const QByteArray &Message, const QByteArray &System,
                                 const QByteArray &Object) = 0;
};

// Documents of a print stream: open, print, close; output accumulated per document.
class TQvnPrintStream : public TQvnStreamBase {
public:
    // Most bytes of payload and text one document keeps.
    static constexpr qsizetype MaxDocumentKept = 64 * 1024 * 1024;

    TQvnPrintStream();
    ~TQvnPrintStream() override;

    int GetDsLen() override { return int(FInput.size()); }
    void ClearOutput() override { FOutput.clear(); }
    void clear() override;
    bool AddBuffer(const std::uint8_t *bytes, int count) override;

    virtual void BeginDoc();
    virtual void EndDoc();
    void PrintBuffer(const char *Buffer, int Len, bool DropTrailingFormFeed);

    void SetParent(TQvnPrintStreamOwner *Parent) { FParent = Parent; }
    void SetResponseCode(const QByteArray &Code);
    QByteArray GetResponseCode() const { return FResponseCode; }
    QByteArray GetResponseMsg() const { return FResponseMsg; }
    TQvnPrinter *GetQvnPrinter();
    bool GetSendToPrinter() const { return FSendToPrinter; }
    void SetSendToPrinter(bool Value) { FSendToPrinter = Value; }
    QByteArray GetText() const;
    QByteArray GetOutput() const { return FOutput; }
    QByteArray GetDocumentName() const { return FDocumentName; }
    void SetDocumentName(const QByteArray &Value) { FDocumentName = Value; }
    bool DocumentOpen() const { return FBeginDocDone; }
    // The document events a record raised, to be delivered once the screen
    // lock is released.
    using TDocEvents = std::vector<std::pair<TCallBackEvent, TNotifyEvent>>;
    TDocEvents TakeEvents() { return std::exchange(FEvents, {}); }

    TNotifyEvent OnStartDocument, OnDataAvailable, OnEndDocument;

protected:
    void MsgLog(int Level, const QString &Text);
    void Dump(int Level, const QString &Caption, const QByteArray &Bytes, THECharLang Lang);
    // Keeps a record's payload and text with the document's while they fit.
    void Keep(const QByteArray &Payload, const QByteArray &Text);

    QByteArray FInput;  // the record being processed
    QByteArray FOutput; // the payload of the open document, while kept
    TQvnPrintStreamOwner *FParent = nullptr;
    QByteArray FResponseCode, FResponseMsg;
    int FLeftOver = 0;
    bool FSendToPrinter = false;
    TQvnScsDataStream FScsStream;
    std::unique_ptr<TQvnPrinter> FQvnPrinter;
    bool FBeginDocDone = false;
    QByteArray FDocumentName = "Document";
    mutable std::mutex FTextLock;
    QByteArray FText;
    QByteArray FDocText; // the converted text of the open document, while kept
    bool FDocCut = false; // the document grew past what is kept
    TDocEvents FEvents;
};

class TQvn3812PrintStream : public TQvnPrintStream {
public:
    // The reply to a received record: the record's type bytes in a 10-byte
    // header with flags 00 00 (ack) or 81 81 (error), then IAC EOR.
    static QByteArray PrintAck(const QByteArray &Record, bool Error);

    TQvnRecordResult ProcessData() override;
    void BeginDoc() override;

private:
    // Throws on a record whose offsets do not fit it.
    void ProcessPrintRecord(bool EndOfPrint);
    void ProcessStartup();
    void Send(const QByteArray &Bytes);
};

class TQvn3812 : public TQvnTelnet, private TQvnPrintStreamOwner {
    Q_OBJECT
    Q_PROPERTY(QByteArray MsgQueueName READ GetMsgQueueName WRITE SetMsgQueueName)
    Q_PROPERTY(QByteArray MsgQueueLib READ GetMsgQueueLib WRITE SetMsgQueueLib)
    Q_PROPERTY(QByteArray WSCSTName READ GetWSCSTName WRITE SetWSCSTName)
    Q_PROPERTY(QByteArray WSCSTLib READ GetWSCSTLib WRITE SetWSCSTLib)
    Q_PROPERTY(QByteArray Model READ GetModel WRITE SetModel)
    Q_PROPERTY(QByteArray Paper READ GetPaper WRITE SetPaper)
    Q_PROPERTY(QByteArray Paper2 READ GetPaper2 WRITE SetPaper2)
    Q_PROPERTY(QByteArray Envelope READ GetEnvelope WRITE SetEnvelope)
    Q_PROPERTY(QByteArray HostFont READ GetHostFont WRITE SetHostFont)
    Q_PROPERTY(bool IBMTransform READ GetIBMTransform WRITE SetIBMTransform)
    Q_PROPERTY(bool Ascii889 READ GetAscii889 WRITE SetAscii889)
    Q_PROPERTY(qvn::Printer3812Enums::TQvn3812FormFeed FormFeed READ GetFormFeed WRITE SetFormFeed)
    Q_PROPERTY(bool SendToPrinter READ GetSendToPrinter WRITE SetSendToPrinter)
    Q_PROPERTY(TQvnPrinter *Printer READ GetPrinter DESIGNABLE false)
public:
    explicit TQvn3812(TComponent *AOwner = nullptr);
    ~TQvn3812() override;

    QByteArray GetTermType() override;
    QByteArray GetLUName() override;
    void SetLUName(const QByteArray &Value) override;
    void Connect() override;
    using TQvnTelnet::Connect;
    void Disconnect() override;
    void NotifyEvent(TCallBackEvent Event) override;
    bool SendAid(const QByteArray &value) override;
    using TQvnTelnet::SendAid;
    QByteArray GetScreenRowEx(int Index, bool Attr, bool Eab) override;
    void EndOfRecord() override;
    QByteArray GetConnString() override;
    void SetConnString(const QByteArray &Value) override;
    void ReadFromXML(IXMLConnectionType *Connection) override;
    void WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection) override;

    // The NEW-ENVIRON IS message answering a SEND (IAC SB ... IAC SE).
    QByteArray NewEnvironReply();
    // Prints Text (the last document's text when empty) as one document.
    void PrintText(const QByteArray &Text = QByteArray());
    // The layout dialog on the printer; OK saves the layout as profile "Printer".
    // False without a registered dialog.
    bool ShowPrinterEditor();

    QByteArray GetMsgQueueName() const { return FMsgQueueName; }
    void SetMsgQueueName(const QByteArray &Value) { FMsgQueueName = Value; }
    QByteArray GetMsgQueueLib() const { return FMsgQueueLib; }
    void SetMsgQueueLib(const QByteArray &Value) { FMsgQueueLib = Value; }
    QByteArray GetWSCSTName() const { return FWSCSTName; }
    void SetWSCSTName(const QByteArray &Value) { FWSCSTName = Value; }
    QByteArray GetWSCSTLib() const { return FWSCSTLib; }
    void SetWSCSTLib(const QByteArray &Value) { FWSCSTLib = Value; }
    QByteArray GetModel() const { return FPrinterType; }
    void SetModel(const QByteArray &Value) { FPrinterType = Value; }
    QByteArray GetPaper() const { return FPaper; }
    void SetPaper(const QByteArray &Value) { FPaper = Value; }
    QByteArray GetPaper2() const { return FPaper2; }
    void SetPaper2(const QByteArray &Value) { FPaper2 = Value; }
    QByteArray GetEnvelope() const { return FEnvelope; }
    void SetEnvelope(const QByteArray &Value) { FEnvelope = Value; }
    QByteArray GetHostFont() const { return FHostFont; }
    void SetHostFont(const QByteArray &Value) { FHostFont = Value; }
    bool GetIBMTransform() const { return FIBMTransform; }
    void SetIBMTransform(bool Value) { FIBMTransform = Value; }
    bool GetAscii889() const { return FAscii889; }
    void SetAscii889(bool Value) { FAscii889 = Value; }
    TQvn3812FormFeed GetFormFeed() const { return FFormFeed; }
    void SetFormFeed(TQvn3812FormFeed Value) { FFormFeed = Value; }
    // Carried in the connection XML only.
    bool GetPrintToFolder() const { return FPrintToFolder; }
    void SetPrintToFolder(bool Value) { FPrintToFolder = Value; }
    QByteArray GetFolder() const { return FFolder; }
    void SetFolder(const QByteArray &Value) { FFolder = Value; }
    QByteArray GetSystemName() const { return FSystemName; }
    QByteArray GetObjectName() const { return FObjectName; }

    TQvnPrinter *GetPrinter() { return Stream()->GetQvnPrinter(); }
    bool GetSendToPrinter() const { return Stream()->GetSendToPrinter(); }
    void SetSendToPrinter(bool Value) { Stream()->SetSendToPrinter(Value); }
    QByteArray GetOutputStr() const { return Stream()->GetText(); }
    QByteArray GetOutput() const { return Stream()->GetOutput(); }
    QByteArray GetDocumentName() const { return Stream()->GetDocumentName(); }
    void SetOnStartDocument(TNotifyEvent Value) { Stream()->OnStartDocument = std::move(Value); }
    void SetOnEndDocument(TNotifyEvent Value) { Stream()->OnEndDocument = std::move(Value); }
    void SetOnDataAvailable(TNotifyEvent Value) { Stream()->OnDataAvailable = std::move(Value); }

protected:
    void CreateTnStream() override;
    void NegociateOption(std::uint8_t verb, std::uint8_t option) override;
    void NegociateSubOption(const std::uint8_t *buffer, int length) override;

private:
    TQvn3812PrintStream *Stream() const;
    std::array<std::pair<const char *, QByteArray *>, 6> PrinterConnFields();
    bool PrintTransform() const override { return FIBMTransform; }
    void StreamMsgLog(int Level, const QString &Text) override { MsgLog(Level, Text); }
    void StreamDumpLog(int Level, const QString &Caption, const QByteArray &Bytes, THECharLang Lang) override;
    void StartupResponse(const QByteArray &Code, const QByteArray &Message, const QByteArray &System,
                         const QByteArray &Object) override;

    mutable std::recursive_mutex FNameLock;
    QByteArray FLUConnected;
    QByteArray FMsgQueueName = "QSYSOPR", FMsgQueueLib = "*LIBL", FWSCSTLib, FWSCSTName;
    QByteArray FPrinterType = "*NONE", FPaper = "*NONE", FPaper2 = "*NONE", FEnvelope = "*NONE";
    TQvn3812FormFeed FFormFeed = ffAutoCut;
    QByteArray FSystemName, FObjectName;
    bool FIBMTransform = false;
    QByteArray FHostFont = "11";
    bool FAscii889 = false;
    bool FPrintToFolder = false;
    QByteArray FFolder;
};

} // namespace qvn
