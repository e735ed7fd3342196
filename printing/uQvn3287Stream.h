#pragma once
// TQvn3287stream: the data stream of a 3287 printer session. It extends the 3270
// stream at its printer hooks: SCS-DATA records are collected into a print job
// until the host's PRINT-EOJ and then interpreted into text (TQvnScsDataStream);
// LU3 jobs (3270 data written into the print buffer with a start-printer WCC)
// are rendered line by line. The job's text goes to the application (Text and
// the document events) and, with SendToPrinter, to a TQvnPrinter.
//
// Records are interpreted under the session's screen lock, where nothing may
// wait for the main thread. The document work a record calls for (start, end,
// interpretation, printing, events) is therefore queued and runs in
// DeliverDocuments, which the session calls after the lock is released; the
// events it made are raised after the stream's own document lock is released.
//
// A job of any size is interpreted record by record, in slices. Printed at end
// of job (PrintAtEnd), its text goes out in pieces of PieceSize, so memory stays
// bounded; kept for Text alone, it is capped (MaxJobText): a job past the cap,
// or one whose printing fails, gets a negative response, the application the
// error event (OnPrintError, with the session's last error), and ends.
// Responses to a job's records go out once their work is done.
//
// QtCore only: the printer is reached through its QtCore header.

#include "printing/uQvnPrinter.h"
#include "printing/uQvnScsDataStream.h"
#include "protocols/uQvn3270Stream.h"
#include "session/uQvnNotifier.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qvn {

class TQvn3287stream : public TQvn3270stream {
public:
    // Most text of one job kept for Text when it is not printed at end of job.
    static constexpr qsizetype MaxJobText = 64 * 1024 * 1024;
    // Text printed at end of job goes to the printer in pieces of about this size.
    static constexpr qsizetype PieceSize = 1024 * 1024;
    static constexpr int PrintBufferRows = 66;
    static constexpr int PrintBufferCols = 132;

    TQvn3287stream();
    ~TQvn3287stream() override;

    // A new connection: the 3270 stream's reset, the job and its pending work dropped.
    void Init();

    void ProcessSCSData(const QByteArray &Record) override;
    void ProcessEndOfJob() override;
    void ProcessCtrlChar(std::uint8_t Ch) override;

    // Runs the document work queued by records, in order (reader thread).
    void DeliverDocuments();
    // Ends the job now as PRINT-EOJ would (the session's idle time-out); false
    // when no job is pending. Runs under the screen lock like a record.
    bool EndJobNow();
    bool JobPending() const { return FJobPending; }
    // BeginDoc, the whole text, EndDoc; an empty Text prints the last job's text.
    void PrintText(const QByteArray &Text);

    QByteArray GetText() const;
    // Created on first use, in text mode.
    TQvnPrinter *GetQvnPrinter();
    bool GetSendToPrinter() const { return FSendToPrinter; }
    void SetSendToPrinter(bool Value) { FSendToPrinter = Value; }
    bool GetPrintAtEnd() const { return FPrintAtEnd; }
    void SetPrintAtEnd(bool Value) { FPrintAtEnd = Value; }
    QByteArray GetDocumentName() const { return FDocumentName; }
    void SetDocumentName(const QByteArray &Value) { FDocumentName = Value; }
    bool GetDocumentStarted() const { return FDocumentStarted; }
    TQvnScsDataStream &Scs() { return FScsStream; }

    TNotifyEvent OnStartDocument;
    TNotifyEvent OnEndDocument;
    TNotifyEvent OnDataAvailable;
    TNotifyEvent OnPrintError;

    // A document event: a session event and its handler, or (Error not empty)
    // a failed job, whose message becomes the session's last error.
    struct TDocEvent {
        TCallBackEvent Event;
        TNotifyEvent Handler;
        QByteArray Error;
    };
    // Raises the event and then calls its handler when one is set.
    std::function<void(const TDocEvent &Event)> OnDocumentEvent;

private:
    using TDocEvents = std::vector<TDocEvent>;
    using TDocStep = std::function<void(TDocEvents &)>;

    void Queue(TDocStep Step) { FSteps.push_back(std::move(Step)); }
    void SendPrinterNegativeResponse();
    // The response a record asked for: positive when its work went through.
    void Respond(std::uint8_t Flag, bool Ok);
    void EndJob(std::uint8_t ResponseFlag);
    // The print buffer from the first written address to the last, as lines.
    QByteArray RenderDisplay() const;
    // The document steps (document lock held).
    void JobData(const QByteArray &Data, std::uint8_t ResponseFlag, TDocEvents &Events);
    void Interpret(const QByteArray &Data, bool Last, TDocEvents &Events);
    void JobText(const QByteArray &Text, TDocEvents &Events);
    void FailJob(const QString &Message, TDocEvents &Events);
    void EndOfJob(std::uint8_t ResponseFlag, TDocEvents &Events);
    void BeginDoc(TDocEvents &Events);
    void PrintBuffer(QByteArray Buffer, TDocEvents &Events, bool DropTrailingFormFeed = true);
    void EndDoc(TDocEvents &Events);
    void SetText(const QByteArray &Value);
    void Raise(const TDocEvents &Events);
    void LogStepError(const std::exception &e);

    TQvnScsDataStream FScsStream;
    std::unique_ptr<TQvnPrinter> FQvnPrinter;
    bool FPrinterOpen = false;
    bool FJobPending = false; // records of a job came (screen lock)
    // The job being interpreted (document lock): its text not delivered yet,
    // whether any of it is more than line ends, whether it failed.
    bool FJobOpen = false;
    QByteArray FJobText;
    bool FJobPrintable = false;
    bool FJobFailed = false;
    bool FDocumentStarted = false;
    bool FSendToPrinter = false;
    bool FPrintAtEnd = false;
    QByteArray FDocumentName = QByteArrayLiteral("Quolvane 3287");
    QByteArray FScreenText;
    std::vector<TDocStep> FSteps;
    std::recursive_mutex FDocLock; // document state: reader thread and PrintText
    mutable std::mutex FTextLock;
    QByteArray FText;
};

} // namespace qvn
