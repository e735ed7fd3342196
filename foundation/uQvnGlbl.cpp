/*
 * Keeps the process settings in one structure that is read and written only under LogLock().
 * InitializeGlobals resets it, derives the names from the module file name and then reads the
 * Telnet.ini section of that name; the accessors hand out copies. The two setters change single
 * values while the library runs, and FinalizeGlobals restores the defaults.
 */
#include "foundation/uQvnGlbl.h"

#include "foundation/uQvnCommon.h"
#include "foundation/uQvnLogg.h"
#include "runtime/IniFile.h"

#include <QFileInfo>

#include <mutex>

namespace qvn {

namespace {

// The initializers are also the reset values, since starting and ending both assign a fresh
// TGlobals.
struct TGlobals {
    QString LogDir = QStringLiteral("./");
    QString LogExt = QStringLiteral("LOG");
    QString DumpExt = QStringLiteral("DAT");
    QString ModulePath;
    QString ModuleName;
    QString SubServicio;
    QString LogID;
    QString IniFile;
    int LogLevel = 0;
    QString AETableFile;
    QString TermType;
    bool BindImage = false;
    bool DataStreamCtl = false;
    bool Responses = false;
    bool ScsCtlCodes = false;
    bool SysReq = false;
};

// Never destroyed: no Qt object outlives the application in a static destructor.
TGlobals &G()
{
    static TGlobals *g = new TGlobals;
    return *g;
}

// The returned copy is made before the guard lets go, so a writer cannot change the field halfway
// through.
template <typename T>
T Read(T TGlobals::*Field)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    return G().*Field;
}

} // namespace

QString gLogDir() { return Read(&TGlobals::LogDir); }
QString gLogExt() { return Read(&TGlobals::LogExt); }
QString gDumpExt() { return Read(&TGlobals::DumpExt); }
QString gModulePath() { return Read(&TGlobals::ModulePath); }
QString gModuleName() { return Read(&TGlobals::ModuleName); }
QString gSubServicio() { return Read(&TGlobals::SubServicio); }
QString gLogID() { return Read(&TGlobals::LogID); }
QString gIniFile() { return Read(&TGlobals::IniFile); }
int gLogLevel() { return Read(&TGlobals::LogLevel); }
QString gAETableFile() { return Read(&TGlobals::AETableFile); }
QString gTermType() { return Read(&TGlobals::TermType); }
bool gTN3270E_BindImage() { return Read(&TGlobals::BindImage); }
bool gTN3270E_DataStreamCtl() { return Read(&TGlobals::DataStreamCtl); }
bool gTN3270E_Responses() { return Read(&TGlobals::Responses); }
bool gTN3270E_ScsCtlCodes() { return Read(&TGlobals::ScsCtlCodes); }
bool gTN3270E_SysReq() { return Read(&TGlobals::SysReq); }

// Stores the number only; running loggers keep their level. SetLogging compares against this
// value, so storing a level here first makes SetLogging with that same level keep the loggers it
// has.
void SetGlobalLogLevel(int Level)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    G().LogLevel = Level;
}

void SetGlobalLogDir(const QString &Dir)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    G().LogDir = Dir;
}

QString SectionOfModule(const QString &ModuleFileName)
{
    const QString name = QFileInfo(ModuleFileName).fileName();
    const bool sharedObject = name.endsWith(QLatin1String(".so")) || name.contains(QLatin1String(".so."));
    // The second test catches versioned names such as "libTN5250.so.1", which the cut at the first
    // dot also reduces to "TN5250".
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    QString base = dot >= 0 ? name.left(dot) : name;
    // The size test keeps "lib.so" as "lib" instead of an empty section name.
    if (sharedObject && base.startsWith(QLatin1String("lib")) && base.size() > 3)
        base = base.mid(3);
    return base;
}

void InitializeGlobals() { InitializeGlobals(GetModuleFilename()); }

void InitializeGlobals(const QString &ModuleFileName)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    TGlobals &g = G();
    // Clears what an earlier start left behind, so a setting the section does not give falls back
    // to its default. The lock is held to the end, and other threads wait for the complete set.
    g = TGlobals();
    g.ModulePath = GetModulePath();
    g.ModuleName = QFileInfo(ModuleFileName).fileName();
    g.SubServicio = SectionOfModule(ModuleFileName);
    g.LogID = g.SubServicio + QLatin1Char('_');
    g.IniFile = g.ModulePath + QStringLiteral("Telnet.ini");

    const TIniFile ini(g.IniFile);
    const QString section = g.SubServicio;
    g.LogLevel = ini.ReadInteger(section, QStringLiteral("LogLevel"), 0);
    g.LogDir = ini.ReadString(section, QStringLiteral("LogDir"), g.LogDir);
    g.AETableFile = ini.ReadString(section, QStringLiteral("EbcdicTable"), QString());

    // The match is exact and case-sensitive. Under any other module name TermType stays empty and
    // the five flags stay false.
    if (section == QLatin1String("TN5250")) {
        g.TermType = ini.ReadString(section, QStringLiteral("TermType"), QStringLiteral("IBM-3179-2-E"));
    } else if (section == QLatin1String("TN3270")) {
        g.TermType = ini.ReadString(section, QStringLiteral("TermType"), QStringLiteral("IBM-3278-2-E"));
        // Only the number 1 switches a flag on; 2 counts as off. A missing key means on, except
        // for DataStreamCtl.
        g.BindImage = ini.ReadInteger(section, QStringLiteral("BindImage"), 1) == 1;
        g.DataStreamCtl = ini.ReadInteger(section, QStringLiteral("DataStreamCtl"), 0) == 1;
        g.Responses = ini.ReadInteger(section, QStringLiteral("Responses"), 1) == 1;
        g.ScsCtlCodes = ini.ReadInteger(section, QStringLiteral("ScsCtlCodes"), 1) == 1;
        g.SysReq = ini.ReadInteger(section, QStringLiteral("SysReq"), 1) == 1;
    }
}

void FinalizeGlobals()
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    G() = TGlobals();
}

} // namespace qvn
