#pragma once
// Translation between host EBCDIC bytes and the single-byte character set the
// presentation space is kept in, the built-in tables for the supported host code
// pages, INI and raw table files, and the list of selectable country code pages.
//
// Each built-in table maps into one companion Windows code page (1252 for Western
// pages, 1250 Central European, 1251 Cyrillic, 1253 Greek, 1254 Turkish, 1255 Hebrew,
// 1256 Arabic, 1257 Baltic, 874 Thai, 1258 Vietnamese); AnsiToUnicode/UnicodeToAnsi
// turn presentation-space bytes into text through that page.

#include "runtime/StringList.h"
#include "runtime/ValueStream.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvn {

// 256-byte translation table, indexed by the byte to translate.
using TAEATable = std::array<std::uint8_t, 256>;

// One row of the country code-page list.
struct TQVNCodePage {
    QLatin1String Pais;    // country name as shown
    QLatin1String CpHost;  // code-page text as shown ("037/2")
    std::int32_t Code;     // code-page number
    std::int32_t CcsId;    // code page reported to the host
    std::int32_t Charset;  // graphic character-set number
};

inline constexpr std::size_t CodePageRowCount = 97;
extern const std::array<TQVNCodePage, CodePageRowCount> CPs;

// Process-wide pair, "CP037/2" from program start; every LoadTable replaces both.
// Other threads may load tables at any time: read them through GetGlobalTables,
// which also gives the pair's companion Windows code page when AnsiCp is set.
extern TAEATable gEbc2asc;
extern TAEATable gAsc2ebc;
void GetGlobalTables(TAEATable &Asc2Ebc, TAEATable &Ebc2Asc, int *AnsiCp = nullptr);

// Loads the default global pair and builds the code-page list; called once at
// start-up, harmless to call again.
void InitTables();

// Loads a built-in table by name ("CP297", "CP037/2", or a list entry such as
// "United States [CP037/2]"); "CP037" is read as "CP037/2". Ebc2Asc gets the table and
// Asc2Ebc its inverse (bytes no host byte maps to, and the substitute 0x1A, give 0x3F).
// An unknown name aborts silently (EAbort) and leaves both tables as they were.
void LoadTable(const QString &Name, TAEATable &Asc2Ebc, TAEATable &Ebc2Asc);
// Only the local-to-host direction (Asc2Ebc) of the named table.
void LoadEbcTable(const QString &Name, TAEATable &Table);
// Only the host-to-local direction (Ebc2Asc) of the named table.
void LoadAscTable(const QString &Name, TAEATable &Table);

// INI conversion-table files: sections "Ascii-To-Ebcdic" and "Ebcdic-To-Ascii", keys
// "00".."FF", values two hex digits. A bare file name is looked for in the module's
// folder. Loading an empty name or a missing file changes nothing; missing or
// malformed entries give the identity.
void LoadTableFromFile(const QString &FileName, TAEATable &Asc2Ebc, TAEATable &Ebc2Asc);
// True when LoadTableFromFile would find the file (a bare name beside the module).
bool TableFileExists(const QString &FileName);
// Throws Exception when the file cannot be written.
void SaveTableToFile(const QString &FileName, const TAEATable &Asc2Ebc, const TAEATable &Ebc2Asc);
// Writes Ebc2Asc as 256 raw bytes; throws Exception when the file cannot be written.
void SaveTableToBinFile(const QString &FileName, const TAEATable &Asc2Ebc, const TAEATable &Ebc2Asc);

// The first row whose Code is Number; false when there is none.
bool FindQVNCodePage(int Number, TQVNCodePage &Row);

// The 97 entries "%s [CP%s]" (Pais, CpHost) in row order; each entry's object is
// its row in CPs (a const TQVNCodePage *).
const TStringList &CodePages();
// CpHost of list entry Index; empty when out of range.
QString CodePageHost(int Index);

// True when LoadTable knows the name.
bool TableKnown(const QString &Name);
// The refusal of an unknown name, naming the built-in tables ("CP037", "CP037/2", ...).
QString UnknownCodePageText(const QString &Name);
// Companion Windows code page of a built-in table (same name rules as LoadTable);
// 1252 for an unknown name.
int TableAnsiCodePage(const QString &Name);
// Presentation-space bytes to text through a Windows code page (874, 1250..1258);
// any other number is read as 1252.
QString AnsiToUnicode(const QByteArray &Text, int AnsiCp);
// Text to bytes of a Windows code page; a character the page lacks becomes '?'.
QByteArray UnicodeToAnsi(const QString &Text, int AnsiCp);
// Writes AnsiToUnicode(Text, AnsiCp) as ValueWriter::WriteString does, without
// converting text that the page leaves as it is (plain ASCII).
void WriteAnsiString(ValueWriter &Writer, const QByteArray &Text, int AnsiCp);

// Generated data (uQvnTablesData.cpp).
namespace tabledata {
struct TCodePageResource {
    const char *Name;
    int AnsiCodePage;
    TAEATable Ebc2Asc;
};
struct TAnsiCodePage {
    int Number;
    std::array<char16_t, 256> ToUnicode;
};
extern const TCodePageResource kCodePages[];
extern const std::size_t kCodePageCount;
extern const TAnsiCodePage kAnsiCodePages[];
extern const std::size_t kAnsiCodePageCount;
} // namespace tabledata

} // namespace qvn
