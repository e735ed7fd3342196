#pragma once
// The profile store: named settings of every component, grouped in sections
// ("Connections", "HotSpots", ...). A profile is one XML element, handed in and
// out as XML text; each section remembers a current (most recently used) profile.
//
// A store reads one or more files at once, each a namespace ("local" is made
// with the store, without a file). A namespace's file may be a local path
// (relative ones are taken beside the library), a "file://" name, or an http or
// https address, which is downloaded into a temporary file and is read-only.
// Changes stay in memory until Commit writes them; Rollback drops them.
//
// Stores in one process that name the same file share one document: what one
// store writes the others see at once, and a Commit or Rollback by any of them
// drops the shared document (unsaved changes included) for all of them.
//
// A namespace file that cannot be parsed is read as empty, logged, and made
// read-only, so it is never overwritten; it is parsed again after Rollback,
// Refresh or a new file name.
//
// Look-ups select the namespace where they found the profile (or the last one
// they visited); callers that care select again. Stores are used from one
// thread. Name, Id and Type comparisons ignore case.
//
// With StreamingType stOLEDOC the selected namespace's file is a compound file
// (foundation/uQvnCD.h) instead: the path Key\Section is a storage in a storage,
// each profile a storage in it holding the caller's bytes in the stream "Data",
// and the section's stream "Current" the current profile's name (8-bit, Latin-1).
// Profiles are read and written whole as streams, each operation writes the
// file at once (Commit and Rollback only tell the notifier), and a file that is
// not a compound file is never replaced. Enum, GetCurrent, SetCurrent, Delete
// and Rename act on the file; the XML operations (Read and Write of texts) raise.

#include "foundation/uQvnXmlUtils.h"
#include "runtime/Component.h"
#include "runtime/Stream.h"
#include "runtime/StringList.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace qvn {

class TAdvHttp;
class TQvnProfiles;

// Declared to the meta-object, so that form editors show and store the names.
inline namespace ProfileEnums {
Q_NAMESPACE

enum TStreamingType : unsigned char { stXML, stOLEDOC };
Q_ENUM_NS(TStreamingType)

} // namespace ProfileEnums

// Told of the store's changes, when the application sets one (SetProfilesNotifier).
class IProfilesNotifier {
public:
    virtual ~IProfilesNotifier() = default;
    // Write placed Node; Replaced when it took the place of an existing profile.
    virtual void ProfileWritten(TQvnProfiles *Sender, const QString &Id, bool Replaced, const TXmlNode &Node) = 0;
    virtual void ProfileDeleted(TQvnProfiles *Sender, const QString &Id) = 0;
    virtual void ProfilesCommitted(TQvnProfiles *Sender) = 0;
    virtual void ProfilesRolledBack(TQvnProfiles *Sender) = 0;
};

// Profile Ids that enumeration leaves out; filled by the application.
TStringList &DeniedIdsList();
std::shared_ptr<IProfilesNotifier> ProfilesNotifier();
void SetProfilesNotifier(std::shared_ptr<IProfilesNotifier> Notifier);
// Library start-up and end: the end step empties the denied list and drops the notifier.
void InitializeProfiles();
void FinalizeProfiles();

// One namespace of a store: the name as given, the local file read and written,
// and the loaded document.
class TRmFile {
public:
    explicit TRmFile(TQvnProfiles *Owner) : FOwner(Owner) {}
    // Deletes a downloaded or temporary internal file.
    ~TRmFile();
    TRmFile(const TRmFile &) = delete;
    TRmFile &operator=(const TRmFile &) = delete;

    // Resolves a name (unchanged when it equals the current one, ignoring case):
    // http and https names are downloaded (read-only; a status other than 200
    // leaves no file, and a failed download throws EInetError after the
    // namespace became empty); "file://" names and local paths are used in place,
    // relative ones beside the library; a file we may not write is read-only.
    void SetFilename(const QString &Value);
    QString GetFilename() const { return FFilename; }
    QString GetIntFileName() const { return FIntFileName; }
    QString GetNamespace() const { return FNamespace; }
    void SetNamespace(const QString &Value) { FNamespace = Value; }
    bool GetTemporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    // Read-only by its name or because its file could not be parsed.
    bool GetReadOnly() const { return FReadOnly || !FParseError.isEmpty(); }
    // Why the file could not be parsed; empty when it could.
    QString GetParseError() const { return FParseError; }
    TXmlDocumentPtr GetXMLDoc() const { return FXMLDoc; }
    void SetXMLDoc(TXmlDocumentPtr Doc, const QString &ParseError = QString());

private:
    void Download(const QString &Url);
    void ResolveLocalFileName(const QString &Value);
    void DeleteOwnFile();

    TQvnProfiles *FOwner;
    bool FReadOnly = false;
    QString FIntFileName;
    QString FFilename;
    QString FNamespace;
    TXmlDocumentPtr FXMLDoc;
    bool FTemporary = false;
    bool FDownloaded = false; // FIntFileName is our own download
    QString FParseError;
};

class TQvnProfiles : public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString FileName READ GetFileName WRITE SetFileName)
    Q_PROPERTY(QString Key READ GetKey WRITE SetKey)
    Q_PROPERTY(qvn::ProfileEnums::TStreamingType StreamingType READ GetStreamingType WRITE SetStreamingType)
public:
    explicit TQvnProfiles(TComponent *Owner = nullptr);
    ~TQvnProfiles() override;

    // The client of http and https downloads, for the application's settings
    // (InternetFlags: ifIgnoreRedirectToHttp lets an https download be led to http).
    TAdvHttp &GetHttp() const { return *FAdvHttp; }

    // ---- properties
    QString GetFileName() const;
    // Renames the selected namespace's file; drops what no other store holds.
    void SetFileName(const QString &Value);
    // "QUOLVANE" in XML mode.
    QString GetKey() const;
    void SetKey(const QString &Value) { FKey = Value; }
    TStreamingType GetStreamingType() const { return FStreamingType; }
    void SetStreamingType(TStreamingType Value);

    // ---- namespaces (accessors act on the selected one; out of range: empty, read-only)
    int GetNamespaceIndex() const { return FNamespaceIndex; }
    void SetNamespaceIndex(int Index);
    QString GetNamespace() const;
    void SetNamespace(const QString &Name);
    int GetNamespaceCount() const { return int(FRmFiles.size()); }
    bool GetReadOnly() const;
    QString GetIntFileName() const;
    bool GetIntFileIsTemporary() const;
    TRmFile *GetRmFile(int Index) const;
    TXmlDocumentPtr GetXMLDoc() const;
    void SetXmlDoc(TXmlDocumentPtr Doc);

    // Namespace list. A file name already in the list is not added again. A
    // failed download throws after the namespace was added (empty, read-only).
    void AddFile(const QString &Namespace, const QString &FileName, bool Temporary);
    void InsertFile(int Index, const QString &Namespace, const QString &FileName, bool Temporary);
    // Rollback, then removes the namespace with exactly that name and file.
    void DelFile(const QString &Namespace, const QString &FileName);
    void ReplaceFile(const QString &NewNamespace, const QString &NewFileName, const QString &OldNamespace,
                     const QString &OldFileName);
    void EmptyFiles(const QString &Namespace);
    void ClearFiles();

    // ---- profiles
    // The profile's XML text; empty when not found (namespace 0 is selected then).
    QString Read(const QString &Section, const QString &Name, const QString &Id, const QString &Type);
    // Places the profile of the text XML in namespace NamespaceIndex, or in the
    // first writable one (-1 or a read-only index). It replaces the profile of
    // the same Id (of any Type), else of the same Name and Type, else is added.
    // Throws "The target configuration file is readonly" when no namespace is writable.
    void Write(const QString &Section, const QString &XML, int NamespaceIndex = -1);
    // Fills List with "name=id" (or "name" for profiles without Id) of the
    // section's profiles of that Type (any when empty). A name listed before gets
    // the namespace index as suffix ("A (1)"); a profile whose Id is listed
    // already, or is in DeniedIdsList, is left out; VisibleOnly leaves out
    // profiles with an Id whose Visible is false. WithIds false keeps the names only.
    // Compound-file mode: the names of the section's profile storages (nothing
    // when the file is missing, of another kind or unreadable).
    void Enum(const QString &Section, TStringList &List, const QString &Type, bool WithIds, bool AllNamespaces,
              bool VisibleOnly);
    // The current profile's Id, else its name (compound-file mode: the name, at
    // most 255 characters; empty when there is none or the file cannot be read).
    QString GetCurrent(const QString &Section);
    // Records the current profile (nothing on a read-only namespace): by Id
    // (MRUId and MRUName) or by name (MRUName; an earlier MRUId is removed). A
    // name that is not found is recorded empty. Compound-file mode: Name is
    // recorded as it is, and only in an existing compound file.
    void SetCurrent(const QString &Section, const QString &Name, const QString &Id, const QString &Type);
    // EQvnException "Profile "<name>" not found!"; on a read-only namespace
    // nothing is removed. Empties the section's current profile. Compound-file
    // mode: a missing profile raises nothing.
    void Delete(const QString &Section, const QString &Name, const QString &Id, const QString &Type);
    // EQvnException when not found (compound-file mode: ECDStorageError); the
    // renamed profile becomes the current one.
    void Rename(const QString &Section, const QString &OldName, const QString &NewName, const QString &Id,
                const QString &Type);
    // Compound-file mode: the whole profile into Stream at its position;
    // ECDStorageError or ECDStreamError when the file, the profile or its data is missing.
    void Read(const QString &Section, const QString &Name, TStream &Stream);
    // Compound-file mode: the whole of Stream becomes the profile's data (the file
    // and the storages on the way are made when missing); nothing on a read-only
    // namespace. ECDStorageError "not a storage file" for a file of another kind.
    void Write(const QString &Section, const QString &Name, TStream &Stream);
    // The path twins: Path is Key\Section; in XML mode only its part after the
    // last "\" or ":" counts, in compound-file mode each "\" goes one storage down.
    void ReadEx(const QString &Path, const QString &Name, TStream &Stream);
    void WriteEx(const QString &Path, const QString &Name, TStream &Stream);
    void EnumEx(const QString &Path, TStringList &List, const QString &Type, bool WithIds, bool AllNamespaces,
                bool VisibleOnly);
    QString GetCurrentEx(const QString &Path);
    void SetCurrentEx(const QString &Path, const QString &Name, const QString &Id, const QString &Type);
    void DeleteEx(const QString &Path, const QString &Name, const QString &Id, const QString &Type);
    void RenameEx(const QString &Path, const QString &OldName, const QString &NewName, const QString &Id,
                  const QString &Type);

    // The name without a namespace suffix " (n)", selecting the namespace that
    // holds the profile; empty when not found.
    QString GetRealName(const QString &Section, const QString &Name, const QString &Id, const QString &Type);
    bool NodeExists(const QString &Section, const QString &Name, const QString &Type);
    bool ExistsName(const QString &Section, const QString &Name, const QString &Type, int NamespaceIndex);
    // The index of the namespace holding the profile, or -1.
    int FindNameSpace(const QString &Section, const QString &Name, const QString &Type);
    // The profile's Type; empty when not found (namespace 0 is selected then).
    QString GetType(const QString &Section, const QString &Name, const QString &Id);
    // Tag of the file's root element and its Name, Id and Type attributes (each
    // only when present). EXmlError when the file cannot be read or parsed.
    static void GetXMLHeader(const QString &FileName, QString &Tag, QString &Name, QString &Id, QString &Type);
    void GetXMLHeader(QString &Tag, QString &Name, QString &Id, QString &Type);

    // Writes every writable namespace that has a document and drops it (a
    // namespace without a file keeps it in memory).
    void Commit();
    // Drops every namespace's document, in every store that shares it.
    void Rollback();
    // Resolves every file name again (downloads again), then Rollback.
    void Refresh();
    // Copies the profiles of Other's selected namespace that this store lacks.
    void Merge(TQvnProfiles *Other);

    // ---- helpers on the selected namespace
    // Loads (or shares) the document of the selected namespace.
    void LoadXML();
    // Drops the selected namespace's document from every store that shares it.
    void RelaseXMLDoc();
    // True when some store has a document loaded for that file name.
    static bool IsInCache(const QString &FileName);
    void WriteXmlToFile();
    // The section element (added when missing); null without a root or a name.
    TXmlNode LocateXmlNodeTag(const QString &Section);
    // The profile by Id, else by Name (a suffix " (n)" names its namespace),
    // else the section itself; NamespaceIndex -1 searches every namespace.
    TXmlNode LocateXmlNodeKey(const QString &Section, const QString &Name, const QString &Id, const QString &Type,
                              int NamespaceIndex);
    // The first node with attribute AttrName = AttrValue (and Type when given).
    static TXmlNode FindXMLNodeByAttr(const std::vector<TXmlNode> &List, const QString &AttrName,
                                      const QString &AttrValue, const QString &Type);
    // Cuts a suffix " (d)" from Name and returns d; -1 and Name unchanged otherwise.
    static int WhoNameSpace(QString &Name);
    // Index of the first child element tagged Name that has an attribute of value Value.
    static int XMLKeyFound(const QString &Name, const QString &Value, const TXmlNode &Node);
    static bool XMLHasAttribute(const QString &Value, const std::vector<std::pair<QString, QString>> &Attributes);

protected:
    void Loaded() override;

private:
    friend class TRmFile;
    TRmFile *Selected() const { return GetRmFile(FNamespaceIndex); }
    std::unique_ptr<TRmFile> MakeFile(const QString &Namespace, bool Temporary);
    void PlaceFile(int Index, std::unique_ptr<TRmFile> File, const QString &FileName);
    QString BuildPath(const QString &Section) const;
    void RequireXml() const;
    void RequireCompound() const;
    void EnumCompound(const QString &Path, TStringList &List);
    QString GetCurrentCompound(const QString &Path);
    void SetCurrentCompound(const QString &Path, const QString &Name);
    // The section in the selected namespace for writing (root added when missing).
    TXmlNode SectionForWrite(const QString &Section);
    TXmlNode FindInSelected(const QString &Section, const QString &Name, const QString &Id, const QString &Type);
    void EnumXmlProfiles(const TXmlNode &Section, TStringList &List, const QString &Type, bool VisibleOnly) const;
    void RemoveFile(std::size_t Index);

    QString FKey = QStringLiteral("Default");
    std::vector<std::unique_ptr<TRmFile>> FRmFiles;
    int FNamespaceIndex = 0;
    TAdvHttp *FAdvHttp; // owned (component child)
    TStreamingType FStreamingType = stXML;
    bool FOldStreamingMode = true;
};

} // namespace qvn
