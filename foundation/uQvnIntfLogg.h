#pragma once
// The global message and dump logs behind plain functions. Both logs exist only
// while SetLogging has a level of 1 or more; until then every call does nothing.

#include "foundation/uQvnLogg.h"
#include "foundation/uQvnNetUtils.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <memory>

class QObject;

namespace qvn {

void MsgLog(int Level, const QString &Text);
// Hex dumps with an ASCII character column. Count is cut to the data's length.
void DumpLog(int Level, const QString &Caption, const ByteArr &Data, int Count);
void DumpLog(int Level, const QString &Caption, const QByteArray &Data, int Count);
void DumpLog(int Level, const QString &Caption, const char *Data, int Count);
// Hex dump with a host (EBCDIC) character column. Count is cut to the data's length.
void SnaDump(int Level, const QString &Caption, const ByteArr &Data, int Count);
// Kept for callers with raw buffers; writes nothing.
void SnaDump(int Level, const QString &Caption, const char *Data, int Count);
void MsgArgs(int Level, const QString &Caption, const QStringList &Names, const QVariantList &Args);

// Level < 1 frees both global logs (gLogLevel keeps its value); otherwise sets
// gLogLevel and (re)creates both logs in gLogDir when the level changed or they
// do not exist.
void SetLogging(int Level);
// Moves the global logs to Dir, keeping their level; while logging is off only
// the directory changes.
void SetLoggingDir(const QString &Dir);

// The current global logs (null while logging is off).
std::shared_ptr<CFechaLogg> GlobalMsgLogger();
std::shared_ptr<CFechaLogg> GlobalDumpLogger();
// Whether a dump log runs: a look without the lock, for checks made per record.
bool GlobalDumpLogging();

// Method-scope tracer writing through the global message log.
class TTraceLog {
public:
    TTraceLog(const QObject *Owner, const QString &Method, int Level);
    TTraceLog(const QObject *Owner, const QString &Method, const QString &ObjectName, int Level);
    ~TTraceLog();
    TTraceLog(const TTraceLog &) = delete;
    TTraceLog &operator=(const TTraceLog &) = delete;

    void Log(const QString &Text, int Level);
    // Writes "<name> is nil" when Value is absent; true when it is assigned.
    bool AssignedPtr(const void *Value, const QString &Name, int Level);
    void LogResultStr(const QString &Value);
    void LogResultInt(std::int64_t Value);
    void LogResultPtr(const void *Value);
    void LogResultBool(bool Value);

private:
    QString Line(const QString &Text) const;

    int FLogLevel;
    QString FMethod;
    QString FObjectName;
    const QObject *FOwner;
    bool FWithObjectName;
    QString FOwnerName;
};

} // namespace qvn
