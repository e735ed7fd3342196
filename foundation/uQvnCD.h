#pragma once
// Compound files (structured storage): a tree of named storages holding named
// byte streams, kept in one file in the compound-file binary format, so that
// other programs that read that format read ours and we read theirs.
//
// A root storage reads the whole file into memory when it is opened; storages
// and streams opened below it work on that tree. Commit writes the whole tree
// to a new file beside the old one and renames it over the old one, so a
// reader always sees a whole file, before or after a commit.
//
// Share modes are advisory locks (flock) on the file, held while the root (or
// anything opened below it) lives: a root opened for writing, or with the
// share mode smExclusive or smDenyRead, locks others out; smDenyWrite lets other
// readers in and keeps writers out; a reader with smDenyNone takes no lock. A
// root that cannot get its lock within LockTimeoutMs fails with a sharing error.
//
// Transactions: a root opened tmDirect writes its changes when it (and all
// opened below it) is freed, if no Commit did; a root opened tmTransacted
// writes them only on Commit, and Revert returns to the state of the last
// Commit. Storages below a root are always direct: opening one tmTransacted is
// refused. Creation times are not kept (GetTimes leaves them null), and
// SetTimesOfCompoundDoc refuses to set one.
//
// Every error derives from ECompDocError, itself an EQvnException. Names of
// elements compare without regard to case, as the format wants; they have 1 to
// 31 characters and none of "\ / : !".

#include "foundation/uQvnExceptions.h"
#include "runtime/Stream.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

namespace qvn {

class TStringList;

class ECompDocError : public EQvnException { public: using EQvnException::EQvnException; };
class ECDStorageError : public ECompDocError { public: using ECompDocError::ECompDocError; };
class ECDStreamError : public ECompDocError { public: using ECompDocError::ECompDocError; };

enum TAccessMode : unsigned char { amRead, amWrite, amReadWrite };
enum TShareMode : unsigned char { smExclusive, smDenyWrite, smDenyRead, smDenyNone };
enum TTransactMode : unsigned char { tmDirect, tmTransacted };

// Null where not known.
struct TStorageTimes {
    QDateTime Creation;
    QDateTime LastAccess;
    QDateTime LastModify;
};

// Mode bits.
constexpr std::uint32_t STGM_READ = 0x0, STGM_WRITE = 0x1, STGM_READWRITE = 0x2;
constexpr std::uint32_t STGM_SHARE_EXCLUSIVE = 0x10, STGM_SHARE_DENY_WRITE = 0x20, STGM_SHARE_DENY_READ = 0x30,
                        STGM_SHARE_DENY_NONE = 0x40;
constexpr std::uint32_t STGM_CREATE = 0x1000, STGM_TRANSACTED = 0x10000, STGM_CONVERT = 0x20000,
                        STGM_DELETEONRELEASE = 0x4000000;
std::uint32_t StgModeFlags(TAccessMode Access, TShareMode Share, TTransactMode Transact, bool Create);

// Results of the operations (Hr()).
constexpr std::int32_t S_OK = 0;
constexpr std::int32_t E_FAIL = std::int32_t(0x80004005);
constexpr std::int32_t STG_E_FILENOTFOUND = std::int32_t(0x80030002);
constexpr std::int32_t STG_E_ACCESSDENIED = std::int32_t(0x80030005);
constexpr std::int32_t STG_E_WRITEFAULT = std::int32_t(0x8003001D);
constexpr std::int32_t STG_E_READFAULT = std::int32_t(0x8003001E);
constexpr std::int32_t STG_E_SHAREVIOLATION = std::int32_t(0x80030020);
constexpr std::int32_t STG_E_FILEALREADYEXISTS = std::int32_t(0x80030050);
constexpr std::int32_t STG_E_INVALIDPARAMETER = std::int32_t(0x80030057);
constexpr std::int32_t STG_E_MEDIUMFULL = std::int32_t(0x80030070);
constexpr std::int32_t STG_E_INVALIDHEADER = std::int32_t(0x800300FB);
constexpr std::int32_t STG_E_INVALIDNAME = std::int32_t(0x800300FC);
constexpr std::int32_t STG_E_INVALIDFLAG = std::int32_t(0x800300FF);
constexpr std::int32_t STG_E_DOCFILECORRUPT = std::int32_t(0x80030109);
// The text of a result, as put in front of an error's message.
QString StorageResultText(std::int32_t Hr);

// How long a root waits for another holder of the file to let it go.
constexpr int LockTimeoutMs = 5000;

struct TCDFile;
struct TCDEntry;

// A storage below a root (or, as TRootStorage, the root itself). It keeps the
// file open; freeing it releases its part. The parent is not owned and may go
// first.
class TStorage {
public:
    // The child storage Name of ParentStorage. CreateNew opens it, or creates it
    // when that fails (an element of that name that is a stream is replaced).
    TStorage(const QString &Name, TStorage *ParentStorage, TAccessMode AccessMode, TTransactMode TransactMode,
             bool CreateNew);
    virtual ~TStorage();
    TStorage(const TStorage &) = delete;
    TStorage &operator=(const TStorage &) = delete;

    // Writes the whole file; below a transacted root nothing (the root's Commit
    // writes), nor for a file without a name.
    void Commit();
    // A transacted root: back to the last commit; storages and streams opened
    // before no longer reach the tree. Direct: nothing.
    void Revert();
    // Element SrcName into Dest as DstName (replacing an element of that name).
    void CopyElement(const QString &SrcName, const QString &DstName, TStorage &Dest);
    void MoveElement(const QString &SrcName, const QString &DstName, TStorage &Dest);
    // Every element into Dest: streams replace, storages merge; Dest keeps its class id.
    void CopyTo(TStorage &Dest);
    void DeleteElement(const QString &Name);
    void RenameElement(const QString &OldName, const QString &NewName);
    // Names of the storages / streams directly inside, appended in the file's
    // order (shorter names first, then by their upper-case forms).
    void ListStorages(TStringList &List);
    void ListStreams(TStringList &List);
    // The name it was opened with; for a root, the file name.
    QString GetName();
    QUuid GetCLSID();
    void SetCLSID(const QUuid &Id);
    // A root: the file's last access and change. Below: the last change the file records.
    TStorageTimes GetTimes();

    std::int32_t Hr() const { return FHr; }
    TStorage *Parent() const { return FParent; }

protected:
    TStorage() = default;
    [[noreturn]] void Fail(std::int32_t Hr, const QString &Message, const QString &Reason = QString());
    void Check(std::int32_t Hr, const QString &Message);
    void RequireWrite(const QString &Message);
    void CopyMoveElement(const QString &SrcName, const QString &DstName, TStorage &Dest, bool Copy);

    QString FName;
    TStorage *FParent = nullptr;
    std::uint32_t FMode = 0;
    std::int32_t FHr = S_OK;
    std::shared_ptr<TCDFile> FFile;
    std::shared_ptr<TCDEntry> FThis;

    friend class TStorageStream;
};

// A storage that is a file.
class TRootStorage : public TStorage {
public:
    // Without CreateNew the file must exist and be a compound file. With
    // CreateNew an existing compound file is opened and a missing or empty one
    // is made; any other file is refused ("not a storage file"), never replaced.
    // An empty Name with CreateNew makes a file that lives in memory only.
    TRootStorage(const QString &Name, TAccessMode AccessMode, TShareMode ShareMode, TTransactMode TransactMode,
                 bool CreateNew);
    // Makes the file a compound file that holds its former bytes in the stream
    // "CONTENTS" (written at once when direct). A compound file is refused.
    static std::unique_ptr<TRootStorage> Convert(const QString &Name, TAccessMode AccessMode, TShareMode ShareMode,
                                                 TTransactMode TransactMode);
    ~TRootStorage() override;

private:
    TRootStorage() = default;
    void Open(const QString &Name, TAccessMode AccessMode, TShareMode ShareMode, TTransactMode TransactMode,
              bool Create, const QString &Message);
};

// A stream inside a storage. Read, Write, Seek and SetSize never throw: a
// failure shows as a short count or -1, with the reason in Hr().
class TStorageStream : public TStream {
public:
    // CreateNew creates the stream (replacing one of that name); an empty Name
    // with CreateNew makes a stream that belongs to no storage and goes with
    // this object. Without CreateNew the stream must exist.
    TStorageStream(const QString &Name, TStorage *ParentStorage, TAccessMode AccessMode, bool CreateNew);
    // A second object on the stream of CloneFrom, at its position.
    explicit TStorageStream(TStorageStream *CloneFrom);
    ~TStorageStream() override;

    std::int64_t Read(void *Buffer, std::int64_t Count) override;
    std::int64_t Write(const void *Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t GetSize() override;
    void SetSize(std::int64_t NewSize) override;
    QString GetName();

    std::int32_t Hr() const { return FHr; }
    TStorage *Parent() const { return FParent; }

private:
    [[noreturn]] void Fail(std::int32_t Hr, const QString &Message);
    void Touch();

    QString FName;
    TStorage *FParent = nullptr;
    TAccessMode FAccess = amRead;
    std::int32_t FHr = S_OK;
    std::int64_t FPosition = 0;
    std::shared_ptr<TCDFile> FFile;
    std::shared_ptr<TCDEntry> FOwnerEntry;
    std::shared_ptr<TCDEntry> FThis;
};

// True when the file begins with the compound-file signature.
bool FileIsCompoundDoc(const QString &FileName);
// ECompDocError "already compound" when it is one.
void ConvertFileToCompoundDoc(const QString &FileName);
// Rewrites the file from a copy of its tree, keeping its class id.
void PackCompoundDoc(const QString &FileName);
// Sets the file's last access and change times (null ones are left); a
// creation time cannot be set here and is refused.
void SetTimesOfCompoundDoc(const QString &FileName, const TStorageTimes &Times);

} // namespace qvn
