#pragma once
// TQvnTrace: records what happens on one session as trace records (events,
// connection and disconnection, the screens received and the fields sent with
// each attention key, and the text records of waits and applications). Records
// go to a trace file ".hst", to the process-wide event manager for a trace
// viewer in this process (Port 0 or less), or to the clients of the process's
// trace server (Port 2 or more). Port 1 writes the file only.
//
// Trace file: records one after the other, each a 4-byte little-endian length
// and the record bytes; no header. A record is a sequence of tagged values:
// date, time of day (ms), the constant 5, session id, writing thread id, kind,
// value type (256 text, 0x2011 image), then the text or the raw image bytes.
//
// Trace server protocol (TCP, loopback unless an address is set): the server
// sends one message (4-byte little-endian length + value list of the traces it
// holds: start date, start time, session id, end date, end time; ends 0 while
// running); the client answers with a session id (up to 256 bytes, optionally
// ended by CR LF); the server then sends each record of that trace as a message
// and waits for any reply bytes from the client after each one.
//
// Threads: records are written on whatever thread raises the session event and
// by application threads; the current trace is guarded by a lock and each trace
// serialises its file. Nothing waits for the main thread while holding a lock.

#include "foundation/uQvnInit.h"
#include "runtime/Component.h"
#include "runtime/Stream.h"

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qvn {

class TQvnComApi;
class TTraceInfo;

enum TTracekind {
    ttError,
    ttInfo,
    ttStartPage,
    ttEndPage,
    ttStartMethod,
    ttEndMethod,
    ttSetProperty,
    ttSetVariable,
    ttEvent,
    ttFieldsReceived,
    ttSendingFields,
    ttConnected,
    ttDisconnected,
    ttSendAid,
};
inline constexpr int TracekindCount = ttSendAid + 1;

// Value types of a record's payload.
inline constexpr int TraceValueText = 256;
inline constexpr int TraceValueImage = 0x2011;
// Largest record written or read back.
inline constexpr int MaxTraceRecordSize = 1 << 20;
// Longest session id a trace-server client may send.
inline constexpr int MaxTraceClientRequest = 256;
// A client that does not answer within this time is gone.
inline constexpr int TraceClientReplyTimeoutMs = 60000;

// Time = milliseconds since midnight; Date = days since 1 January of year 1, plus one.
struct TTimeStamp {
    std::int32_t Time = 0;
    std::int32_t Date = 0;
};
TTimeStamp DateTimeToTimeStamp(const QDateTime &DateTime);

// One record, decoded.
struct TTraceRecord {
    std::int32_t Date = 0;
    std::int32_t Time = 0;
    std::int32_t Version = 5;
    QByteArray SessionId;
    std::int64_t ThreadId = 0;
    TTracekind Kind = ttInfo;
    std::int32_t ValueType = TraceValueText;
    QByteArray Text;  // value type 256
    QByteArray Image; // value type 0x2011
};

QByteArray EncodeTraceRecord(const TTraceRecord &Record);
// False when Bytes is not a well-formed record (Error says why when given).
bool DecodeTraceRecord(const QByteArray &Bytes, TTraceRecord &Record, QString *Error = nullptr);

enum class TTraceFrame { Record, End, Corrupt };
// The record framed at Pos in Data (a trace file's contents); Pos moves past it.
// End at the end of the data; Corrupt for a length beyond the data or the cap.
TTraceFrame NextTraceFrame(const QByteArray &Data, qsizetype &Pos, QByteArray &Record);

// Reads a trace file record by record (symbolic links are not followed). A
// file that is still being written can be read on as it grows.
class TTraceFileReader {
public:
    explicit TTraceFileReader(const QString &FileName);
    ~TTraceFileReader();
    TTraceFileReader(const TTraceFileReader &) = delete;
    TTraceFileReader &operator=(const TTraceFileReader &) = delete;

    bool IsOpen() const { return FFd >= 0; }
    // End when no complete record follows (yet), or the file is not open;
    // Corrupt for a length above MaxTraceRecordSize.
    TTraceFrame Next(QByteArray &Record);

private:
    int FFd = -1;
    std::int64_t FPos = 0;
};

class TQvnTrace;

// The trace viewer, a form of a higher layer, reached through this interface.
class ITraceViewer {
public:
    virtual ~ITraceViewer() = default;
    virtual void ShowViewer() = 0;
    virtual bool IsViewerVisible() const = 0;
};
// Registered by the layer that provides the viewer; without one ShowTrace only
// switches the trace to the in-process viewer feed.
using TTraceViewerFactory = std::function<std::unique_ptr<ITraceViewer>(TQvnTrace *Trace)>;
void SetTraceViewerFactory(TTraceViewerFactory Factory);

class TQvnTrace : public TComponent {
    LibraryInit FLibrary; // first member: the library starts before the trace and ends after it
public:
    explicit TQvnTrace(TComponent *AOwner = nullptr);
    ~TQvnTrace() override;

    // ------------------------------------------------ records
    // ttStartPage remembers Text as the open page, ttEndPage closes it.
    void Trace(TTracekind Kind, const QByteArray &Text);
    void Trace(const QByteArray &Text) { Trace(ttInfo, Text); }
    // Text followed by "," and the value's text.
    void Trace(TTracekind Kind, const QByteArray &Text, const QVariant &Value);
    // Caption followed by "," and each argument's text (Boolean "True"/"False",
    // integers in decimal, floats in the general format, texts as they are;
    // arguments of other types are left out).
    void Trace(TTracekind Kind, const QByteArray &Caption, const QVariantList &Args);
    // An image record with the stream's whole content.
    void Trace(TTracekind Kind, TStream &Stream);

    // ------------------------------------------------ viewer
    void ShowTrace();
    void HideTrace();
    bool GetVisible() const;
    void SetVisible(bool Value);

    // ------------------------------------------------ properties
    TQvnComApi *GetQvnCom() const;
    void SetQvnCom(TQvnComApi *Value);
    // Directory of the trace files; the temporary directory when empty.
    QByteArray GetDirectory() const;
    void SetDirectory(const QByteArray &Value);
    int GetPort() const { return FPort; }
    void SetPort(int Value) { SetSocketPort(Value); }
    void SetSocketPort(int Value);
    // Address the trace server listens on ("127.0.0.1" unless set).
    QString GetBindAddress() const;
    void SetBindAddress(const QString &Value);
    bool GetActive() const;
    void SetActive(bool Value);
    // The current trace's file name, else empty.
    QByteArray GetCurrentFileName() const;
    // The current trace's session id, else empty.
    QByteArray GetCurrentSessionId() const;
    bool GetHidePasswordFields() const { return FHidePasswordFields; }
    void SetHidePasswordFields(bool Value) { FHidePasswordFields = Value; }
    // Whether the trace server deletes the files of the traces it frees.
    bool GetPurgeTraceFiles() const { return FPurgeTraceFiles; }
    void SetPurgeTraceFiles(bool Value) { FPurgeTraceFiles = Value; }

protected:
    void Loaded() override;
    void Notification(TComponent *AComponent, TOperation Operation) override;

private:
    void WriteRecord(TTracekind Kind, bool IsText, const QByteArray &Payload);
    std::shared_ptr<TTraceInfo> NewTrace();
    // Ends the current trace; the next record starts a new one.
    void EndTrace();
    void Subscribe(TQvnComApi *Session);
    void Unsubscribe(TQvnComApi *Session);
    void TraceFields(TQvnComApi *Session, TTracekind Kind, bool EditFields);

    // Cleared when the session is destroyed, whether or not it tells us.
    QPointer<TQvnComApi> FQvnCom;
    mutable std::recursive_mutex FTraceLock; // current trace, open page, directory, address
    std::shared_ptr<TTraceInfo> FTraceInfo;
    QByteArray FCurrentPage;
    QByteArray FDirectory;
    QString FBindAddress = QStringLiteral("127.0.0.1");
    std::atomic<int> FPort{0};
    std::atomic<bool> FActive{false};
    bool FActivatePending = false;
    std::atomic<bool> FHidePasswordFields{false};
    std::atomic<bool> FPurgeTraceFiles{true};
    std::unique_ptr<ITraceViewer> FfrmTrace;
};

} // namespace qvn
