// Trace files and trace-server records from untrusted bytes: the frame reader
// and the record decoder must reject anything malformed without crashing.

#include "session/uQvnTraceFile.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // As a trace file: framed records one after the other.
    qsizetype pos = 0;
    QByteArray record;
    while (qvn::NextTraceFrame(bytes, pos, record) == qvn::TTraceFrame::Record) {
        qvn::TTraceRecord r;
        // What decodes must encode back to a record that decodes.
        if (qvn::DecodeTraceRecord(record, r) && !qvn::DecodeTraceRecord(qvn::EncodeTraceRecord(r), r))
            std::abort();
    }

    // As one record, as a trace-server client receives it.
    qvn::TTraceRecord r;
    qvn::DecodeTraceRecord(bytes, r);
    return 0;
}
