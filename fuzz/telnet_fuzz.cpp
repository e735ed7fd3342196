// Feeds arbitrary host bytes to the Telnet command parser, split at a point
// taken from the input, and checks what it hands on.

#include "session/uQvnTelnetParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct CheckingSink : qvn::TQvnTelnetParserSink {
    void TelnetData(const std::uint8_t *d, int n) override
    {
        if (!d || n <= 0 || n > qvn::TQvnTelnetParser::DataBufferSize)
            std::abort();
        // Reading the last byte lets a memory checker notice a length that runs past the buffer.
        sum += d[n - 1];
    }
    void TelnetOption(std::uint8_t verb, std::uint8_t) override
    {
        if (verb < qvn::tn::WILL)
            std::abort();
    }
    void TelnetSubOption(const std::uint8_t *d, int n) override
    {
        if (n < 0 || n > qvn::TQvnTelnetParser::SubOptionMaxSize)
            std::abort();
        // An empty body is allowed, and its pointer is then left alone.
        if (n > 0)
            sum += d[0] + d[n - 1];
    }
    void TelnetSubOptionDropped(int n) override
    {
        // The counterpart of the limit above: only a body too long to deliver may be reported as
        // dropped.
        if (n <= qvn::TQvnTelnetParser::SubOptionMaxSize)
            std::abort();
    }
    void TelnetEndOfRecord() override {}
    void TelnetDataMark() override {}
    unsigned sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    CheckingSink sink;
    qvn::TQvnTelnetParser parser(sink);
    // Modulo size + 1 lets either part be empty: with 10 bytes and a first byte of 25, 25 % 11
    // feeds 3 bytes, then 7.
    const std::size_t split = size ? data[0] % (size + 1) : 0;
    parser.Feed(data, static_cast<int>(split));
    parser.Feed(data + split, static_cast<int>(size - split));
    parser.FlushBuffer();
    if (parser.GetBufferCnt() != 0)
        std::abort();
    return 0;
}
