#pragma once
// Leveled text logs and hex dumps written to files. CLogg writes one file;
// CFechaLogg names its file from a prefix, the date and an extension and moves
// to a new file when the date changes. Every open, write, truncate and level
// change of every logger in the process is serialised by LogLock().

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qvn {

// How a dump shows its character column.
enum THECharLang { clASCII, clEBCDIC };

// The process-wide log lock.
std::recursive_mutex &LogLock();

class CLogg {
public:
    CLogg();
    virtual ~CLogg();
    CLogg(const CLogg &) = delete;
    CLogg &operator=(const CLogg &) = delete;

    // Stores the file name; an open file is closed and the new one opened.
    virtual void ChFileLogg(const QString &FileName);
    virtual void ChLevelLogg(int Level);
    // Opens the file when needed and truncates it.
    virtual void RewindLogg();
    // Hex dump with a host (EBCDIC) character column.
    virtual void DumpLogg(int Level, const QString &Caption, const char *Data, int Count);
    // Writes Text as it is.
    virtual void MsgLogg(int Level, const QString &Text);
    // Writes Text behind the time of day and the thread id.
    virtual void LoggMsg(int Level, const QString &Text);

    void SnaDump(int Level, const QString &Caption, int Count, const char *Data);
    void Dump(int Level, const QString &Caption, THECharLang Lang, int Count, const char *Data);

    bool GetLogOpened() const;
    void OpenLogFile();
    void CloseLogfile();
    int GetLogLevel() const { return fLogLevel.load(); }
    QString GetFileDebug() const;
    QString GetNameDebug() const;

protected:
    // Checks the date before a write; CFechaLogg moves to the file of a new day.
    virtual void VerifyLogDate() {}
    // The clock of this logger: the local time unless a test set one.
    QDateTime Now() const;
    void SetClock(std::function<QDateTime()> Clock);
    void LogMessage(int Level, const QString &Text, bool Separator);
    // "T:HH.MM.SS.mmm I:nnnnn " + Text.
    QString StampedLine(const QString &Text) const;
    void WriteRaw(const QByteArray &Bytes);

    int hLoggFile = -1;
    QString fFileDebug;
    QString fNameDebug;
    std::atomic<int> fLogLevel{0};

private:
    std::function<QDateTime()> FClock;
};

class CFechaLogg : public CLogg {
public:
    CFechaLogg(int Level, const QString &Path, const QString &Prefix, const QString &Ext);

    void ChDirLogg(const QString &Path);
    void ChDateFormat(const QString &Format);
    // Caption, a blank, then " name=value" for each argument.
    void MsgArgs(int Level, const QString &Caption, const QStringList &Names, const QVariantList &Args);

    QString GetPath() const;
    QString GetPrefix() const;
    QString GetExt() const;
    QString GetDateFormat() const;
    QDate GetLocalDateTimeLog() const;

protected:
    void VerifyLogDate() override;
    void CalcDebugFile();

    QString fExt;
    QString fPrefix;
    QString fPath;
    QDate LocalDateTimeLog;
    QString FDateFormat = QStringLiteral("yymmdd");
};

} // namespace qvn
