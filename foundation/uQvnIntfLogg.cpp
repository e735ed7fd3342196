/*
 * Sends log messages and data dumps to two process-wide loggers, and does nothing while they are
 * absent. Writers copy the shared pointer under the log lock and write after releasing it.
 * SetLogging creates, replaces or drops the pair, and SetLoggingDir restarts it in another
 * directory. TTraceLog uses the message logger to record the entry and exit of a method, with its
 * results in between.
 */
#include "foundation/uQvnIntfLogg.h"

#include "foundation/uQvnGlbl.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace qvn {

namespace {

// SetLogging fills or empties both together; null pointers mean logging is off.
struct TLoggers {
    std::shared_ptr<CFechaLogg> Msg;
    std::shared_ptr<CFechaLogg> Dump;
};

// The pointers are swapped under the log lock; writers work on a snapshot, so a
// level change during traffic never frees a logger that is being written.
TLoggers &L()
{
    static TLoggers *l = new TLoggers;
    return *l;
}

std::shared_ptr<CFechaLogg> Snapshot(std::shared_ptr<CFechaLogg> TLoggers::*Which)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    return L().*Which;
}

// Whether L().Dump is set, for a look without the lock.
std::atomic<bool> DumpRunning{false};

// Keeps a dump inside its buffer: for 20 bytes of data a Count of 50 becomes 20 and a negative one
// 0. The result never exceeds a positive Count, so it fits an int.
int Clamp(int Count, qsizetype Size) { return static_cast<int>(std::clamp<qsizetype>(Count, 0, Size)); }

} // namespace

std::shared_ptr<CFechaLogg> GlobalMsgLogger() { return Snapshot(&TLoggers::Msg); }
std::shared_ptr<CFechaLogg> GlobalDumpLogger() { return Snapshot(&TLoggers::Dump); }

// Takes no lock, so the answer may be out of date when it is used. It is only a hint: the dump
// functions look at the pointer again.
bool GlobalDumpLogging() { return DumpRunning.load(std::memory_order_relaxed); }

void MsgLog(int Level, const QString &Text)
{
    if (auto log = GlobalMsgLogger())
        log->LoggMsg(Level, Text);
}

void DumpLog(int Level, const QString &Caption, const ByteArr &Data, int Count)
{
    if (auto log = GlobalDumpLogger())
        log->Dump(Level, Caption, clASCII, Clamp(Count, static_cast<qsizetype>(Data.size())),
                  reinterpret_cast<const char *>(Data.data()));
}

void DumpLog(int Level, const QString &Caption, const QByteArray &Data, int Count)
{
    if (auto log = GlobalDumpLogger())
        log->Dump(Level, Caption, clASCII, Clamp(Count, Data.size()), Data.constData());
}

// There is no size to clamp against here: the caller must have Count readable bytes behind Data. A
// null pointer is logged with a count of 0.
void DumpLog(int Level, const QString &Caption, const char *Data, int Count)
{
    if (auto log = GlobalDumpLogger())
        log->Dump(Level, Caption, clASCII, Data ? Count : 0, Data);
}

void SnaDump(int Level, const QString &Caption, const ByteArr &Data, int Count)
{
    if (auto log = GlobalDumpLogger())
        log->Dump(Level, Caption, clEBCDIC, Clamp(Count, static_cast<qsizetype>(Data.size())),
                  reinterpret_cast<const char *>(Data.data()));
}

void SnaDump(int, const QString &, const char *, int) {}

void MsgArgs(int Level, const QString &Caption, const QStringList &Names, const QVariantList &Args)
{
    if (auto log = GlobalMsgLogger())
        log->MsgArgs(Level, Caption, Names, Args);
}

// A level below 1 drops both loggers but leaves gLogLevel() as it was, so that value alone does
// not tell whether logging is on.
void SetLogging(int Level)
{
    // Declared outside the locked block so that the old loggers are released after this guard, not
    // under it.
    std::shared_ptr<CFechaLogg> oldMsg, oldDump;
    {
        std::lock_guard<std::recursive_mutex> guard(LogLock());
        TLoggers &l = L();
        if (Level < 1) {
            oldMsg = std::move(l.Msg);
            oldDump = std::move(l.Dump);
            l.Msg.reset();
            l.Dump.reset();
        } else {
            // Must be read before the new level is stored, or the comparison below would never see
            // a change.
            const int previous = gLogLevel();
            SetGlobalLogLevel(Level);
            // The null tests matter at library start: the level passed in is gLogLevel() itself,
            // so only the missing loggers cause them to be created. With the same level and both
            // present, the running pair stays.
            if (Level != previous || !l.Msg || !l.Dump) {
                oldMsg = std::move(l.Msg);
                oldDump = std::move(l.Dump);
                const QString dir = gLogDir();
                const QString id = gLogID();
                l.Msg = std::make_shared<CFechaLogg>(Level, dir, id, gLogExt());
                l.Dump = std::make_shared<CFechaLogg>(Level, dir, id, gDumpExt());
            }
        }
        DumpRunning = l.Dump != nullptr;
    }
    // The old loggers close their files when the last writer lets go of them.
}

// The order counts: SetLogging reads the directory only when it builds loggers, so the old pair
// has to go before the restart. The lock is recursive, which lets SetLogging take it again while
// other threads are kept from seeing the gap.
void SetLoggingDir(const QString &Dir)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (Dir == gLogDir())
        return;
    // Only running logs move; logging that was switched off stays off.
    const bool running = L().Msg != nullptr;
    const int level = gLogLevel();
    SetLogging(0);
    SetGlobalLogDir(Dir);
    if (running)
        SetLogging(level);
}

// ---------------------------------------------------------------- TTraceLog

namespace {

// Prefers the object name, then the class name. The constructors call this once and store the
// text, so the exit line needs only the owner's address and never reads the owner itself.
QString OwnerName(const QObject *Owner)
{
    if (Owner == nullptr)
        return QStringLiteral("NILObject");
    if (!Owner->objectName().isEmpty())
        return Owner->objectName();
    const char *cls = Owner->metaObject() ? Owner->metaObject()->className() : nullptr;
    return cls && *cls ? QString::fromLatin1(cls) : QStringLiteral("UnknownClass");
}

// Upper-case digits without prefix or padding; a null pointer gives "0".
QString Hex(const void *p) { return QString::number(reinterpret_cast<quintptr>(p), 16).toUpper(); }

} // namespace

TTraceLog::TTraceLog(const QObject *Owner, const QString &Method, int Level)
    : FLogLevel(Level), FMethod(Method), FOwner(Owner), FWithObjectName(false), FOwnerName(OwnerName(Owner))
{
    MsgLog(FLogLevel, Line(QStringLiteral("Entry Point")));
}

// FWithObjectName marks this form, so an empty ObjectName still prints its parentheses.
TTraceLog::TTraceLog(const QObject *Owner, const QString &Method, const QString &ObjectName, int Level)
    : FLogLevel(Level), FMethod(Method), FObjectName(ObjectName), FOwner(Owner), FWithObjectName(true),
      FOwnerName(OwnerName(Owner))
{
    MsgLog(FLogLevel, Line(QStringLiteral("Entry Point")));
}

// For a local object this also runs when an exception leaves the method, so the exit line is
// written then too.
TTraceLog::~TTraceLog() { MsgLog(FLogLevel, Line(QStringLiteral("Exit Point"))); }

// The multi-argument arg() replaces all markers in one pass, so a "%1" inside a name or text is
// not expanded.
QString TTraceLog::Line(const QString &Text) const
{
    if (FWithObjectName)
        return QStringLiteral("%1(%2).%3(%4)- %5").arg(FOwnerName, Hex(FOwner), FMethod, FObjectName, Text);
    return QStringLiteral("%1(%2).%3 - %4").arg(FOwnerName, Hex(FOwner), FMethod, Text);
}

void TTraceLog::Log(const QString &Text, int Level) { MsgLog(Level, Line(Text)); }

// Writes a line only for a null pointer and returns whether there is one to use, so it can stand
// directly in a condition.
bool TTraceLog::AssignedPtr(const void *Value, const QString &Name, int Level)
{
    if (Value == nullptr)
        MsgLog(Level, QStringLiteral("%1(%2).%3 - %4 is nil").arg(FOwnerName, Hex(FOwner), FMethod, Name));
    return Value != nullptr;
}

void TTraceLog::LogResultStr(const QString &Value) { Log(QStringLiteral("Result = ") + Value, FLogLevel); }

void TTraceLog::LogResultInt(std::int64_t Value)
{
    Log(QStringLiteral("Result = ") + QString::number(Value), FLogLevel);
}

// Logs the address, not what it points to.
void TTraceLog::LogResultPtr(const void *Value) { Log(QStringLiteral("Result = ") + Hex(Value), FLogLevel); }

void TTraceLog::LogResultBool(bool Value)
{
    Log(QStringLiteral("Result = ") + (Value ? QStringLiteral("True") : QStringLiteral("False")), FLogLevel);
}

} // namespace qvn
