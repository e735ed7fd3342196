#pragma once
// A terminal stream that records every record reaching ProcessData, for tests of
// the Telnet transport without a protocol interpreter.

#include "session/uQvnDisplay.h"
#include "session/uQvnStream.h"

#include <QByteArray>

#include <mutex>
#include <vector>

namespace qvn::test {

class RecordingStream : public TQvnStream {
public:
    RecordingStream() : TQvnStream(24, 80, false) { SetDisplay(new TQvndisplay(24, 80)); }
    TQvnRecordResult ProcessData() override
    {
        {
            std::lock_guard<std::mutex> g(Lock);
            Records.push_back(QByteArray(reinterpret_cast<const char *>(FDsBuffer.data()), FDsLen));
        }
        return TQvnStream::ProcessData();
    }
    std::vector<QByteArray> Taken()
    {
        std::lock_guard<std::mutex> g(Lock);
        return Records;
    }

private:
    std::mutex Lock;
    std::vector<QByteArray> Records;
};

} // namespace qvn::test
