#pragma once
// TQvn3287: the session component that makes the application a TN3270E host
// printer (device type "IBM-3287-1"). It negotiates TN3270E for a printer
// (DEVICE-TYPE with CONNECT or ASSOCIATE, FUNCTIONS) and receives print jobs
// through TQvn3287stream: SCS jobs are interpreted at the host's end of job, LU3
// jobs rendered from the print buffer. Job text reaches the application through
// Text and the document events (ceStartDocument, ceEndDocument, and
// OnDataAvailable with ceScreenChanged), and with SendToPrinter a TQvnPrinter;
// a job that fails raises OnPrintError.
//
// Threads: negotiation and records run on the reader thread; the document work
// a record calls for runs after its screen lock is released (EndOfRecord).
// PrintText runs on the caller's thread. QtCore only.

#include "printing/uQvn3287Stream.h"
#include "protocols/uQvn3270e.h"
#include "session/uQvnTelnet.h"

#include <QObject>
#include <QByteArray>

#include <atomic>
#include <chrono>
#include <mutex>

namespace qvn {

// Declared to the meta-object, so that form editors show and store the names.
inline namespace Printer3287Enums {
Q_NAMESPACE

enum TQvnAttachMode { amDirect, amAssociate };
Q_ENUM_NS(TQvnAttachMode)

} // namespace Printer3287Enums

inline constexpr TQvn3270ExtendedFunctions Default3287Functions{efBindImage, efDataStreamCtl, efResponses,
                                                                 efScsCtlCodes};

class TQvn3287 : public TQvnTelnet {
    Q_OBJECT
    Q_PROPERTY(qvn::Printer3287Enums::TQvnAttachMode AttachMode READ GetAttachMode WRITE SetAttachMode)
    Q_PROPERTY(QByteArray Codepage READ GetCodePage WRITE SetCodePage)
    Q_PROPERTY(QByteArray ConversionTable READ GetConversionTable WRITE SetConversionTable)
    Q_PROPERTY(bool SendToPrinter READ GetSendToPrinter WRITE SetSendToPrinter)
    Q_PROPERTY(TQvnPrinter *Printer READ GetPrinter DESIGNABLE false)
public:
    explicit TQvn3287(TComponent *AOwner = nullptr);
    ~TQvn3287() override;

    QByteArray GetTermType() override;
    QByteArray GetLUName() override;
    void SetLUName(const QByteArray &Value) override;
    void SetConnString(const QByteArray &Value) override;
    void ReadFromXML(IXMLConnectionType *Connection) override;
    void WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection) override;
    void Connect() override;
    using TQvnTelnet::Connect;
    // A printer sends no attention keys.
    bool SendAid(const QByteArray &value) override;
    using TQvnTelnet::SendAid;
    void SetAidKey(TQvnAidKey Key) override;
    QByteArray GetScreenRowEx(int Index, bool Attr, bool Eab) override;
    void EndOfRecord() override;

    // Prints Text (the last job's text when empty) as one document.
    void PrintText(const QByteArray &Text = QByteArray());
    // The layout dialog on the printer; OK saves the layout as profile "Printer".
    // False without a registered dialog.
    bool ShowPrinterEditor();

    QByteArray GetText() const { return Stream3287()->GetText(); }
    TQvnPrinter *GetPrinter() { return Stream3287()->GetQvnPrinter(); }
    bool GetSendToPrinter() const { return Stream3287()->GetSendToPrinter(); }
    void SetSendToPrinter(bool Value) { Stream3287()->SetSendToPrinter(Value); }
    bool GetPrintAtEnd() const { return Stream3287()->GetPrintAtEnd(); }
    void SetPrintAtEnd(bool Value) { Stream3287()->SetPrintAtEnd(Value); }
    QByteArray GetDocumentName() const { return Stream3287()->GetDocumentName(); }
    // Trimmed; empty gives "Quolvane 3287".
    void SetDocumentName(const QByteArray &Value);
    TQvnAttachMode GetAttachMode() const { return FAttachMode; }
    void SetAttachMode(TQvnAttachMode Value) { FAttachMode = Value; }
    // The functions requested, then agreed.
    TQvn3270ExtendedFunctions GetExtendedFunctions() const;
    QByteArray GetFolder() const { return FFolder; }
    void SetFolder(const QByteArray &Value) { FFolder = Value; }
    bool GetPrintToFolder() const { return FPrintToFolder; }
    void SetPrintToFolder(bool Value) { FPrintToFolder = Value; }
    // Milliseconds without a record after which a pending job ends as at the
    // host's end of job; 0 (the default) waits for the host. Checked when the
    // reader wakes, so it is as coarse as the keep-alive time or the read wait.
    int GetEndOfJobTimeout() const { return FEndOfJobTimeout; }
    void SetEndOfJobTimeout(int Value) { FEndOfJobTimeout = std::max(0, Value); }

    // Document events (sender: this session), kept in the stream.
    void SetOnStartDocument(TNotifyEvent Value) { Stream3287()->OnStartDocument = std::move(Value); }
    void SetOnEndDocument(TNotifyEvent Value) { Stream3287()->OnEndDocument = std::move(Value); }
    void SetOnDataAvailable(TNotifyEvent Value) { Stream3287()->OnDataAvailable = std::move(Value); }
    // A job that could not be printed or kept whole (the host had a negative
    // response); the reason is the last error (GetLastErrMsg).
    void SetOnPrintError(TNotifyEvent Value) { Stream3287()->OnPrintError = std::move(Value); }

protected:
    void CreateTnStream() override;
    void NegociateSubOption(const std::uint8_t *buffer, int length) override;
    bool ConnectionTimedOut() override;

private:
    TQvn3287stream *Stream3287() const;
    void SendDeviceTypeRequest();
    void SendTn3270E(const QByteArray &payload);
    void RaiseDocumentEvent(const TQvn3287stream::TDocEvent &Event);

    mutable std::recursive_mutex FNameLock; // device name (reader and caller threads)
    QByteArray FInternalDeviceName;
    std::atomic<unsigned> FExtendedFunctions{Default3287Functions.Bits()};
    TQvnAttachMode FAttachMode = amDirect;
    QByteArray FFolder;
    bool FPrintToFolder = false;
    int FEndOfJobTimeout = 0;
    std::chrono::steady_clock::time_point FLastRecord;
};

} // namespace qvn
