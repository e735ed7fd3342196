// Trace-server request lines from untrusted clients: the session id taken from
// what a client sent must be the start of it, end at its first line end (a CR
// before it left out) and stay within the request cap.

#include "session/uQvnTraceServer.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray sent(reinterpret_cast<const char *>(data), qsizetype(size));
    // The server reads no more than the cap.
    const QByteArray request = sent.left(qvn::MaxTraceClientRequest);
    const QByteArray id = qvn::TraceRequestSessionId(request);
    if (id.size() > qvn::MaxTraceClientRequest || !request.startsWith(id) || id.contains('\n'))
        std::abort();
    if (qvn::TraceRequestComplete(request) != (request.contains('\n') || request.size() == qvn::MaxTraceClientRequest))
        std::abort();
    // A line end ends the id; a CR right before it is not part of it.
    const qsizetype eol = request.indexOf('\n');
    if (eol >= 0 && id.size() != eol - (eol > 0 && request[eol - 1] == '\r' ? 1 : 0))
        std::abort();
    return 0;
}
