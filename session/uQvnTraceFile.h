#pragma once
// Trace records and trace files (".hst").
//
// Trace file: records one after the other, each a 4-byte little-endian length
// and the record bytes; no header. A record is a sequence of tagged values:
// date, time of day (ms), the constant 5, session id, writing thread id, kind,
// value type (256 text, 0x2011 image), then the text or the raw image bytes.
// Every length read back is checked against MaxTraceRecordSize and the bytes
// that are there.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qvn {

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

// Time = milliseconds since midnight; Date = days since 1 January of year 1, plus one.
struct TTimeStamp {
    std::int32_t Time = 0;
    std::int32_t Date = 0;
};
TTimeStamp DateTimeToTimeStamp(const QDateTime &DateTime);
// The local date and time now, as DateTimeToTimeStamp(QDateTime::currentDateTime())
// gives it, at a fraction of the cost (records are stamped one by one).
TTimeStamp CurrentTimeStamp();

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

// The text is 8-bit in the code page AnsiCp (the session's companion page, see
// uQvnTables.h) and stored as 16-bit text.
QByteArray EncodeTraceRecord(const TTraceRecord &Record, int AnsiCp = 1252);
// The record's bytes before its image: the whole of a text record. An image
// record is these bytes followed by the image as it is.
QByteArray EncodeTraceRecordHead(const TTraceRecord &Record, int AnsiCp = 1252);
// False when Bytes is not a well-formed record (Error says why when given).
// The text is narrowed to AnsiCp.
bool DecodeTraceRecord(const QByteArray &Bytes, TTraceRecord &Record, QString *Error = nullptr, int AnsiCp = 1252);

// Bytes preceded by their 4-byte little-endian length: a record as the file
// holds it, and a message of the trace server.
QByteArray FrameTraceBytes(const QByteArray &Bytes);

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

// One trace being written: its file, its start and end, and what a reader
// following it waits on. Writers and readers may be on any thread; the file is
// serialised by the trace's own lock.
class TTraceInfo {
public:
    enum TRead { rdRecord, rdNone, rdBad };

    TTraceInfo(QByteArray SessionId, QByteArray FileName);
    ~TTraceInfo();
    TTraceInfo(const TTraceInfo &) = delete;
    TTraceInfo &operator=(const TTraceInfo &) = delete;

    // Creates the file: never an existing name, never through a symbolic link,
    // readable by the owner only. 0 or the errno.
    int Create();
    // Appends one framed record, Head followed by Tail (an image record's image,
    // written from where it is). A record that cannot be written whole is cut
    // back, so the file always ends on a record boundary.
    bool addTrace(const QByteArray &Head, const QByteArray &Tail = QByteArray());
    // The record at Pos (Pos moves past it); rdNone when none is complete yet.
    TRead getTrace(std::int64_t &Pos, QByteArray &Record);
    // The trace has ended; its file stays readable.
    void Terminate();
    // Closes the file, deleting it when Purge is set; the trace counts as ended.
    void Close(bool Purge);

    // Waits up to Ms for a record or the end after Seq.
    void WaitChange(std::uint64_t Seq, int Ms);
    void Wake() { FCv.notify_all(); }
    // Changes with every record written and at the end.
    std::uint64_t Seq();
    bool Terminated();
    // Zero while the trace runs.
    TTimeStamp EndStamp();
    TTimeStamp StartStamp() const { return FStart; }
    const QByteArray &SessionId() const { return FSessionId; }
    const QByteArray &FileName() const { return FFileName; }

    // Listed by the trace server, which closes it when it frees its traces.
    std::atomic<bool> InServer{false};
    // Freed by the trace server: its writer starts a new trace.
    std::atomic<bool> Freed{false};

private:
    // Marks the end once; call under Fcs.
    void MarkEnded();

    const QByteArray FSessionId;
    const QByteArray FFileName;
    const TTimeStamp FStart;
    std::mutex Fcs;
    std::condition_variable FCv;
    int FFd = -1;
    std::int64_t FEnd = 0;
    std::uint64_t FSeq = 0;
    bool FTerminated = false;
    TTimeStamp FEndStamp;
};

} // namespace qvn
