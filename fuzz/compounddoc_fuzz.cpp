// Arbitrary bytes as a compound file: opened it is either refused with a
// compound-file error or read whole; a file that was read, written back by us
// and read again holds the same tree.

#include "foundation/uQvnCD.h"
#include "runtime/StringList.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

// libgsf leaks a few directory entries of some corrupt files inside its own reader
// (gsf_infile_msole_new): not ours to free. Full stacks on allocation let the
// suppression see that frame (libgsf is built without frame pointers).
extern "C" const char *__lsan_default_suppressions() { return "leak:gsf_infile_msole_new\n"; }
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// The tree as text: a line per element with its kind, name, and a stream's bytes.
void Describe(TStorage &storage, const QString &at, QByteArray &out, int depth)
{
    if (depth > 80)
        std::abort(); // deeper than the reader allows
    out += "C " + at.toUtf8() + ' ' + storage.GetCLSID().toByteArray() + '\n';
    TStringList streams;
    storage.ListStreams(streams);
    for (int i = 0; i < streams.Count(); ++i) {
        TStorageStream s(streams[i], &storage, amRead, false);
        const QByteArray data = s.ReadBytes(s.GetSize());
        out += "S " + at.toUtf8() + '/' + streams[i].toUtf8() + ' ' + data.toHex() + '\n';
    }
    TStringList storages;
    storage.ListStorages(storages);
    for (int i = 0; i < storages.Count(); ++i) {
        TStorage child(storages[i], &storage, amRead, tmDirect, false);
        Describe(child, at + '/' + storages[i], out, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir;
    static const QString name = dir.filePath(QStringLiteral("fuzz.cfb"));
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QByteArray before;
    try {
        TRootStorage root(name, amRead, smDenyWrite, tmDirect, false);
        Describe(root, QString(), before, 0);
    } catch (const ECompDocError &) {
        return 0; // refused, or holds an element whose name cannot be asked for
    }
    {
        TRootStorage root(name, amReadWrite, smExclusive, tmTransacted, true);
        root.SetCLSID(root.GetCLSID()); // a change, so the tree is written again
        root.Commit();
    }
    QByteArray after;
    TRootStorage again(name, amRead, smDenyWrite, tmDirect, false);
    Describe(again, QString(), after, 0);
    if (after != before)
        std::abort();
    return 0;
}
