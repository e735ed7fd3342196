#pragma once
// TQvnLPD: a line-printer daemon (the receive-job part of RFC 1179). It listens
// on a TCP port, takes print jobs into named queues, keeps the control and data
// files in the queue's spool folder, converts EBCDIC SCS data to text on queues
// that ask for it, and prints each job through the queue's own TQvnPrinter.
// TQvnLPDJob is the protocol of one connection: commands, receive-job
// subcommands, control-file lines and data-file bytes, one-byte answers.
//
// Everything from the network is untrusted: spool names never leave the spool
// folder, every line and file has a size limit, data files stream to disk, and
// every subcommand is answered so that a client never waits for nothing. The
// spool has a total size limit; a job that would pass it is refused.
//
// Threads: one accept thread and one thread per connection (runtime/TcpListener,
// capped; a connection that has sent nothing waits without a thread). Events run
// on the main thread (Dispatcher::Send) and only when a handler is set. Each
// queue prints one job at a time, in the order the jobs came in; a connection
// waiting for its queue's printer or printing no longer counts under the cap.
// QtCore only, apart from the printer itself.

#include "foundation/uQvnLogg.h"
#include "foundation/uQvnTables.h"
#include "printing/uQvnPrinter.h"
#include "runtime/Component.h"
#include "runtime/Exception.h"
#include "runtime/Stream.h"
#include "runtime/ValueStream.h"

#include <QObject>
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qvn {

enum TQvnLPDStatus { lsWaitCommand, lsWaitData, lsWaitControl, lsWaitSubCommand, lsAbortJob };
enum TQvnLPDResponseType { lrPositive, lrNegative };
// Declared to the meta-object, so that form editors show and store the names.
inline namespace LpdEnums {
Q_NAMESPACE

enum TQvnLPDDelete { ldYes, ldNo, ldClient };
Q_ENUM_NS(TQvnLPDDelete)

} // namespace LpdEnums

class eLPD : public Exception { public: using Exception::Exception; };

class TQvnLPD;
class TQvnLPDJob;
class TQvnScsDataStream;
class TcpListener;

using TQvnLpdNotifyWithCancel = std::function<void(TQvnLPD *Sender, bool &Cancel)>;
using TQvnLPDOnReceive = std::function<void(TQvnLPD *Sender, const char *Buffer, int BufferSize, bool IsLastPacket)>;
using TQvnLPDNotify = std::function<void(TQvnLPD *Sender)>;

// Queue-name masks: "?" any character, "*" the rest.
class TMaskParser {
public:
    // -1: no match; otherwise the number of equal characters (a mask that begins
    // with "*" scores 0). Case matters.
    static int Parse(const QByteArray &Mask, const QByteArray &Name);
};

// True for a spool file name a client may give: not empty, at most 255 bytes,
// without "/", "\", "..", or control characters.
bool IsSafeSpoolName(const QByteArray &Name);

class TQvnLPDQueue {
public:
    explicit TQvnLPDQueue(TQvnLPD *LPD);
    ~TQvnLPDQueue();
    TQvnLPDQueue(const TQvnLPDQueue &) = delete;
    TQvnLPDQueue &operator=(const TQvnLPDQueue &) = delete;

    QString GetName() const;
    // "The queue already exists" for the exact name of another queue.
    void SetName(const QString &Value);
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    QString GetSpoolDir() const;
    void SetSpoolDir(const QString &Value);
    bool GetEbcdic() const { return FEbcdic; }
    void SetEbcdic(bool Value);
    bool GetPrintDocument() const { return FPrintDocument; }
    void SetPrintDocument(bool Value);
    bool GetPrintBanner() const { return FPrintBanner; }
    void SetPrintBanner(bool Value);
    TQvnLPDDelete GetDeleteFileAfterPrint() const { return FDeleteFileAfterPrint; }
    void SetDeleteFileAfterPrint(TQvnLPDDelete Value);
    TQvnPrinter *GetQvnPrinter();
    // The job whose event is running (inside a handler only).
    TQvnLPDJob *GetCurrentJob() const { return FCurrentJob; }
    int JobCount() const;

    // The answer to a queue-state command: the jobs waiting for the printer or
    // printing, limited to the users and job numbers in Items when it has any.
    QByteArray QueueState(bool Long, const QByteArrayList &Items) const;
    // Removes waiting jobs: Agent's own by job number, anyone's by number or user
    // name when Agent is "root"; without Items Agent's first waiting job. The
    // answer lists what was removed.
    QByteArray RemoveJobs(const QByteArray &Agent, const QByteArrayList &Items);

    void DefaultPrintBanner(TQvnLPDJob &Job);
    void DefaultPrintDataFile(TPrinterPrintMode PrintMode, TQvnLPDJob &Job);

    void SaveToStream(TStream &Stream);
    void LoadFromStream(TStream &Stream);
    void SaveToFile(const QString &FileName);
    void LoadFromFile(const QString &FileName);
    void WriteToWriter(ValueWriter &Writer);
    void ReadFromReader(ValueReader &Reader);

private:
    friend class TQvnLPD;
    friend class TQvnLPDJob;
    void CheckActive() const;

    TQvnLPD *FLPD;
    mutable std::recursive_mutex FCritSection; // name, spool folder, job lists
    std::condition_variable_any FPrintTurn;    // the front of FPrintOrder changed
    QString FName;
    bool FEnabled = true;
    QString FSpoolDir;
    bool FEbcdic = true;
    bool FPrintDocument = true;
    bool FPrintBanner = false;
    TQvnLPDDelete FDeleteFileAfterPrint = ldClient;
    std::unique_ptr<TQvnPrinter> FQvnPrinter;
    std::vector<TQvnLPDJob *> FJobs;
    std::deque<TQvnLPDJob *> FPrintOrder; // the front one prints, the others wait
    TQvnLPDJob *FCurrentJob = nullptr;
};

using TQvnLPDQueuePtr = std::shared_ptr<TQvnLPDQueue>;

// One client connection. Fed with the bytes as they arrive; answers through
// the sink given to it (one byte, or the text of a queue command).
class TQvnLPDJob {
public:
    static constexpr int MaxLineLength = 1024;
    static constexpr int MaxControlFileSize = 64 * 1024;

    using ResponseSink = std::function<void(const QByteArray &Answer)>;
    TQvnLPDJob(TQvnLPD *LPD, ResponseSink Sink);
    ~TQvnLPDJob();
    TQvnLPDJob(const TQvnLPDJob &) = delete;
    TQvnLPDJob &operator=(const TQvnLPDJob &) = delete;

    // One received chunk, any size; lines and files may be split anywhere.
    void ProcessDataStream(const char *Data, int Len);
    // The connection ended: the delete rule (the files of a job that did not
    // print, or that its client aborted, are removed whatever it says),
    // OnDisconnect, leaving the queue.
    void Finish();
    // Called once before the job waits for its queue's printer.
    void SetBeforePrint(std::function<void()> Call) { FBeforePrint = std::move(Call); }
    // A queue command was answered, or an unknown command refused: the
    // connection has nothing more to say.
    bool GetCloseWanted() const { return FCloseWanted; }

    TQvnLPDStatus GetStatus() const { return FStatus; }
    QByteArray GetQueueName() const { return FQueueName; }
    QByteArray GetHostName() const { return FHostName; }
    QByteArray GetUserName() const { return FUserName; }
    QByteArray GetBannerName() const { return FBannerName; }
    QByteArray GetBannerClass() const { return FBannerClass; }
    QByteArray GetSourceFileName() const { return FSourceFileName; }
    // The number in the control file's name ("cfA042host": "042").
    QByteArray GetJobNumber() const;
    // Spool files (full paths); the data files in the order they arrived.
    QString GetControlFileName() const { return FControlFileName; }
    QString GetDataFileName() const { return FDataFiles.isEmpty() ? QString() : FDataFiles.first(); }
    QStringList GetDataFileNames() const { return FDataFiles; }
    qint64 GetDataFileLength() const { return FDataFileLength; }
    TPrinterPrintMode GetPrintMode() const { return FPrintMode; }
    TQvnLPDDelete GetDeleteFile() const { return FDeleteFile; }
    bool GetHasBeenPrinted() const { return FHasBeenPrinted; }
    bool GetCmdPrintBanner() const { return FCmdPrintBanner; }
    TQvnLPDQueue *GetQueue() const { return FQueue.get(); }

private:
    friend class TQvnLPDQueue; // queue listings and removals read and mark its jobs
    int ProcessCommands(const char *P, int Left);
    int ProcessSubCommands(const char *P, int Left);
    int ProcessControlFile(const char *P, int Left);
    int ProcessDataFile(const char *P, int Left);
    // Collects a line across chunks; true when FLine holds a whole one.
    int TakeLine(const char *P, int Left, bool &Complete);
    void CmdReceivePrinterJob(const QByteArray &Name);
    void ReceiveFile(bool Control, const QByteArray &Args);
    void ControlLine(const QByteArray &Line);
    void EndControlFile();
    void EndDataFile();
    // The byte after a file: its NUL is read before the file is answered.
    int EndOfFile(const char *P);
    void ConvertAndWrite(const char *P, int Len, bool Last);
    void PrintIfReady();
    void QueueCommand(int Verb, const QByteArray &Line);
    void RemoveSpoolFile(const QString &Path);
    void ChangeStatus(TQvnLPDStatus Status);
    void SendResponse(TQvnLPDResponseType Type);
    void Abort(const QString &Reason);
    QString OpenSpoolFile(const QByteArray &Name);
    void Log(const QString &Text);
    // Runs the application's handler of an event with this job current.
    void Raise(const std::function<void()> &Call);

    TQvnLPD *FLPD;
    ResponseSink FSink;
    TQvnLPDStatus FStatus = lsWaitCommand;
    QByteArray FLine;
    bool FLineTooLong = false;
    TQvnLPDQueuePtr FQueue;
    QByteArray FQueueName;
    QByteArray FHostName, FUserName, FBannerName, FBannerClass, FSourceFileName;
    TPrinterPrintMode FPrintMode = pmText;
    TQvnLPDDelete FDeleteFile = ldClient;
    bool FCmdPrintBanner = false;
    bool FHasBeenPrinted = false;
    bool FHasReceivedControlFile = false;
    bool FFileStarted = false;
    bool FAwaitNul = false;
    bool FCloseWanted = false;
    bool FAbortedByClient = false; // subcommand 01: the job's files go
    bool FRemoved = false; // taken off the queue before printing (under the queue's lock)
    std::function<void()> FBeforePrint;
    qsizetype FPrintedFiles = 0;
    // The file being received.
    qint64 FAnnounced = 0, FReceived = 0;
    QByteArray FControlBuffer;
    QFile FFile;
    QByteArray FControlName; // as the client gave it
    QString FControlFileName;
    QStringList FDataFiles;
    QString FPartialFile;              // the spool file being received
    QHash<QString, qint64> FReserved;  // spool files and the room taken for each
    qint64 FDataFileLength = 0;
    std::unique_ptr<TQvnScsDataStream> FScs;
    TAEATable FEbc2Asc{};
    TMemoryStream FScsInput; // the unread end of the last slice, then the next slice
    bool FFileFailed = false;
};

class TQvnLPD : public TComponent {
    Q_OBJECT
    Q_PROPERTY(int Port READ GetPort WRITE SetPort)
    Q_PROPERTY(bool Enabled READ GetEnabled WRITE SetEnabled)
    Q_PROPERTY(QString SpoolDir READ GetSpoolDir WRITE SetSpoolDir)
    Q_PROPERTY(bool Ebcdic READ GetEbcdic WRITE SetEbcdic)
    Q_PROPERTY(bool PrintBanner READ GetPrintBanner WRITE SetPrintBanner)
    Q_PROPERTY(bool PrintDocument READ GetPrintDocument WRITE SetPrintDocument)
    Q_PROPERTY(qvn::LpdEnums::TQvnLPDDelete DeleteFileAfterPrint READ GetDeleteFileAfterPrint WRITE SetDeleteFileAfterPrint)
    Q_PROPERTY(bool UseFormFeedChar READ GetUseFormFeedChar WRITE SetUseFormFeedChar)
    Q_PROPERTY(bool Debug READ GetDebug WRITE SetDebug)
    Q_PROPERTY(QString DebugDir READ GetDebugDir WRITE SetDebugDir)
    Q_PROPERTY(QString QueueName READ GetQueueName WRITE SetQueueName)
    Q_PROPERTY(bool QueueEnabled READ GetQueueEnabled WRITE SetQueueEnabled)
    Q_PROPERTY(TQvnPrinter *QueuePrinter READ GetQueuePrinter DESIGNABLE false)
    Q_PROPERTY(QByteArray CodePage READ GetCodePage WRITE SetCodePage)
    Q_PROPERTY(QByteArray ConversionTable READ GetConversionTable WRITE SetConversionTable)
public:
    explicit TQvnLPD(TComponent *AOwner = nullptr);
    ~TQvnLPD() override;

    bool GetActive() const { return FActive; }
    // Listens on Port at BindAddress; a failure raises eLPD and leaves Active false.
    void SetActive(bool Value);
    int GetPort() const { return FPort; }
    void SetPort(int Value);
    // The address to listen on; "0.0.0.0" (every IPv4 address) by default.
    QString GetBindAddress() const { return FBindAddress; }
    void SetBindAddress(const QString &Value);
    // The port in use while active (the one picked when Port is 0).
    int GetListeningPort() const;
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    QString GetSpoolDir() const { return FSpoolDir; }
    void SetSpoolDir(const QString &Value);
    bool GetEbcdic() const { return FEbcdic; }
    void SetEbcdic(bool Value);
    bool GetPrintBanner() const { return FPrintBanner; }
    void SetPrintBanner(bool Value);
    bool GetPrintDocument() const { return FPrintDocument; }
    void SetPrintDocument(bool Value);
    TQvnLPDDelete GetDeleteFileAfterPrint() const { return FDeleteFileAfterPrint; }
    void SetDeleteFileAfterPrint(TQvnLPDDelete Value);
    bool GetUseFormFeedChar() const { return FUseFormFeedChar; }
    void SetUseFormFeedChar(bool Value) { FUseFormFeedChar = Value; }
    bool GetDebug() const { return FDebug; }
    void SetDebug(bool Value);
    QString GetDebugDir() const { return FDebugDir; }
    void SetDebugDir(const QString &Value);
    QByteArray GetCodePage() const { return FCodePage; }
    // The server's own translation table; a whole number n names "CP" + n (3 digits at least).
    virtual void SetCodePage(const QByteArray &Value);
    QByteArray GetConversionTable() const { return FConversionTable; }
    virtual void SetConversionTable(const QByteArray &Value);
    // Most connections served at once; more wait for a place (at most the idle
    // time-out), and a connection that has sent nothing takes none. Default 64.
    int GetMaxConnections() const { return FMaxConnections; }
    void SetMaxConnections(int Value);
    // Silence after which a connection ends (and the longest a connection that
    // has sent nothing waits); 10 s by default.
    int GetIdleTimeoutMs() const { return FIdleTimeoutMs; }
    void SetIdleTimeoutMs(int Value);
    // Largest data file accepted; 2 GiB by default.
    qint64 GetMaxDataFileSize() const { return FMaxDataFileSize; }
    void SetMaxDataFileSize(qint64 Value);
    // Total size of the spool files this server has written and keeps; a file
    // that would pass it is refused. 4 GiB by default.
    qint64 GetMaxSpoolSize() const { return FMaxSpoolSize; }
    void SetMaxSpoolSize(qint64 Value);
    qint64 GetSpoolSize() const { return FSpoolSize; }

    // ------------------------------------------------ queues
    int QueueCount() const;
    TQvnLPDQueue *Queue(int Index) const;
    TQvnLPDQueue *GetDefaultQueue();
    TQvnLPDQueue *CreateQueue(const QString &Name);
    void DeleteQueue(int Index, bool Force);
    QString GetQueueName() { return GetDefaultQueue()->GetName(); }
    void SetQueueName(const QString &Value) { GetDefaultQueue()->SetName(Value); }
    bool GetQueueEnabled() { return GetDefaultQueue()->GetEnabled(); }
    void SetQueueEnabled(bool Value) { GetDefaultQueue()->SetEnabled(Value); }
    TQvnPrinter *GetQueuePrinter() { return GetDefaultQueue()->GetQvnPrinter(); }
    // The queue whose job is raising an event (inside a handler only).
    TQvnLPDQueue *GetCurrentQueue() const { return FCurrentQueue; }

    // ------------------------------------------------ persistence
    void SaveToStream(TStream &Stream);
    void LoadFromStream(TStream &Stream);
    void SaveToFile(const QString &FileName);
    void LoadFromFile(const QString &FileName);
    void WriteToWriter(ValueWriter &Writer);
    void ReadFromReader(ValueReader &Reader);

    void CheckActive(bool Value) const;
    void RaiseError(const QString &Message) const;
    void LogJobEvent(int Level, const QString &Text);
    void LogJobDump(int Level, const QString &Text, THECharLang Lang, int Length, const char *Buffer);

    // ------------------------------------------------ events
    TQvnLpdNotifyWithCancel OnConnect;
    TQvnLPDNotify OnDisconnect;
    TQvnLpdNotifyWithCancel OnStartDataFile;
    TQvnLpdNotifyWithCancel OnStartControlFile;
    TQvnLpdNotifyWithCancel OnPrintDocument;
    TQvnLpdNotifyWithCancel OnPrintBanner;
    TQvnLPDOnReceive OnReceiveDataFile;
    TQvnLPDOnReceive OnReceiveControlFile;
    TQvnLPDNotify OnEndDataFile;
    TQvnLPDNotify OnEndControlFile;

private:
    friend class TQvnLPDJob;
    friend class TQvnLPDQueue;
    TQvnLPDQueuePtr MatchQueue(const QByteArray &Name);
    TQvnLPDQueuePtr DefaultQueuePtr();
    void Serve(class TcpServerConnection &Connection);
    void LogStart();
    void LogStop();
    // The SCS page settings, from the default queue's printer.
    void AssignScsProperties(TQvnScsDataStream &Scs);
    TAEATable Ebc2AscTable() const;
    QString NextSpoolSerial();
    bool ReserveSpool(qint64 Bytes);
    void ReleaseSpool(qint64 Bytes) { FSpoolSize -= Bytes; }

    std::atomic<bool> FActive{false};
    int FPort = 515;
    QString FBindAddress = QStringLiteral("0.0.0.0");
    std::atomic<bool> FEnabled{true};
    QString FSpoolDir = QStringLiteral("./");
    bool FEbcdic = true;
    bool FPrintBanner = false;
    bool FPrintDocument = true;
    TQvnLPDDelete FDeleteFileAfterPrint = ldClient;
    std::atomic<bool> FUseFormFeedChar{true};
    bool FDebug = false;
    QString FDebugDir = QStringLiteral(".");
    QByteArray FCodePage = QByteArrayLiteral("United States [CP037/2]");
    QByteArray FConversionTable;
    int FMaxConnections = 64;
    int FIdleTimeoutMs = 10000;
    qint64 FMaxDataFileSize = qint64(2) * 1024 * 1024 * 1024;
    qint64 FMaxSpoolSize = qint64(4) * 1024 * 1024 * 1024;
    std::atomic<qint64> FSpoolSize{0};
    std::atomic<int> FOffSlot{0}; // connections waiting for a printer without a place under the cap
    QString FDataFileExtension = QStringLiteral(".LPD");
    QString FControlFileExtension = QStringLiteral(".LPD");

    mutable std::recursive_mutex FQueuesLock;
    std::vector<TQvnLPDQueuePtr> FQueues;
    TQvnLPDQueue *FCurrentQueue = nullptr;
    mutable std::mutex FTableLock;
    TAEATable FEbc2Asc{}, FAsc2Ebc{};
    std::recursive_mutex FCritSection; // the log files
    std::unique_ptr<CFechaLogg> FLogEvent, FLogDump;
    std::unique_ptr<TcpListener> FTCPServer;
    std::atomic<unsigned> FSerial{0};
};

} // namespace qvn
