/*
 * Builds each log record as text in memory and appends it to a file that is opened on first use.
 * The writers test the level without the lock, then take LogLock(), let VerifyLogDate() switch to
 * the file of a new day and end in WriteRaw(). The lock has to be recursive because these steps
 * nest: a date change closes and reopens the file, and opening it writes header lines through
 * LogMessage(). hLoggFile (-1 while closed) and the file names are shared state kept under that
 * lock, while the level is atomic so that it can be tested outside it.
 */
#include "foundation/uQvnLogg.h"

#include "foundation/uQvnTables.h"
#include "runtime/ModulePath.h"
#include "runtime/Rtl.h"
#include "runtime/Version.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qvn {

namespace {

QString Rule() { return QString(77, QLatin1Char('=')); }
QString Eol() { return QStringLiteral("\r\n"); }

// Version text of the form "major.minor[.release][ Build n]" from "a.b.c[.d]".
QString VersionText(const QString &Version)
{
    const QStringList parts = Version.split(QLatin1Char('.'));
    if (parts.size() < 2 || Version.isEmpty())
        return QStringLiteral("Unknown");
    QString text = parts[0] + QLatin1Char('.') + parts[1];
    if (parts.size() > 2 && parts[2].toInt() != 0)
        text += QLatin1Char('.') + parts[2];
    if (parts.size() > 3 && parts[3].toInt() != 0)
        text += QStringLiteral(" Build ") + parts[3];
    return text;
}

// The kernel's thread id, cut to the five digits that StampedLine() prints: 123456 shows as 23456,
// so two threads can share a number.
unsigned ThreadId() { return static_cast<unsigned>(::syscall(SYS_gettid)) % 100000u; }

// A file name part never leaves its directory.
QString SanitizeName(QString Name)
{
    // A slash would start a new path level, and a NUL would end the name early once it is passed
    // to open() as a C string. "../a" turns into ".._a" and then "___a".
    Name.replace(QLatin1Char('/'), QLatin1Char('_'));
    Name.replace(QChar(0), QLatin1Char('_'));
    Name.replace(QStringLiteral(".."), QStringLiteral("__"));
    return Name;
}

QString WithDelimiter(const QString &Path)
{
    // An empty path means the current directory; adding just the slash would name the root
    // instead.
    if (Path.isEmpty())
        return QStringLiteral("./");
    return Path.endsWith(QLatin1Char('/')) ? Path : Path + QLatin1Char('/');
}

} // namespace

std::recursive_mutex &LogLock()
{
    // Function-local so that it exists before any logger and never depends on Qt.
    static std::recursive_mutex lock;
    return lock;
}

// ---------------------------------------------------------------- CLogg

CLogg::CLogg() = default;

CLogg::~CLogg() { CloseLogfile(); }

QDateTime CLogg::Now() const { return FClock ? FClock() : QDateTime::currentDateTime(); }

void CLogg::SetClock(std::function<QDateTime()> Clock) { FClock = std::move(Clock); }

bool CLogg::GetLogOpened() const
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    return hLoggFile >= 0;
}

// Returns a copy made under the lock, since a date change in another thread may replace the string
// at the same moment. The other string getters do the same.
QString CLogg::GetFileDebug() const
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    return fFileDebug;
}

QString CLogg::GetNameDebug() const
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    return fNameDebug;
}

void CLogg::OpenLogFile()
{
    // The lock stays held until the header lines are out, so they come first.
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    // Returns silently when the file is already open, the level is 0 or no name is set, so callers
    // look at hLoggFile afterwards.
    if (hLoggFile >= 0 || fLogLevel.load() == 0 || fFileDebug.isEmpty())
        return;
    const QByteArray name = QFile::encodeName(fFileDebug);
    // A link planted in the log folder must not redirect the writes; logs and dumps
    // hold session data, so only the owner reads them.
    hLoggFile = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (hLoggFile < 0)
        return; // later writes go nowhere
    // hLoggFile is set by now, so LogMessage() writes at once and does not try to open again.
    // Passing the current level lets the header through whatever that level is.
    const int level = fLogLevel.load();
    LogMessage(level, QStringLiteral("ExeName: ") + ExeFileName() + QStringLiteral(" [v Unknown]"), false);
    LogMessage(level,
               QStringLiteral("LibName: ") + ModuleFileName() + QStringLiteral(" [v ") +
                   VersionText(QString::fromLatin1(LibraryVersion())) + QLatin1Char(']'),
               false);
}

void CLogg::CloseLogfile()
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (hLoggFile >= 0) {
        ::close(hLoggFile);
        // With -1 a second close does nothing; the old number may by then belong to another file
        // of the process.
        hLoggFile = -1;
    }
}

void CLogg::ChFileLogg(const QString &FileName)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    fFileDebug = FileName;
    fNameDebug = QFileInfo(FileName).fileName();
    // While the log is closed only the names change, and the next record opens the new file.
    if (hLoggFile >= 0) {
        CloseLogfile();
        OpenLogFile();
    }
}

void CLogg::ChLevelLogg(int Level)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    // Comes first, so that the lines about the change land in today's file.
    VerifyLogDate();
    // The new level already applies to the lines below: they are written at level 1, so a change
    // to 0 writes none of them. The file stays open in either case.
    const int old = fLogLevel.exchange(Level);
    if (hLoggFile >= 0) {
        LoggMsg(1, QStringLiteral("Log level changed"));
        LoggMsg(1, QStringLiteral("Previuos level: ") + QString::number(old));
        LoggMsg(1, QStringLiteral("New level     : ") + QString::number(Level));
    }
}

void CLogg::RewindLogg()
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    VerifyLogDate();
    OpenLogFile();
    // The file is in append mode, so the next write starts at the new end, offset 0. Header lines
    // that OpenLogFile() has just written are cut away too.
    if (hLoggFile >= 0 && ::ftruncate(hLoggFile, 0) != 0) {
        // nothing to report to: the log itself is the report channel
    }
}

void CLogg::WriteRaw(const QByteArray &Bytes)
{
    // Caller holds the lock. One write per record keeps records whole in the file.
    const char *p = Bytes.constData();
    qsizetype left = Bytes.size();
    while (left > 0 && hLoggFile >= 0) {
        // write() may accept only part of the data: if it takes 60 of 100 bytes, the next round
        // sends the other 40.
        const ssize_t n = ::write(hLoggFile, p, static_cast<size_t>(left));
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again. On
            // other errors the rest of the record is dropped.
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= n;
    }
}

void CLogg::LogMessage(int Level, const QString &Text, bool Separator)
{
    if (fLogLevel.load() < Level)
        return;
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    // OpenLogFile() calls back into this method for the header; the nested calls find hLoggFile
    // set and go straight to writing.
    if (hLoggFile < 0)
        OpenLogFile();
    if (hLoggFile < 0)
        return;
    QString out;
    if (Separator)
        out += Rule() + Eol();
    out += Text + Eol();
    if (Separator)
        out += Rule() + Eol() + Eol();
    WriteRaw(out.toUtf8());
}

QString CLogg::StampedLine(const QString &Text) const
{
    const QDateTime now = Now();
    return QStringLiteral("T:%1.%2 I:%3 %4")
        .arg(FormatDateTime(QStringLiteral("hh.nn.ss"), now))
        .arg(now.time().msec(), 3, 10, QLatin1Char('0'))
        .arg(ThreadId(), 5, 10, QLatin1Char('0'))
        .arg(Text);
}

void CLogg::MsgLogg(int Level, const QString &Text)
{
    // This test without the lock keeps disabled levels cheap; a record passes when its level is at
    // most the log's level.
    if (fLogLevel.load() < Level)
        return;
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    // LogMessage() does not look at the date itself, so without this call the first record after
    // midnight would go to the old file.
    VerifyLogDate();
    LogMessage(Level, Text, false);
}

void CLogg::LoggMsg(int Level, const QString &Text)
{
    if (fLogLevel.load() < Level)
        return;
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    VerifyLogDate();
    LogMessage(Level, StampedLine(Text), false);
}

void CLogg::DumpLogg(int Level, const QString &Caption, const char *Data, int Count)
{
    Dump(Level, Caption, clEBCDIC, Count, Data);
}

void CLogg::SnaDump(int Level, const QString &Caption, int Count, const char *Data)
{
    Dump(Level, Caption, clEBCDIC, Count, Data);
}

void CLogg::Dump(int Level, const QString &Caption, THECharLang Lang, int Count, const char *Data)
{
    if (Level > fLogLevel.load())
        return;
    // A null buffer or a negative count still yields the caption and the column heads, just no
    // data lines.
    if (Data == nullptr || Count < 0)
        Count = 0;

    std::lock_guard<std::recursive_mutex> guard(LogLock());
    VerifyLogDate();
    if (hLoggFile < 0)
        OpenLogFile();
    if (hLoggFile < 0)
        return;

    QString out;
    // A data line takes 8 + 2 + 48 + 3 + 16 characters plus the line end, 79 in all; without the
    // line end that is the 77 of Rule(). For 20 bytes (1 + 8) * 80 leaves room for two data lines
    // and seven frame lines, unless the caption is long.
    out.reserve((Count / 16 + 8) * 80);
    out += Rule() + Eol() + StampedLine(Caption) + Eol() + Rule() + Eol();

    out += QStringLiteral("ADDRESS  |");
    for (int i = 0; i < 16; ++i)
        out += QLatin1Char(' ') + IntToHex(i, 2);
    out += QStringLiteral(" | 0123456789ABCDEF") + Eol() + Rule() + Eol();

    const auto *bytes = reinterpret_cast<const std::uint8_t *>(Data);
    // A consistent copy: other threads may load tables. The text column is widened
    // through the tables' companion page, as the screen is.
    TAEATable asc2ebc{}, ebc2asc{};
    int ansiCp = 1252;
    GetGlobalTables(asc2ebc, ebc2asc, &ansiCp);
    for (int line = 0; line < Count; line += 16) {
        QString hex;
        QByteArray local;
        for (int i = line; i < line + 16 && i < Count; ++i) {
            const std::uint8_t c = bytes[i];
            hex += QLatin1Char(' ') + IntToHex(c, 2);
            local += static_cast<char>(Lang == clEBCDIC ? ebc2asc[c] : c);
        }
        QString chars = AnsiToUnicode(local, ansiCp);
        // Byte i of local is judged together with character i of chars, which relies on the code
        // page giving one character for each byte.
        for (qsizetype i = 0; i < chars.size(); ++i) {
            // Controls (C0, DEL, C1) and bytes the page leaves undefined would garble the log.
            const auto c = static_cast<std::uint8_t>(local[i]);
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || chars[i] == QChar::ReplacementCharacter)
                chars[i] = QLatin1Char('.');
        }
        // Pads a short last line so that its text column stays aligned: four bytes fill 12 of the
        // 48 places.
        hex = hex.leftJustified(16 * 3);
        chars = chars.leftJustified(16);
        out += IntToHex(line, 8) + QStringLiteral(" |") + hex + QStringLiteral(" | ") + chars + Eol();
    }
    out += Rule() + Eol() + Eol();
    WriteRaw(out.toUtf8());
}

// ---------------------------------------------------------------- CFechaLogg

CFechaLogg::CFechaLogg(int Level, const QString &Path, const QString &Prefix, const QString &Ext)
    : fExt(Ext.left(255)), fPrefix(Prefix), fPath(Path)
{
    // Sets the level without opening anything; the first record that passes it creates the file.
    fLogLevel.store(Level);
    LocalDateTimeLog = Now().date();
    CalcDebugFile();
}

void CFechaLogg::CalcDebugFile()
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    // The finished name is cleaned as a whole, so a slash in the prefix, date format or extension
    // cannot lead to another directory; only fPath chooses that.
    fNameDebug = SanitizeName(fPrefix + FormatDateTime(FDateFormat, Now()) + QLatin1Char('.') + fExt);
    fFileDebug = WithDelimiter(fPath) + fNameDebug;
}

void CFechaLogg::VerifyLogDate()
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    const QDate today = Now().date();
    // The test is for any difference, so a clock set back also switches the log, to the earlier
    // day's file, where records are appended.
    if (today == LocalDateTimeLog)
        return;
    LocalDateTimeLog = today;
    CalcDebugFile();
    ChFileLogg(fFileDebug);
}

void CFechaLogg::ChDirLogg(const QString &Path)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    const QString old = fPath;
    // Runs before and after the switch, so the old file tells where the log went and the new one
    // where it came from. It writes nothing while the file is closed, which includes a new file
    // that could not be opened.
    const auto announce = [&] {
        if (hLoggFile < 0)
            return;
        LoggMsg(1, QStringLiteral("Log directory changed"));
        LoggMsg(1, QStringLiteral("Previous directory: ") + old);
        LoggMsg(1, QStringLiteral("New directory     : ") + Path);
    };
    announce();
    fPath = Path;
    CalcDebugFile();
    ChFileLogg(fFileDebug);
    announce();
}

void CFechaLogg::ChDateFormat(const QString &Format)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    // Takes effect at once. With a format lacking the day, such as "yymm", the daily check reopens
    // the same file within a month and appends a fresh header.
    FDateFormat = Format;
    CalcDebugFile();
    ChFileLogg(fFileDebug);
}

void CFechaLogg::MsgArgs(int Level, const QString &Caption, const QStringList &Names,
                         const QVariantList &Args)
{
    // Tested here as well as in LoggMsg(), so that no argument is turned into text for a disabled
    // level.
    if (fLogLevel.load() < Level)
        return;
    QString text = Caption + QLatin1Char(' ');
    for (qsizetype i = 0; i < Args.size(); ++i) {
        const QVariant &v = Args[i];
        const QString value = v.typeId() == QMetaType::Bool
                                  ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                                  : v.toString();
        // Caption "Open" with Host=x and Port=23 gives "Open  Host=x Port=23", with two blanks
        // after the caption. An argument without a name shows as " =value", and surplus names are
        // ignored.
        text += QLatin1Char(' ') + (i < Names.size() ? Names[i] : QString()) + QLatin1Char('=') + value;
    }
    LoggMsg(Level, text);
}

QString CFechaLogg::GetPath() const
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    return fPath;
}

QString CFechaLogg::GetPrefix() const
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    return fPrefix;
}

QString CFechaLogg::GetExt() const
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    return fExt;
}

QString CFechaLogg::GetDateFormat() const
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    return FDateFormat;
}

QDate CFechaLogg::GetLocalDateTimeLog() const
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    return LocalDateTimeLog;
}

} // namespace qvn
