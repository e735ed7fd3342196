// The local file as a transfer moves it: line ends of text translated in both
// directions, whatever the sizes of the pieces the bytes come and go in.
#include "runtime/Stream.h"
#include "transfer/TransferStreams.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvn::test {
namespace {

struct ReadCase {
    const char *Name;
    bool AddCr;
    QByteArray File;
    int Piece;         // bytes asked for at a time
    QByteArray Wanted; // what goes to the host
};

class UploadReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(UploadReading, Bytes)
{
    const ReadCase &c = GetParam();
    TMemoryStream file(c.File);
    UploadReader reader(file, c.AddCr);
    QByteArray out;
    for (int round = 0; round < 2; ++round) {
        out.clear();
        QByteArray piece(c.Piece, '\0');
        for (std::int64_t got = c.Piece; got == c.Piece;) {
            got = reader.Read(piece.data(), c.Piece);
            out.append(piece.constData(), qsizetype(got));
        }
        EXPECT_EQ(out, c.Wanted) << "round " << round;
        // Starting over gives the same bytes again.
        reader.Restart();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UploadReading,
    ::testing::Values(ReadCase{"BinaryAsIs", false, "a\nb\r\n", 2, "a\nb\r\n"},
                      ReadCase{"LoneLfGetsCr", true, "a\nb\nc\nd\n", 3, "a\r\nb\r\nc\r\nd\r\n"},
                      ReadCase{"CrLfStays", true, "a\r\nb\n\r", 1, "a\r\nb\r\n\r"},
                      ReadCase{"Empty", true, "", 4, ""},
                      // CR at the end of one file read, LF at the start of the next.
                      ReadCase{"CrLfAcrossReads", true, QByteArray(64 * 1024 - 1, 'x') + "\r\n\n",
                               5000, QByteArray(64 * 1024 - 1, 'x') + "\r\n\r\n"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Peek shows what Read would give without taking it.
TEST(UploadReading, PeekThenSkip)
{
    TMemoryStream file(QByteArray("ab\ncd"));
    UploadReader reader(file, true);
    EXPECT_EQ(reader.Peek(4), "ab\r\n");
    reader.Skip(3);
    EXPECT_EQ(reader.Peek(10), "\ncd");
    reader.Skip(10);
    EXPECT_EQ(reader.Peek(10), "");
}

struct WriteCase {
    const char *Name;
    bool Text, DropCr;
    std::vector<QByteArray> Pieces;
    QByteArray Wanted; // the file after Finish
};

class DownloadWriting : public ::testing::TestWithParam<WriteCase> {};

TEST_P(DownloadWriting, File)
{
    const WriteCase &c = GetParam();
    TMemoryStream file;
    DownloadWriter writer(file, c.Text, c.DropCr);
    for (const QByteArray &piece : c.Pieces)
        writer.Write(piece.constData(), piece.size());
    writer.Finish();
    EXPECT_EQ(file.Data(), c.Wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadWriting,
    ::testing::Values(WriteCase{"BinaryAsIs", false, false, {"a\r\n\x1A", "b"}, "a\r\n\x1A" "b"},
                      WriteCase{"TextDropsEofMark", true, false, {"a\r\n\x1A", "\x1A" "b"}, "a\r\n\x1A" "b"},
                      WriteCase{"CrLfBecomesLf", true, true, {"a\r\nb\r\n"}, "a\nb\n"},
                      WriteCase{"CrLfAcrossPieces", true, true, {"a\r", "\nb\r", "x\r"}, "a\nb\rx\r"},
                      WriteCase{"KeepCrLf", true, false, {"a\r", "\nb\r\n"}, "a\r\nb\r\n"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace qvn::test
