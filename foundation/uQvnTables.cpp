/*
 * Finds the translation table for a host code page, derives its inverse and converts single-byte
 * text to and from Unicode. A name given to LoadTable passes through ResourceName and FindResource
 * to a row of the generated data, and Invert builds the opposite direction. Both tables go to the
 * caller and, under one mutex, to the process-wide pair together with its companion Windows page
 * number. Tables read from INI files go to the caller and leave that pair alone. The text
 * conversions choose a Windows page by number, with 1252 as the fallback, and build their look-up
 * maps once, on first use.
 */
#include "foundation/uQvnTables.h"

#include "runtime/Exception.h"
#include "runtime/IniFile.h"
#include "runtime/ModulePath.h"
#include "runtime/Rtl.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <mutex>
#include <utility>
#include <vector>

namespace qvn {

// Row order matters twice: a list index from CodePages is used as an index here, and
// FindQVNCodePage stops at the first match. Country names and code numbers repeat, so neither
// identifies a row; the two "United States" rows with code 37 differ in CpHost alone. CcsId can
// differ from Code, as in "Greece Euro" with 875 and 4971. Adding a row means raising
// CodePageRowCount: too small a count does not compile, and too large a one leaves zeroed rows at
// the end.
const std::array<TQVNCodePage, CodePageRowCount> CPs = {{
    {QLatin1String("Albania"), QLatin1String("500"), 500, 500, 697},
    {QLatin1String("Arabic Countries"), QLatin1String("420"), 420, 420, 235},
    {QLatin1String("Australia"), QLatin1String("037"), 37, 37, 697},
    {QLatin1String("Austria Euro"), QLatin1String("1141"), 1141, 1141, 695},
    {QLatin1String("Austria"), QLatin1String("273"), 273, 273, 697},
    {QLatin1String("Belarus Euro"), QLatin1String("1154"), 1154, 1154, 1381},
    {QLatin1String("Belarus"), QLatin1String("1025"), 1025, 1025, 1150},
    {QLatin1String("Belarus/EEUU"), QLatin1String("037"), 37, 37, 697},
    {QLatin1String("Belgium Euro"), QLatin1String("1148"), 1148, 1148, 695},
    {QLatin1String("Belgium"), QLatin1String("500"), 500, 500, 697},
    {QLatin1String("Belgium"), QLatin1String("037"), 37, 37, 697},
    {QLatin1String("Bosnia/Herzegovina"), QLatin1String("870"), 870, 870, 959},
    {QLatin1String("Brazil Euro"), QLatin1String("1140"), 1140, 1140, 695},
    {QLatin1String("Brazil"), QLatin1String("037"), 37, 37, 697},
    {QLatin1String("Bulgaria Euro"), QLatin1String("1154"), 1154, 1154, 1381},
    {QLatin1String("Bulgaria"), QLatin1String("1025"), 1025, 1025, 1150},
    {QLatin1String("Canada Euro"), QLatin1String("1140"), 1140, 1140, 695},
    {QLatin1String("Canada"), QLatin1String("037"), 37, 37, 697},
    {QLatin1String("Canada"), QLatin1String("1047"), 1047, 1047, 697},
    {QLatin1String("Croatia Euro"), QLatin1String("1153"), 1153, 1153, 1375},
    {QLatin1String("Croatia"), QLatin1String("870"), 870, 870, 959},
    {QLatin1String("Czech Euro"), QLatin1String("1153"), 1153, 1153, 1375},
    {QLatin1String("Czech"), QLatin1String("870"), 870, 870, 959},
    {QLatin1String("Denmark Euro"), QLatin1String("1142"), 1142, 1142, 695},
    {QLatin1String("Denmark"), QLatin1String("277"), 277, 277, 697},
    {QLatin1String("Estonia Euro"), QLatin1String("1157"), 1157, 1157, 1391},
    {QLatin1String("Estonia"), QLatin1String("1122"), 1122, 1122, 1307},
    {QLatin1String("Estonia"), QLatin1String("037"), 37, 37, 697},
    {QLatin1String("Finland Euro"), QLatin1String("1143"), 1143, 1143, 695},
    {QLatin1String("Finland"), QLatin1String("278"), 278, 278, 697},
    {QLatin1String("France Euro"), QLatin1String("1147"), 1147, 1147, 695},
    {QLatin1String("France"), QLatin1String("297"), 297, 297, 697},
    {QLatin1String("Germany Euro"), QLatin1String("1141"), 1141, 1141, 695},
    {QLatin1String("Germany"), QLatin1String("273"), 273, 273, 697},
    {QLatin1String("Greece Euro"), QLatin1String("875"), 875, 4971, 1371},
    {QLatin1String("Greece"), QLatin1String("423"), 423, 423, 218},
    {QLatin1String("Greece"), QLatin1String("875"), 875, 875, 925},
    {QLatin1String("Hebrew"), QLatin1String("424"), 424, 424, 941},
    {QLatin1String("Hungary Euro"), QLatin1String("1153"), 1153, 1153, 1375},
    {QLatin1String("Hungary"), QLatin1String("870"), 870, 870, 959},
    {QLatin1String("International"), QLatin1String("850"), 850, 850, 1106},
    {QLatin1String("Iceland Euro"), QLatin1String("1149"), 1149, 1149, 695},
    {QLatin1String("Iceland"), QLatin1String("871"), 871, 871, 697},
    {QLatin1String("Italy Euro"), QLatin1String("1144"), 1144, 1144, 695},
    {QLatin1String("Italy"), QLatin1String("280"), 280, 280, 697},
    {QLatin1String("Latin America Euro"), QLatin1String("1145"), 1145, 1145, 695},
    {QLatin1String("Latin America"), QLatin1String("284"), 284, 284, 697},
    {QLatin1String("Latvia Euro"), QLatin1String("1156"), 1156, 1156, 1393},
    {QLatin1String("Latvia"), QLatin1String("1112"), 1112, 1112, 293},
    {QLatin1String("Latvia"), QLatin1String("037"), 37, 37, 697},
    {QLatin1String("Lithuania Euro"), QLatin1String("1156"), 1156, 1156, 1393},
    {QLatin1String("Lithuania"), QLatin1String("1112"), 1112, 1112, 293},
    {QLatin1String("Lithuania"), QLatin1String("037"), 37, 37, 697},
    {QLatin1String("Macedonia Euro"), QLatin1String("1154"), 1154, 1154, 1381},
    {QLatin1String("Macedonia"), QLatin1String("1025"), 1025, 1025, 1150},
    {QLatin1String("Multinational Euro"), QLatin1String("1148"), 1148, 1148, 695},
    {QLatin1String("Multinational ISO Euro"), QLatin1String("924"), 924, 924, 1353},
    {QLatin1String("Multinational"), QLatin1String("500"), 500, 500, 697},
    {QLatin1String("Netherlands Euro"), QLatin1String("1140"), 1140, 1140, 695},
    {QLatin1String("Netherlands"), QLatin1String("037"), 37, 37, 697},
    {QLatin1String("Norway Euro"), QLatin1String("1142"), 1142, 1142, 695},
    {QLatin1String("Norway"), QLatin1String("277"), 277, 277, 697},
    {QLatin1String("Poland Euro"), QLatin1String("1153"), 1153, 1153, 1375},
    {QLatin1String("Poland"), QLatin1String("870"), 870, 870, 959},
    {QLatin1String("Portugal Euro"), QLatin1String("1140"), 1140, 1140, 695},
    {QLatin1String("Portugal"), QLatin1String("037"), 37, 37, 697},
    {QLatin1String("Romania Euro"), QLatin1String("1153"), 1153, 1153, 1375},
    {QLatin1String("Romania"), QLatin1String("870"), 870, 870, 959},
    {QLatin1String("Russian Euro"), QLatin1String("1154"), 1154, 1154, 1381},
    {QLatin1String("Russian"), QLatin1String("1025"), 1025, 1025, 1150},
    {QLatin1String("Serbia Cyrillic Euro"), QLatin1String("1154"), 1154, 1154, 1381},
    {QLatin1String("Serbia Latin Euro"), QLatin1String("1153"), 1153, 1153, 1375},
    {QLatin1String("Serbia/Montenegro"), QLatin1String("1025"), 1025, 1025, 1150},
    {QLatin1String("Slovenia Euro"), QLatin1String("1153"), 1153, 1153, 1375},
    {QLatin1String("Slovenia"), QLatin1String("870"), 870, 870, 959},
    {QLatin1String("Slovakia Euro"), QLatin1String("1153"), 1153, 1153, 1375},
    {QLatin1String("Slovakia"), QLatin1String("870"), 870, 870, 959},
    {QLatin1String("Spain Euro"), QLatin1String("1145"), 1145, 1145, 695},
    {QLatin1String("Spain"), QLatin1String("284"), 284, 284, 697},
    {QLatin1String("Sweden Euro"), QLatin1String("1143"), 1143, 1143, 695},
    {QLatin1String("Sweden"), QLatin1String("278"), 278, 278, 697},
    {QLatin1String("Switzerland Euro"), QLatin1String("1148"), 1148, 1148, 695},
    {QLatin1String("Switzerland"), QLatin1String("500"), 500, 500, 697},
    {QLatin1String("Turkey Euro"), QLatin1String("1155"), 1155, 1155, 1378},
    {QLatin1String("Turkey"), QLatin1String("1026"), 1026, 1026, 1152},
    {QLatin1String("Ukaine Euro"), QLatin1String("1158"), 1158, 1158, 1388},
    {QLatin1String("Ukaine"), QLatin1String("1123"), 1123, 1123, 1326},
    {QLatin1String("Ukaine/EEUU"), QLatin1String("037"), 37, 37, 697},
    {QLatin1String("United Kingdom Euro"), QLatin1String("1146"), 1146, 1146, 695},
    {QLatin1String("United Kingdom"), QLatin1String("285"), 285, 285, 697},
    {QLatin1String("United States"), QLatin1String("037"), 37, 37, 697},
    {QLatin1String("United States"), QLatin1String("037/2"), 37, 37, 697},
    {QLatin1String("United States"), QLatin1String("1047"), 1047, 1047, 697},
    {QLatin1String("United States Euro"), QLatin1String("1140"), 1140, 1140, 695},
    {QLatin1String("Vietnamese Euro"), QLatin1String("1164"), 1164, 1164, 1397},
    {QLatin1String("Vietnamese"), QLatin1String("1130"), 1130, 1130, 1336},
    {QLatin1String("Vietnamese/US"), QLatin1String("037"), 37, 37, 697},
}};

namespace {

// The two section names are part of the file format. With a changed name, files written earlier
// would still load, but each entry would be missing and become the identity.
constexpr QLatin1String kAsciiToEbcdic("Ascii-To-Ebcdic");
constexpr QLatin1String kEbcdicToAscii("Ebcdic-To-Ascii");

std::mutex &GlobalTablesLock()
{
    // A local static is built on first call, so the lock also works for code that loads tables
    // during static initialisation.
    static std::mutex lock;
    return lock;
}

// Companion page of the global pair; guarded by GlobalTablesLock.
int gGlobalAnsiCp = 1252;

// "CP037" stands for its one-to-one form; a list entry selects the text in brackets.
QString ResourceName(const QString &name)
{
    QString result = name;
    // Tested before the brackets are taken off, so a bare "CP037" becomes "CP037/2" while the list
    // entry "Australia [CP037]" still yields "CP037".
    if (SameText(result, QStringLiteral("CP037")))
        result = QStringLiteral("CP037/2");
    const qsizetype open = result.indexOf(QLatin1Char('['));
    if (open >= 0) {
        // Subtracts the opening bracket and one closing character. "Albania [CP500]" has 15
        // characters with the bracket at 8, so count is 15 - 8 - 2 = 5 and the result is "CP500".
        // "[]" gives 0 and so an empty name, which FindResource treats as unknown.
        const qsizetype count = result.size() - open - 2;
        result = count > 0 ? result.mid(open + 1, count) : QString();
    }
    return result;
}

// The returned pointer refers to the static generated data, so the caller does not own it. Null
// means the name is unknown; LoadTable, TableKnown and TableAnsiCodePage share this search and so
// agree on which names exist.
const tabledata::TCodePageResource *FindResource(const QString &name)
{
    const QString resource = ResourceName(name);
    if (resource.isEmpty())
        return nullptr;
    for (std::size_t i = 0; i < tabledata::kCodePageCount; ++i)
        if (SameText(resource, QLatin1String(tabledata::kCodePages[i].Name)))
            return &tabledata::kCodePages[i];
    return nullptr;
}

TAEATable Invert(const TAEATable &ebc2asc)
{
    TAEATable asc2ebc;
    // Start with 0x3F everywhere, so a local byte that no host byte maps to still has a defined
    // translation.
    asc2ebc.fill(0x3F);
    // Counts upwards, so when several host bytes share one local byte the highest wins: if 0x15
    // and 0x25 both gave 0x0A, then 0x0A would go back as 0x25.
    for (int b = 0; b < 256; ++b)
        asc2ebc[ebc2asc[static_cast<std::size_t>(b)]] = static_cast<std::uint8_t>(b);
    // 0x1A stands in for every host byte the companion page lacks: it goes back as
    // the host's SUB, not as whichever of those bytes came last (0xFF, EO).
    asc2ebc[0x1A] = 0x3F;
    return asc2ebc;
}

QString TableFilePath(const QString &fileName)
{
    if (fileName.contains(QLatin1Char('/')))
        return fileName;
    // Nothing is put between folder and name, so ModulePath has to end with a separator.
    return ModulePath() + fileName;
}

// Formats the keys as well as the values, so that ReadSection looks up the same keys that
// SaveTableToFile writes.
QString HexKey(int i)
{
    return IntToHex(i, 2);
}

// Takes both letter cases and returns -1 for other characters, so that ReadSection can reject a
// malformed value.
int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

void ReadSection(const TIniFile &ini, const QString &section, TAEATable &table)
{
    for (int i = 0; i < 256; ++i) {
        // The identity is stored first and replaced only by a value of exactly two hex digits.
        // "C1" gives 12 * 16 + 1 = 193, while "C", "0C1" and "G1" leave the byte mapped to itself.
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        const QString value = ini.ReadString(section, HexKey(i), QString());
        if (value.size() != 2)
            continue;
        const int hi = HexDigit(value[0]);
        const int lo = HexDigit(value[1]);
        if (hi >= 0 && lo >= 0)
            table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
}

// The generated data must contain page 1252: it is the fallback for an unknown number, and the
// last line dereferences it without a test. The result is a reference into kAnsiCodePages, which
// ReversePage and WriteAnsiString rely on to work out its index.
const tabledata::TAnsiCodePage &AnsiPage(int ansiCp)
{
    const tabledata::TAnsiCodePage *fallback = nullptr;
    for (std::size_t i = 0; i < tabledata::kAnsiCodePageCount; ++i) {
        if (tabledata::kAnsiCodePages[i].Number == ansiCp)
            return tabledata::kAnsiCodePages[i];
        if (tabledata::kAnsiCodePages[i].Number == 1252)
            fallback = &tabledata::kAnsiCodePages[i];
    }
    return *fallback;
}

using ReverseMap = QHash<char16_t, std::uint8_t>;

const ReverseMap &ReversePage(const tabledata::TAnsiCodePage &page)
{
    // The maps for all pages are built together on the first call. Initialisation of a local
    // static is thread-safe, and the maps are not changed afterwards, so concurrent readers need
    // no lock.
    static const std::vector<ReverseMap> maps = [] {
        std::vector<ReverseMap> result(tabledata::kAnsiCodePageCount);
        for (std::size_t i = 0; i < tabledata::kAnsiCodePageCount; ++i) {
            const auto &units = tabledata::kAnsiCodePages[i].ToUnicode;
            // Runs downwards because insert replaces an earlier entry: the last byte stored for a
            // character is the lowest one that yields it.
            for (int b = 255; b >= 0; --b) {
                const char16_t u = units[static_cast<std::size_t>(b)];
                // 0xFFFD marks a byte without a character. Leaving it out makes UnicodeToAnsi
                // answer '?' for U+FFFD instead of choosing such a byte.
                if (u != 0xFFFD)
                    result[i].insert(u, static_cast<std::uint8_t>(b)); // lowest byte wins
            }
        }
        return result;
    }();
    // Turns the reference back into an index by pointer subtraction, so page must be an element of
    // kAnsiCodePages and not a copy.
    return maps[static_cast<std::size_t>(&page - tabledata::kAnsiCodePages)];
}

} // namespace

void GetGlobalTables(TAEATable &Asc2Ebc, TAEATable &Ebc2Asc, int *AnsiCp)
{
    // One lock covers the three reads, so both directions and the page number come from the same
    // LoadTable call.
    std::lock_guard<std::mutex> guard(GlobalTablesLock());
    Asc2Ebc = gAsc2ebc;
    Ebc2Asc = gEbc2asc;
    if (AnsiCp != nullptr)
        *AnsiCp = gGlobalAnsiCp;
}

void InitTables()
{
    TAEATable asc2ebc;
    TAEATable ebc2asc;
    // The local tables are thrown away; the call is made for its effect on the process-wide pair.
    // Calling InitTables again would therefore put CP037/2 back in place of a table loaded since.
    LoadTable(QStringLiteral("CP037/2"), asc2ebc, ebc2asc);
    CodePages();
}

void LoadTable(const QString &Name, TAEATable &Asc2Ebc, TAEATable &Ebc2Asc)
{
    // The look-up comes before the first assignment, which is why an unknown name leaves the
    // caller's tables and the process-wide pair as they were.
    const tabledata::TCodePageResource *resource = FindResource(Name);
    if (!resource)
        Abort();
    const TAEATable ebc2asc = resource->Ebc2Asc;
    const TAEATable asc2ebc = Invert(ebc2asc);
    Ebc2Asc = ebc2asc;
    Asc2Ebc = asc2ebc;
    std::lock_guard<std::mutex> guard(GlobalTablesLock());
    gEbc2asc = ebc2asc;
    gAsc2ebc = asc2ebc;
    gGlobalAnsiCp = resource->AnsiCodePage;
}

// Goes through LoadTable, so it replaces the process-wide pair as well, although the caller
// receives one direction. The same is true of LoadAscTable.
void LoadEbcTable(const QString &Name, TAEATable &Table)
{
    TAEATable scratch;
    LoadTable(Name, Table, scratch);
}

void LoadAscTable(const QString &Name, TAEATable &Table)
{
    TAEATable scratch;
    LoadTable(Name, scratch, Table);
}

void LoadTableFromFile(const QString &FileName, TAEATable &Asc2Ebc, TAEATable &Ebc2Asc)
{
    if (FileName.isEmpty())
        return;
    if (!TableFileExists(FileName))
        return;
    const TIniFile ini(TableFilePath(FileName));
    // Both sections are read into local tables and copied out at the end, so the caller's tables
    // change together.
    TAEATable asc2ebc;
    TAEATable ebc2asc;
    ReadSection(ini, kAsciiToEbcdic, asc2ebc);
    ReadSection(ini, kEbcdicToAscii, ebc2asc);
    Asc2Ebc = asc2ebc;
    Ebc2Asc = ebc2asc;
}

bool TableFileExists(const QString &FileName)
{
    return !FileName.isEmpty() && QFileInfo(TableFilePath(FileName)).isFile();
}

void SaveTableToFile(const QString &FileName, const TAEATable &Asc2Ebc, const TAEATable &Ebc2Asc)
{
    // Gathers the 2 * 256 entries first and hands them over in one WriteValues call. A host byte
    // 0xC1 that maps to 0x41 becomes key "C1" with value "41" in the "Ebcdic-To-Ascii" section.
    std::vector<TIniValue> values;
    values.reserve(512);
    for (const auto &[section, table] : {std::pair{kEbcdicToAscii, &Ebc2Asc}, std::pair{kAsciiToEbcdic, &Asc2Ebc}})
        for (int i = 0; i < 256; ++i)
            values.push_back({section, HexKey(i), HexKey((*table)[static_cast<std::size_t>(i)])});
    TIniFile(TableFilePath(FileName)).WriteValues(values);
}

void SaveTableToBinFile(const QString &FileName, const TAEATable &Asc2Ebc, const TAEATable &Ebc2Asc)
{
    const QString path = TableFilePath(FileName);
    QFile file(path);
    const QByteArray bytes(reinterpret_cast<const char *>(Ebc2Asc.data()), static_cast<qsizetype>(Ebc2Asc.size()));
    // The tests run left to right and stop at the first failure. The flush belongs to them because
    // QFile buffers its output, so an error such as a full disk may first show up there.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw Exception(QStringLiteral("Cannot write file %1").arg(path));
}

// Since the first match wins, 37 gives the Australia row and 875 the "Greece Euro" row, whose
// CcsId is 4971. Row is left untouched when nothing matches.
bool FindQVNCodePage(int Number, TQVNCodePage &Row)
{
    for (const TQVNCodePage &row : CPs) {
        if (row.Code == Number) {
            Row = row;
            return true;
        }
    }
    return false;
}

const TStringList &CodePages()
{
    static const TStringList list = [] {
        TStringList result;
        // Takes each row by reference, so the stored object points into CPs itself and not at a
        // loop copy. The const_cast only satisfies the parameter type: CPs is const, so nobody may
        // write through that pointer.
        for (const TQVNCodePage &row : CPs)
            result.AddObject(QStringLiteral("%1 [CP%2]").arg(row.Pais, row.CpHost),
                             const_cast<TQVNCodePage *>(&row));
        return result;
    }();
    return list;
}

// Reads CPs directly, which works because CodePages adds one entry per row in the same order.
QString CodePageHost(int Index)
{
    if (Index < 0 || Index >= static_cast<int>(CPs.size()))
        return QString();
    return CPs[static_cast<std::size_t>(Index)].CpHost;
}

bool TableKnown(const QString &Name) { return FindResource(Name) != nullptr; }

QString UnknownCodePageText(const QString &Name)
{
    QStringList names;
    for (std::size_t i = 0; i < tabledata::kCodePageCount; ++i)
        names << QLatin1String(tabledata::kCodePages[i].Name);
    // Both texts go into a single arg call, so a "%2" inside the user's Name is not mistaken for a
    // place marker.
    return QStringLiteral("Unknown code page \"%1\"; the code pages are %2, or a list entry such as "
                          "\"United States [CP037/2]\"")
        .arg(Name, names.join(QStringLiteral(", ")));
}

int TableAnsiCodePage(const QString &Name)
{
    const tabledata::TCodePageResource *resource = FindResource(Name);
    return resource ? resource->AnsiCodePage : 1252;
}

QString AnsiToUnicode(const QByteArray &Text, int AnsiCp)
{
    const auto &units = AnsiPage(AnsiCp).ToUnicode;
    // One byte gives one character, so the length is known and the buffer can stay uninitialised;
    // the loop must fill each position.
    QString result(Text.size(), Qt::Uninitialized);
    QChar *out = result.data();
    // The cast to an unsigned byte is needed where char is signed: 0xE9 would otherwise be a
    // negative index.
    for (qsizetype i = 0; i < Text.size(); ++i)
        out[i] = QChar(units[static_cast<std::uint8_t>(Text[i])]);
    return result;
}

void WriteAnsiString(ValueWriter &Writer, const QByteArray &Text, int AnsiCp)
{
    const tabledata::TAnsiCodePage &page = AnsiPage(AnsiCp);
    // Pages that map every byte below 0x80 to the same character (all the built-in ones).
    static const std::vector<bool> asciiSame = [] {
        // A page starts as true and loses the mark at the first byte below 0x80 that maps
        // elsewhere. Computed once for the whole program.
        std::vector<bool> same(tabledata::kAnsiCodePageCount, true);
        for (std::size_t i = 0; i < tabledata::kAnsiCodePageCount; ++i)
            for (int b = 0; b < 0x80; ++b)
                if (tabledata::kAnsiCodePages[i].ToUnicode[static_cast<std::size_t>(b)] != char16_t(b))
                    same[i] = false;
        return same;
    }();
    // The short way is tried only on pages that keep ASCII unchanged. If TryWriteAscii declines,
    // the whole text is converted and written, so a refusal must not have written part of it.
    if (!asciiSame[std::size_t(&page - tabledata::kAnsiCodePages)] || !Writer.TryWriteAscii(Text))
        Writer.WriteString(AnsiToUnicode(Text, AnsiCp));
}

QByteArray UnicodeToAnsi(const QString &Text, int AnsiCp)
{
    const ReverseMap &reverse = ReversePage(AnsiPage(AnsiCp));
    QByteArray result;
    result.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const QChar c = Text[i];
        // The bounds test comes before the look at the next character, so a high surrogate at the
        // end of the text falls through and becomes a '?' of its own.
        if (c.isHighSurrogate() && i + 1 < Text.size() && Text[i + 1].isLowSurrogate()) {
            ++i; // one character outside the basic plane: one replacement
            result.append('?');
            continue;
        }
        // Expects one UTF-16 unit per character. With page 1252, U+20AC becomes 0x80, while a
        // character the page lacks or an unpaired surrogate becomes '?'.
        const auto it = reverse.constFind(c.unicode());
        result.append(it == reverse.constEnd() || c.isSurrogate() ? '?' : static_cast<char>(it.value()));
    }
    return result;
}

} // namespace qvn
