/*
 * Moves a local file to and from the host in pieces, translating line ends on the way. The reader
 * fills a buffer from the stream on demand, and reading, peeking and skipping all work on that
 * buffer. The writer holds back a CR until the next byte shows whether it belongs to a CR LF pair,
 * so Finish must follow the last Write.
 */
#include "transfer/TransferStreams.h"

#include <algorithm>

namespace qvn {

namespace {

// Bytes read from the file at a time.
constexpr qsizetype ReadPiece = 64 * 1024;

} // namespace

UploadReader::UploadReader(TStream &Source, bool AddCr) : FSource(Source), FAddCr(AddCr) {}

void UploadReader::Fill(qsizetype Want)
{
    // Taken bytes are dropped before each read, so the buffer holds less than Want plus one
    // translated piece.
    while (FPending.size() - FStart < Want && !FEnd) {
        FPending.remove(0, FStart);
        FStart = 0;
        FChunk.resize(ReadPiece);
        const std::int64_t got = FSource.Read(FChunk.data(), ReadPiece);
        if (got <= 0) {
            FEnd = true;
            break;
        }
        if (!FAddCr) {
            FPending.append(FChunk.constData(), qsizetype(got));
            continue;
        }
        // A LF after "a" goes out as CR LF. FLastCr outlives the piece, so a CR LF split between
        // two reads gains no second CR.
        for (qsizetype i = 0; i < got; ++i) {
            const char c = FChunk[i];
            if (c == '\n' && !FLastCr)
                FPending.append('\r');
            FPending.append(c);
            FLastCr = c == '\r';
        }
    }
}

std::int64_t UploadReader::Read(char *Out, std::int64_t Max)
{
    Fill(qsizetype(Max));
    const qsizetype n = std::min<qsizetype>(qsizetype(Max), FPending.size() - FStart);
    std::copy_n(FPending.constData() + FStart, n, Out);
    FStart += n;
    return n;
}

QByteArray UploadReader::Peek(qsizetype Max)
{
    Fill(Max);
    return FPending.mid(FStart, Max);
}

void UploadReader::Skip(qsizetype Count) { FStart = std::min(FPending.size(), FStart + std::max<qsizetype>(0, Count)); }

void UploadReader::Restart()
{
    FSource.SetPosition(0);
    FPending.clear();
    FStart = 0;
    FLastCr = FEnd = false;
}

DownloadWriter::DownloadWriter(TStream &Target, bool Text, bool DropCr)
    : FTarget(Target), FText(Text), FDropCr(DropCr)
{
}

std::int64_t DownloadWriter::Write(const char *Bytes, qsizetype Count)
{
    if (FText && Count > 0 && std::uint8_t(Bytes[Count - 1]) == 0x1A)
        --Count;
    if (!FDropCr) {
        FTarget.WriteBuffer(Bytes, Count);
        return Count;
    }
    // With DropCr, "A\r" followed by "\nB" writes "A" and then "\nB", returning 1 and 2.
    FOut.clear();
    for (qsizetype i = 0; i < Count; ++i) {
        const char c = Bytes[i];
        if (FHeldCr && c != '\n')
            FOut.append('\r');
        FHeldCr = c == '\r';
        if (!FHeldCr)
            FOut.append(c);
    }
    FTarget.WriteBuffer(FOut);
    return FOut.size();
}

void DownloadWriter::Finish()
{
    if (FHeldCr)
        FTarget.WriteBuffer("\r", 1);
    FHeldCr = false;
}

} // namespace qvn
