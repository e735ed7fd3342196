// Arbitrary SCS print streams into the interpreter. The first input byte picks
// the options (form feeds or padding, a bottom margin, the end of job) and where
// the stream is cut in two: the second call starts where the first left off, as
// an owner feeding a job in pieces does. A second part of the input, after an
// FF EF pair, goes through a 3287 stream as TN3270E print records.

#include "printing/uQvn3287Stream.h"
#include "printing/uQvnScsDataStream.h"

#include <cstddef>
#include <cstdint>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t options = data[0];
    const QByteArray all(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype split = all.indexOf(QByteArray("\xFF\xEF", 2));
    const QByteArray scs = split < 0 ? all : all.left(split);

    TQvnScsDataStream s;
    s.SetUseFormFeedChar(options & 0x01);
    if (options & 0x02)
        s.SetBm(data[1]);
    const qsizetype cut = scs.isEmpty() ? 0 : qsizetype(options >> 3) % (scs.size() + 1);
    TMemoryStream first(scs.left(cut));
    try {
        s.ProcessScs(first, 0, false);
        // What a cut-off control left unread goes again in front of the rest.
        TMemoryStream rest(scs.mid(qsizetype(first.GetPosition())));
        s.ProcessScs(rest, 0, options & 0x04);
        if (rest.GetPosition() > rest.GetSize())
            __builtin_trap();
    } catch (const EScsOutputLimit &) {
    }

    if (split >= 0) {
        TQvn3287stream p;
        p.SetAllowTN3270E(true);
        p.OnLogMessage = [](int, const QString &) {};
        p.OnLogDump = [](int, const QString &, const std::uint8_t *, int, THECharLang) {};
        p.OnWriteData = [](const std::uint8_t *, int) { return true; };
        const QByteArray records = all.mid(split + 2);
        qsizetype start = 0;
        while (start <= records.size()) {
            qsizetype end = records.indexOf(QByteArray("\xFF\xEF", 2), start);
            if (end < 0)
                end = records.size();
            const QByteArray rec = records.mid(start, end - start);
            p.AddBuffer(reinterpret_cast<const std::uint8_t *>(rec.constData()), int(rec.size()));
            p.ProcessData();
            p.DeliverDocuments();
            start = end + 2;
        }
    }
    return 0;
}
