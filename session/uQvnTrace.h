#pragma once
// TQvnTrace: records what happens on one session as trace records (events,
// connection and disconnection, the screens received and the fields sent with
// each attention key, and the text records of waits and applications). Records
// go to a trace file ".hst", to the process-wide event manager for a trace
// viewer in this process (Port 0 or less), or to the clients of the process's
// trace server (Port 2 or more). Port 1 writes the file only.
//
// The record and file format is in uQvnTraceFile.h, the trace server and its
// protocol in uQvnTraceServer.h.
//
// Threads: records are written on whatever thread raises the session event and
// by application threads; the current trace is guarded by a lock and each trace
// serialises its file. Nothing waits for the main thread while holding a lock.

#include "foundation/uQvnInit.h"
#include "runtime/Stream.h"
#include "session/uQvnFormRegistry.h"
#include "session/uQvnNotifier.h"
#include "session/uQvnTraceSink.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

Q_MOC_INCLUDE("session/uQvnComApi.h")

namespace qvn {

class TFieldImageCache;
class TQvnComApi;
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
using TTraceViewerPoint = TFormRegistry<ITraceViewer, TQvnTrace *>;
using TTraceViewerFactory = TTraceViewerPoint::TFactory;
void SetTraceViewerFactory(TTraceViewerFactory Factory);

class TQvnTrace : public TTraceSink {
    Q_OBJECT
    Q_PROPERTY(TQvnComApi *QvnCom READ GetQvnCom WRITE SetQvnCom)
    Q_PROPERTY(QByteArray Directory READ GetDirectory WRITE SetDirectory)
    Q_PROPERTY(int Port READ GetPort WRITE SetPort)
    Q_PROPERTY(bool Active READ GetActive WRITE SetActive)
    Q_PROPERTY(QByteArray CurrentFileName READ GetCurrentFileName)
    Q_PROPERTY(bool HidePasswordFields READ GetHidePasswordFields WRITE SetHidePasswordFields)
    Q_PROPERTY(bool PurgeTraceFiles READ GetPurgeTraceFiles WRITE SetPurgeTraceFiles)
    LibraryInit FLibrary; // first member: the library starts before the trace and ends after it
public:
    explicit TQvnTrace(TComponent *AOwner = nullptr);
    ~TQvnTrace() override;

    // ------------------------------------------------ records
    // ttStartPage remembers Text as the open page, ttEndPage closes it.
    void Trace(TTracekind Kind, const QByteArray &Text) override;
    void Trace(const QByteArray &Text) { Trace(ttInfo, Text); }
    // Text followed by "," and the value's text.
    void Trace(TTracekind Kind, const QByteArray &Text, const QVariant &Value) override;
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
    // Address the trace server listens on ("127.0.0.1" unless set; empty sets it back).
    // A running server moves to the new address at once.
    QString GetBindAddress() const;
    void SetBindAddress(const QString &Value);
    bool GetActive() const;
    void SetActive(bool Value);
    // The current trace's file name, else empty.
    QByteArray GetCurrentFileName() const;
    // The current trace's session id, else empty.
    QByteArray GetCurrentSessionId() const;
    // Whether screen images show the input fields that are not displayed (passwords) as '*'.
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
    void TraceImage(TTracekind Kind, const QByteArray &Image);
    std::shared_ptr<TTraceInfo> NewTrace();
    // Ends the current trace; the next record starts a new one.
    void EndTrace();
    // A trace file is open (records went to it since the last EndTrace).
    bool TraceOpen();
    void Subscribe(TQvnComApi *Session);
    void TraceFields(TQvnComApi *Session, TTracekind Kind, bool EditFields);
    // The 8-bit page of texts recorded: the bound session's, else the global tables'.
    int TextCodePage() const;

    // Cleared when the session is destroyed, whether or not it tells us.
    QPointer<TQvnComApi> FQvnCom;
    std::vector<Subscription> FSubscriptions; // to the bound session's events
    std::atomic<int> FAnsiCp{0};              // the bound session's companion page; 0: none
    mutable std::recursive_mutex FTraceLock; // current trace, open page, directory, address
    std::shared_ptr<TTraceInfo> FTraceInfo;
    QByteArray FCurrentPage;
    QByteArray FDirectory;
    QString FBindAddress = QStringLiteral("127.0.0.1");
    std::atomic<int> FPort{0};
    std::atomic<bool> FActive{false};
    bool FActivatePending = false;
    std::atomic<bool> FHidePasswordFields{true};
    std::atomic<bool> FPurgeTraceFiles{true};
    // What the last screen's image made of its fields, for the next screen's.
    std::mutex FScreenImageLock;
    std::unique_ptr<TFieldImageCache> FScreenImages;
    std::unique_ptr<ITraceViewer> FfrmTrace;
};

} // namespace qvn
