/*
 * Keeps a compound file, whose storages and streams nest like folders and files, as a tree of
 * TCDEntry in memory. TRootStorage opens the file and has libgsf read it whole; TStorage and
 * TStorageStream then work on entries of that tree and share one TCDFile. Changes reach the disk
 * when TCDFile::Save writes the tree to a new file and renames it over the old one. A direct file
 * is saved on Commit or when the last object using it goes, a transacted one only on its root's
 * Commit. Storages throw on failure, while stream reads and writes report it through FHr.
 */
#include "foundation/uQvnCD.h"

#include "foundation/uQvnIntfLogg.h"
#include "runtime/StringList.h"

#include <QFile>
#include <QFileInfo>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-impl.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace qvn {

// One element of a file's tree.
struct TCDEntry {
    // Unique among its siblings, with upper and lower case taken as equal; the root has none.
    QString Name;
    bool Storage = false;
    QByteArray Data;   // a stream's bytes
    QUuid Clsid;       // a storage's class id
    QDateTime Modified; // a storage's last change, null when not known
    // Shared, because open storage and stream objects hold entries too: an element that is deleted
    // or replaced lives on for them, but what they write to it no longer reaches the file.
    std::vector<std::shared_ptr<TCDEntry>> Children;
};

// One open file: its tree, its lock and how it is written back.
struct TCDFile {
    QString FileName; // empty: lives in memory only
    int Fd = -1;      // keeps the lock
    int LockKind = 0;
    bool Writable = false;
    TTransactMode Transact = tmDirect;
    std::shared_ptr<TCDEntry> Root;
    std::shared_ptr<TCDEntry> Committed; // transacted: what Revert goes back to
    // Looked at by the destructor only; an explicit Save writes whether it is set or not.
    bool Dirty = false;
    bool MadeEmpty = false; // we made the file, and it is still the empty one

    TCDFile() = default;
    TCDFile(const TCDFile &) = delete;
    TCDFile &operator=(const TCDFile &) = delete;
    ~TCDFile();
    std::int32_t Save();
    void Changed() { Dirty = true; }
};

namespace {

constexpr unsigned char Signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Profile files are small; these bounds keep a hostile file from taking the memory.
constexpr qint64 MaxFileSize = 256 * 1024 * 1024;
constexpr qint64 MaxStreamSize = 256 * 1024 * 1024;
// The root is depth 0, so storages down to depth 64 are read and a deeper one makes the file count
// as corrupt; this also bounds the recursion of ReadStorage.
constexpr int MaxDepth = 64;
// The format gives a name 32 UTF-16 units, the last of them for the closing zero.
constexpr int MaxNameLength = 31;

void InitGsf()
{
    // ParseTree and SerializeTree both come here first, so whichever thread is first sets libgsf
    // up and the others wait for it.
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // What libgsf says about a damaged file goes to our log, not to the program's stderr.
        const auto levels = GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                           G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
        for (const char *domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(
                domain, levels,
                [](const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
                    MsgLog(2, QStringLiteral("Compound file: ") + QString::fromUtf8(message));
                },
                nullptr);
    });
}

struct TGObjectFree {
    void operator()(gpointer p) const
    {
        if (p != nullptr)
            g_object_unref(p);
    }
};
template <class T> using TGPtr = std::unique_ptr<T, TGObjectFree>;

bool ValidName(const QString &Name)
{
    // Checked where an element is created, opened, renamed or given a new name by a copy or move;
    // names read from a file are taken as they are.
    if (Name.isEmpty() || Name.size() > MaxNameLength)
        return false;
    return std::none_of(Name.begin(), Name.end(), [](QChar c) {
        return c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('!');
    });
}

int IndexOf(const TCDEntry &Parent, const QString &Name)
{
    for (std::size_t i = 0; i < Parent.Children.size(); ++i)
        if (Parent.Children[i]->Name.compare(Name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

std::shared_ptr<TCDEntry> Find(const TCDEntry &Parent, const QString &Name)
{
    const int i = IndexOf(Parent, Name);
    return i < 0 ? nullptr : Parent.Children[std::size_t(i)];
}

std::shared_ptr<TCDEntry> Clone(const TCDEntry &Entry)
{
    // Copying the entry copies only the pointers to its children. Without the loop, both trees
    // would share them and a change in one would show in the other.
    auto copy = std::make_shared<TCDEntry>(Entry);
    for (auto &child : copy->Children)
        child = Clone(*child);
    return copy;
}

bool Contains(const TCDEntry &Tree, const TCDEntry *Entry)
{
    // Compares addresses and not names, and counts the top entry itself, so moving a storage into
    // itself is caught as well as moving it further down.
    if (&Tree == Entry)
        return true;
    return std::any_of(Tree.Children.begin(), Tree.Children.end(),
                       [&](const auto &child) { return Contains(*child, Entry); });
}

// Puts Entry into Parent, in place of an element of the same name.
void Place(TCDEntry &Parent, std::shared_ptr<TCDEntry> Entry)
{
    // The newcomer replaces the old element together with all below it, even if one is a storage
    // and the other a stream.
    const int i = IndexOf(Parent, Entry->Name);
    if (i >= 0)
        Parent.Children[std::size_t(i)] = std::move(Entry);
    else
        Parent.Children.push_back(std::move(Entry));
    Parent.Modified = QDateTime::currentDateTimeUtc();
}

// Streams of Source replace those of Into; storages merge.
void Merge(const TCDEntry &Source, TCDEntry &Into)
{
    for (const auto &child : Source.Children) {
        // If Into has storage A with y, and Source has storage A with x and stream B, A ends with
        // both x and y and B is added. A storage meeting a stream of its name replaces it; the
        // clone keeps the two trees apart.
        const std::shared_ptr<TCDEntry> there = Find(Into, child->Name);
        if (child->Storage && there && there->Storage)
            Merge(*child, *there);
        else
            Place(Into, Clone(*child));
    }
    Into.Modified = QDateTime::currentDateTimeUtc();
}

// The order the format keeps a storage's elements in: shorter names first, then
// by their upper-case forms.
std::vector<std::shared_ptr<TCDEntry>> InFileOrder(const TCDEntry &Parent)
{
    std::vector<std::shared_ptr<TCDEntry>> list = Parent.Children;
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        if (a->Name.size() != b->Name.size())
            return a->Name.size() < b->Name.size();
        return a->Name.toUpper() < b->Name.toUpper();
    });
    return list;
}

std::shared_ptr<TCDEntry> NewEntry(const QString &Name, bool Storage)
{
    auto e = std::make_shared<TCDEntry>();
    e->Name = Name;
    e->Storage = Storage;
    if (Storage)
        e->Modified = QDateTime::currentDateTimeUtc();
    return e;
}

std::int32_t ResultOfErrno(int Error)
{
    switch (Error) {
    case ENOENT:
    case ENOTDIR:
        return STG_E_FILENOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
        return STG_E_MEDIUMFULL;
    default:
        return STG_E_WRITEFAULT;
    }
}

// ---- class ids: the file keeps the first three fields little-endian

QUuid ClsidFromBytes(const guint8 *b)
{
    auto le = [b](int at, int n) {
        quint32 v = 0;
        // Goes from the highest byte down: 78 56 34 12 gives 0x12345678.
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | b[at + i];
        return v;
    };
    return QUuid(le(0, 4), ushort(le(4, 2)), ushort(le(6, 2)), b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                 b[15]);
}

void ClsidToBytes(const QUuid &Id, guint8 *b)
{
    // Takes the lowest byte first, the reverse of ClsidFromBytes, so an id read and written again
    // keeps its bytes; the last eight go over in order.
    for (int i = 0; i < 4; ++i)
        b[i] = guint8(Id.data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) {
        b[4 + i] = guint8(Id.data2 >> (8 * i));
        b[6 + i] = guint8(Id.data3 >> (8 * i));
    }
    std::memcpy(b + 8, Id.data4, 8);
}

QDateTime FromGDateTime(GDateTime *t)
{
    if (t == nullptr)
        return {};
    const qint64 ms = g_date_time_to_unix(t) * 1000 + g_date_time_get_microsecond(t) / 1000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// ---- reading a file's tree (untrusted bytes)

struct TReadBudget {
    qint64 FileSize;
    qint64 BytesLeft; // stream bytes the whole tree may still hold
};

bool ReadStorage(GsfInfile *Dir, TCDEntry &Into, int Depth, TReadBudget &Budget)
{
    if (Depth > MaxDepth)
        return false;
    if (GSF_IS_INFILE_MSOLE(Dir)) {
        guint8 clsid[16];
        if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(Dir), clsid))
            Into.Clsid = ClsidFromBytes(clsid);
    }
    Into.Modified = FromGDateTime(gsf_input_get_modtime(GSF_INPUT(Dir)));
    const int count = gsf_infile_num_children(Dir);
    for (int i = 0; i < count; ++i) {
        TGPtr<GsfInput> child(gsf_infile_child_by_index(Dir, i));
        if (!child)
            return false;
        const char *name = gsf_input_name(child.get());
        auto entry = std::make_shared<TCDEntry>();
        entry->Name = QString::fromUtf8(name != nullptr ? name : "");
        // libgsf gives streams and storages of a compound file the same type, and a count of -1
        // marks a stream; an empty storage has 0 and stays a storage.
        const int kids = GSF_IS_INFILE(child.get()) ? gsf_infile_num_children(GSF_INFILE(child.get())) : -1;
        entry->Storage = kids >= 0;
        if (entry->Storage) {
            if (!ReadStorage(GSF_INFILE(child.get()), *entry, Depth + 1, Budget))
                return false;
        } else {
            const gsf_off_t size = gsf_input_size(child.get());
            // No stream is longer than its file; shared sector chains could repeat it.
            if (size < 0 || size > Budget.FileSize || size > Budget.BytesLeft)
                return false;
            // Charged before the buffer is made, so the budget limits what is allocated and not
            // just what is read.
            Budget.BytesLeft -= size;
            entry->Data.resize(qsizetype(size));
            gsf_off_t at = 0;
            while (at < size) {
                const gsf_off_t n = std::min<gsf_off_t>(size - at, 64 * 1024);
                if (gsf_input_read(child.get(), size_t(n), reinterpret_cast<guint8 *>(entry->Data.data() + at)) ==
                    nullptr)
                    return false;
                at += n;
            }
        }
        // Names are unique in a storage; a second one of a name is not reachable.
        if (IndexOf(Into, entry->Name) >= 0) {
            MsgLog(1, QStringLiteral("Compound file: a second element \"%1\" is left out").arg(entry->Name));
            continue;
        }
        Into.Children.push_back(std::move(entry));
    }
    return true;
}

std::int32_t ParseTree(const QByteArray &Bytes, std::shared_ptr<TCDEntry> &Root)
{
    // Tested here so that a file of another kind gets STG_E_INVALIDHEADER, which Open reports as
    // "not a storage file", while a broken compound file gets STG_E_DOCFILECORRUPT.
    if (Bytes.size() < qsizetype(sizeof Signature) || std::memcmp(Bytes.constData(), Signature, sizeof Signature) != 0)
        return STG_E_INVALIDHEADER;
    InitGsf();
    // FALSE means that the input does not own the bytes: they must outlive it. ReadStorage copies
    // what it keeps, so the finished tree no longer needs them.
    TGPtr<GsfInput> input(
        gsf_input_memory_new(reinterpret_cast<const guint8 *>(Bytes.constData()), Bytes.size(), FALSE));
    GError *error = nullptr;
    TGPtr<GsfInfile> ole(gsf_infile_msole_new(input.get(), &error));
    if (!ole) {
        if (error != nullptr) {
            MsgLog(1, QStringLiteral("Compound file: %1").arg(QString::fromUtf8(error->message)));
            g_error_free(error);
        }
        return STG_E_DOCFILECORRUPT;
    }
    // Built apart and handed over only at the end, so a failure leaves the caller's Root as it
    // was.
    auto root = NewEntry(QString(), true);
    // Each stream may be as long as the file and all together four times as long: a file of 10,000
    // bytes may yield 40,000 bytes of streams. A damaged file can let several streams claim the
    // same sectors, and this caps the memory they take.
    TReadBudget budget{Bytes.size(), 4 * qint64(Bytes.size())};
    if (!ReadStorage(ole.get(), *root, 0, budget))
        return STG_E_DOCFILECORRUPT;
    Root = std::move(root);
    return S_OK;
}

// ---- writing a tree

bool WriteStorage(GsfOutfile *Dir, const TCDEntry &Entry)
{
    // Entry's own time is not written here: the loop below sets it on each child storage's output
    // before going into that child, so the root gets none.
    if (!Entry.Clsid.isNull()) {
        guint8 clsid[16];
        ClsidToBytes(Entry.Clsid, clsid);
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(Dir), clsid);
    }
    for (const auto &child : Entry.Children) {
        TGPtr<GsfOutput> out(gsf_outfile_new_child(Dir, child->Name.toUtf8().constData(), child->Storage));
        if (!out)
            return false;
        bool ok = true;
        if (child->Storage) {
            if (child->Modified.isValid()) {
                const qint64 ms = child->Modified.toMSecsSinceEpoch();
                // Splits the time for GLib: 1500 ms become second 1 plus 500 * 1000 = 500,000
                // microseconds.
                GDateTime *t = g_date_time_new_from_unix_utc(ms / 1000);
                GDateTime *exact = g_date_time_add(t, (ms % 1000) * 1000);
                gsf_output_set_modtime(out.get(), exact);
                g_date_time_unref(exact);
                g_date_time_unref(t);
            }
            ok = WriteStorage(GSF_OUTFILE(out.get()), *child);
        } else if (!child->Data.isEmpty()) {
            ok = gsf_output_write(out.get(), size_t(child->Data.size()),
                                  reinterpret_cast<const guint8 *>(child->Data.constData()));
        }
        // The close stands on the left of &&, so it runs even when the write has failed.
        ok = gsf_output_close(out.get()) && ok;
        if (!ok)
            return false;
    }
    return true;
}

std::int32_t SerializeTree(const TCDEntry &Root, QByteArray &Bytes)
{
    InitGsf();
    TGPtr<GsfOutput> sink(gsf_output_memory_new());
    TGPtr<GsfOutfile> ole(gsf_outfile_msole_new(sink.get()));
    if (!ole)
        return STG_E_WRITEFAULT;
    bool ok = WriteStorage(ole.get(), Root);
    // Closing the root makes libgsf write the tables and the directory, so the size and bytes of
    // sink are complete only after it.
    ok = gsf_output_close(GSF_OUTPUT(ole.get())) && ok;
    if (!ok)
        return STG_E_WRITEFAULT;
    const gsf_off_t size = gsf_output_size(sink.get());
    const guint8 *bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
    if (size < 0 || (size > 0 && bytes == nullptr))
        return STG_E_WRITEFAULT;
    Bytes = QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(size));
    return S_OK;
}

// ---- the file on disk

QByteArray LocalName(const QString &Name) { return QFile::encodeName(Name); }

// Takes the lock, waiting at most LockTimeoutMs; false when the time is up.
bool TakeLock(int Fd, int Kind, std::chrono::steady_clock::time_point Deadline)
{
    for (;;) {
        // Asked without blocking and repeated every 5 ms, because a blocking flock has no time
        // limit. The lock belongs to this opening of the file, so an exclusive one also keeps out
        // a second opening in the same process.
        if (flock(Fd, Kind | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ReadAll(int Fd, qint64 Size, QByteArray &Bytes)
{
    Bytes.resize(qsizetype(Size));
    qint64 at = 0;
    while (at < Size) {
        // One call may bring fewer bytes than asked, so the loop goes on until Size is reached; 0
        // before that means the file became shorter and counts as a failure.
        const ssize_t n = pread(Fd, Bytes.data() + at, size_t(Size - at), off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// Opens Path and locks it, making it (empty) when Create is set and it is
// missing. A file replaced by another writer while we waited for its lock is
// opened again, so the lock held is always that of the file under the name.
std::int32_t OpenLocked(TCDFile &File, bool Create, QByteArray &Bytes)
{
    const QByteArray path = LocalName(File.FileName);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LockTimeoutMs);
    const int access = (File.Writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    for (;;) {
        bool made = false;
        int fd = open(path.constData(), access);
        if (fd < 0 && errno == ENOENT && Create) {
            // Profiles hold enciphered passwords: the owner's alone.
            fd = open(path.constData(), access | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            // O_EXCL makes this true only for a file that we created. If another program made it
            // in between, the open fails with EEXIST and the next round opens that file.
            made = fd >= 0;
            if (fd < 0 && errno == EEXIST) {
                // A link whose target is missing answers both opens "no" for good: refused, not retried.
                struct stat under {};
                if (lstat(path.constData(), &under) == 0 && S_ISLNK(under.st_mode))
                    return STG_E_ACCESSDENIED;
                continue;
            }
        }
        if (fd < 0)
            return ResultOfErrno(errno);
        if (File.LockKind != 0 && !TakeLock(fd, File.LockKind, deadline)) {
            close(fd);
            return STG_E_SHAREVIOLATION;
        }
        struct stat held {}, named {};
        if (fstat(fd, &held) != 0) {
            close(fd);
            return STG_E_READFAULT;
        }
        // Example: we wait on the lock of the old file while another program saves; it renames a
        // new file into place and lets go of the old one. Our lock is then on a file that has lost
        // its name, the inode numbers differ, and the next round opens the new file.
        if (stat(path.constData(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
            close(fd);
            if (std::chrono::steady_clock::now() >= deadline)
                return STG_E_SHAREVIOLATION;
            continue;
        }
        if (!S_ISREG(held.st_mode)) {
            close(fd);
            return STG_E_ACCESSDENIED;
        }
        if (held.st_size > MaxFileSize) {
            close(fd);
            return STG_E_DOCFILECORRUPT;
        }
        if (!ReadAll(fd, held.st_size, Bytes)) {
            close(fd);
            return STG_E_READFAULT;
        }
        // Handed over only on success; each earlier return after a successful open closes fd
        // itself.
        File.Fd = fd;
        File.MadeEmpty = made;
        return S_OK;
    }
}

} // namespace

// ===================================================================== TCDFile

TCDFile::~TCDFile()
{
    // Runs when the last storage or stream sharing the file goes. Changes to a transacted file
    // that were not committed are lost here, and a failed write can only be logged, because a
    // destructor must not throw.
    if (Writable && Transact == tmDirect && Dirty && !FileName.isEmpty()) {
        const std::int32_t hr = Save();
        if (hr != S_OK)
            MsgLog(1, QStringLiteral("Compound file \"%1\" could not be written: %2")
                          .arg(FileName, StorageResultText(hr)));
    }
    if (Fd >= 0) {
        // A file we made and never wrote goes again, so nothing empty is left behind.
        struct stat held {}, named {};
        const QByteArray path = LocalName(FileName);
        // The inode is compared so that a file another program has put under this name is not
        // removed; this comes before close, while a lock we took is still held.
        if (MadeEmpty && fstat(Fd, &held) == 0 && held.st_size == 0 && stat(path.constData(), &named) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            unlink(path.constData());
        close(Fd);
    }
}

std::int32_t TCDFile::Save()
{
    if (FileName.isEmpty() || !Writable)
        return S_OK;
    QByteArray bytes;
    if (const std::int32_t hr = SerializeTree(*Root, bytes); hr != S_OK)
        return hr;
    // A new file beside the old one, renamed over it: a reader sees the old file or the new one.
    const QFileInfo info(FileName);
    // In the same directory, since rename replaces a file in one step only within one file system.
    // For "/d/a.dat" the pattern is "/d/.a.dat.XXXXXX", and mkostemp fills in the last six
    // characters in place.
    QByteArray temp = LocalName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                QStringLiteral(".XXXXXX"));
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return ResultOfErrno(errno);
    // Error is passed in because close and unlink may change errno before it is translated.
    auto fail = [&](int Error) {
        close(fd);
        unlink(temp.constData());
        return ResultOfErrno(Error);
    };
    qint64 at = 0;
    while (at < bytes.size()) {
        // write may take only part of the bytes, so the loop goes on from there; a result of 0 is
        // treated as a full disk.
        const ssize_t n = write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        at += n;
    }
    struct stat held {};
    if (Fd >= 0 && fstat(Fd, &held) == 0) {
        fchmod(fd, held.st_mode & 07777);
        if (fchown(fd, held.st_uid, held.st_gid) != 0) {
            // Another owner's file stays ours after the rewrite; its mode is kept.
        }
    }
    // The data is sent to the disk before the name changes, so that a crash after the rename does
    // not leave the name on a half-written file.
    if (fsync(fd) != 0)
        return fail(errno);
    // Locked before it has the name, so no other writer comes in between.
    if (LockKind != 0 && flock(fd, LockKind | LOCK_NB) != 0)
        return fail(errno);
    if (rename(temp.constData(), LocalName(FileName).constData()) != 0)
        return fail(errno);
    // Closed after the rename: an OpenLocked waiting for the old lock now gets it, sees that the
    // name belongs to another file and opens again.
    if (Fd >= 0)
        close(Fd);
    Fd = fd;
    MadeEmpty = false;
    Dirty = false;
    // From now on Revert goes back to this state; a clone, so that later edits do not change it.
    if (Transact == tmTransacted)
        Committed = Clone(*Root);
    return S_OK;
}

// ================================================================== free parts

std::uint32_t StgModeFlags(TAccessMode Access, TShareMode Share, TTransactMode Transact, bool Create)
{
    // Access fills the low bits, Share is stored one higher from bit 4 and Transact starts at bit
    // 16, so a Share value of 2 becomes 0x30. The low two bits are what RequireWrite compares with
    // STGM_READ.
    return (std::uint32_t(Access) & 0x7F) | (((std::uint32_t(Share) + 1) & 0x7F) << 4) |
           (std::uint32_t(Transact) << 16) | (Create ? STGM_CREATE : 0);
}

QString StorageResultText(std::int32_t Hr)
{
    switch (Hr) {
    case S_OK:
        return QStringLiteral("The operation completed successfully");
    case STG_E_FILENOTFOUND:
        return QStringLiteral("The file or element could not be found");
    case STG_E_ACCESSDENIED:
        return QStringLiteral("Access denied");
    case STG_E_WRITEFAULT:
        return QStringLiteral("A disk error occurred during a write operation");
    case STG_E_READFAULT:
        return QStringLiteral("A disk error occurred during a read operation");
    case STG_E_SHAREVIOLATION:
        return QStringLiteral("The file is in use by another program");
    case STG_E_FILEALREADYEXISTS:
        return QStringLiteral("The element already exists");
    case STG_E_INVALIDPARAMETER:
        return QStringLiteral("Invalid parameter");
    case STG_E_MEDIUMFULL:
        return QStringLiteral("There is insufficient disk space to complete the operation");
    case STG_E_INVALIDHEADER:
        return QStringLiteral("The file is not a compound file");
    case STG_E_INVALIDNAME:
        return QStringLiteral("The name is not valid");
    case STG_E_INVALIDFLAG:
        return QStringLiteral("The mode is not valid for this operation");
    case STG_E_DOCFILECORRUPT:
        return QStringLiteral("The compound file is corrupt");
    case E_FAIL:
        return QStringLiteral("Unspecified error");
    default:
        return QStringLiteral("Error %1").arg(quint32(Hr), 8, 16, QLatin1Char('0')).toUpper();
    }
}

bool FileIsCompoundDoc(const QString &FileName)
{
    QFile f(FileName);
    if (FileName.isEmpty() || !f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(sizeof Signature);
    return head.size() == qsizetype(sizeof Signature) && std::memcmp(head.constData(), Signature, sizeof Signature) == 0;
}

void ConvertFileToCompoundDoc(const QString &FileName)
{
    if (FileIsCompoundDoc(FileName))
        throw ECompDocError(QStringLiteral("already compound"));
    // The root this returns is dropped at once, which frees the lock; in direct mode Convert has
    // already saved the file.
    TRootStorage::Convert(FileName, amReadWrite, smExclusive, tmDirect);
}

void PackCompoundDoc(const QString &FileName)
{
    // Every commit writes the tree afresh, without the space of removed elements.
    TRootStorage root(FileName, amReadWrite, smExclusive, tmDirect, false);
    // Setting the same id changes nothing in the tree. Commit saves a writable direct file whether
    // or not it changed, which is what rewrites it here.
    const QUuid clsid = root.GetCLSID();
    root.SetCLSID(clsid);
    root.Commit();
}

void SetTimesOfCompoundDoc(const QString &FileName, const TStorageTimes &Times)
{
    if (Times.Creation.isValid())
        throw ECompDocError(QStringLiteral("The creation time of a file cannot be set on this system: set times failed"));
    auto spec = [](const QDateTime &t) {
        timespec ts{};
        if (!t.isValid()) {
            ts.tv_nsec = UTIME_OMIT;
            return ts;
        }
        const qint64 ms = t.toMSecsSinceEpoch();
        ts.tv_sec = time_t(ms / 1000);
        ts.tv_nsec = long(ms % 1000) * 1000000L;
        // The remainder keeps the sign, but tv_nsec must not be negative: -1500 ms gives -1 s and
        // -500,000,000 ns, turned into -2 s and 500,000,000 ns.
        if (ts.tv_nsec < 0) {
            ts.tv_sec -= 1;
            ts.tv_nsec += 1000000000L;
        }
        return ts;
    };
    const timespec times[2] = {spec(Times.LastAccess), spec(Times.LastModify)};
    if (utimensat(AT_FDCWD, LocalName(FileName).constData(), times, 0) != 0)
        throw ECompDocError(StorageResultText(ResultOfErrno(errno)) + QStringLiteral(": set times failed"));
}

// ==================================================================== TStorage

void TStorage::Fail(std::int32_t Hr, const QString &Message, const QString &Reason)
{
    // The exception text is the reason, or the code's own text without one, then the message: "The
    // name is not valid: no storage name given".
    FHr = Hr;
    throw ECDStorageError((Reason.isEmpty() ? StorageResultText(Hr) : Reason) + QStringLiteral(": ") + Message);
}

void TStorage::Check(std::int32_t Hr, const QString &Message)
{
    FHr = Hr;
    if (Hr != S_OK)
        Fail(Hr, Message);
}

void TStorage::RequireWrite(const QString &Message)
{
    if (!FFile->Writable || (FMode & 0x3) == STGM_READ)
        Fail(STG_E_ACCESSDENIED, Message);
}

TStorage::TStorage(const QString &Name, TStorage *ParentStorage, TAccessMode AccessMode, TTransactMode TransactMode,
                   bool CreateNew)
    : FName(Name), FParent(ParentStorage), FMode(StgModeFlags(AccessMode, smExclusive, TransactMode, false))
{
    const QString message = CreateNew ? QStringLiteral("storage create failed") : QStringLiteral("storage open failed");
    if (ParentStorage == nullptr)
        Fail(E_FAIL, QStringLiteral("no parent storage speciified"));
    // Objects below the root hold the same TCDFile, so the file stays open and locked until the
    // last of them is gone, even if the root object goes first.
    FFile = ParentStorage->FFile;
    if (TransactMode == tmTransacted)
        Fail(STG_E_INVALIDFLAG, message,
             QStringLiteral("Transactions are kept for a whole file; a storage inside it is always direct"));
    if (!CreateNew && Name.isEmpty())
        Fail(STG_E_INVALIDNAME, QStringLiteral("no storage name given"));
    if (!ValidName(Name))
        Fail(STG_E_INVALIDNAME, message);
    // A storage cannot get more rights than its parent: writing needs a writable file and a parent
    // opened for more than reading.
    const bool parentWritable = FFile->Writable && (ParentStorage->FMode & 0x3) != STGM_READ;
    if (AccessMode != amRead && !parentWritable)
        Fail(STG_E_ACCESSDENIED, message);
    TCDEntry &parent = *ParentStorage->FThis;
    std::shared_ptr<TCDEntry> found = Find(parent, Name);
    // CreateNew opens a storage that is already there and keeps its contents. A stream of that
    // name counts as not found when opening, and is replaced when creating.
    if (found && found->Storage) {
        FThis = std::move(found);
        FHr = S_OK;
        return;
    }
    if (!CreateNew)
        Fail(STG_E_FILENOTFOUND, message);
    if (!parentWritable)
        Fail(STG_E_ACCESSDENIED, message);
    FThis = NewEntry(Name, true);
    Place(parent, FThis);
    FFile->Changed();
    FHr = S_OK;
}

TStorage::~TStorage() { FParent = nullptr; }

void TStorage::Commit()
{
    // Below a transacted root, changes wait for the root's commit.
    const bool writes = FFile->Writable && (FThis == FFile->Root || FFile->Transact == tmDirect);
    Check(writes ? FFile->Save() : S_OK, QStringLiteral("storage failed to commit"));
}

void TStorage::Revert()
{
    // Has an effect only on the root of a transacted file; elsewhere nothing is undone and S_OK is
    // stored all the same.
    if (FFile->Transact == tmTransacted && FFile->Committed && FThis == FFile->Root) {
        const std::shared_ptr<TCDEntry> committed = Clone(*FFile->Committed);
        // The root entry itself stays, so objects on it remain usable. Storages and streams opened
        // before this still hold the former entries, which are no longer part of the file.
        FThis->Children = committed->Children;
        FThis->Clsid = committed->Clsid;
        FFile->Dirty = false;
    }
    Check(S_OK, QStringLiteral("storage failed to revert"));
}

void TStorage::CopyMoveElement(const QString &SrcName, const QString &DstName, TStorage &Dest, bool Copy)
{
    const QString message = QStringLiteral("storage failed to copy/move");
    const std::shared_ptr<TCDEntry> source = Find(*FThis, SrcName);
    if (!source)
        Fail(STG_E_FILENOTFOUND, message);
    if (!ValidName(DstName))
        Fail(STG_E_INVALIDNAME, message);
    Dest.RequireWrite(message);
    if (!Copy)
        RequireWrite(message);
    // An element moved into itself would vanish with its old place.
    if (!Copy && Contains(*source, Dest.FThis.get()))
        Fail(STG_E_ACCESSDENIED, message);
    // Renaming in place, for instance "abc" to "ABC". The general way would fail here: Place would
    // put the copy in the source's slot, and the erase below would not find the source any more.
    if (!Copy && Dest.FThis == FThis && source->Name.compare(DstName, Qt::CaseInsensitive) == 0) {
        source->Name = DstName;
        FFile->Changed();
        FHr = S_OK;
        return;
    }
    std::shared_ptr<TCDEntry> copy = Clone(*source);
    copy->Name = DstName;
    Place(*Dest.FThis, std::move(copy));
    Dest.FFile->Changed();
    if (!Copy) {
        auto &children = FThis->Children;
        // Looked for by pointer; it is still in the list because the case in which Place could
        // replace it has returned above.
        children.erase(std::find(children.begin(), children.end(), source));
        FThis->Modified = QDateTime::currentDateTimeUtc();
        FFile->Changed();
    }
    FHr = S_OK;
}

void TStorage::CopyElement(const QString &SrcName, const QString &DstName, TStorage &Dest)
{
    CopyMoveElement(SrcName, DstName, Dest, true);
}

void TStorage::MoveElement(const QString &SrcName, const QString &DstName, TStorage &Dest)
{
    CopyMoveElement(SrcName, DstName, Dest, false);
}

void TStorage::CopyTo(TStorage &Dest)
{
    Dest.RequireWrite(QStringLiteral("failed copyto operation"));
    // Copied first, so a destination inside this storage does not grow while it is walked.
    const std::shared_ptr<TCDEntry> copy = Clone(*FThis);
    Merge(*copy, *Dest.FThis);
    Dest.FFile->Changed();
    FHr = S_OK;
}

void TStorage::DeleteElement(const QString &Name)
{
    const QString message = QStringLiteral("failed to delete element");
    RequireWrite(message);
    const int i = IndexOf(*FThis, Name);
    if (i < 0)
        Fail(STG_E_FILENOTFOUND, message);
    FThis->Children.erase(FThis->Children.begin() + i);
    FThis->Modified = QDateTime::currentDateTimeUtc();
    FFile->Changed();
    FHr = S_OK;
}

void TStorage::RenameElement(const QString &OldName, const QString &NewName)
{
    const QString message = QStringLiteral("failed to rename element");
    RequireWrite(message);
    const std::shared_ptr<TCDEntry> entry = Find(*FThis, OldName);
    if (!entry)
        Fail(STG_E_FILENOTFOUND, message);
    if (!ValidName(NewName))
        Fail(STG_E_INVALIDNAME, message);
    // Finds the entry itself when only the case of the name changes, and that is allowed; another
    // element of that name is refused and not replaced as a copy would do.
    const std::shared_ptr<TCDEntry> other = Find(*FThis, NewName);
    if (other && other != entry)
        Fail(STG_E_FILEALREADYEXISTS, message);
    entry->Name = NewName;
    FThis->Modified = QDateTime::currentDateTimeUtc();
    FFile->Changed();
    FHr = S_OK;
}

void TStorage::ListStorages(TStringList &List)
{
    for (const auto &child : InFileOrder(*FThis))
        if (child->Storage)
            List.Add(child->Name);
    FHr = S_OK;
}

void TStorage::ListStreams(TStringList &List)
{
    for (const auto &child : InFileOrder(*FThis))
        if (!child->Storage)
            List.Add(child->Name);
    FHr = S_OK;
}

QString TStorage::GetName()
{
    FHr = S_OK;
    // An object with neither name nor parent is the root, which answers with the file name, empty
    // for a file in memory.
    return FName.isEmpty() && FParent == nullptr ? FFile->FileName : FName;
}

QUuid TStorage::GetCLSID()
{
    FHr = S_OK;
    return FThis->Clsid;
}

void TStorage::SetCLSID(const QUuid &Id)
{
    RequireWrite(QStringLiteral("failed to set CLSID"));
    FThis->Clsid = Id;
    FFile->Changed();
    FHr = S_OK;
}

TStorageTimes TStorage::GetTimes()
{
    TStorageTimes times;
    // The root of a file on disk takes its times from the file system; other storages know only
    // their last change, and the creation time is filled in on neither path.
    if (FThis == FFile->Root && !FFile->FileName.isEmpty()) {
        struct stat st {};
        if (stat(LocalName(FFile->FileName).constData(), &st) != 0)
            Fail(ResultOfErrno(errno), QStringLiteral("storage stat failed"));
        auto at = [](const timespec &t) {
            return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
        };
        times.LastAccess = at(st.st_atim);
        times.LastModify = at(st.st_mtim);
    } else {
        times.LastModify = FThis->Modified;
    }
    FHr = S_OK;
    return times;
}

// ================================================================ TRootStorage

void TRootStorage::Open(const QString &Name, TAccessMode AccessMode, TShareMode ShareMode,
                        TTransactMode TransactMode, bool Create, const QString &Message)
{
    FMode = StgModeFlags(AccessMode, ShareMode, TransactMode, Create);
    FFile = std::make_shared<TCDFile>();
    TCDFile &file = *FFile;
    // A symbolic link keeps pointing at the file: the file it names is rewritten.
    const QFileInfo info(Name);
    // For a link whose target is missing the name stays as given, and OpenLocked then refuses to
    // create a file through it.
    file.FileName = info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath() : Name;
    file.Writable = AccessMode != amRead;
    file.Transact = TransactMode;
    // A writer locks exclusively whatever share mode was asked for; a reader does so for
    // smExclusive and smDenyRead, shares the lock for smDenyWrite and takes none otherwise. flock
    // binds only programs that take it too.
    file.LockKind = file.Writable || ShareMode == smExclusive || ShareMode == smDenyRead ? LOCK_EX
                    : ShareMode == smDenyWrite                                          ? LOCK_SH
                                                                                        : 0;
    QByteArray bytes;
    Check(OpenLocked(file, Create, bytes), Message);
    // Create starts a new tree only on an empty file; an existing compound file is opened with its
    // contents. Marking the tree as changed gets a direct file written even if nothing is put into
    // it.
    if (bytes.isEmpty() && Create) {
        file.Root = NewEntry(QString(), true);
        file.Changed();
    } else {
        const std::int32_t hr = ParseTree(bytes, file.Root);
        if (hr == STG_E_INVALIDHEADER)
            Fail(hr, QStringLiteral("not a storage file"));
        Check(hr, QStringLiteral("root storage open failed"));
    }
    if (TransactMode == tmTransacted)
        file.Committed = Clone(*file.Root);
    FThis = file.Root;
}

TRootStorage::TRootStorage(const QString &Name, TAccessMode AccessMode, TShareMode ShareMode,
                           TTransactMode TransactMode, bool CreateNew)
{
    // Create without a name: the tree lives in memory only. Fd stays -1 and FileName empty, so
    // Save writes nothing and the destructor has nothing to close.
    if (CreateNew && Name.isEmpty()) {
        FMode = StgModeFlags(AccessMode, ShareMode, TransactMode, true) | STGM_DELETEONRELEASE;
        FFile = std::make_shared<TCDFile>();
        FFile->Writable = true;
        FFile->Transact = TransactMode;
        FFile->Root = NewEntry(QString(), true);
        FFile->Committed = Clone(*FFile->Root);
        FThis = FFile->Root;
        return;
    }
    if (Name.isEmpty())
        Fail(STG_E_INVALIDNAME, QStringLiteral("no storage name given"));
    if (CreateNew) {
        if (AccessMode == amRead)
            Fail(STG_E_INVALIDFLAG, QStringLiteral("root storage create failed"));
        Open(Name, AccessMode, ShareMode, TransactMode, true, QStringLiteral("root storage create failed"));
        return;
    }
    // A first look without a lock, which tells a missing file from one of another kind; Open
    // checks again after opening, as the file may change in between.
    if (!FileIsCompoundDoc(Name))
        Fail(QFileInfo::exists(Name) ? STG_E_INVALIDHEADER : STG_E_FILENOTFOUND, QStringLiteral("not a storage file"));
    Open(Name, AccessMode, ShareMode, TransactMode, false, QStringLiteral("root storage open failed"));
}

std::unique_ptr<TRootStorage> TRootStorage::Convert(const QString &Name, TAccessMode AccessMode, TShareMode ShareMode,
                                                    TTransactMode TransactMode)
{
    std::unique_ptr<TRootStorage> root(new TRootStorage);
    const QString message = QStringLiteral("root storage convert failed");
    if (Name.isEmpty())
        root->Fail(STG_E_INVALIDNAME, QStringLiteral("no storage name given"));
    if (FileIsCompoundDoc(Name))
        throw ECDStorageError(QStringLiteral("already a storage file"));
    if (AccessMode == amRead)
        root->Fail(STG_E_INVALIDFLAG, message);
    root->FMode = StgModeFlags(AccessMode, ShareMode, TransactMode, false) | STGM_CONVERT;
    root->FFile = std::make_shared<TCDFile>();
    TCDFile &file = *root->FFile;
    file.FileName = Name;
    file.Writable = true;
    file.Transact = TransactMode;
    file.LockKind = LOCK_EX;
    QByteArray bytes;
    root->Check(OpenLocked(file, true, bytes), message);
    // Asked again under the lock, since another program may have converted the file after the
    // first test.
    if (bytes.startsWith(QByteArray::fromRawData(reinterpret_cast<const char *>(Signature), sizeof Signature)))
        throw ECDStorageError(QStringLiteral("already a storage file"));
    file.Root = NewEntry(QString(), true);
    file.Committed = Clone(*file.Root);
    // The file's former bytes stay whole, in the stream that conversion always uses.
    if (!file.MadeEmpty) {
        // A file that was there but empty also gets this stream, with no bytes; one made just now
        // gets none.
        auto contents = NewEntry(QStringLiteral("CONTENTS"), false);
        contents->Data = bytes;
        file.Root->Children.push_back(std::move(contents));
    }
    root->FThis = file.Root;
    file.Changed();
    // A transacted file keeps its former bytes on disk until Commit.
    if (TransactMode == tmDirect)
        root->Check(file.Save(), message);
    return root;
}

TRootStorage::~TRootStorage() = default;

// ============================================================== TStorageStream

void TStorageStream::Fail(std::int32_t Hr, const QString &Message)
{
    FHr = Hr;
    throw ECDStreamError(StorageResultText(Hr) + QStringLiteral(": ") + Message);
}

TStorageStream::TStorageStream(const QString &Name, TStorage *ParentStorage, TAccessMode AccessMode, bool CreateNew)
    : FName(Name), FParent(ParentStorage), FAccess(AccessMode)
{
    const QString message = CreateNew ? QStringLiteral("stream create failed") : QStringLiteral("stream open failed");
    if (ParentStorage == nullptr)
        Fail(E_FAIL, message);
    FFile = ParentStorage->FFile;
    if (!CreateNew && Name.isEmpty())
        Fail(STG_E_INVALIDNAME, QStringLiteral("no stream name given"));
    // Creating needs a writable parent whatever AccessMode says, because it changes the parent's
    // list of elements.
    if ((CreateNew || AccessMode != amRead) && (!FFile->Writable || (ParentStorage->FMode & 0x3) == STGM_READ))
        Fail(STG_E_ACCESSDENIED, message);
    if (CreateNew && Name.isEmpty()) {
        // Belongs to no storage: it goes with this object.
        FThis = NewEntry(QString(), false);
        FHr = S_OK;
        return;
    }
    TCDEntry &parent = *ParentStorage->FThis;
    if (CreateNew) {
        if (!ValidName(Name))
            Fail(STG_E_INVALIDNAME, message);
        // Unlike a storage, a stream that is created under a name replaces what already has that
        // name, even a storage with its contents.
        FThis = NewEntry(Name, false);
        Place(parent, FThis);
        FFile->Changed();
    } else {
        FThis = ValidName(Name) ? Find(parent, Name) : nullptr;
        if (!FThis || FThis->Storage)
            Fail(STG_E_FILENOTFOUND, message);
    }
    // Kept so that Touch can stamp the storage; a stream without a name has no owner, and its
    // writes do not mark the file as changed.
    FOwnerEntry = ParentStorage->FThis;
    FHr = S_OK;
}

TStorageStream::TStorageStream(TStorageStream *CloneFrom)
{
    if (CloneFrom == nullptr)
        Fail(E_FAIL, QStringLiteral("stream clone failed"));
    FName = CloneFrom->FName;
    FParent = CloneFrom->FParent;
    FAccess = CloneFrom->FAccess;
    // The position is copied and then moves on its own, while the data in FThis is shared: what
    // one stream writes, the other reads.
    FPosition = CloneFrom->FPosition;
    FFile = CloneFrom->FFile;
    FOwnerEntry = CloneFrom->FOwnerEntry;
    FThis = CloneFrom->FThis;
}

TStorageStream::~TStorageStream() = default;

void TStorageStream::Touch()
{
    if (FOwnerEntry) {
        FOwnerEntry->Modified = QDateTime::currentDateTimeUtc();
        FFile->Changed();
    }
}

std::int64_t TStorageStream::Read(void *Buffer, std::int64_t Count)
{
    if (FAccess == amWrite) {
        FHr = STG_E_ACCESSDENIED;
        return 0;
    }
    FHr = S_OK;
    const qint64 size = FThis->Data.size();
    if (Count <= 0 || FPosition >= size)
        return 0;
    // With 10 bytes and the position at 8, a Count of 5 reads 2; the next call returns 0 with FHr
    // still S_OK.
    const std::int64_t n = std::min<std::int64_t>(Count, size - FPosition);
    std::memcpy(Buffer, FThis->Data.constData() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

std::int64_t TStorageStream::Write(const void *Buffer, std::int64_t Count)
{
    if (FAccess == amRead) {
        FHr = STG_E_ACCESSDENIED;
        return 0;
    }
    if (Count <= 0) {
        FHr = S_OK;
        return 0;
    }
    // Subtracting avoids an overflow in FPosition + Count; the difference is not negative, because
    // Seek and Write keep the position within MaxStreamSize.
    if (Count > MaxStreamSize - FPosition) {
        FHr = STG_E_MEDIUMFULL;
        return 0;
    }
    QByteArray &data = FThis->Data;
    // A position past the end leaves a gap of zeros: 4 bytes, position 10 and a Count of 2 make 12
    // bytes, with 4 to 9 zero.
    if (FPosition + Count > data.size())
        data.resize(qsizetype(FPosition + Count), '\0');
    std::memcpy(data.data() + FPosition, Buffer, size_t(Count));
    FPosition += Count;
    Touch();
    FHr = S_OK;
    return Count;
}

std::int64_t TStorageStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const std::int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : FThis->Data.size();
    // Positions beyond the end are allowed up to MaxStreamSize, and a refused one leaves the
    // position as it was. With 10 bytes and counting from the end, -3 gives 7 and -11 is refused.
    if ((Offset < 0 && base + Offset < 0) || (Offset > 0 && Offset > MaxStreamSize - base)) {
        FHr = STG_E_INVALIDPARAMETER;
        return -1;
    }
    FPosition = base + Offset;
    FHr = S_OK;
    return FPosition;
}

std::int64_t TStorageStream::GetSize() { return FThis->Data.size(); }

void TStorageStream::SetSize(std::int64_t NewSize)
{
    if (FAccess == amRead) {
        FHr = STG_E_ACCESSDENIED;
        return;
    }
    if (NewSize < 0 || NewSize > MaxStreamSize) {
        FHr = NewSize < 0 ? STG_E_INVALIDPARAMETER : STG_E_MEDIUMFULL;
        return;
    }
    // The position does not move. If it is now past the end, Read returns 0 and Write fills the
    // gap with zeros.
    FThis->Data.resize(qsizetype(NewSize), '\0');
    Touch();
    FHr = S_OK;
}

QString TStorageStream::GetName()
{
    FHr = S_OK;
    return FName;
}

} // namespace qvn
