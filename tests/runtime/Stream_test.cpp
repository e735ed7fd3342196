/*
 * Exercises the memory and file streams through the seek, read and write calls they share. Read
 * may return fewer bytes than asked for, while ReadBuffer and ReadBytes throw when the full count
 * is not there. Reading and writing start at the stream's position, so the order of the steps
 * decides the expected bytes.
 */
#include "runtime/Stream.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qvn {

TEST(Stream, MemoryStreamPositionsAndShortReads)
{
    TMemoryStream ms;
    ms.WriteBuffer(QByteArray("abcdef"));
    EXPECT_EQ(ms.GetSize(), 6);
    ms.Seek(-2, soEnd);
    char buf[8] = {};
    EXPECT_EQ(ms.Read(buf, 8), 2);
    EXPECT_EQ(QByteArray(buf, 2), QByteArray("ef"));
    EXPECT_EQ(ms.Read(buf, 8), 0);
    ms.SetPosition(4);
    EXPECT_THROW(ms.ReadBuffer(buf, 3), EReadError);
    EXPECT_THROW(ms.Seek(-1, soBeginning), EStreamError);
    EXPECT_THROW(ms.ReadBytes(-1), EReadError);
    ms.SetPosition(0);
    EXPECT_THROW(ms.ReadBytes(7), EReadError);

    // Writing after a seek past the end fills the gap with zeros.
    ms.SetPosition(8);
    ms.WriteBuffer("Z", 1);
    EXPECT_EQ(ms.Data(), QByteArray("abcdef\0\0Z", 9));
    // A write that starts inside the data and ends past it.
    ms.SetPosition(7);
    // The size is 9 here: X and Y replace the second zero and the old Z, and the last byte grows
    // the data to 10.
    ms.WriteBuffer("XYZ", 3);
    EXPECT_EQ(ms.Data(), QByteArray("abcdef\0XYZ", 10));
    ms.SetSize(3);
    // Shrinking pulls the position back from 10 to the new end.
    EXPECT_EQ(ms.GetPosition(), 3);
    EXPECT_EQ(ms.Remaining(), 0);
    ms.Clear();
    EXPECT_EQ(ms.GetSize(), 0);
}

TEST(Stream, CopyFromZeroCopiesAllFromTheStart)
{
    TMemoryStream src(QByteArray("hello world"));
    src.Seek(0, soEnd);
    TMemoryStream dst;
    dst.WriteBuffer(QByteArray(">"));
    // A count of 0 rewinds the source, which stands at its end here. The counts 5 and 6 below
    // start at the current position instead, where five bytes are left.
    EXPECT_EQ(dst.CopyFrom(src, 0), 11);
    EXPECT_EQ(dst.Data(), QByteArray(">hello world"));

    src.SetPosition(6);
    TMemoryStream part;
    EXPECT_EQ(part.CopyFrom(src, 5), 5);
    EXPECT_EQ(part.Data(), QByteArray("world"));
    src.SetPosition(6);
    EXPECT_THROW(part.CopyFrom(src, 6), EReadError);
}

TEST(Stream, FileStreamModes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("a.bin"));
    EXPECT_THROW(TFileStream(name, fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(name, fmOpenReadWrite), EFOpenError);
    EXPECT_THROW(TFileStream(dir.filePath(QStringLiteral("x/y.bin")), fmCreate), EFCreateError);
    {
        // The block closes the file before the next stream opens it.
        TFileStream f(name, fmCreate);
        f.WriteBuffer(QByteArray("0123456789"));
        f.SetPosition(2);
        EXPECT_EQ(f.ReadBytes(3), QByteArray("234"));
    }
    {
        TFileStream f(name, fmOpenReadWrite);
        f.Seek(0, soEnd);
        f.WriteBuffer(QByteArray("AB"));
        EXPECT_EQ(f.GetSize(), 12);
    }
    TFileStream f(name, fmOpenRead);
    char c;
    f.SetPosition(12);
    EXPECT_THROW(f.ReadBuffer(&c, 1), EReadError);
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);

    TMemoryStream ms;
    // The position is still 12, the end, yet all bytes arrive: loading starts from the beginning.
    ms.LoadFromStream(f);
    EXPECT_EQ(ms.Data(), QByteArray("0123456789AB"));
    ms.SaveToFile(dir.filePath(QStringLiteral("b.bin")));
    TMemoryStream back;
    back.LoadFromFile(dir.filePath(QStringLiteral("b.bin")));
    EXPECT_EQ(back.Data(), ms.Data());
}

} // namespace qvn
