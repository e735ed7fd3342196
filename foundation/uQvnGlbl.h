#pragma once
// Process-wide settings read by the logging and session code, filled once at
// library start-up from Telnet.ini beside the module. Every accessor returns a
// copy taken under the log lock.

#include <QString>

namespace qvn {

QString gLogDir();      // directory of the global log files, "./" at first
QString gLogExt();      // "LOG"
QString gDumpExt();     // "DAT"
QString gModulePath();  // directory of this module, trailing '/'
QString gModuleName();  // file name of this module
QString gSubServicio(); // module name without "lib" and extension: the Telnet.ini section
QString gLogID();       // prefix of the global log files: gSubServicio() + "_"
QString gIniFile();     // gModulePath() + "Telnet.ini"
int gLogLevel();
QString gAETableFile();
QString gTermType();
bool gTN3270E_BindImage();
bool gTN3270E_DataStreamCtl();
bool gTN3270E_Responses();
bool gTN3270E_ScsCtlCodes();
bool gTN3270E_SysReq();

// Written by the logging facade (SetLogging, SetLoggingDir).
void SetGlobalLogLevel(int Level);
void SetGlobalLogDir(const QString &Dir);

// The Telnet.ini section of a module file name: the name without directory,
// without a leading "lib" on shared objects and without extension
// ("libTN5250.so" -> "TN5250").
QString SectionOfModule(const QString &ModuleFileName);

// Start-up: computes the module names and reads Telnet.ini (the library's start
// then starts the global logs at gLogLevel). The second form takes the module file name
// instead of asking the system (the directory still comes from GetModulePath()).
void InitializeGlobals();
void InitializeGlobals(const QString &ModuleFileName);
// Back to the initial values.
void FinalizeGlobals();

} // namespace qvn
