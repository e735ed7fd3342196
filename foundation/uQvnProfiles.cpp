/*
 * Keeps named profiles in an ordered list of namespaces, each backed by a local file, a downloaded
 * one or memory alone. In XML mode a namespace's document is loaded on first use, shared by the
 * live stores that name the same file, and edited in memory until Commit writes it or Rollback
 * drops it; in compound-file mode each operation opens the file, and a write commits at once. The
 * selected namespace is shared state: most look-ups go through SetNamespaceIndex and leave the
 * selection where they stopped, so a following read or write acts there. Section names become
 * paths through BuildPath, and the XML side cuts them back with SectionOf. A process-wide
 * notifier, when set, hears of commits, rollbacks, writes and deletions.
 */
#include "foundation/uQvnProfiles.h"

#include "foundation/uAdvHttp.h"
#include "foundation/uQvnCD.h"
#include "foundation/uQvnCommon.h"
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnStrConsts.h"
#include "runtime/ModulePath.h"
#include "runtime/Rtl.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <mutex>

namespace qvn {

namespace {

// Names the root element that SectionForWrite makes for an empty document, and doubles as the
// fixed key in XML mode.
const QString RootTag = QStringLiteral("QUOLVANE");
const QString SReadOnlyTarget = QStringLiteral("The target configuration file is readonly");

// Process-wide state. Holds only standard types and pointers, so nothing of Qt
// runs when the process exits.
struct TProfilesGlobals {
    // Not recursive: code that holds it must not call a function here that takes it again.
    std::mutex Lock;
    // Plain pointers; each store adds itself in its constructor and takes itself out in its
    // destructor.
    std::vector<TQvnProfiles *> Stores;
    // Owned here, made on first use by DeniedIdsList and freed by FinalizeProfiles.
    TStringList *Denied = nullptr;
    std::shared_ptr<IProfilesNotifier> Notifier;
};

// The local static is built at the first call, so a store constructed during static initialisation
// elsewhere still finds it ready.
TProfilesGlobals &G()
{
    static TProfilesGlobals globals;
    return globals;
}

// Returns a copy, so callers can walk the stores without holding the lock. The copy keeps no store
// alive; a store must not go away while another one walks the list.
std::vector<TQvnProfiles *> LiveStores()
{
    std::lock_guard<std::mutex> guard(G().Lock);
    return G().Stores;
}

QString ProfileNotFound(const QString &Name) { return _(QStringLiteral("Profile \"%1\" not found!").arg(Name)); }

// ---- compound-file mode

const QString DataStream = QStringLiteral("Data");
// This stream lies beside the profiles' own storages and holds the name of the current profile as
// Latin-1 bytes.
const QString CurrentStream = QStringLiteral("Current");
// The most bytes GetCurrentCompound takes from that stream, and so the size of its buffer.
constexpr int MaxCurrentLength = 255;

// Readers share the file; a writer has it alone. A writer's changes reach the
// file only with its Commit, so an operation that fails half-way leaves the
// file as it was.
std::unique_ptr<TRootStorage> OpenCompound(const QString &File, bool Write)
{
    if (!Write)
        return std::make_unique<TRootStorage>(File, amRead, smDenyWrite, tmDirect, false);
    // Refused here, so a write without a file name ends in a clear error before any storage is
    // created.
    if (File.isEmpty())
        throw ECDStorageError(StorageResultText(STG_E_INVALIDNAME) + QStringLiteral(": no storage name given"));
    return std::make_unique<TRootStorage>(File, amReadWrite, smExclusive, tmTransacted, true);
}

// The storages along a path "A\B\C" below a root, each opened from the one
// before; writing makes the missing ones.
class TStoragePath {
public:
    // With the path "A\B", A is opened under the root and B under A, and Last() is B. The split
    // keeps empty parts, so a doubled or trailing backslash asks for a storage with an empty name.
    TStoragePath(TStorage &Root, const QString &Path, bool Write) : FLast(&Root)
    {
        for (const QString &part : Path.split(QLatin1Char('\\'))) {
            FChain.push_back(std::make_unique<TStorage>(part, FLast, Write ? amReadWrite : amRead, tmDirect, Write));
            FLast = FChain.back().get();
        }
    }
    TStorage &Last() const { return *FLast; }

private:
    // Holds every storage of the path open, because each was opened from a plain pointer to the
    // one before it.
    std::vector<std::unique_ptr<TStorage>> FChain;
    // Starts as the root, so it is never null.
    TStorage *FLast;
};

// The section name of a path: the text after its last backslash or colon.
QString SectionOf(const QString &Path)
{
    // A missing separator gives -1, and -1 + 1 = 0 then keeps the whole text: "A\B" gives "B", and
    // "B" stays "B".
    const qsizetype cut = std::max(Path.lastIndexOf(QLatin1Char('\\')), Path.lastIndexOf(QLatin1Char(':')));
    return Path.mid(cut + 1);
}

// File names compared for the namespace list: doubled separators do not count.
QString NormalisedFileName(QString Name)
{
    // Backslashes go first, so that mixed runs such as "\/" also become doubled slashes for the
    // loop below.
    Name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (Name.contains(QLatin1String("//")))
        Name.replace(QLatin1String("//"), QLatin1String("/"));
    return Name;
}

// True when some entry of List is exactly Name (an entry "name=id" is not).
bool NameInList(const TStringList &List, const QString &Name) { return List.IndexOf(Name) >= 0; }

// True when some entry of List is Name or "Name=...".
bool NameListed(const TStringList &List, const QString &Name)
{
    return NameInList(List, Name) || List.IndexOfName(Name) >= 0;
}

// Looks only at entries of the form "name=id"; the test for '=' keeps a plain name from counting
// as one with an empty Id.
bool IdListed(const TStringList &List, const QString &Id)
{
    for (int i = 0; i < List.Count(); ++i)
        if (List.Strings(i).contains(QLatin1Char('=')) && List.ValueFromIndex(i) == Id)
            return true;
    return false;
}

} // namespace

// =============================================================== process-wide

TStringList &DeniedIdsList()
{
    // The lock covers the creation of the list, not its later use. The reference handed out is
    // valid until FinalizeProfiles deletes the list; a call after that makes a new one.
    std::lock_guard<std::mutex> guard(G().Lock);
    if (G().Denied == nullptr)
        G().Denied = new TStringList;
    return *G().Denied;
}

// The copied shared pointer keeps the notifier alive for the caller's whole call, even when
// another one is set meanwhile.
std::shared_ptr<IProfilesNotifier> ProfilesNotifier()
{
    std::lock_guard<std::mutex> guard(G().Lock);
    return G().Notifier;
}

void SetProfilesNotifier(std::shared_ptr<IProfilesNotifier> Notifier)
{
    std::lock_guard<std::mutex> guard(G().Lock);
    G().Notifier = std::move(Notifier);
}

void InitializeProfiles() { DeniedIdsList(); }

// Both objects are taken out under the lock but destroyed after it is released, so a destructor
// that calls back into these functions cannot block on the lock.
void FinalizeProfiles()
{
    TStringList *denied = nullptr;
    std::shared_ptr<IProfilesNotifier> notifier;
    {
        std::lock_guard<std::mutex> guard(G().Lock);
        denied = std::exchange(G().Denied, nullptr);
        notifier = std::exchange(G().Notifier, nullptr);
    }
    delete denied;
}

// ====================================================================== TRmFile

TRmFile::~TRmFile() { DeleteOwnFile(); }

// Removes just a file this entry owns, a temporary or a downloaded one; a user's own file stays.
// FIntFileName keeps its old value, so a caller that goes on using the entry has to clear it.
void TRmFile::DeleteOwnFile()
{
    if ((FTemporary || FDownloaded) && !FIntFileName.isEmpty())
        QFile::remove(FIntFileName);
    FDownloaded = false;
}

// The error text belongs to the document: it is kept only together with one, and dropping the
// document clears it.
void TRmFile::SetXMLDoc(TXmlDocumentPtr Doc, const QString &ParseError)
{
    FXMLDoc = std::move(Doc);
    FParseError = FXMLDoc ? ParseError : QString();
}

void TRmFile::SetFilename(const QString &Value)
{
    // Setting the same name again, ignoring case, does nothing, which spares a second download;
    // Refresh passes an empty name first to get past this. An empty name is let through, but empty
    // over empty keeps the document, so a namespace without a file does not lose its profiles.
    if (!Value.isEmpty() && SameText(Value, FFilename))
        return;
    // Another file: the document of the old one must not show (or be saved) under the new name.
    if (Value != FFilename)
        SetXMLDoc(nullptr);
    // The downloaded copy belongs to the old address and goes with it.
    if (FDownloaded) {
        DeleteOwnFile();
        FIntFileName.clear();
    }
    // A real new name ends the temporary state, so the file it points to is not deleted later. At
    // the first naming after MakeFile, FIntFileName is still empty and exists() is false, so the
    // flag set there survives.
    if (!Value.isEmpty() && FTemporary && QFile::exists(FIntFileName)) {
        QFile::remove(FIntFileName);
        FIntFileName.clear();
        FTemporary = false;
    }
    FFilename = Value;
    if (Value.startsWith(QLatin1String("http:"), Qt::CaseInsensitive) ||
        Value.startsWith(QLatin1String("https:"), Qt::CaseInsensitive)) {
        // Only the check of the address is guarded. Download runs outside the try block, so its
        // errors reach the caller instead of turning an address into a local name.
        try {
            FOwner->FAdvHttp->SetURL(Value);
        } catch (const Exception &) {
            // Not an address after all: a local name that begins with "http:".
            ResolveLocalFileName(Value);
            return;
        }
        Download(Value);
        return;
    }
    ResolveLocalFileName(Value);
}

// Fetches the address that SetFilename has just given to the owner's FAdvHttp, so the two calls
// belong together. The entry is read-only whatever happens, and FIntFileName is set only after the
// whole body has been written.
void TRmFile::Download(const QString &Url)
{
    // Whatever the answer, the namespace never shows an earlier file.
    FReadOnly = true;
    FIntFileName.clear();
    // From here on each way out either removes this file or hands it to the entry.
    const QString temp = GetTempFileName(QStringLiteral("QVN"));
    if (temp.isEmpty())
        throw EInetError(QStringLiteral("Cannot create a temporary file for \"%1\"").arg(Url));
    TAdvHttp &http = *FOwner->FAdvHttp;
    try {
        http.StartSync(0, 0);
    } catch (const Exception &e) {
        QFile::remove(temp);
        MsgLog(1, QStringLiteral("Profiles: downloading %1 failed: %2").arg(Url, e.Message()));
        throw;
    }
    // Another status is logged but not raised: FIntFileName stays empty, and LoadXML then gives
    // the namespace an empty document.
    if (http.GetHTTPStatus() != 200) {
        QFile::remove(temp);
        MsgLog(1, QStringLiteral("Profiles: %1 answered with status %2; the namespace is empty")
                      .arg(Url)
                      .arg(http.GetHTTPStatus()));
        return;
    }
    QFile f(temp);
    const QByteArray &body = http.ResponseStream();
    // A short write counts as a failure, so a truncated document is never taken for the real one.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(body) != body.size()) {
        // Closed before the removal, because Windows does not delete a file that is still open.
        f.close();
        QFile::remove(temp);
        throw EInetError(QStringLiteral("Cannot write the download of \"%1\"").arg(Url));
    }
    FIntFileName = temp;
    // Marks the file as owned, so DeleteOwnFile removes it with the entry or at the next change of
    // name.
    FDownloaded = true;
}

void TRmFile::ResolveLocalFileName(const QString &Value)
{
    QString name = Value;
    if (name.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
        const QUrl url(name);
        name = url.isValid() && url.isLocalFile() ? url.toLocalFile() : name.mid(7);
    }
    // A name without a leading slash is taken as relative to the module's folder. The two are
    // joined as they stand, so ModulePath() has to end with a separator.
    if (!name.isEmpty() && !name.startsWith(QLatin1Char('/')) && !ModulePath().isEmpty())
        name = ModulePath() + name;
    const QFileInfo info(name);
    // A file that does not exist yet counts as writable, so the first Commit can create it; so
    // does an empty name, whose profiles live in memory.
    FReadOnly = !name.isEmpty() && info.exists() && !info.isWritable();
    FIntFileName = name;
}

// ================================================================ TQvnProfiles

TQvnProfiles::TQvnProfiles(TComponent *Owner) : TComponent(Owner), FAdvHttp(new TAdvHttp(this))
{
    {
        // From here on other stores can find this one's documents through LiveStores.
        std::lock_guard<std::mutex> guard(G().Lock);
        G().Stores.push_back(this);
    }
    // Gives the store a first namespace without a file; its profiles stay in memory until it is
    // given a name.
    AddFile(QStringLiteral("local"), QString(), false);
}

// The store leaves the global list before its files are freed, so that no later walk over
// LiveStores reaches entries being destroyed.
TQvnProfiles::~TQvnProfiles()
{
    Destroying();
    {
        std::lock_guard<std::mutex> guard(G().Lock);
        auto &stores = G().Stores;
        stores.erase(std::remove(stores.begin(), stores.end(), this), stores.end());
    }
    FRmFiles.clear();
}

void TQvnProfiles::Loaded()
{
    // A store saved before it had a streaming type kept its profiles in compound files.
    if (FOldStreamingMode)
        FStreamingType = stOLEDOC;
    TComponent::Loaded();
}

void TQvnProfiles::SetStreamingType(TStreamingType Value)
{
    // A type found while the component is being loaded clears the old-mode flag; otherwise Loaded
    // would replace that type with stOLEDOC.
    if (HasState(csLoading))
        FOldStreamingMode = false;
    FStreamingType = Value;
    if (Value == stXML)
        FKey = RootTag;
}

QString TQvnProfiles::GetKey() const { return FStreamingType == stXML ? RootTag : FKey; }

// Text and stream access exclude each other by mode; this check and the next raise before any
// document or file is touched.
void TQvnProfiles::RequireXml() const
{
    if (FStreamingType != stXML)
        throw EQvnException(QStringLiteral("Profiles in a compound file are read and written as streams"));
}

void TQvnProfiles::RequireCompound() const
{
    if (FStreamingType != stOLEDOC)
        throw EQvnException(QStringLiteral("Profiles in an XML file are read and written as XML text"));
}

// With the key "QUOLVANE" and the section "Mail" the result is "QUOLVANE\Mail". Compound mode
// walks both parts as storages, while XML mode takes only "Mail" from it through SectionOf.
QString TQvnProfiles::BuildPath(const QString &Section) const
{
    QString key = FKey;
    if (!key.endsWith(QLatin1Char('\\')))
        key += QLatin1Char('\\');
    return key + Section;
}

// ------------------------------------------------------------ namespace access

TRmFile *TQvnProfiles::GetRmFile(int Index) const
{
    // An index out of range gives null rather than an error.
    return Index >= 0 && Index < GetNamespaceCount() ? FRmFiles[std::size_t(Index)].get() : nullptr;
}

QString TQvnProfiles::GetFileName() const { return Selected() ? Selected()->GetFilename() : QString(); }
QString TQvnProfiles::GetIntFileName() const { return Selected() ? Selected()->GetIntFileName() : QString(); }
QString TQvnProfiles::GetNamespace() const { return Selected() ? Selected()->GetNamespace() : QString(); }
bool TQvnProfiles::GetIntFileIsTemporary() const { return Selected() && Selected()->GetTemporary(); }
// With nothing selected the store counts as read-only, which makes the writing methods stop early.
bool TQvnProfiles::GetReadOnly() const { return !Selected() || Selected()->GetReadOnly(); }
TXmlDocumentPtr TQvnProfiles::GetXMLDoc() const { return Selected() ? Selected()->GetXMLDoc() : nullptr; }

void TQvnProfiles::SetXmlDoc(TXmlDocumentPtr Doc)
{
    if (Selected())
        Selected()->SetXMLDoc(std::move(Doc));
}

// An index out of range is ignored and the old selection stays, so callers cannot take the call as
// proof of a change. Setting the entry's own file name again changes no document; when none is
// loaded under that name, it makes SetFileName call Rollback, which here only informs the
// notifier.
void TQvnProfiles::SetNamespaceIndex(int Index)
{
    if (Index < 0 || Index >= GetNamespaceCount())
        return;
    FNamespaceIndex = Index;
    SetFileName(Selected()->GetFilename());
}

// Selects the first namespace of that name, ignoring case; an unknown name leaves the selection
// alone.
void TQvnProfiles::SetNamespace(const QString &Name)
{
    for (int i = 0; i < GetNamespaceCount(); ++i) {
        if (SameText(FRmFiles[std::size_t(i)]->GetNamespace(), Name)) {
            SetNamespaceIndex(i);
            return;
        }
    }
}

void TQvnProfiles::SetFileName(const QString &Value)
{
    TRmFile *f = Selected();
    if (f == nullptr)
        return;
    // Asks whether any live store has a document loaded under exactly this name. If so the change
    // passes without a rollback, and LoadXML can pick that document up.
    const bool cached = IsInCache(Value);
    f->SetFilename(Value);
    if (!cached)
        Rollback();
}

// -------------------------------------------------------------- namespace list

std::unique_ptr<TRmFile> TQvnProfiles::MakeFile(const QString &Namespace, bool Temporary)
{
    // The file name is left out on purpose: PlaceFile sets it once the entry is in the list.
    auto f = std::make_unique<TRmFile>(this);
    f->SetNamespace(Namespace);
    f->SetTemporary(Temporary);
    return f;
}

void TQvnProfiles::PlaceFile(int Index, std::unique_ptr<TRmFile> File, const QString &FileName)
{
    // A file can be listed once per store: for a known name the new entry is dropped and freed
    // without an error. This also holds for the empty name, so a second namespace without a file
    // is ignored while "local" has none.
    const QString wanted = NormalisedFileName(FileName);
    for (const auto &f : FRmFiles)
        if (NormalisedFileName(f->GetFilename()) == wanted)
            return;
    // Taken before the move, after which File is null.
    TRmFile *file = File.get();
    // With three entries, -1 becomes 0 and 99 becomes 3, the end of the list.
    Index = std::clamp(Index, 0, GetNamespaceCount());
    FRmFiles.insert(FRmFiles.begin() + Index, std::move(File));
    // Resolved once in the list, so a failed download leaves an empty read-only namespace.
    file->SetFilename(FileName);
}

void TQvnProfiles::AddFile(const QString &Namespace, const QString &FileName, bool Temporary)
{
    PlaceFile(GetNamespaceCount(), MakeFile(Namespace, Temporary), FileName);
}

void TQvnProfiles::InsertFile(int Index, const QString &Namespace, const QString &FileName, bool Temporary)
{
    PlaceFile(Index, MakeFile(Namespace, Temporary), FileName);
}

void TQvnProfiles::RemoveFile(std::size_t Index) { FRmFiles.erase(FRmFiles.begin() + qsizetype(Index)); }

void TQvnProfiles::DelFile(const QString &Namespace, const QString &FileName)
{
    // Comes before the search, so uncommitted changes can be lost even when no entry matches. The
    // match itself needs the exact file name and the exact namespace.
    Rollback();
    for (std::size_t i = 0; i < FRmFiles.size(); ++i) {
        if (FRmFiles[i]->GetFilename() == FileName && FRmFiles[i]->GetNamespace() == Namespace) {
            RemoveFile(i);
            return;
        }
    }
}

// The new entry goes to the end of the list, not to the place of the old one, and is never
// temporary. If its file is already listed, nothing is added.
void TQvnProfiles::ReplaceFile(const QString &NewNamespace, const QString &NewFileName, const QString &OldNamespace,
                               const QString &OldFileName)
{
    DelFile(OldNamespace, OldFileName);
    AddFile(NewNamespace, NewFileName, false);
}

// Removes the first entry whose namespace matches exactly, with no rollback and no word to the
// notifier; further entries of that namespace stay.
void TQvnProfiles::EmptyFiles(const QString &Namespace)
{
    for (std::size_t i = 0; i < FRmFiles.size(); ++i) {
        if (FRmFiles[i]->GetNamespace() == Namespace) {
            RemoveFile(i);
            return;
        }
    }
}

// Each entry removes its own temporary or downloaded file as it is destroyed.
void TQvnProfiles::ClearFiles()
{
    while (!FRmFiles.empty())
        FRmFiles.pop_back();
}

// ------------------------------------------------------------------- documents

bool TQvnProfiles::IsInCache(const QString &FileName)
{
    for (TQvnProfiles *store : LiveStores())
        for (const auto &f : store->FRmFiles)
            if (f->GetFilename() == FileName && f->GetXMLDoc())
                return true;
    return false;
}

// Gives the selected namespace a document and does nothing when it has one. It tries three sources
// in turn: the document another entry has loaded for the same file name, the file itself, and a
// new empty document. A shared document is one object, so an edit in one store shows in the others
// before any Commit.
void TQvnProfiles::LoadXML()
{
    TRmFile *f = Selected();
    if (f == nullptr || f->GetXMLDoc())
        return;
    // Stores share the document of a file; namespaces without a file keep their own.
    if (!f->GetFilename().isEmpty()) {
        for (TQvnProfiles *store : LiveStores()) {
            for (const auto &other : store->FRmFiles) {
                if (other.get() != f && other->GetFilename() == f->GetFilename() && other->GetXMLDoc()) {
                    // The parse error travels with the document, so the second store also knows
                    // that the file could not be read.
                    f->SetXMLDoc(other->GetXMLDoc(), other->GetParseError());
                    return;
                }
            }
        }
    }
    const QString file = f->GetIntFileName();
    if (!file.isEmpty() && QFile::exists(file)) {
        try {
            f->SetXMLDoc(TXmlDocument::Load(file));
            return;
        } catch (const Exception &e) {
            MsgLog(1, QStringLiteral("Profiles: \"%1\" cannot be read (%2); it stays untouched until it is fixed")
                          .arg(file, e.Message()));
            // The empty document lets look-ups go on as if there were no profiles, while the error
            // kept with it bars Write from this namespace, so the damaged file is not overwritten.
            f->SetXMLDoc(TXmlDocument::New(), e.Message());
            return;
        }
    }
    f->SetXMLDoc(TXmlDocument::New());
}

// Drops the document from every live entry with the same file name. If one kept it, LoadXML would
// bring the old document back instead of reading the file. Entries without a file name share
// nothing, so just the selected one is cleared.
void TQvnProfiles::RelaseXMLDoc()
{
    TRmFile *f = Selected();
    if (f == nullptr)
        return;
    if (f->GetFilename().isEmpty()) {
        f->SetXMLDoc(nullptr);
        return;
    }
    const QString name = f->GetFilename();
    for (TQvnProfiles *store : LiveStores())
        for (const auto &other : store->FRmFiles)
            if (other->GetFilename() == name)
                other->SetXMLDoc(nullptr);
}

void TQvnProfiles::WriteXmlToFile()
{
    TRmFile *f = Selected();
    // A document without a root is not written, so an existing file is not replaced by an empty
    // one.
    if (f == nullptr || f->GetIntFileName().isEmpty() || !f->GetXMLDoc() || f->GetXMLDoc()->Root().IsNull())
        return;
    f->GetXMLDoc()->SaveLatin1ToFile(f->GetIntFileName());
}

// In compound mode nothing is left to write, since each change was committed on its own, and only
// the notifier is told. In XML mode the walk leaves the last namespace selected.
void TQvnProfiles::Commit()
{
    if (FStreamingType == stXML) {
        for (int i = 0; i < GetNamespaceCount(); ++i) {
            SetNamespaceIndex(i);
            TRmFile *f = Selected();
            // A read-only namespace keeps its document, and with it any change made in memory.
            if (!f->GetXMLDoc() || f->GetReadOnly())
                continue;
            // Without a file there is nowhere to write: the profiles stay in memory.
            if (f->GetIntFileName().isEmpty())
                continue;
            WriteXmlToFile();
            // Released after saving, so the next access reads what is now in the file.
            RelaseXMLDoc();
        }
    }
    if (auto n = ProfilesNotifier())
        n->ProfilesCommitted(this);
}

// Documents go only when the selected namespace has one loaded; then those of all namespaces go,
// including profiles that exist in memory alone, and the last namespace stays selected. The
// notifier is told in either case.
void TQvnProfiles::Rollback()
{
    if (FStreamingType == stXML && Selected() && Selected()->GetXMLDoc()) {
        for (int i = 0; i < GetNamespaceCount(); ++i) {
            // Set directly, because SetNamespaceIndex calls Rollback itself for a namespace
            // without a loaded document and would notify once for each.
            FNamespaceIndex = i;
            RelaseXMLDoc();
        }
    }
    if (auto n = ProfilesNotifier())
        n->ProfilesRolledBack(this);
}

void TQvnProfiles::Refresh()
{
    // Every document goes first, also where other stores share it, so nothing
    // read before the refresh is shown again.
    const int selected = FNamespaceIndex;
    for (int i = 0; i < GetNamespaceCount(); ++i) {
        FNamespaceIndex = i;
        RelaseXMLDoc();
    }
    // Restored after the walk, so a refresh does not change which namespace is selected.
    FNamespaceIndex = selected;
    for (const auto &f : FRmFiles) {
        const QString name = f->GetFilename();
        // SetFilename ignores a name it already has; clearing it first makes it resolve the name,
        // or download the file, again.
        f->SetFilename(QString());
        f->SetFilename(name);
    }
    // No document is left by now, so this just informs the notifier and keeps the selection.
    Rollback();
}

// -------------------------------------------------------------------- look-ups

TXmlNode TQvnProfiles::LocateXmlNodeTag(const QString &Section)
{
    LoadXML();
    const TXmlDocumentPtr doc = GetXMLDoc();
    if (!doc || Section.isEmpty())
        return {};
    TXmlNode root = doc->Root();
    // A missing section is added, so even a look-up can put an empty element into the document in
    // memory. The result is null only without a document, a root or a section name.
    return root ? root.ChildOrAdd(Section) : TXmlNode();
}

// Returns the first match, with attribute name and value compared without regard to case. An empty
// Type accepts any type.
TXmlNode TQvnProfiles::FindXMLNodeByAttr(const std::vector<TXmlNode> &List, const QString &AttrName,
                                         const QString &AttrValue, const QString &Type)
{
    if (AttrName.isEmpty())
        return {};
    for (const TXmlNode &node : List) {
        // Walking the attributes, instead of asking for one by name, lets "ID" or "id" match "Id"
        // as well.
        for (const auto &[name, value] : node.Attributes()) {
            if (!SameText(name, AttrName) || !SameText(value, AttrValue))
                continue;
            if (Type.isEmpty() || SameText(node.Attribute(QStringLiteral("Type")), Type))
                return node;
        }
    }
    return {};
}

// An Id decides alone and the name is then ignored. With neither, the result is the section
// itself, so callers that delete or rename must rule that case out first.
TXmlNode TQvnProfiles::FindInSelected(const QString &Section, const QString &Name, const QString &Id,
                                      const QString &Type)
{
    const TXmlNode section = LocateXmlNodeTag(Section);
    if (section.IsNull())
        return {};
    if (!Id.isEmpty())
        return FindXMLNodeByAttr(section.Children(), QStringLiteral("Id"), Id, Type);
    if (!Name.isEmpty())
        return FindXMLNodeByAttr(section.Children(), QStringLiteral("Name"), Name, Type);
    return section;
}

// Undoes the suffix that EnumXmlProfiles adds: "Office (2)" is cut by four characters to "Office"
// and gives 2. Exactly one digit is understood; "Office (12)" gives -1 and stays unchanged, as
// does any text without the suffix.
int TQvnProfiles::WhoNameSpace(QString &Name)
{
    const qsizetype n = Name.size();
    if (n < 4 || Name.at(n - 4) != QLatin1Char(' ') || Name.at(n - 3) != QLatin1Char('(') ||
        Name.at(n - 1) != QLatin1Char(')'))
        return -1;
    const QChar digit = Name.at(n - 2);
    if (digit < QLatin1Char('0') || digit > QLatin1Char('9'))
        return -1;
    Name.chop(4);
    return digit.unicode() - '0';
}

// On success the namespace that holds the node stays selected, and callers rely on that to read or
// change it there.
TXmlNode TQvnProfiles::LocateXmlNodeKey(const QString &Section, const QString &Name, const QString &Id,
                                        const QString &Type, int NamespaceIndex)
{
    if (NamespaceIndex >= 0) {
        // An index past the end does not change the selection, so the search then runs in the
        // namespace selected before.
        SetNamespaceIndex(NamespaceIndex);
        return FindInSelected(Section, Name, Id, Type);
    }
    // The selected namespace is asked first with the name as given, so a profile there that is
    // really called "Office (2)" wins over the reading as a suffix.
    if (TXmlNode found = FindInSelected(Section, Name, Id, Type))
        return found;
    QString stripped = Name;
    const int named = WhoNameSpace(stripped);
    if (named >= 0) {
        // A suffix names its namespace for good: a miss there is final and the others are not
        // searched.
        SetNamespaceIndex(named);
        return FindInSelected(Section, stripped, Id, Type);
    }
    // The first namespace in list order that has the profile wins; after a miss the last one stays
    // selected.
    for (int i = 0; i < GetNamespaceCount(); ++i) {
        SetNamespaceIndex(i);
        if (TXmlNode found = FindInSelected(Section, Name, Id, Type))
            return found;
    }
    return {};
}

// An empty value matches any node; otherwise any attribute may carry it, whatever its name.
bool TQvnProfiles::XMLHasAttribute(const QString &Value, const std::vector<std::pair<QString, QString>> &Attributes)
{
    if (Value.isEmpty())
        return true;
    return std::any_of(Attributes.begin(), Attributes.end(),
                       [&](const auto &attribute) { return SameText(attribute.second, Value); });
}

// The result is a position among the node's children, or -1. The tag is compared with regard to
// case, the value without.
int TQvnProfiles::XMLKeyFound(const QString &Name, const QString &Value, const TXmlNode &Node)
{
    const std::vector<TXmlNode> children = Node.Children();
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i].Tag() == Name && XMLHasAttribute(Value, children[i].Attributes()))
            return int(i);
    return -1;
}

// Turns a name as listed by Enum into the stored one. A name found unchanged in the first
// namespace is returned as it is; otherwise "Office (2)" is looked up as "Office" in namespace 2,
// and a name without a suffix in all of them. The result is empty when nothing is found, and the
// search moves the selection.
QString TQvnProfiles::GetRealName(const QString &Section, const QString &Name, const QString &Id,
                                  const QString &Type)
{
    if (FStreamingType != stXML)
        return Name;
    if (LocateXmlNodeKey(Section, Name, Id, Type, 0))
        return Name;
    QString stripped = Name;
    const int named = WhoNameSpace(stripped);
    return LocateXmlNodeKey(Section, stripped, Id, Type, named) ? stripped : QString();
}

// Searches all namespaces and so can change the selected one, although it only answers a question.
bool TQvnProfiles::NodeExists(const QString &Section, const QString &Name, const QString &Type)
{
    return !LocateXmlNodeKey(Section, Name, QString(), Type, -1).IsNull();
}

bool TQvnProfiles::ExistsName(const QString &Section, const QString &Name, const QString &Type, int NamespaceIndex)
{
    return !LocateXmlNodeKey(Section, Name, QString(), Type, NamespaceIndex).IsNull();
}

int TQvnProfiles::FindNameSpace(const QString &Section, const QString &Name, const QString &Type)
{
    // The index is right because a successful search leaves its namespace selected; the test runs
    // before FNamespaceIndex is read.
    return LocateXmlNodeKey(Section, Name, QString(), Type, -1) ? FNamespaceIndex : -1;
}

QString TQvnProfiles::GetType(const QString &Section, const QString &Name, const QString &Id)
{
    if (HasState(csDesigning))
        return {};
    if (const TXmlNode found = LocateXmlNodeKey(Section, Name, Id, QString(), -1))
        return found.Attribute(QStringLiteral("Type"));
    // The failed search has left another namespace selected; go back to the first one.
    SetNamespaceIndex(0);
    return {};
}

// Name, Id and Type keep the caller's values when the root lacks the attribute, so callers should
// set them beforehand; Tag is always overwritten.
void TQvnProfiles::GetXMLHeader(const QString &FileName, QString &Tag, QString &Name, QString &Id, QString &Type)
{
    const TXmlNode root = TXmlDocument::Load(FileName)->Root();
    Tag = root.Tag();
    if (auto v = root.FindAttribute(QStringLiteral("Name")))
        Name = *v;
    if (auto v = root.FindAttribute(QStringLiteral("Id")))
        Id = *v;
    if (auto v = root.FindAttribute(QStringLiteral("Type")))
        Type = *v;
}

void TQvnProfiles::GetXMLHeader(QString &Tag, QString &Name, QString &Id, QString &Type)
{
    // Reads the file on disk, so changes not yet committed do not show.
    GetXMLHeader(GetIntFileName(), Tag, Name, Id, Type);
}

// -------------------------------------------------------------------- profiles

QString TQvnProfiles::Read(const QString &Section, const QString &Name, const QString &Id, const QString &Type)
{
    if (HasState(csDesigning))
        return {};
    RequireXml();
    if (const TXmlNode found = LocateXmlNodeKey(Section, Name, Id, Type, -1))
        return found.Xml();
    // As in GetType, a failed search must not leave its last namespace selected.
    SetNamespaceIndex(0);
    return {};
}

// Unlike LocateXmlNodeTag it also makes the root when the document is new, and an empty section
// stands for the root itself. A namespace must be selected, since the document is used without a
// check.
TXmlNode TQvnProfiles::SectionForWrite(const QString &Section)
{
    LoadXML();
    const TXmlDocumentPtr doc = GetXMLDoc();
    TXmlNode root = doc->Root();
    if (root.IsNull())
        root = doc->NewRoot(RootTag);
    return Section.isEmpty() ? root : root.ChildOrAdd(Section);
}

void TQvnProfiles::Write(const QString &Section, const QString &XML, int NamespaceIndex)
{
    RequireXml();
    // A namespace's file is parsed before it counts as writable: one that cannot
    // be parsed is read-only.
    auto writable = [this](int i) {
        SetNamespaceIndex(i);
        LoadXML();
        return !GetReadOnly();
    };
    // The wanted namespace is tried first; if it is out of range or read-only, the first writable
    // one in list order takes the profile. That one stays selected, so the steps below work on its
    // document.
    bool found = NamespaceIndex >= 0 && NamespaceIndex < GetNamespaceCount() && writable(NamespaceIndex);
    for (int i = 0; !found && i < GetNamespaceCount(); ++i)
        found = writable(i);
    if (!found)
        throw Exception(_(SReadOnlyTarget));

    // Parsed before the document is touched, so a bad text changes nothing.
    const TXmlNode profile = TXmlDocument::ParseText(InsertXMLEncoding(XML))->Root();
    TXmlNode section = SectionForWrite(Section);
    const QString sectionName = Section.isEmpty() ? profile.Tag() : Section;
    const QString type = profile.Attribute(QStringLiteral("Type"));
    const QString id = profile.Attribute(QStringLiteral("Id"));
    const QString name = profile.Attribute(QStringLiteral("Name"));

    // An Id identifies a profile whatever its type, while a name counts only together with the
    // type. A text with neither goes by tag: with an empty Section, a Mail element replaces the
    // root's Mail child.
    TXmlNode old;
    if (!id.isEmpty())
        old = FindXMLNodeByAttr(section.Children(), QStringLiteral("Id"), id, QString());
    else if (!name.isEmpty())
        old = FindXMLNodeByAttr(section.Children(), QStringLiteral("Name"), name, type);
    else
        old = section.ChildOrAdd(sectionName);
    // Also true for the tag case, where ChildOrAdd has just made the element to be replaced.
    const bool replaced = !old.IsNull();
    // The document gets a copy; the notifier receives that placed node, not the one parsed from
    // the text.
    const TXmlNode placed = replaced ? old.ReplaceWithCopy(profile) : section.AppendCopy(profile);
    if (auto n = ProfilesNotifier())
        n->ProfileWritten(this, id, replaced, placed);
}

// Appends to List without clearing it, so that EnumEx can call it once per namespace and doubles
// across namespaces are noticed.
void TQvnProfiles::EnumXmlProfiles(const TXmlNode &Section, TStringList &List, const QString &Type,
                                   bool VisibleOnly) const
{
    const TStringList &denied = DeniedIdsList();
    for (const TXmlNode &child : Section.Children()) {
        const std::optional<QString> name = child.FindAttribute(QStringLiteral("Name"));
        if (!name)
            continue;
        if (!Type.isEmpty()) {
            const std::optional<QString> type = child.FindAttribute(QStringLiteral("Type"));
            if (!type || !SameText(*type, Type))
                continue;
        }
        const std::optional<QString> id = child.FindAttribute(QStringLiteral("Id"));
        // The denied list, the Visible mark and the test for doubles apply only to profiles with
        // an Id.
        if (id) {
            if (denied.IndexOf(*id) >= 0)
                continue;
            // Only a readable false hides a profile; a missing or unreadable Visible leaves it
            // listed.
            bool visible = true;
            const std::optional<QString> v = child.FindAttribute(QStringLiteral("Visible"));
            if (VisibleOnly && v && TryStrToBool(*v, visible) && !visible)
                continue;
            // The same profile (same Id) seen in an earlier namespace.
            if (IdListed(List, *id))
                continue;
        }
        // A name shown before gets the namespace's index, so that both can be chosen.
        const QString display =
            NameListed(List, *name) ? QStringLiteral("%1 (%2)").arg(*name).arg(FNamespaceIndex) : *name;
        // If "Office=1" is listed and namespace 2 has another Office with Id 5, the entry becomes
        // "Office (2)=5", a form WhoNameSpace can take apart again.
        List.Add(id ? display + QLatin1Char('=') + *id : display);
    }
}

void TQvnProfiles::EnumEx(const QString &Path, TStringList &List, const QString &Type, bool WithIds,
                          bool AllNamespaces, bool VisibleOnly)
{
    List.Clear();
    if (FStreamingType == stOLEDOC) {
        EnumCompound(Path, List);
        return;
    }
    const QString section = SectionOf(Path);
    if (AllNamespaces) {
        // Leaves the last namespace selected.
        for (int i = 0; i < GetNamespaceCount(); ++i) {
            SetNamespaceIndex(i);
            if (const TXmlNode s = LocateXmlNodeTag(section))
                EnumXmlProfiles(s, List, Type, VisibleOnly);
        }
    } else if (const TXmlNode s = LocateXmlNodeTag(section)) {
        EnumXmlProfiles(s, List, Type, VisibleOnly);
    }
    // The Ids are cut off only at the end, because IdListed needs them to spot the same profile in
    // a later namespace.
    if (!WithIds) {
        for (int i = 0; i < List.Count(); ++i)
            if (List.Strings(i).contains(QLatin1Char('=')) && !List.ValueFromIndex(i).isEmpty())
                List.SetStrings(i, List.Names(i));
    }
}

void TQvnProfiles::Enum(const QString &Section, TStringList &List, const QString &Type, bool WithIds,
                        bool AllNamespaces, bool VisibleOnly)
{
    EnumEx(BuildPath(Section), List, Type, WithIds, AllNamespaces, VisibleOnly);
}

QString TQvnProfiles::GetCurrentEx(const QString &Path)
{
    if (FStreamingType == stOLEDOC)
        return GetCurrentCompound(Path);
    const TXmlNode section = LocateXmlNodeTag(SectionOf(Path));
    if (section.IsNull())
        return {};
    // Looks in the selected namespace only. The result is an Id when one was recorded, else a
    // name, so the caller must be ready for both.
    const QString id = section.Attribute(QStringLiteral("MRUId"));
    return id.isEmpty() ? section.Attribute(QStringLiteral("MRUName")) : id;
}

QString TQvnProfiles::GetCurrent(const QString &Section) { return GetCurrentEx(BuildPath(Section)); }

// An empty name and Id clear the current profile, which is how DeleteEx uses it. In compound mode
// just the name is stored.
void TQvnProfiles::SetCurrentEx(const QString &Path, const QString &Name, const QString &Id, const QString &Type)
{
    if (FStreamingType == stOLEDOC) {
        SetCurrentCompound(Path, Name);
        return;
    }
    // Loaded before the check, since a file that cannot be parsed makes the namespace read-only.
    LoadXML();
    if (GetReadOnly())
        return;
    const QString sectionName = SectionOf(Path);
    QString name = Name;
    if (!name.isEmpty()) {
        try {
            // A name that no namespace knows is recorded as empty. The search may change the
            // selection, so the mark is set in the namespace where the profile was found.
            if (LocateXmlNodeKey(sectionName, name, Id, Type, -1).IsNull())
                name.clear();
        } catch (const std::exception &) {
            // A failing search counts as not found; recording the current profile must not fail
            // because of it.
            name.clear();
        }
    }
    TXmlNode section = SectionForWrite(sectionName);
    if (section.IsNull())
        return;
    // Recorded by Id, the name goes along; recorded by name, an older Id must not win.
    if (!Id.isEmpty()) {
        section.SetAttribute(QStringLiteral("MRUId"), Id);
        section.SetAttribute(QStringLiteral("MRUName"), name);
    } else {
        section.SetAttribute(QStringLiteral("MRUName"), name);
        section.RemoveAttribute(QStringLiteral("MRUId"));
    }
}

void TQvnProfiles::SetCurrent(const QString &Section, const QString &Name, const QString &Id, const QString &Type)
{
    SetCurrentEx(BuildPath(Section), Name, Id, Type);
}

void TQvnProfiles::DeleteEx(const QString &Path, const QString &Name, const QString &Id, const QString &Type)
{
    if (FStreamingType == stOLEDOC) {
        {
            // Opened in a block of its own: the file is held exclusively and has to be closed
            // before SetCurrentEx opens it again.
            const auto root = OpenCompound(GetIntFileName(), true);
            const TStoragePath path(*root, Path, true);
            try {
                path.Last().DeleteElement(Name);
            } catch (const ECompDocError &) {
                // Not there: nothing to delete, and the current profile still goes.
            }
            root->Commit();
        }
        // The current profile is cleared even when another one was deleted.
        SetCurrentEx(Path, QString(), QString(), QString());
        return;
    }
    // Neither name nor Id would find the section itself: never delete a whole section.
    TXmlNode found =
        Name.isEmpty() && Id.isEmpty() ? TXmlNode() : LocateXmlNodeKey(SectionOf(Path), Name, Id, Type, -1);
    if (found.IsNull())
        throw EQvnException(ProfileNotFound(Name));
    // Tested after the search, because the search decides which namespace is selected.
    if (GetReadOnly())
        return;
    // Read before the node is removed, since the notifier needs it afterwards.
    const QString id = Id.isEmpty() ? found.Attribute(QStringLiteral("Id")) : Id;
    found.Remove();
    if (auto n = ProfilesNotifier())
        n->ProfileDeleted(this, id);
    SetCurrentEx(Path, QString(), QString(), QString());
}

void TQvnProfiles::Delete(const QString &Section, const QString &Name, const QString &Id, const QString &Type)
{
    DeleteEx(BuildPath(Section), Name, Id, Type);
}

void TQvnProfiles::RenameEx(const QString &Path, const QString &OldName, const QString &NewName, const QString &Id,
                            const QString &Type)
{
    if (FStreamingType == stOLEDOC) {
        {
            // The block closes the exclusively held file before SetCurrentEx reopens it. A failed
            // rename leaves before Commit, so nothing changes.
            const auto root = OpenCompound(GetIntFileName(), true);
            const TStoragePath path(*root, Path, true);
            path.Last().RenameElement(OldName, NewName);
            root->Commit();
        }
        SetCurrentEx(Path, NewName, Id, Type);
        return;
    }
    // Without a name and an Id the look-up would return the section, and the section would get the
    // new name.
    TXmlNode found = OldName.isEmpty() && Id.isEmpty() ? TXmlNode()
                                                        : LocateXmlNodeKey(SectionOf(Path), OldName, Id, Type, -1);
    if (found.IsNull())
        throw EQvnException(ProfileNotFound(OldName));
    found.SetAttribute(QStringLiteral("Name"), NewName);
    // Called after the new name is set, because SetCurrentEx checks that a profile of that name
    // exists.
    SetCurrentEx(Path, NewName, Id, Type);
}

void TQvnProfiles::Rename(const QString &Section, const QString &OldName, const QString &NewName, const QString &Id,
                          const QString &Type)
{
    RenameEx(BuildPath(Section), OldName, NewName, Id, Type);
}

// ------------------------------------------------------- compound-file mode

void TQvnProfiles::EnumCompound(const QString &Path, TStringList &List)
{
    const QString file = GetIntFileName();
    // A file that is missing or of another kind gives an empty list, not an error.
    if (!FileIsCompoundDoc(file))
        return;
    try {
        const auto root = OpenCompound(file, false);
        TStoragePath(*root, Path, false).Last().ListStorages(List);
    } catch (const ECompDocError &e) {
        MsgLog(2, QStringLiteral("Profiles: listing %1 in \"%2\": %3").arg(Path, file, e.Message()));
    }
}

QString TQvnProfiles::GetCurrentCompound(const QString &Path)
{
    const QString file = GetIntFileName();
    if (!FileIsCompoundDoc(file))
        return {};
    try {
        const auto root = OpenCompound(file, false);
        const TStoragePath path(*root, Path, false);
        TStorageStream current(CurrentStream, &path.Last(), amRead, false);
        char text[MaxCurrentLength];
        // The stream holds no terminating zero, so the length comes from the number of bytes read.
        return QString::fromLatin1(text, qsizetype(current.Read(text, MaxCurrentLength)));
    } catch (const ECompDocError &) {
        // A path or stream that is not there means that no current profile was recorded.
        return {};
    }
}

void TQvnProfiles::SetCurrentCompound(const QString &Path, const QString &Name)
{
    const QString file = GetIntFileName();
    // Does not create the file just to note a current profile; WriteEx is the one that does.
    if (GetReadOnly() || !FileIsCompoundDoc(file))
        return;
    const auto root = OpenCompound(file, true);
    // Declared after the root and before the stream, so they close in the reverse order: stream,
    // storages, root.
    const TStoragePath path(*root, Path, true);
    TStorageStream current(CurrentStream, &path.Last(), amReadWrite, true);
    current.WriteBuffer(Name.toLatin1());
    root->Commit();
}

// Each profile is a storage of its own below Path, with its content in the Data stream. Nothing is
// caught here, so a profile that cannot be opened ends in an error for the caller.
void TQvnProfiles::ReadEx(const QString &Path, const QString &Name, TStream &Stream)
{
    RequireCompound();
    const auto root = OpenCompound(GetIntFileName(), false);
    const TStoragePath path(*root, Path + QLatin1Char('\\') + Name, false);
    TStorageStream data(DataStream, &path.Last(), amRead, false);
    Stream.CopyFrom(data, 0);
}

void TQvnProfiles::WriteEx(const QString &Path, const QString &Name, TStream &Stream)
{
    RequireCompound();
    // A read-only namespace is skipped silently, whereas the XML Write raises an error when it
    // finds no writable one.
    if (GetReadOnly())
        return;
    const auto root = OpenCompound(GetIntFileName(), true);
    const TStoragePath path(*root, Path + QLatin1Char('\\') + Name, true);
    TStorageStream data(DataStream, &path.Last(), amReadWrite, true);
    data.CopyFrom(Stream, 0);
    root->Commit();
}

void TQvnProfiles::Read(const QString &Section, const QString &Name, TStream &Stream)
{
    ReadEx(BuildPath(Section), Name, Stream);
}

void TQvnProfiles::Write(const QString &Section, const QString &Name, TStream &Stream)
{
    WriteEx(BuildPath(Section), Name, Stream);
}

// Copies into the selected namespace those profiles of the other store's selected namespace that
// this store lacks. The result stays in memory until Commit.
void TQvnProfiles::Merge(TQvnProfiles *Other)
{
    if (Other == nullptr || Other == this)
        return;
    LoadXML();
    Other->LoadXML();
    const TXmlDocumentPtr mine = GetXMLDoc(), theirs = Other->GetXMLDoc();
    if (!mine || !theirs || mine->Root().IsNull() || theirs->Root().IsNull())
        return;
    TXmlNode root = mine->Root();
    // Remembered because the look-ups in the loop move the selection.
    const int target = FNamespaceIndex;
    for (const TXmlNode &otherSection : theirs->Root().Children()) {
        // The look-ups below may select other namespaces; sections are taken from the target.
        SetNamespaceIndex(target);
        TXmlNode section = LocateXmlNodeTag(otherSection.Tag());
        if (section.IsNull()) {
            root.AppendCopy(otherSection);
            return;
        }
        for (const TXmlNode &profile : otherSection.Children()) {
            const QString name = profile.Attribute(QStringLiteral("Name"));
            const QString type = profile.Attribute(QStringLiteral("Type"));
            // A profile counts as present when any namespace of this store has its name and type;
            // Ids are not compared, and the existing one is kept. A profile without a name is not
            // copied, since the look-up then returns the section itself.
            if (LocateXmlNodeKey(otherSection.Tag(), name, QString(), type, -1).IsNull())
                section.AppendCopy(profile);
        }
    }
}

} // namespace qvn
