#pragma once
// TQvnXmlStream: one host screen as an XML screen document and back. Writing
// turns a field list into a document ("OUTPUT" carries a screen to a client,
// "INPUT" carries the operator's entries back). Reading a document of the
// stream's own direction rebuilds the field list; reading one of the other
// direction stores only the fields marked modified, and only into existing
// unprotected fields.
//
// Documents may come from the network: a document is checked whole (size,
// screen size, field positions and lengths) before anything is changed, and a
// bad one raises EXmlError and leaves the field list as it was. Field data is
// 8-bit text of the session's companion code page; the bytes XML cannot carry
// (controls other than tab, CR and LF) travel as the control pictures
// U+2400..U+241F, so every byte reads back as it was written.

#include "access/uQvnMyHost.h"
#include "access/uQvnXMLStream_xml.h"
#include "runtime/Component.h"
#include "session/uQvnBasFld.h"
#include "session/uQvnComApi.h"

#include <QString>

#include <memory>

namespace qvn {

class TQvnXmlStream {
public:
    TQvnXmlStream();
    virtual ~TQvnXmlStream();
    TQvnXmlStream(const TQvnXmlStream &) = delete;
    TQvnXmlStream &operator=(const TQvnXmlStream &) = delete;

    virtual void ReadFromXML(const TXMLQUOLVANEType &Root);
    // A new document of the field list (and the status when included).
    virtual TXMLQUOLVANEType WriteToXML();
    virtual void ReadFromString(const QString &Text);
    // The document as indented ISO-8859-1 text behind its declaration.
    virtual QString WriteToString();
    QString HostToXML() { return WriteToString(); }
    void XMLToHost(const QString &Text) { ReadFromString(Text); }
    void LoadFromFile(const QString &FileName);
    // EXmlError when the file cannot be written.
    void SaveToFile(const QString &FileName);
    // A document holding only the status, unindented and without declaration.
    QString HostStatusToXML();

    // "<session id>-<screen id, 4 digits>"; empty without a field list.
    QString GetTransaction() const;
    // Takes the session id from a transaction text (all before its last "-").
    void SetTransaction(const QString &Text);
    // Takes the field list's screen id from a transaction text (the digits after its last "-").
    void SetScreenId(const QString &Text);

    THostFields *GetFields() const { return FFields; }
    void SetFields(THostFields *Value) { FFields = Value; }
    QString GetType() const { return FType; }
    void SetType(const QString &Value) { FType = Value; }
    QString GetModel() const { return FModel; }
    void SetModel(const QString &Value) { FModel = Value; }
    QString GetSession() const { return FSession; }
    void SetSession(const QString &Value) { FSession = Value; }
    QString GetState() const { return FState; }
    void SetState(const QString &Value) { FState = Value; }
    QString GetScreenName() const { return FScreenName; }
    void SetScreenName(const QString &Value) { FScreenName = Value; }
    QString GetDirection() const { return FDirection; }
    void SetDirection(const QString &Value) { FDirection = Value; }
    QString GetKey() const { return FKey; }
    void SetKey(const QString &Value) { FKey = Value; }
    QString GetSessionId() const { return FSessionId; }
    void SetSessionId(const QString &Value) { FSessionId = Value; }
    bool GetIncludeStatus() const { return FIncludeStatus; }
    void SetIncludeStatus(bool Value) { FIncludeStatus = Value; }
    // The 8-bit code page of the field data (a Windows page number).
    int GetAnsiCp() const { return FAnsiCp; }
    void SetAnsiCp(int Value) { FAnsiCp = Value; }
    // The direction of the last document read or written.
    QString GetDocumentDirection() const { return FDocumentDirection; }

private:
    struct StatusRead;
    struct FieldByteForms;
    // The document's bytes, indented, behind the declaration.
    QByteArray WriteDocument(bool WithStatus, bool WithScreen);
    StatusRead ReadStatus(const TXMLStatusType &Status) const;

    THostFields *FFields = nullptr; // not owned
    QString FType;
    QString FModel;
    QString FSession;
    QString FState;
    QString FScreenName;
    QString FDirection;
    QString FKey;
    QString FSessionId;
    QString FDocumentDirection;
    bool FIncludeStatus = true;
    int FAnsiCp = 1252;
    std::unique_ptr<FieldByteForms> FByteForms; // of FAnsiCp, made when first written
};

// Field data as document text and back (see the header comment).
QString FieldTextToXml(const QByteArray &Data, int AnsiCp);
QByteArray FieldTextFromXml(const QString &Text, int AnsiCp);

// A field position from its name "R%.2dC%.2d": two or three digits each; false
// for anything else.
bool ParseFieldPositionName(const QString &Name, int &Row, int &Col);

// "NONE", "SSCP-LU" or "LU-LU" of a session state (its low seven bits), and back
// (anything but the first two is LU-LU).
QString SessionStateText(int State);
TSessionState SessionStateFromText(const QString &Text);

// An application object that supplies or consumes the documents of a broker itself.
class IXmlProducer {
public:
    virtual ~IXmlProducer() = default;
    // A whole document.
    virtual QString Produce() = 0;
    virtual void Consume(const QString &Text) = 0;
    virtual bool CanProduce() = 0;
    virtual QString GetScreenName() = 0;
};

// A producer that also implements this is told the broker's session.
class ISessionConsumer {
public:
    virtual ~ISessionConsumer() = default;
    virtual void SetSession(TQvnComApi *Session) = 0;
};

enum TQvnFieldsType { ftHostFields = 0, ftFields = 1 };

// The host side of an XML screen exchange, next to a live session: the session's
// screen as an "OUTPUT" document, and "INPUT" documents applied to it (the
// modified unprotected fields, then the attention key).
class TQvnXmlBroker : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TQvnComApi *QvnCom READ GetQvnCom WRITE SetQvnCom)
    Q_PROPERTY(bool IncludeStatus READ GetIncludeStatus WRITE SetIncludeStatus)
public:
    explicit TQvnXmlBroker(TComponent *AOwner = nullptr);
    ~TQvnXmlBroker() override;

    TQvnComApi *GetQvnCom() const { return FQvnCom; }
    void SetQvnCom(TQvnComApi *Value);
    std::shared_ptr<IXmlProducer> GetXmlProducer() const { return FXmlProducer; }
    void SetXmlProducer(std::shared_ptr<IXmlProducer> Value);
    TQvnFieldsType GetFieldsType() const { return FFieldsType; }
    void SetFieldsType(TQvnFieldsType Value) { FFieldsType = Value; }
    QString GetScreenName() const { return FScreenName; }
    void SetScreenName(const QString &Value) { FScreenName = Value; }
    bool GetIncludeStatus() const { return FXmlStream->GetIncludeStatus(); }
    void SetIncludeStatus(bool Value) { FXmlStream->SetIncludeStatus(Value); }
    QString GetSessionId() const { return FXmlStream->GetSessionId(); }

    // The session's screen as an indented document; empty without a session.
    QString WriteToXML();
    QString WriteToString() { return WriteToXML(); }
    // Empty at design time and while loading.
    QString GetXML();
    // EXmlError when the file cannot be written.
    void SaveToFile(const QString &FileName);

    // Applies a document to the session (nothing without a session). EXmlError
    // for a document that is malformed, too large or not sound; then nothing changed.
    void ReadFromXML(const QString &Text);
    void ReadFromString(const QString &Text);
    void SetXML(const QString &Text) { ReadFromString(Text); }
    void LoadFromFile(const QString &FileName);

protected:
    void Notification(TComponent *AComponent, TOperation Operation) override;

private:
    void TellProducerSession();
    // The stream over the session's list of the chosen kind (under the screen lock).
    void BindStream(IQvnFieldsInfo &Info);
    std::shared_ptr<IXmlProducer> FXmlProducer;
    const std::unique_ptr<TQvnXmlStream> FXmlStream;
    TQvnComApi *FQvnCom = nullptr; // not owned
    TQvnFieldsType FFieldsType = ftHostFields;
    QString FScreenName;
};

// The remote end of an XML screen exchange: an application-driven session whose
// screens come from "OUTPUT" documents (SetXML) and whose operator input leaves
// as "INPUT" documents (GetXML). Connecting and the screens are what the
// application reports, as on any TQvnMyCustomHost.
class TQvnCustomXmlClient : public TQvnMyCustomHost {
    Q_OBJECT
public:
    using TQvnMyCustomHost::TQvnMyCustomHost;

    // Loads an "OUTPUT" document as the session's screen; nothing while not
    // connected. EXmlError for a document that is not sound; then nothing changed.
    void SetXML(const QString &Text);
    // The operator's input as an "INPUT" document.
    QString GetXML();
    // The screen document of a file (see SetXML).
    void LoadFromXMLFile(const QString &FileName) override;
    // GetXML into a file; EXmlError when it cannot be written.
    void SaveToXMLFile(const QString &FileName) override;

protected:
    // Reads the document into the session (the callers check the connection).
    void LoadDocument(const TXMLQUOLVANEType &Root);
};

class TQvnXmlClient : public TQvnCustomXmlClient {
    Q_OBJECT
public:
    using TQvnCustomXmlClient::TQvnCustomXmlClient;
};

} // namespace qvn
