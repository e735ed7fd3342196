/*
 * Runs an IND$FILE transfer over a 3270 session: it types the command on the host screen, then
 * answers what the host sends until the host reports the end. Run opens the stream, hooks the
 * session, sends the keys and waits on FDone; the data itself moves in session callbacks, DftData
 * for data records and FtCutData for screen frames. Both go through Reader or Writer on the one
 * FStream and finish in FtComplete or FtAborting, which release it and set FDone. State, abort
 * text and stream are shared under the recursive FStreamCs. The last part stores the settings in
 * binary, XML and profile form.
 */
#include "transfer/uQvnIndFile.h"

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "foundation/uQvnStrConsts.h"
#include "runtime/Dispatcher.h"
#include "runtime/Rtl.h"
#include "session/uQvnBasFld.h"
#include "session/uQvnComApi.h"
#include "transfer/CutCodec.h"
#include "transfer/IndFileForms.h"
#include "transfer/uQvnIndfile_xml.h"

#include "foundation/uQvnCfgUtils.h"

#include "protocols/uQvn3270e.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qvn {

namespace {

using Clock = std::chrono::steady_clock;

// A host that has not answered the typed command after this long never will.
constexpr auto StartTimeOut = std::chrono::seconds(9);
// How often Run looks at the idle time while it waits.
constexpr int WaitSliceMs = 250;
// Header of a data reply to Get, up to its data.
constexpr int DftUploadHeader = 17;
// The largest data part of a DFT data record.
constexpr int DftMaxData = 16384;
// Screen copy: the largest screen (27 x 132) and a spare area.
constexpr int ScreenBufSize = 27 * 132 + 4096;
// Where the PC writes an abort frame.
constexpr int CutAbortPos = 1915;

// Some of these texts double as markers: WaitForExchangeEnd compares FAbortString with SCantStart,
// STimeout and SDisconnected to decide whether waiting for the host makes sense, so each must stay
// distinct.
const QString SCantStart = QStringLiteral("can't start.");
const QString SIndFileError = QStringLiteral("Unknown IND$FILE error.");
const QString SDisconnected = QStringLiteral("Session disconnected");
const QString STimeout = QStringLiteral("Timeout.");
const QString SCancelled = QStringLiteral("cancelled by user.");
const QString SWriteError = QStringLiteral("error writing file");
const QString SNoFileToSend = QStringLiteral("no file to send.");
const QString SBadRecord = QStringLiteral("malformed transfer record.");
const QString SExchangeNotEnded = QStringLiteral("the host did not end the transfer within %1 s.");

// File-transfer ASCII to EBCDIC.
constexpr std::uint8_t i_asc2ft[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x4A, 0xE0, 0x4F, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x07,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x15, 0x06, 0x17, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x09, 0x0A, 0x1B,
    0x30, 0x31, 0x1A, 0x33, 0x34, 0x35, 0x36, 0x08, 0x38, 0x39, 0x3A, 0x3B, 0x04, 0x14, 0x3E, 0xE1,
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x58, 0x59, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x80, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E,
    0x9F, 0xA0, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
    0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xDA, 0xDB,
    0xDC, 0xDD, 0xDE, 0xDF, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// EBCDIC to file-transfer ASCII.
constexpr std::uint8_t i_ft2asc[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x00, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x5B, 0x2E, 0x3C, 0x28, 0x2B, 0x5D,
    0x26, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xC3, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
    0xCA, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD1, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
    0x5C, 0x9F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

QString StateName(TFtState State)
{
    // Indexed by the enumeration value, so the strings must follow the order of TFtState; a state
    // added there needs its name here, or the index runs past the table.
    static const char *const names[] = {"stNone", "stAwaitAck", "stRunning", "stAbortWait", "stAbortSent",
                                        "stCompleted"};
    return QString::fromLatin1(names[State]);
}

// A new hidden file beside Target, created with the mode any new file of the
// user gets (the umask applies); its name, or empty with Error set.
QString CreateFileBeside(const QString &Target, QString &Error)
{
    const QFileInfo target(Target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name lies in the target's own directory because ReleaseStream renames it over the
        // target, and a rename works only within one file system.
        const QString name = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.') +
                             QString::number(QRandomGenerator::global()->generate(), 36);
        // O_EXCL makes the call fail when the name is already taken, so an existing file is not
        // opened or truncated.
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a name collision is worth another random name; a missing directory or a refused
        // permission would fail the same way on each of the 100 attempts.
        if (errno != EEXIST) {
            Error = QString::fromLocal8Bit(std::strerror(errno));
            return {};
        }
    }
    Error = QStringLiteral("no free temporary name");
    return {};
}

// The stored buffer size and time-out as the transfer can use them.
int ValidBufSize(int Value) { return Value >= 1024 && Value <= 16384 ? Value : 16384; }
// A negative time-out becomes 30 seconds. Zero is kept and switches off the idle check of a
// running transfer in CheckIdle.
int ValidTimeOut(int Value) { return Value >= 0 ? Value : 30; }

} // namespace

// ====================================================================== creation

TQvnIndFile::TQvnIndFile(TComponent *AOwner)
    : TComponent(AOwner), FSubKey(QStringLiteral("QvnIndFile"))
{
    NewID();
    FScreenBuf = QByteArray(ScreenBufSize, '\0');
    // Fills FAsc2Ebc and FEbc2Asc, so the tables are there before a session is bound; Hook loads
    // them again for the session's display page.
    SetPcCodePage(QStringLiteral("United States [CP037/2]"));
    FHostCodePage = FPcCodePage;
}

// FAlive goes false before the session is let go, so an event still queued by Raise, or a late
// call of the data hook, finds the flag and leaves this object alone. The stream comes last, when
// no callback is registered to use it; a half-received temporary file is deleted and its target
// stays as it was.
TQvnIndFile::~TQvnIndFile()
{
    Destroying();
    *FAlive = false;
    SetQvnCom(nullptr);
    FSubscriptions.clear();
    std::lock_guard<std::recursive_mutex> lock(FStreamCs);
    ReleaseStream(false);
}

void TQvnIndFile::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    // Unhook is not used here, as it would call into the session that is being removed. Setting
    // FDone wakes a waiting Run, which finds no session and reports SDisconnected unless another
    // text is already set.
    if (AComponent == FQvnCom) {
        // The session is going: its hooks go with it.
        FSubscriptions.clear();
        FQvnCom = nullptr;
        FOpenReq = false;
        FDone.Set();
    }
    if (AComponent == FQvnProfiles)
        FQvnProfiles = nullptr;
}

// ====================================================================== properties

void TQvnIndFile::SetQvnCom(TQvnComApi *Value)
{
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        FOpenReq = false;
    }
    // Binding the same session again skips Unhook; Hook simply replaces the data callback and
    // refreshes buffer size and code page.
    if (FQvnCom != nullptr && FQvnCom != Value)
        Unhook();
    if (Value != nullptr)
        Hook(Value);
}

// Called when a session is bound and again at the start of every transfer, so that a display code
// page changed in between is picked up before any data is translated.
void TQvnIndFile::Hook(TQvnComApi *Session)
{
    FQvnCom = Session;
    FreeNotification(Session);
    // The session keeps the callback and may outlive this object, so the lambda holds a weak
    // reference to the flag and tests it before it touches any member.
    std::weak_ptr<std::atomic<bool>> alive = FAlive;
    // The data stream calls the hook under the session's screen lock: swap it under that lock too.
    Session->LockScreen();
    Session->SetOnFtData([this, alive](const QByteArray &Data, QByteArray &OBuf, int &Len) {
        const auto a = alive.lock();
        if (a && *a)
            DftData(Data, OBuf, Len);
        else
            Len = 0;
    });
    Session->UnLockScreen();
    Session->SetFtBufSize(FBufSize);
    // An empty answer leaves the page name and both tables as they are.
    const QByteArray display = Session->GetDisplayCodePage();
    if (!display.isEmpty()) {
        FHostCodePage = QString::fromLatin1(display);
        // An unknown page does not stop the transfer. FHostCodePage still holds the session's name
        // for it, which FtComplete and FtAborting hand back to the session.
        try {
            LoadTable(FHostCodePage, FAsc2Ebc, FEbc2Asc);
        } catch (const std::exception &) {
            Log(4, Format("IndFile.SetQvnCom -> unknown code page %s, tables kept", FHostCodePage));
        }
    }
}

// Needs a bound session, which the caller has checked. The pointer is cleared first and the rest
// works on the local copy; a session already in destruction gets no further calls except the
// removal of the notification.
void TQvnIndFile::Unhook()
{
    TQvnComApi *old = FQvnCom;
    FSubscriptions.clear();
    FQvnCom = nullptr;
    if (!old->HasState(csDestroying)) {
        old->LockScreen();
        old->SetOnFtData(TQvnOnFtData());
        old->UnLockScreen();
    }
    RemoveFreeNotification(old);
}

// The old object's notification is dropped before the new one is asked for, so setting the same
// object twice still ends with a registered notification.
void TQvnIndFile::SetQvnProfiles(TQvnProfiles *Value)
{
    if (FQvnProfiles != nullptr)
        RemoveFreeNotification(FQvnProfiles);
    FQvnProfiles = Value;
    if (Value != nullptr)
        FreeNotification(Value);
}

// The text form keeps its braces. The value names the debug log file and identifies the settings
// in XML.
void TQvnIndFile::NewID() { FID = QUuid::createUuid().toString().toUpper(); }

// Turning one mode on turns the other off, but turning it off leaves the other alone. Both can
// therefore be off, and BuildParams then names neither on the command line.
void TQvnIndFile::SetAscii(bool Value)
{
    FAscii = Value;
    if (Value)
        FBinary = false;
}

void TQvnIndFile::SetBinary(bool Value)
{
    FBinary = Value;
    if (Value)
        FAscii = false;
}

// An out-of-range value is refused before anything changes, whereas a stored value outside
// 1024..16384 is replaced by 16384 through ValidBufSize.
void TQvnIndFile::SetBufSize(int Value)
{
    if (Value < 1024 || Value > 16384)
        throw EQvnException(_(SValueOutOfRange) + QStringLiteral(" (1024..16384): %1").arg(Value));
    FBufSize = Value;
    if (FQvnCom != nullptr)
        FQvnCom->SetFtBufSize(Value);
}

// The lock covers the reading of the pointer only. A stream the transfer opened itself is
// destroyed when the transfer ends, so the result must not be kept beyond that.
TStream *TQvnIndFile::GetStream() const
{
    std::lock_guard<std::recursive_mutex> lock(FStreamCs);
    return FStream;
}

// Drops a stream opened by the component, with its temporary file, before the new one is taken. A
// stream set here is not owned: ReleaseStream leaves it in place, and OpenStream prefers it to the
// local file. Reader and writer hold a reference to the old stream and must go with it.
void TQvnIndFile::SetStream(TStream *Value)
{
    std::lock_guard<std::recursive_mutex> lock(FStreamCs);
    ReleaseStream(false);
    FReader.reset();
    FWriter.reset();
    FStream = Value;
}

// Created on first use and kept between requests, because it carries the position in the upload.
// Dereferences FStream, so each caller checks for a stream first.
UploadReader &TQvnIndFile::Reader()
{
    if (!FReader)
        FReader = std::make_unique<UploadReader>(*FStream, FAscii && FCrLf);
    return *FReader;
}

// The last argument is true only for an ASCII transfer with FCrLf set and FLocalCrLf clear. Like
// Reader it needs a stream, and OpenStream resets it so that each run starts with its current
// settings.
DownloadWriter &TQvnIndFile::Writer()
{
    if (!FWriter)
        FWriter = std::make_unique<DownloadWriter>(*FStream, FAscii, FAscii && FCrLf && !FLocalCrLf);
    return *FWriter;
}

// The profile is read first: loading it overwrites FFtName with the stored name, and if the read
// throws, the old name stays.
void TQvnIndFile::SetFtName(const QString &Value)
{
    ReadProfile(Value);
    FFtName = Value;
}

// Only the session is told. FHostCodePage and the tables follow when Hook next asks the session
// for its display page.
void TQvnIndFile::SetHostCodePage(const QString &Value)
{
    if (FQvnCom != nullptr)
        FQvnCom->SetDisplayCodePage(Value.toLatin1());
}

// Loads before it stores the name, so a page that LoadTable rejects with an exception leaves the
// old name. These are the same two tables Hook fills, so the later of the two calls decides the
// translation.
void TQvnIndFile::SetPcCodePage(const QString &Value)
{
    LoadTable(Value, FAsc2Ebc, FEbc2Asc);
    FPcCodePage = Value;
}

void TQvnIndFile::SetDebug(bool Value)
{
    FDebug = Value;
    if (!HasState(csDesigning))
        CheckDebugFile();
}

void TQvnIndFile::SetDebugDir(const QString &Value)
{
    FDebugDir = Value;
    if (FDebug && !HasState(csDesigning))
        CheckDebugFile();
}

void TQvnIndFile::CheckDebugFile()
{
    if (!FDebug) {
        FLogFile.reset();
        return;
    }
    QString dir = FDebugDir;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    // An open log in the same directory goes on being used. The comparison works on the form with
    // the closing slash, which is why the slash is added first.
    if (FLogFile && FLogFile->GetPath() == dir)
        return;
    FLogFile = std::make_unique<CFechaLogg>(9, dir, QStringLiteral("IndFile_") + FID + QStringLiteral("_"),
                                            QStringLiteral(".log"));
}

void TQvnIndFile::Log(int Level, const QString &Text)
{
    if (FLogFile)
        FLogFile->LoggMsg(Level, Text);
}

TFtState TQvnIndFile::GetFtState() const
{
    std::lock_guard<std::recursive_mutex> lock(FStreamCs);
    return FFtState;
}

QString TQvnIndFile::GetAbortString() const
{
    std::lock_guard<std::recursive_mutex> lock(FStreamCs);
    return FAbortString;
}

// FStreamCs is recursive, so callers that already hold it, such as FtRunning and FtComplete, can
// change the state here in one step with other members.
void TQvnIndFile::SetFtState(TFtState Value)
{
    std::lock_guard<std::recursive_mutex> lock(FStreamCs);
    if (FFtState != Value)
        Log(9, Format("IndFile.SetFtState(%s -> %s)", StateName(FFtState), StateName(Value)));
    FFtState = Value;
}

// ====================================================================== command line

QByteArray TQvnIndFile::BuildParams() const
{
    // Each option starts with a blank and the outer form is added at the end. For hVM, receiving
    // with ASCII and CRLF, the options become " (ASCII CRLF ) " behind the host file name.
    QString options;
    if (FBinary)
        options += QStringLiteral(" BINARY");
    if (FAscii)
        options += QStringLiteral(" ASCII");
    if (FCrLf)
        options += QStringLiteral(" CRLF");
    // Append, record format and space describe the file written on the host, so they are left out
    // when receiving.
    if (FDirection == ftSend) {
        if (FAppend)
            options += QStringLiteral(" APPEND");
        // Both tables are indexed by FRecfm, and the table of units below by FUnits, so their
        // order must follow the enumerations. The loaders force stored values into 0..3, which
        // keeps the index inside.
        static const char *const vmFormats[] = {"", " F", " V", " U"};
        static const char *const tsoFormats[] = {"", "(F)", "(V)", "(U)"};
        switch (FHostKind) {
        case hVM:
            if (FRecfm != rfDefault) {
                options += QStringLiteral(" RECFM") + QLatin1String(vmFormats[FRecfm]);
                if (FLRecl > 0)
                    options += Format(" LRECL %d", FLRecl);
            }
            break;
        case hTSO: {
            if (FBlkSize > 0)
                options += Format(" BLKSIZE(%d)", FBlkSize);
            // A primary value of 5 and a secondary of 2 give " SPACE(5,2)"; without a secondary
            // value the bracket closes at once, as " SPACE(5)".
            if (FPrimSpace > 0) {
                options += Format(" SPACE(%d", FPrimSpace);
                options += FSecSpace >= 1 ? Format(",%d)", FSecSpace) : QStringLiteral(")");
            }
            static const char *const units[] = {"", " TRACKS", " CYLINDERS", " AVBLOCK"};
            options += QLatin1String(units[FUnits]);
            if (FRecfm != rfDefault)
                options += QStringLiteral(" RECFM") + QLatin1String(tsoFormats[FRecfm]);
            if (FLRecl > 0)
                options += Format(" LRECL(%d)", FLRecl);
            break;
        }
        case hCics:
            break;
        }
    }
    // TSO takes its options without brackets. With no options at all, no empty pair of brackets is
    // written for the others either.
    if (FHostKind != hTSO && !options.isEmpty())
        options = QStringLiteral(" (") + options.trimmed() + QStringLiteral(" ) ");
    return Format("%s %s %s%s", FFtCommand, FDirection == ftReceive ? "GET" : "PUT", FHostFileName, options)
        .toLatin1();
}

// ====================================================================== run

void TQvnIndFile::Send(const QByteArray &Params)
{
    FDirection = ftSend;
    Run(Params);
}

void TQvnIndFile::Receive(const QByteArray &Params)
{
    FDirection = ftReceive;
    Run(Params);
}

bool TQvnIndFile::OpenStream(const QByteArray &Params, QByteArray &HostPart)
{
    std::lock_guard<std::recursive_mutex> lock(FStreamCs);
    HostPart = Params;
    // Made for this run's settings on first use.
    FReader.reset();
    FWriter.reset();
    // With a stream set by the application no local name is expected, so Params goes to the host
    // whole. A total of -1 means the size is unknown, as it is for everything received.
    if (FStream != nullptr) {
        FTotalBytes = FDirection == ftSend ? FStream->GetSize() : -1;
        return true;
    }
    // The first word is the local file: "/tmp/a.txt USER.DATA ASCII" sets FLocalFilename to
    // "/tmp/a.txt" and leaves "USER.DATA ASCII" for the host. Without a blank the stored local
    // name is used, and Params stays whole.
    const qsizetype blank = Params.indexOf(' ');
    if (blank >= 0) {
        FLocalFilename = QString::fromLocal8Bit(Params.left(blank));
        HostPart = Params.mid(blank + 1);
    }
    if (FDirection == ftSend) {
        // Read in pieces as the host asks for them.
        try {
            FOwnedStream = std::make_unique<TFileStream>(FLocalFilename, fmOpenRead);
        } catch (const std::exception &e) {
            Log(2, Format("IndFile.Run(%s) -> Error: %s", Params, QString::fromUtf8(e.what())));
            throw;
        }
        FTotalBytes = FOwnedStream->GetSize();
    } else {
        // Received into a file beside the target, renamed over it on success, so a
        // failed transfer never empties the user's old file.
        QString error;
        FTempFile = CreateFileBeside(FLocalFilename, error);
        if (FTempFile.isEmpty())
            throw EFCreateError(Format("Cannot create file \"%s\". %s", FLocalFilename, error));
        FOwnedStream = std::make_unique<TFileStream>(FTempFile, fmCreate);
        FTotalBytes = -1;
    }
    FStream = FOwnedStream.get();
    return true;
}

// Ends the use of the stream; the caller holds FStreamCs. Keep is true only for a confirmed
// transfer. A second call finds no owned stream and returns early, so Run and its cleanup may call
// it again after FtComplete or FtAborting.
void TQvnIndFile::ReleaseStream(bool Keep)
{
    // The writer finishes while the stream is still open. If that fails, the download turns into a
    // failure and its temporary file is removed below instead of renamed.
    if (Keep && FWriter) {
        try {
            FWriter->Finish();
        } catch (const std::exception &) {
            FAbortString = SWriteError;
            Keep = false;
        }
    }
    FReader.reset();
    FWriter.reset();
    if (!FOwnedStream)
        return;
    // Only the component's own stream is forgotten; one that the application set remains for the
    // next run.
    if (FStream == FOwnedStream.get())
        FStream = nullptr;
    // The file must be closed before it is renamed, so that everything written is in it. Uploads
    // have no temporary file and stop at the next test.
    FOwnedStream.reset();
    if (FTempFile.isEmpty())
        return;
    if (Keep) {
        // The rename replaces an existing target in one step. If it fails, the abort text tells
        // FtComplete, which reads it only after this call, that the transfer failed.
        if (std::rename(QFile::encodeName(FTempFile).constData(), QFile::encodeName(FLocalFilename).constData()) != 0) {
            Log(2, Format("IndFile -> cannot rename %s to %s", FTempFile, FLocalFilename));
            if (FAbortString.isEmpty())
                FAbortString = SWriteError;
            QFile::remove(FTempFile);
        }
    } else {
        QFile::remove(FTempFile);
    }
    FTempFile.clear();
}

// Blocks until the transfer is over. A cancelled editor, a missing connection, a transfer already
// in progress or an abort in OnBeforeRun only write a log line and return; a transfer that fails
// later ends in an EQvnException with the abort text.
void TQvnIndFile::Run(const QByteArray &Params)
{
    Log(7, Format("IndFile.Run(%s) -> Enter", Params));
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        FAbortString.clear();
    }
    // Without editor and dialog the session decides whether events go to the main thread;
    // otherwise the component's own setting stands.
    if (!FShowEditor && !FShowDialog && FQvnCom != nullptr)
        FSynchronizeEvents = FQvnCom->GetSynchronizeEvents();
    if (FShowEditor) {
        if (auto editor = IndFileSettingsForms::Point().New()) {
            if (!editor->Execute(*this, FFilter)) {
                Log(5, Format("IndFile.Run(%s) -> Leave. Editor.ShowModal=mrCancel", Params));
                return;
            }
        }
    }
    if (FQvnCom == nullptr || !FQvnCom->IsConnected()) {
        Log(4, Format("IndFile.Run(%s) -> Leave. ERROR: QvnCom is not assigned or it is not connected", Params));
        return;
    }
    // Checked before any stream is touched: the running transfer keeps its own.
    if (FTransfering.exchange(true)) {
        Log(4, Format("IndFile.Run(%s) -> Leave. ERROR: There is a transferring in progress!", Params));
        return;
    }
    // Runs on every way out from here, exceptions from OpenStream included. It stands after the
    // FTransfering test, so a refused second Run does not release the stream of the first. The
    // flag is cleared last, when the stream is gone and a new Run may open its own.
    struct Finally {
        TQvnIndFile *Self;
        ~Finally()
        {
            Self->FSubscriptions.clear();
            Self->UnlockPerRecord(false);
            std::lock_guard<std::recursive_mutex> lock(Self->FStreamCs);
            Self->ReleaseStream(false);
            Self->FTransfering = false;
        }
    } finally{this};

    QByteArray hostPart;
    OpenStream(Params, hostPart);
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        // Must come before OnBeforeRun. Abort does nothing in stCompleted, the state a successful
        // earlier run leaves behind, so a request from that handler would be lost.
        FFtState = stNone;
    }
    // Clears the signal of the previous run; otherwise WaitForEnd would return at once.
    FDone.Reset();
    // On the caller's thread: it may ask for an abort before anything is typed.
    if (OnBeforeRun)
        OnBeforeRun(this);
    if (GetFtState() == stAbortWait) {
        Log(4, Format("IndFile.Run(%s) -> Leave. ERROR: Waiting for an Abort!", Params));
        return;
    }
    // Empty Params means the command is built from the properties. Otherwise only the command word
    // and GET or PUT are put in front, and options are taken as the caller wrote them.
    const QByteArray command =
        Params.isEmpty() ? BuildParams()
                         : Format("%s %s %s", FFtCommand, FDirection == ftReceive ? "GET" : "PUT", hostPart).toLatin1();
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        FQuadrant = -1;
        FBytes = 0;
        // FCutArmed lets FtCutData look at screens, FAidArmed lets a foreign key abort, and
        // FIdleArmed enables CheckIdle. All are set before the subscriptions exist, as a handler
        // can run right after subscribing.
        FCutArmed = FAidArmed = FIdleArmed = true;
        FCutOpen = FCutClosing = false;
    }
    Hook(FQvnCom);
    const auto on = [this](TCallBackEvent Event, void (TQvnIndFile::*Handler)()) {
        // Not synchronized: they run where the session raises its events, so a
        // transfer does not send every record of the session through the main thread.
        FSubscriptions.push_back(FQvnCom->Subscribe(Event, [this, Handler](QObject *) { (this->*Handler)(); }));
    };
    on(ceIsAlive, &TQvnIndFile::FtIsAlive);
    on(ceKbdUnLocked, &TQvnIndFile::FtCutData);
    on(ceSendAid, &TQvnIndFile::FtSendAid);
    on(ceSessionDisconnected, &TQvnIndFile::FtSessionDisconnected);

    // Marks the coming Enter as our own, so that FtSendAid does not take it for a key pressed by
    // the user and abort.
    FInternalSendAid = true;
    SetFtState(stAwaitAck);
    // DFT is assumed until a screen is read in FtCutData. CheckIdle uses the mode to choose how a
    // time-out is handled.
    FFtMode = ftDFT;

    // TSO: the command goes into the command line.
    if (TQvnField *field = FHostKind == hTSO ? GetTsoCommandLine() : nullptr) {
        // The cursor is set in both field lists. When no command line was found, it stays where it
        // is.
        FQvnCom->LockScreen();
        const IQvnFieldsInfoPtr info = FQvnCom->FieldsInfo();
        info->GetEditFields()->SetCursorPos(field->GetPos());
        info->GetHostFields()->SetCursorPos(field->GetPos());
        FQvnCom->UnLockScreen();
    }

    // Every "@" of the command is typed as it is, then Enter.
    QByteArray keys = command;
    keys.replace("@", "@@");
    // A command "PUT A@B" therefore leaves as "PUT A@@B@E".
    keys += "@E";
    // Starts the idle time now; the value left by an earlier transfer could already exceed the
    // start limit and end this one at once.
    Touch();
    try {
        FQvnCom->SendKeys(keys);
    } catch (const std::exception &e) {
        // No host answer will come for keys that were not sent. With FDone set, WaitForEnd returns
        // immediately, and the state stAbortSent keeps it from replacing the text.
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        FAbortString = QString::fromUtf8(e.what());
        FFtState = stAbortSent;
        FDone.Set();
    }

    {
        // The form lives only in this block, so it is gone before an error is thrown. The factory
        // may return nothing, and the transfer then runs without a window.
        std::unique_ptr<TIndFileProgressForm> progress;
        if (FShowDialog)
            progress = IndFileProgressForms::Point().New();
        if (progress)
            progress->Open(*this, FDownloadDialogStayOnTop);
        WaitForEnd();
        WaitForExchangeEnd();
    }
    FSubscriptions.clear();
    Log(7, Format("IndFile.Run(%s) -> Transfer finished", Params));
    QString abortText;
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        // After FtComplete or FtAborting nothing is left to release. After a lost session this
        // deletes the partial download.
        ReleaseStream(false);
        // Success is the host's confirmation, nothing less.
        if (FAbortString.isEmpty() && FFtState != stCompleted)
            FAbortString = FQvnCom != nullptr && FQvnCom->IsConnected() ? SIndFileError : SDisconnected;
        abortText = FAbortString;
    }
    if (!abortText.isEmpty()) {
        Log(2, Format("IndFile.Run(%s) -> ERROR: %s", Params, abortText));
        throw EQvnException(abortText);
    }
}

// Waits in slices so that a lost connection and an idle host are noticed even when no event
// arrives.
void TQvnIndFile::WaitForEnd()
{
    while (!FDone.IsSet()) {
        if (FQvnCom == nullptr || !FQvnCom->IsConnected()) {
            std::lock_guard<std::recursive_mutex> lock(FStreamCs);
            if (FAbortString.isEmpty())
                FAbortString = SDisconnected;
            break;
        }
        FDone.WaitFor(WaitSliceMs);
        CheckIdle();
    }
    // A run that ends while still in one of the waiting states was never carried through by the
    // host. Sending a stream with content is reported as SIndFileError, the rest as SCantStart; a
    // text that is already set stays.
    std::lock_guard<std::recursive_mutex> lock(FStreamCs);
    if ((FFtState == stAwaitAck || FFtState == stAbortWait) && FAbortString.isEmpty())
        FAbortString = FStream != nullptr && FDirection == ftSend && FStream->GetSize() > 0 ? SIndFileError : SCantStart;
}

// A negative TimeOut stands for FTimeout, so 30 seconds become 30000 ms. The wait also ends when
// the session is lost, which is why FDone is tested once more: only a finished transfer returns
// true.
bool TQvnIndFile::WaitForComplete(int TimeOut)
{
    if (FQvnCom == nullptr || !FQvnCom->IsConnected())
        return false;
    if (TimeOut < 0)
        TimeOut = FTimeout * 1000;
    return PumpingWait([this] { return FDone.IsSet() || FQvnCom == nullptr || !FQvnCom->IsConnected(); },
                       std::chrono::milliseconds(TimeOut)) &&
           FDone.IsSet();
}

// Does nothing for a session of another class or for none, since the cast then gives null.
void TQvnIndFile::UnlockPerRecord(bool On)
{
    if (auto *session = dynamic_cast<TQvn3270E *>(FQvnCom))
        session->SetUnlockPerRecord(On);
}

// In CUT mode the exchange is open until the host's own screen follows our answer to its closing
// frame. In DFT mode the 3270E session knows; for other sessions there is nothing to wait for.
bool TQvnIndFile::ExchangeOver()
{
    if (FQvnCom == nullptr || !FQvnCom->IsConnected())
        return true;
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        if (FCutOpen)
            return false;
    }
    auto *session = dynamic_cast<TQvn3270E *>(FQvnCom);
    return session == nullptr || !session->InFtExchange();
}

void TQvnIndFile::WaitForExchangeEnd()
{
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        // A host that never started, stopped answering or is gone ends nothing.
        if (FAbortString == SCantStart || FAbortString == STimeout || FAbortString == SDisconnected)
            return;
    }
    // Each of the two waits has the full ExchangeEndTimeOut. The result of the keyboard wait is
    // ignored, so a keyboard that stays locked does not turn a finished transfer into an error.
    if (PumpingWait([this] { return ExchangeOver(); }, ExchangeEndTimeOut)) {
        // The host's screen after the transfer unlocks the keyboard at the end of its burst.
        PumpingWait([this] { return FQvnCom == nullptr || !FQvnCom->KeyboardLockedNow(); }, ExchangeEndTimeOut);
        return;
    }
    Log(4, QStringLiteral("IndFile.WaitForExchangeEnd -> the host did not end the exchange"));
    // Run throws this text even if the host had confirmed the file, because the session is still
    // in the middle of the exchange. An earlier error is kept.
    std::lock_guard<std::recursive_mutex> lock(FStreamCs);
    if (FAbortString.isEmpty())
        FAbortString = SExchangeNotEnded.arg(ExchangeEndTimeOut.count());
}

// Looks for the "==>" prompt in the top ten rows and near the bottom, leaving out the last two: 24
// rows are scanned as 1..10 and 18..22, 43 rows as 1..10 and 37..41.
TQvnField *TQvnIndFile::GetTsoCommandLine()
{
    const int rows = FQvnCom->GetRows();
    std::vector<int> scan;
    for (int r = 1; r <= 10 && r <= rows; ++r)
        scan.push_back(r);
    for (int r = std::max(11, rows - 6); r <= rows - 2; ++r)
        scan.push_back(r);
    for (int r : scan) {
        const QByteArray text = FQvnCom->GetScreenRow(r);
        const qsizetype at = text.indexOf("==>");
        if (at < 0)
            continue;
        FQvnCom->LockScreen();
        THostFields *host = FQvnCom->FieldsInfo()->GetHostFields();
        // The index counts from 0, so 1 is added, and 5 more lead past the arrow: an arrow at
        // index 8 looks up column 14. The first row with an arrow decides; if its field cannot be
        // edited, the search ends without a result.
        TQvnField *f = host->FindFieldInXY(r, int(at) + 1 + 5, false);
        FQvnCom->UnLockScreen();
        return f != nullptr && f->GetEditable() ? f : nullptr;
    }
    return nullptr;
}

void TQvnIndFile::Abort()
{
    bool starting;
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        // Too late: the host has the file, and Run must say so.
        if (FFtState == stCompleted)
            return;
        // Before the host has started there is no record to answer, so the run is ended here at
        // once.
        starting = FFtState == stAwaitAck;
        if (starting)
            FAbortString = SCantStart;
    }
    if (starting)
        FtAborting();
    // In a running transfer this is only a request. The next data record or frame from the host
    // finds the state and is answered with an abort, as DftGetRequest, DftDataInsert, CutData and
    // CutDataRequest do.
    SetFtState(stAbortWait);
}

void TQvnIndFile::Touch() { FLastActivity = Clock::now().time_since_epoch().count(); }

// Measured on the steady clock, so setting the system time neither triggers nor delays a time-out.
Clock::duration TQvnIndFile::Idle() const
{
    return Clock::now().time_since_epoch() - Clock::duration(FLastActivity.load());
}

void TQvnIndFile::CheckIdle()
{
    // The choice is made under FStreamCs but carried out after its release. CutAbort takes the
    // session's screen lock, while DftData is called with that lock held and then takes FStreamCs;
    // taking them here in the opposite order could deadlock.
    enum { none, start, running } what = none;
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        if (!FIdleArmed)
            return;
        // The start limit applies whatever FTimeout says. FTimeout covers only the time between
        // records later on, and zero means no limit there.
        if (FFtState == stAwaitAck && Idle() > StartTimeOut)
            what = start;
        else if ((FFtState == stRunning || FFtState == stAbortWait) && FTimeout > 0 &&
                 Idle() > std::chrono::seconds(FTimeout))
            what = running;
    }
    if (what == start) {
        Log(4, QStringLiteral("IndFile.CheckIdle -> the host did not start the transfer"));
        Abort();
    } else if (what == running) {
        // The host is not told in DFT mode: replies leave only in answer to its records.
        if (FFtMode == ftCut) {
            CutAbort(STimeout, 0x8198);
        } else {
            {
                std::lock_guard<std::recursive_mutex> lock(FStreamCs);
                FAbortString = STimeout;
            }
            FtAborting();
        }
    }
}

void TQvnIndFile::SendAid(const QByteArray &Aid)
{
    // Our own answer counts as activity, so the idle time runs from here until the host's next
    // record.
    Touch();
    // Set before the key leaves, because the session raises ceSendAid for it and FtSendAid would
    // otherwise abort the transfer.
    FInternalSendAid = true;
    if (FQvnCom == nullptr)
        return;
    FQvnCom->LockScreen();
    FQvnCom->FieldsInfo()->GetEditFields()->SetLocked(true);
    FQvnCom->UnLockScreen();
    FQvnCom->SendAid(Aid);
}

// ====================================================================== events and completion

void TQvnIndFile::Raise(std::vector<TNotifyEvent> Events, bool SetDone)
{
    // A posted delivery may run after this object is destroyed, so it carries the weak flag and
    // checks it first.
    std::weak_ptr<std::atomic<bool>> alive = FAlive;
    auto deliver = [this, alive, Events = std::move(Events), SetDone] {
        const auto a = alive.lock();
        if (!a || !*a)
            return;
        for (const TNotifyEvent &event : Events) {
            if (!event)
                continue;
            try {
                event(this);
            } catch (...) {
                // An application's handler does not stop the transfer.
            }
        }
        // FDone is set behind the handlers in the same delivery. Run therefore does not go on
        // before the closing events have been raised, even when they are posted to the main
        // thread.
        if (SetDone)
            FDone.Set();
    };
    if (!FSynchronizeEvents || Dispatcher::IsMainThread())
        deliver();
    else
        Dispatcher::Post(std::move(deliver));
}

// Leaves stAwaitAck only. A user's stAbortWait is kept and takes effect at the next record. The
// length event goes first, with FBytes at 0, so a progress display starts from zero.
void TQvnIndFile::FtRunning(bool IsCut)
{
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        if (FFtState == stAwaitAck)
            SetFtState(stRunning);
        FFtMode = IsCut ? ftCut : ftDFT;
        FBytes = 0;
    }
    Raise({OnUpdateLength, OnRunning}, false);
}

void TQvnIndFile::FtUpdateLength() { Raise({OnUpdateLength}, false); }

// Called when the host closes the transfer; an empty Message is success and any other text an
// error.
void TQvnIndFile::FtComplete(const QString &Message)
{
    bool failed;
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        FIdleArmed = FAidArmed = FCutArmed = false;
        // The host's closing message does not undo an abort we sent.
        if (FFtState != stAbortSent || FAbortString.isEmpty())
            FAbortString = Message.trimmed();
        // The release must come before failed is computed: finishing or renaming the received file
        // can still fail and then puts SWriteError into FAbortString.
        ReleaseStream(FAbortString.isEmpty());
        SetFtState(stCompleted);
        failed = !FAbortString.isEmpty();
    }
    if (FQvnCom != nullptr)
        FQvnCom->SetDisplayCodePage(FHostCodePage.toLatin1());
    // OnAfterRun is raised after success and failure alike, behind the event that tells which it
    // was.
    Raise({failed ? OnAborting : OnComplete, OnAfterRun}, true);
}

// Ends the transfer from our side and deletes a partial download. Callers store the reason in
// FAbortString first; FtSendAid stores none, so the waiting Run fills in a general text.
void TQvnIndFile::FtAborting()
{
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        if (FFtState == stRunning || FFtState == stAbortWait)
            SetFtState(stAbortSent);
        FIdleArmed = FAidArmed = false;
        // A CUT host confirms our abort with a closing frame, which is answered.
        FCutArmed = FCutArmed && FCutOpen;
        ReleaseStream(false);
    }
    if (FQvnCom != nullptr)
        FQvnCom->SetDisplayCodePage(FHostCodePage.toLatin1());
    Raise({OnAborting}, true);
}

// ====================================================================== session handlers

void TQvnIndFile::FtIsAlive() { CheckIdle(); }

// FInternalSendAid is good for one key: Run and SendAid set it just before sending, and it is
// cleared here. A key that comes without it is foreign and aborts, unless a DFT open request or
// the end of the transfer has cleared FAidArmed.
void TQvnIndFile::FtSendAid()
{
    bool foreign;
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        foreign = !FInternalSendAid && FAidArmed;
    }
    FInternalSendAid = false;
    if (foreign)
        FtAborting();
}

// Replaces an earlier abort text and disarms all handlers. The stream is left to Run, which FDone
// wakes.
void TQvnIndFile::FtSessionDisconnected()
{
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        FAbortString = SDisconnected;
        FIdleArmed = FAidArmed = FCutArmed = false;
    }
    FDone.Set();
}

// ====================================================================== DFT

void TQvnIndFile::DftData(const QByteArray &Data, QByteArray &OBuf, int &Len)
{
    // Called with the session's screen lock held. The reply is written into OBuf, which must
    // already have its full size, and Len returns the bytes used, 0 for no reply. Exceptions are
    // logged and end here, so none reaches the session's data stream.
    Len = 0;
    std::lock_guard<std::recursive_mutex> lock(FStreamCs);
    Touch();
    FOutBuf = &OBuf;
    FOutBufIndex = 0;
    try {
        // No command has been typed yet, so the record does not belong to a transfer. In
        // stCompleted records are still answered, since the host may have requests left after its
        // closing message.
        if (FFtState == stNone) {
            FOutBuf = nullptr;
            return;
        }
        const auto *rec = reinterpret_cast<const std::uint8_t *>(Data.constData());
        const int n = int(Data.size());
        if (n > 0) {
            if (n < 5) {
                Log(2, Format("IndFile.DftData(Len=%d) -> ERROR: record too short", n));
                DftAbort(SBadRecord, n >= 4 ? std::uint16_t(rec[3] << 8) : 0);
            } else {
                // The request type is in bytes 3 and 4, high byte first, so 0x12 and 0x34 give
                // 0x1234; five bytes are the least a record needs.
                FDataType = std::uint16_t(rec[3] << 8 | rec[4]);
                switch (FDataType) {
                case DftReqGet:
                    DftGetRequest();
                    break;
                case DftReqOpen:
                    DftOpenRequest(rec, n);
                    break;
                case DftReqClose:
                    DftCloseRequest();
                    break;
                case DftReqSetCursor:
                case DftReqInsert:
                    // These two requests get no reply: nothing is written, and Len stays 0.
                    Log(9, QStringLiteral("IndFile.DftData -> request 0x%1").arg(FDataType, 4, 16, QLatin1Char('0')));
                    break;
                case DftReqData:
                    DftDataInsert(rec, n);
                    break;
                default:
                    Log(2, Format("IndFile.DftData(Len=%d) -> ERROR: Unsupported DataType(DataType=%d)", n,
                                  int(FDataType)));
                    DftAbort(QStringLiteral("Unsupported(0x%1)").arg(FDataType, 4, 16, QLatin1Char('0')), FDataType);
                    break;
                }
            }
        } else if (FDirection == ftSend) {
            // The host reads the screen again (Read Modified): the upload starts over.
            FAtEof = false;
            FRecNum = 1;
            FBytes = 0;
            // Record number, end flag and reader are set back together, so the host gets the first
            // block again as record 1. Before an open request there is nothing to repeat.
            if (FOpenReq && FStream != nullptr) {
                Reader().Restart();
                DftGetRequest();
            }
        }
        Len = FOutBufIndex;
    } catch (const std::exception &e) {
        Log(2, Format("IndFile.DftData -> Error: %s", QString::fromUtf8(e.what())));
        Len = 0;
    }
    // The buffer belongs to the caller and is valid only during this call; without it DftOutB
    // drops what it is given.
    FOutBufIndex = 0;
    FOutBuf = nullptr;
}

// Discards what was written so far, which lets DftAbort replace a half-built data reply. The lead
// byte sits at offset 0, so the length field starts at offset 1 and does not count it.
void TQvnIndFile::DftOutStart()
{
    FOutBufIndex = 0;
    DftOutB(0x88);
}

// Bytes beyond the end of the buffer are dropped without an error, so the buffer's size must not
// change while a reply is built.
void TQvnIndFile::DftOutB(std::uint8_t B)
{
    if (FOutBuf == nullptr || FOutBufIndex >= FOutBuf->size())
        return;
    (*FOutBuf)[FOutBufIndex++] = char(B);
}

// High byte first: 0x4605 is written as 0x46, 0x05.
void TQvnIndFile::DftOutW(std::uint16_t W)
{
    DftOutB(std::uint8_t(W >> 8));
    DftOutB(std::uint8_t(W));
}

void TQvnIndFile::DftOutL(std::uint32_t L)
{
    DftOutW(std::uint16_t(L >> 16));
    DftOutW(std::uint16_t(L));
}

void TQvnIndFile::DftOpenRequest(const std::uint8_t *Rec, int Len)
{
    // From now on a foreign attention key no longer aborts and screens are no CUT frames.
    FAidArmed = FCutArmed = false;
    // A second open of a file still in use starts an upload over and is answered with its first
    // block. FOpenReq belongs in the test: the host closes the file and then opens "FT:MSG " in
    // state stRunning, and that must take the normal path below.
    if (FFtState != stAwaitAck && FFtState != stAbortWait && FOpenReq) {
        Log(4, QStringLiteral("IndFile.DftOpenRequest() -> FtState not in [stAwaitAck, stAbortWait]"));
        FAtEof = false;
        FRecNum = 1;
        if (FStream != nullptr && FDirection == ftSend)
            Reader().Restart();
        DftGetRequest();
        return;
    }
    FOpenReq = true;
    char name[8] = {};
    // The name is read from offset 28. The array starts zeroed, so a short record gives a shorter
    // name that does not match instead of a read past its end.
    for (int i = 0; i < 7 && 28 + i < Len; ++i)
        name[i] = char(Rec[28 + i]);
    // Under this name the host sends its closing message instead of file data. The transfer is not
    // started anew then, and DftDataInsert passes the text to FtComplete.
    FMessageFlag = QByteArray(name).compare("FT:MSG ", Qt::CaseInsensitive) == 0;
    if (!FMessageFlag)
        FtRunning(false);
    FAtEof = false;
    FRecNum = 1;
    DftOutStart();
    // The length counts itself and what follows: two bytes plus three make 5.
    DftOutW(0x0005);
    DftOutB(0xD0);
    DftOutB(0x00);
    DftOutB(0x09);
}

// Only answers the request. Closing the file does not confirm it; that is left to the message that
// follows, for which FOpenReq must be false.
void TQvnIndFile::DftCloseRequest()
{
    FOpenReq = false;
    DftOutStart();
    DftOutW(0x0005);
    DftOutB(0xD0);
    DftOutB(0x41);
    DftOutB(0x09);
}

void TQvnIndFile::DftGetRequest()
{
    if (!FMessageFlag && FFtState == stAbortWait) {
        Log(5, QStringLiteral("IndFile.DftGetRequest() -> Cancelled by user!"));
        DftAbort(SCancelled, DftReqGet);
        FOpenReq = false;
        return;
    }
    // The previous block reached the end, so the host is told that there is no more data.
    if (FAtEof) {
        DftOutStart();
        for (std::uint8_t b : {0x00, 0x09, 0xD0, 0x46, 0x08, 0x69, 0x04, 0x22, 0x00})
            DftOutB(b);
        return;
    }
    if (FStream == nullptr || FDirection != ftSend) {
        DftAbort(SNoFileToSend, DftReqGet);
        return;
    }
    DftOutStart();
    // Layout of the reply: lead byte at 0, total length at 1, record number at 8, data length at
    // 15 and data from 17, which is DftUploadHeader. Changing any field here moves the offsets
    // used below.
    DftOutW(0); // length, filled in below
    DftOutB(0xD0);
    DftOutW(0x4605);
    DftOutW(0x6306);
    DftOutL(FRecNum++);
    DftOutW(0xC080);
    DftOutB(0x61);
    DftOutW(0); // data length, filled in below
    const int room = int(FOutBuf->size()) - DftUploadHeader;
    // The header counts against the buffer size: with FBufSize 16384 at most 16367 bytes of data
    // fit, or fewer if the session's buffer is smaller.
    const int want = std::min(FBufSize - DftUploadHeader, room);
    std::int64_t got = 0;
    try {
        got = want > 0 ? Reader().Read(FOutBuf->data() + DftUploadHeader, want) : 0;
    } catch (const std::exception &e) {
        Log(2, Format("IndFile.DftGetRequest() -> Error: %s", QString::fromUtf8(e.what())));
        // DftAbort starts the reply again from offset 0, so the header written above is
        // overwritten.
        DftAbort(QString::fromUtf8(e.what()), DftReqGet);
        return;
    }
    // A short read marks the end, and the next request gets the end reply. A file that ends
    // exactly on a block boundary is noticed one read later, which returns 0 bytes.
    if (got < want)
        FAtEof = true;
    auto *data = reinterpret_cast<std::uint8_t *>(FOutBuf->data() + DftUploadHeader);
    // The detour over the code page and the transfer table offsets the conversion the host makes
    // itself; DftDataInsert does the reverse. Codes below 0x20 stay, so line ends survive.
    if (FAscii && FRemapCharset)
        for (std::int64_t i = 0; i < got; ++i)
            if (data[i] >= 0x20)
                data[i] = i_ft2asc[FAsc2Ebc[data[i]]];
    // Goes back to fill in both lengths. For 100 bytes read, 105 goes to offset 15, because five
    // header bytes count, and 116 to offset 1, which is the end index 117 less the lead byte. The
    // index must then return to the end, as DftData takes Len from it.
    FOutBufIndex = 15;
    DftOutW(std::uint16_t(got + 5));
    FOutBufIndex = DftUploadHeader + int(got);
    FBytes += got;
    FtUpdateLength();
    const int index = FOutBufIndex;
    FOutBufIndex = 1;
    DftOutW(std::uint16_t(index - 1));
    FOutBufIndex = index;
}

void TQvnIndFile::DftDataInsert(const std::uint8_t *Rec, int Len)
{
    // The user's abort is passed on here, in answer to the host's record, and the data of this
    // record is dropped.
    if (FFtState == stAbortWait) {
        Log(5, Format("IndFile.DftDataInsert(Len=%d) -> Cancelled by user!", Len));
        DftAbort(SCancelled, DftReqData);
        FOpenReq = false;
        return;
    }
    // The field in bytes 8 and 9 counts five header bytes: 0x00, 0x69 is 105 and means 100 bytes
    // of data. A record too short to hold the field gives -1 and is refused.
    const int stated = Len >= 10 ? (Rec[8] << 8 | Rec[9]) - 5 : -1;
    if (stated < 0 || stated > DftMaxData) {
        Log(2, Format("IndFile.DftDataInsert(Len=%d) -> ERROR: data length %d", Len, stated));
        DftAbort(SBadRecord, DftReqData);
        return;
    }
    // If the record holds less than it states, only the bytes present are used, which keeps the
    // reads inside it.
    const int n = std::min(stated, Len - 10);
    const char *data = reinterpret_cast<const char *>(Rec) + 10;
    if (FMessageFlag) {
        QString text = QString::fromLatin1(data, n);
        const qsizetype dollar = text.indexOf(QLatin1Char('$'));
        if (dollar >= 0)
            text.truncate(dollar);
        // The text up to "$" is the result. One that begins with TRANS03 means success and is
        // passed on as empty, anything else as the error. The message record is still acknowledged
        // below.
        FtComplete(text.startsWith(QStringLiteral("TRANS03")) ? QString() : text);
    } else if (n > 0) {
        if (FStream == nullptr) {
            DftAbort(SWriteError, DftReqData);
            return;
        }
        // Copied only to be remapped.
        QByteArray bytes = QByteArray::fromRawData(data, n);
        if (FAscii && FRemapCharset)
            for (char &c : bytes) // detaches: a copy of its own
                if (std::uint8_t(c) >= 0x20)
                    c = char(FEbc2Asc[i_asc2ft[std::uint8_t(c)]]);
        try {
            FBytes += Writer().Write(bytes.constData(), bytes.size());
        } catch (const std::exception &) {
            DftAbort(SWriteError, DftReqData);
            return;
        }
        FtUpdateLength();
    }
    // The acknowledgement carries the record number, counted from 1 since the open request; its
    // length 0x000B covers the eleven bytes from the length field on.
    DftOutStart();
    DftOutW(0x000B);
    DftOutB(0xD0);
    DftOutW(0x4705);
    DftOutW(0x6306);
    DftOutL(FRecNum++);
}

// Builds the abort in place of any reply already begun and returns; it leaves with DftData's Len.
// Only the high byte of the request goes back to the host, so 0x4605 is answered with 0x46.
// FStreamCs is held by DftData.
void TQvnIndFile::DftAbort(const QString &Msg, std::uint16_t Request)
{
    FAbortString = Msg;
    DftOutStart();
    DftOutW(0x0009);
    DftOutB(0xD0);
    DftOutB(std::uint8_t(Request >> 8));
    DftOutB(0x08);
    DftOutW(0x6904);
    DftOutW(0x0100);
    FtAborting();
}

// ====================================================================== CUT

void TQvnIndFile::FtCutData()
{
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        // Set by CutControlCode when it answers the closing frame. Clearing FCutOpen here is what
        // lets ExchangeOver report the end to the waiting Run.
        if (FCutClosing) {
            // The host's own screen after our answer to its closing frame.
            FCutClosing = FCutOpen = false;
            return;
        }
        if (!FCutArmed || FQvnCom == nullptr)
            return;
    }
    Touch();
    CutReadScreen();
    // Any screen read while armed switches to CUT, frame or not; a DFT host that opens its file
    // switches back through FtRunning.
    FFtMode = ftCut;
    const char frame = FScreenBuf[0];
    if (frame == '<' || frame == 'A' || frame == 'B' || frame == 'C') {
        {
            std::lock_guard<std::recursive_mutex> lock(FStreamCs);
            // From here on ExchangeOver waits for the closing frame, and FtAborting leaves
            // FCutArmed set so that this frame is still answered.
            FCutOpen = true;
        }
        // The host waits for the answer to each frame: the next one is answered as
        // soon as its record is through, not at the end of the session's burst.
        UnlockPerRecord(true);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        // After our abort only the host's closing frame is answered.
        if (FFtState == stAbortSent && frame != 'C')
            return;
    }
    switch (frame) {
    case '<':
        CutAbort(QStringLiteral("ftCutRetransmit"), 0x8198);
        break;
    case 'A':
        CutData();
        break;
    case 'B':
        CutDataRequest();
        break;
    case 'C':
        CutControlCode();
        break;
    default:
        // Ordinary screens seen while waiting for the host are not frames.
        if (GetFtState() == stRunning)
            CutAbort(QStringLiteral("ftCutUnknownFrame"), 0x8198);
        break;
    }
}

// Builds a flat copy of the screen from the host fields; positions that no field covers stay
// blank. The other CUT methods read and write this copy, not the session.
void TQvnIndFile::CutReadScreen()
{
    QByteArray screen(ScreenBufSize, '\0');
    FQvnCom->LockScreen();
    const int size = std::clamp(FQvnCom->GetRows() * FQvnCom->GetCols(), 0, 27 * 132);
    // Also cuts the buffer to the real screen size, for example 24 x 80 = 1920. CtlrAdd checks
    // against that size, and the abort frame at 1915..1918 just fits.
    screen.fill(' ', size);
    THostFields *host = FQvnCom->FieldsInfo()->GetHostFields();
    for (int i = 0, n = host->GetCount(); i < n; ++i) {
        TQvnField *f = host->GetItems(i);
        if (f == nullptr)
            continue;
        const QByteArray data = f->GetData();
        // Field positions count from 1, buffer offsets from 0.
        const int at = f->GetPos() - 1;
        for (int k = 0; k < data.size(); ++k)
            if (at + k >= 0 && at + k < size)
                screen[at + k] = data[k];
    }
    FQvnCom->UnLockScreen();
    // Taken only after the screen lock is released, so the two are never held here in the wrong
    // order.
    std::lock_guard<std::recursive_mutex> lock(FStreamCs);
    FScreenBuf = screen;
}

// Sends the key alone: nothing has been placed with CtlrAdd, so no input field changes.
void TQvnIndFile::CutAck() { CutReply("ENTER"); }

void TQvnIndFile::CutControlCode()
{
    // The screen holds translated characters, so the two at offsets 2 and 3 are turned back into
    // host codes before they are compared.
    const int code = FAsc2Ebc[std::uint8_t(FScreenBuf[2])] << 8 | FAsc2Ebc[std::uint8_t(FScreenBuf[3])];
    switch (code) {
    case 0x8181:
        {
            std::lock_guard<std::recursive_mutex> lock(FStreamCs);
            FExpandedLength = 0;
            // -1 stands for no quadrant chosen yet; coding and decoding carry the value from frame
            // to frame, so it must start fresh with each transfer.
            FQuadrant = -1;
        }
        CutAck();
        FtRunning(true);
        break;
    case 0x8189:
    case 0x8194:
    case 0x8198: {
        {
            std::lock_guard<std::recursive_mutex> lock(FStreamCs);
            // Set before the answer goes out, because the host's next screen can arrive as soon as
            // the key is sent and must not be read as a frame.
            FCutClosing = true;
        }
        // The host's screens after the transfer are ordinary ones again.
        UnlockPerRecord(false);
        CutAck();
        QString message;
        if (code != 0x8189) {
            // Blanks and one closing "$" are removed, blanks on both sides of it too: "ABC $ "
            // becomes "ABC".
            QString text = QString::fromLatin1(FScreenBuf.mid(4, 80));
            while (text.endsWith(QLatin1Char(' ')))
                text.chop(1);
            if (text.endsWith(QLatin1Char('$')))
                text.chop(1);
            while (text.endsWith(QLatin1Char(' ')))
                text.chop(1);
            // FtComplete takes an empty message for success, so a failure without text gets a
            // substitute.
            message = text.isEmpty() ? QStringLiteral("ftHostCancel") : text;
        }
        FtComplete(message);
        break;
    }
    default:
        CutAbort(QStringLiteral("ftCutUnknownControl"), 0x8198);
        break;
    }
}

void TQvnIndFile::CutData()
{
    // Each check below answers the host itself and returns. Nothing is decoded or written before
    // length and checksum are right.
    if (GetFtState() == stAbortWait) {
        CutAbort(QStringLiteral("ftUserCancel"), 0x8194);
        return;
    }
    const int high = From6(FScreenBuf[3]), low = From6(FScreenBuf[4]);
    if (high < 0 || low < 0) {
        CutAbort(QStringLiteral("ftCutConversionError"), 0x8198);
        return;
    }
    // Two characters carry six bits each: the digits 2 and 5 give 2 * 64 + 5 = 133.
    const int length = high << 6 | low;
    if (length > CutMaxFrameData) {
        CutAbort(QStringLiteral("ftCutOversize"), 0x8198);
        return;
    }
    const QByteArray chars = FScreenBuf.mid(5, length);
    int checksum = 0;
    for (char c : chars)
        checksum ^= FAsc2Ebc[std::uint8_t(c)];
    // The checksum is the exclusive or of the host codes of the data characters, reduced to one
    // character, which the frame carries at offset 2.
    if (To6(checksum) != FScreenBuf[2]) {
        CutAbort(_(SChecksumError), 0x8194);
        return;
    }
    // "*z" marks the end of the data and is acknowledged without being written. The transfer is
    // complete only with the control code that follows.
    if (length == 2 && chars == "*z") {
        CutAck();
        return;
    }
    QByteArray bytes;
    // The outcome is noted under the lock and acted on after it, since CutAbort takes the screen
    // lock and sends a key.
    bool noStream = false, failed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        if (CutDecode(chars, FAsc2Ebc, FEbc2Asc, FQuadrant, bytes) < 0) {
            failed = true;
        } else if (FStream == nullptr) {
            noStream = true;
        } else {
            try {
                FBytes += Writer().Write(bytes.constData(), bytes.size());
            } catch (const std::exception &) {
                noStream = true;
            }
        }
    }
    if (failed) {
        CutAbort(QStringLiteral("ftCutConversionError"), 0x8198);
        return;
    }
    if (noStream) {
        CutAbort(SWriteError, 0x8194);
        return;
    }
    // The host sends its next frame only after the acknowledgement, so everything of this one is
    // stored and reported before.
    FtUpdateLength();
    CutAck();
}

void TQvnIndFile::CutDataRequest()
{
    // The host's sequence character is returned in the answer at offset 3.
    const char sequence = FScreenBuf[3];
    if (GetFtState() == stAbortWait) {
        CutAbort(QStringLiteral("ftUserCancel"), 0x8194);
        return;
    }
    QByteArray chars;
    QString error;
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        if (FStream == nullptr) {
            error = SNoFileToSend;
        } else {
            try {
                // Peeked first and skipped after coding, because a byte can need more than one
                // screen character. What did not fit into this frame stays in the reader for the
                // next request.
                const QByteArray bytes = Reader().Peek(CutMaxFrameData);
                if (!bytes.isEmpty()) {
                    qsizetype consumed = 0;
                    chars = CutEncode(bytes.constData(), bytes.size(), FEbc2Asc, FQuadrant, consumed);
                    Reader().Skip(consumed);
                    FBytes += consumed;
                    FExpandedLength += chars.size();
                } else {
                    // Nothing left to read: the end marker goes out as ordinary data, with length
                    // 2 and a checksum.
                    chars = "*z";
                }
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
        }
    }
    if (!error.isEmpty()) {
        CutAbort(error, 0x8194);
        return;
    }
    int checksum = 0;
    for (int i = 0; i < chars.size(); ++i) {
        // The answer has the sequence at offset 3, the checksum at 4, the length at 5 and 6 and
        // the data from 7. The checksum is formed from host codes, as CutData checks it.
        CtlrAdd(7 + i, std::uint8_t(chars[i]), true);
        checksum ^= FAsc2Ebc[std::uint8_t(chars[i])];
    }
    const int n = int(chars.size());
    CtlrAdd(3, std::uint8_t(sequence), true);
    CtlrAdd(4, std::uint8_t(To6(checksum)), true);
    // The length is split into six-bit digits, so 133 goes out as 2 and 5.
    CtlrAdd(5, std::uint8_t(To6(n >> 6)), true);
    CtlrAdd(6, std::uint8_t(To6(n)), true);
    FtUpdateLength();
    CutReply("ENTER");
}

void TQvnIndFile::CutAbort(const QString &Msg, std::uint16_t Code)
{
    {
        std::lock_guard<std::recursive_mutex> lock(FStreamCs);
        FAbortString = Msg;
    }
    // The marker and the code are host codes and are translated, while the character from offset 1
    // of the frame is returned as it is.
    CtlrAdd(CutAbortPos, 0xC3, false);
    CtlrAdd(CutAbortPos + 1, std::uint8_t(FScreenBuf[1]), true);
    CtlrAdd(CutAbortPos + 2, std::uint8_t(Code >> 8), false);
    CtlrAdd(CutAbortPos + 3, std::uint8_t(Code), false);
    CutReply("PF2");
    // Comes after the key: it releases the stream and sets FDone, on which Run goes on to wait for
    // the host's closing frame.
    FtAborting();
}

// Writes into the screen copy and widens the range that CutReply will transfer. Value is a screen
// character when IsAscii is true, otherwise a host code; positions outside the screen are ignored.
void TQvnIndFile::CtlrAdd(int Pos, std::uint8_t Value, bool IsAscii)
{
    if (Pos < 0 || Pos >= FScreenBuf.size())
        return;
    FScreenBuf[Pos] = char(IsAscii ? Value : FEbc2Asc[Value]);
    FTypedFirst = std::min(FTypedFirst, Pos);
    FTypedLast = std::max(FTypedLast, Pos);
}

void TQvnIndFile::CutReply(const QByteArray &Aid)
{
    // What CtlrAdd placed goes into the input fields in one pass, typed as far as
    // the session is concerned, so that it goes to the host with the key.
    const int first = std::exchange(FTypedFirst, std::numeric_limits<int>::max()), last = std::exchange(FTypedLast, -1);
    // The range above is reset even without a connection, so leftovers of this reply cannot get
    // into the next one.
    if (FQvnCom == nullptr || !FQvnCom->IsConnected())
        return;
    if (first <= last) {
        FQvnCom->LockScreen();
        THostFields *edit = FQvnCom->FieldsInfo()->GetEditFields();
        for (int i = 0, n = edit->GetCount(); i < n; ++i) {
            TQvnField *f = edit->GetItems(i);
            if (f == nullptr || f->GetLen() < 1)
                continue;
            // Takes the part of the range inside this field. A field at position 2 with length 10
            // covers offsets 1..10; a range of 3..20 gives 3..10, copied to offset 2 of the field.
            const int from = std::max(first, f->GetPos() - 1), to = std::min(last, f->GetPos() - 1 + f->GetLen() - 1);
            if (from > to)
                continue;
            QByteArray data = f->GetData();
            const int offset = from - (f->GetPos() - 1);
            // A field may hold less data than its length; it is filled with blanks so that the
            // copy below stays inside.
            if (data.size() < offset + (to - from + 1))
                data.append(QByteArray(offset + (to - from + 1) - data.size(), ' '));
            std::copy(FScreenBuf.constData() + from, FScreenBuf.constData() + to + 1, data.data() + offset);
            f->SetData(data);
            f->SetTemplate(std::uint8_t(f->GetTemplate() | 0x80));
        }
        FQvnCom->UnLockScreen();
    }
    // The fields must hold their new data before the key is sent, and the screen lock is released
    // by then, as SendAid takes it itself.
    SendAid(Aid);
}

// ====================================================================== persistence

void TQvnIndFile::WriteToWriter(ValueWriter &Writer)
{
    // The record has no field names, so ReadFromReader must read exactly this order and these
    // types. A new field belongs at the end, with a higher RecordVersion.
    Writer.WriteInteger(RecordVersion);
    Writer.WriteString(FFtCommand);
    Writer.WriteString(FLocalFilename);
    Writer.WriteString(FHostFileName);
    Writer.WriteInteger(FDirection);
    Writer.WriteBoolean(FAscii);
    Writer.WriteBoolean(FCrLf);
    Writer.WriteBoolean(FAppend);
    Writer.WriteInteger(FHostKind);
    Writer.WriteInteger(FRecfm);
    Writer.WriteInteger(FLRecl);
    Writer.WriteInteger(FPrimSpace);
    Writer.WriteInteger(FBlkSize);
    Writer.WriteInteger(FSecSpace);
    // The primary space stands in the record a second time, and the reader expects it; without it
    // all later fields would shift by one.
    Writer.WriteInteger(FPrimSpace);
    Writer.WriteInteger(FUnits);
    Writer.WriteString(FHostCodePage);
    Writer.WriteString(FPcCodePage);
    Writer.WriteInteger(FTimeout);
    Writer.WriteInteger(FBufSize);
    Writer.WriteBoolean(FIssueClear);
    Writer.WriteBoolean(FBinary);
    Writer.WriteBoolean(FRemapCharset);
}

// Values go straight into the members, without setters: no table is loaded and the session is not
// told. A new buffer size reaches it with the next Hook.
void TQvnIndFile::ReadFromReader(ValueReader &Reader)
{
    // Enumerations out of range take their first value.
    auto ordinal = [](int Value, int Count) { return Value >= 0 && Value < Count ? Value : 0; };
    const int version = Reader.ReadInteger();
    FFtCommand = Reader.ReadString();
    FLocalFilename = Reader.ReadString();
    FHostFileName = Reader.ReadString();
    FDirection = TFtDirection(ordinal(Reader.ReadInteger(), 2));
    FAscii = Reader.ReadBoolean();
    FCrLf = Reader.ReadBoolean();
    FAppend = Reader.ReadBoolean();
    FHostKind = THostKind(ordinal(Reader.ReadInteger(), 3));
    FRecfm = TRecordFmt(ordinal(Reader.ReadInteger(), 4));
    FLRecl = Reader.ReadInteger();
    FPrimSpace = Reader.ReadInteger();
    FBlkSize = Reader.ReadInteger();
    FSecSpace = Reader.ReadInteger();
    FPrimSpace = Reader.ReadInteger();
    FUnits = TUnits(ordinal(Reader.ReadInteger(), 4));
    FHostCodePage = Reader.ReadString();
    FPcCodePage = Reader.ReadString();
    FTimeout = ValidTimeOut(Reader.ReadInteger());
    FBufSize = ValidBufSize(Reader.ReadInteger());
    FIssueClear = Reader.ReadBoolean();
    // Records up to version 257 end before this field, and those up to 258 before the next one.
    // The members then keep the values they had.
    if (version > 257)
        FBinary = Reader.ReadBoolean();
    if (version > 258)
        FRemapCharset = Reader.ReadBoolean();
}

void TQvnIndFile::SaveToStream(TStream &Stream)
{
    ValueWriter writer(Stream);
    WriteToWriter(writer);
}

void TQvnIndFile::LoadFromStream(TStream &Stream)
{
    ValueReader reader(Stream);
    ReadFromReader(reader);
}

void TQvnIndFile::WriteToXML(IXMLINDFILEType &Node)
{
    Node.Set_FTCommand(FFtCommand);
    Node.Set_LocalFileName(FLocalFilename);
    Node.Set_HostFileName(FHostFileName);
    Node.Set_Direction(FDirection);
    Node.Set_Binary(FBinary);
    Node.Set_Ascii(FAscii);
    Node.Set_CrLf(FCrLf);
    Node.Set_Append(FAppend);
    Node.Set_RemapCharset(FRemapCharset);
    Node.Set_HostKind(FHostKind);
    Node.Set_Recfm(FRecfm);
    Node.Set_LRecl(FLRecl);
    Node.Set_PrimSpace(FPrimSpace);
    Node.Set_BlkSize(FBlkSize);
    Node.Set_SecSpace(FSecSpace);
    Node.Set_Units(FUnits);
    Node.Set_HostCodePage(FHostCodePage);
    Node.Set_PcCodePage(FPcCodePage);
    Node.Set_TimeOut(FTimeout);
    Node.Set_BufSize(FBufSize);
    Node.Set_IssueClear(FIssueClear);
    Node.Set_Name(FFtName);
    // Settings are not written without an identifier, so an empty one is replaced here.
    if (FID.isEmpty())
        NewID();
    Node.Set_Id(FID);
}

// Enumerations are read as numbers and limited as in the binary record. A value that is missing
// takes the default given here, for example 80 for LRecl, instead of keeping the current one.
void TQvnIndFile::ReadFromXML(IXMLINDFILEType &Node)
{
    const TXmlNode n = Node.GetNode();
    auto text = [&](const char *Name) { return GetNodeVal(n, Name, QString()).toString(); };
    auto integer = [&](const char *Name, int Default) { return GetNodeVal(n, Name, Default).toInt(); };
    auto boolean = [&](const char *Name) { return GetNodeVal(n, Name, false).toBool(); };
    auto ordinal = [&](const char *Name, int Count) {
        const int v = integer(Name, 0);
        return v >= 0 && v < Count ? v : 0;
    };
    FID = Node.Get_Id();
    if (FID.isEmpty()) {
        NewID();
        // The new identifier is also written back, so the node and this object agree.
        Node.Set_Id(FID);
    }
    FFtName = Node.Get_Name();
    FFtCommand = text("FTCommand");
    FLocalFilename = text("LocalFileName");
    FHostFileName = text("HostFileName");
    FAscii = boolean("Ascii");
    FBinary = boolean("Binary");
    FCrLf = boolean("CrLf");
    FAppend = boolean("Append");
    FRemapCharset = boolean("RemapCharset");
    FHostKind = THostKind(ordinal("HostKind", 3));
    FRecfm = TRecordFmt(ordinal("Recfm", 4));
    FDirection = TFtDirection(ordinal("Direction", 2));
    FUnits = TUnits(ordinal("Units", 4));
    FLRecl = integer("LRecl", 80);
    FPrimSpace = integer("PrimSpace", 0);
    FBlkSize = integer("BlkSize", 0);
    FSecSpace = integer("SecSpace", 0);
    FHostCodePage = text("HostCodePage");
    FPcCodePage = text("PcCodePage");
    FTimeout = ValidTimeOut(integer("TimeOut", 30));
    FBufSize = ValidBufSize(integer("BufSize", 16384));
    FIssueClear = boolean("IssueClear");
}

QByteArray TQvnIndFile::WriteToXMLStr()
{
    const IXMLINDFILETypePtr node = NewINDFILE();
    WriteToXML(*node);
    return node->GetXML().toUtf8();
}

// Expects UTF-8, which is what WriteToXMLStr returns.
void TQvnIndFile::ReadXML(const QByteArray &Text)
{
    const TXmlDocumentPtr doc = TXmlDocument::ParseText(InsertXMLEncoding(QString::fromUtf8(Text)));
    const IXMLINDFILETypePtr node = GetINDFILE(doc);
    ReadFromXML(*node);
}

void TQvnIndFile::LoadFromXMLFile(const QString &FileName)
{
    const IXMLINDFILETypePtr node = LoadINDFILE(FileName);
    ReadFromXML(*node);
}

void TQvnIndFile::SaveToXMLFile(const QString &FileName)
{
    const IXMLINDFILETypePtr node = NewINDFILE();
    WriteToXML(*node);
    node->GetNode().Document()->SaveLatin1ToFile(FileName);
}

// Throws without a profile store. An empty answer for the name is no error and leaves the settings
// unchanged.
void TQvnIndFile::ReadProfile(const QString &Name)
{
    if (FQvnProfiles == nullptr)
        throw EQvnException(_(SProfilesIsEmpty));
    const QString text = FQvnProfiles->Read(FSubKey, Name, QString(), QString());
    if (!text.isEmpty())
        ReadXML(text.toUtf8());
}

void TQvnIndFile::WriteProfile(const QString &Name)
{
    if (FQvnProfiles == nullptr)
        throw EQvnException(_(SProfilesIsEmpty));
    // The name is set before the XML is built, because Write receives it only as part of that
    // text.
    FFtName = Name;
    FQvnProfiles->Write(FSubKey, QString::fromUtf8(WriteToXMLStr()));
}

} // namespace qvn
