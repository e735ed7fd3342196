#pragma once
// What the data-stream fuzz targets share: the stream logs and writes nowhere,
// and the input after its option byte is fed to it as records cut at every
// FF EF pair, so state carries from record to record.

#include "session/uQvnStream.h"

#include <cstddef>
#include <cstdint>

namespace qvn {

inline void FeedRecords(TQvnStream &s, const std::uint8_t *data, std::size_t size)
{
    s.OnLogMessage = [](int, const QString &) {};
    s.OnLogDump = [](int, const QString &, const std::uint8_t *, int, THECharLang) {};
    s.OnWriteData = [](const std::uint8_t *, int) { return true; };
    std::size_t start = 1;
    for (std::size_t i = 1; i <= size; ++i) {
        const bool end = i == size || (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xEF);
        if (!end)
            continue;
        s.AddBuffer(data + start, int(i - start));
        s.ProcessData();
        start = i + 2;
        ++i;
    }
}

} // namespace qvn
