#pragma once
// The local file as a transfer moves it: read and written in pieces, so memory
// stays bounded whatever the file's size, with the line ends of text files
// translated between this side (LF) and the host's records (CR LF).

#include "runtime/Stream.h"

#include <QByteArray>

#include <cstdint>

namespace qvn {

// What goes to the host next. With AddCr a LF that no CR precedes goes out as
// CR LF, so each line of a file with LF line ends becomes a record.
class UploadReader {
public:
    UploadReader(TStream &Source, bool AddCr);

    // Up to Max bytes into Out, fewer only at the end of the file.
    std::int64_t Read(char *Out, std::int64_t Max);
    // Up to Max bytes to come, without taking them.
    QByteArray Peek(qsizetype Max);
    void Skip(qsizetype Count);
    // Back to the start of the file (the host reads the screen again).
    void Restart();

private:
    void Fill(qsizetype Want);

    TStream &FSource;
    bool FAddCr;
    QByteArray FChunk, FPending;
    qsizetype FStart = 0; // first byte of FPending not yet taken
    bool FLastCr = false, FEnd = false;
};

// Where the host's bytes go. Text drops a piece's trailing end-of-file mark
// (0x1A); DropCr writes CR LF as LF, also across pieces.
class DownloadWriter {
public:
    DownloadWriter(TStream &Target, bool Text, bool DropCr);

    // One record's or frame's bytes; returns the bytes written to the file.
    std::int64_t Write(const char *Bytes, qsizetype Count);
    // A CR held back at the end of the last piece is written.
    void Finish();

private:
    TStream &FTarget;
    bool FText, FDropCr;
    bool FHeldCr = false;
    QByteArray FOut;
};

} // namespace qvn
