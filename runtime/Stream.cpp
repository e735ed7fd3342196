/*
 * Builds exact reads and writes, size queries and copying on the three primitives Read, Write and
 * Seek, and supplies those for memory and for files. The primitives report a short transfer
 * through their return value; ReadBuffer and WriteBuffer turn it into an exception. Loading and
 * saving a memory stream go through these checked calls, with a temporary TFileStream when a file
 * name is given.
 */
#include "runtime/Stream.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>

namespace qvn {

// Measures by seeking to the end and back, so the position is restored afterwards. Both streams
// below override this with a direct query.
std::int64_t TStream::GetSize()
{
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

// The default for streams of fixed size; a resizable stream has to override it.
void TStream::SetSize(std::int64_t)
{
    throw EStreamError(QStringLiteral("Stream size cannot be changed"));
}

std::int64_t TStream::Remaining()
{
    // A position past the end is possible after a seek: position 10 in a 4-byte stream gives 0
    // here, not -6.
    return std::max<std::int64_t>(0, GetSize() - GetPosition());
}

void TStream::ReadBuffer(void *buffer, std::int64_t count)
{
    // A count of 0 succeeds without calling Read. After a short read the position is not put back,
    // so the bytes delivered before the exception are consumed.
    if (count < 0 || (count != 0 && Read(buffer, count) != count))
        throw EReadError(QStringLiteral("Stream read error"));
}

void TStream::WriteBuffer(const void *buffer, std::int64_t count)
{
    if (count < 0 || (count != 0 && Write(buffer, count) != count))
        throw EWriteError(QStringLiteral("Stream write error"));
}

QByteArray TStream::ReadBytes(std::int64_t count)
{
    // Testing the count before allocating makes a wrong length taken from the data fail as a read
    // error instead of requesting a huge block.
    if (count < 0 || count > Remaining() || count > std::numeric_limits<qsizetype>::max() / 2)
        throw EReadError(QStringLiteral("Stream read error"));
    QByteArray r(qsizetype(count), Qt::Uninitialized);
    ReadBuffer(r.data(), count);
    return r;
}

std::int64_t TStream::CopyFrom(TStream &src, std::int64_t count)
{
    // Zero means the whole source, so a caller whose computed count may be 0 must skip the call
    // when it wants nothing copied.
    if (count == 0) {
        src.SetPosition(0);
        count = src.GetSize();
    }
    if (count < 0)
        throw EReadError(QStringLiteral("Stream read error"));
    // Copies block by block: 150000 bytes move as 65536, 65536 and 18928. If a block fails, the
    // earlier ones are already in the destination.
    char buf[64 * 1024];
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t n = std::min<std::int64_t>(left, sizeof buf);
        src.ReadBuffer(buf, n);
        WriteBuffer(buf, n);
        left -= n;
    }
    return count;
}

// ---- TMemoryStream ----

std::int64_t TMemoryStream::Read(void *buffer, std::int64_t count)
{
    // Ruling out a position at or past the end first keeps the subtraction below positive.
    if (count <= 0 || FPosition >= FData.size())
        return 0;
    const std::int64_t n = std::min<std::int64_t>(count, FData.size() - FPosition);
    std::memcpy(buffer, FData.constData() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void *buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    const std::int64_t end = FPosition + count;
    if (end > std::numeric_limits<qsizetype>::max() / 2)
        return 0;
    if (FPosition > FData.size())
        FData.resize(qsizetype(FPosition), '\0'); // a gap after a seek past the end reads as zeros
    // Not filled: the bytes are written at once (records are made of many small values).
    if (end > FData.size())
        FData.resize(qsizetype(end));
    // data() detaches the array when it is shared, so a QByteArray copied earlier from Data()
    // keeps its old bytes.
    std::memcpy(FData.data() + FPosition, buffer, size_t(count));
    FPosition = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    // Seeking past the end is allowed and does not change the size; a later Write fills the gap.
    // The range is tested before FPosition is assigned, so a failed seek leaves the position as it
    // was.
    std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : FData.size();
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
        throw EStreamError(QStringLiteral("Invalid stream position"));
    FPosition = base + offset;
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t newSize)
{
    if (newSize < 0 || newSize > std::numeric_limits<qsizetype>::max() / 2)
        throw EStreamError(QStringLiteral("Invalid stream size"));
    // Growth is filled with zeros. The position is pulled back if it would lie past the end:
    // cutting to 4 bytes at position 10 leaves it at 4.
    FData.resize(qsizetype(newSize), '\0');
    FPosition = std::min(FPosition, newSize);
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream &src)
{
    src.SetPosition(0);
    const std::int64_t size = src.GetSize();
    if (size < 0 || size > std::numeric_limits<qsizetype>::max() / 2)
        throw EReadError(QStringLiteral("Stream read error"));
    // Reading into a local array first keeps the present contents intact if the source throws.
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    src.ReadBuffer(data.data(), size);
    FData = std::move(data);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream &dst) const
{
    // Writes from the first byte whatever FPosition is, and leaves FPosition alone.
    dst.WriteBuffer(FData.constData(), FData.size());
}

void TMemoryStream::LoadFromFile(const QString &fileName)
{
    TFileStream f(fileName, fmOpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const QString &fileName) const
{
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

// ---- TFileStream ----

TFileStream::TFileStream(const QString &fileName, TFileMode mode)
    : FFileName(fileName), FFile(std::make_unique<QFile>(fileName))
{
    QIODevice::OpenMode m;
    switch (mode) {
    case fmCreate:
        m = QIODevice::ReadWrite | QIODevice::Truncate;
        break;
    case fmOpenRead:
        m = QIODevice::ReadOnly;
        break;
    case fmOpenWrite:
        m = QIODevice::WriteOnly | QIODevice::ExistingOnly;
        break;
    case fmOpenReadWrite:
        // Without ExistingOnly, ReadWrite would create a missing file instead of failing.
        m = QIODevice::ReadWrite | QIODevice::ExistingOnly;
        break;
    }
    if (!FFile->open(m)) {
        const QString reason = FFile->errorString();
        if (mode == fmCreate)
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, reason));
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, reason));
    }
}

// Defined here because deleting the QFile needs its full type, which the header only forward
// declares.
TFileStream::~TFileStream() = default;

std::int64_t TFileStream::Read(void *buffer, std::int64_t count)
{
    if (count <= 0 || !FFile->isReadable())
        return 0;
    const qint64 n = FFile->read(static_cast<char *>(buffer), count);
    // QFile reports an error as -1; returning 0 keeps the result within 0..count, and ReadBuffer
    // then raises the exception.
    return n < 0 ? 0 : n;
}

std::int64_t TFileStream::Write(const void *buffer, std::int64_t count)
{
    if (count <= 0 || !FFile->isWritable())
        return 0;
    const qint64 n = FFile->write(static_cast<const char *>(buffer), count);
    return n < 0 ? 0 : n;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    // QFile holds the position itself, so there is no second copy to keep in step.
    const std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FFile->pos() : FFile->size();
    const std::int64_t target = base + offset;
    if (target < 0 || !FFile->seek(target))
        throw EStreamError(QStringLiteral("Invalid stream position"));
    return target;
}

std::int64_t TFileStream::GetSize() { return FFile->size(); }

void TFileStream::SetSize(std::int64_t newSize)
{
    if (newSize < 0 || !FFile->resize(newSize))
        throw EStreamError(QStringLiteral("Invalid stream size"));
    // Keeps the position from lying past the new end, the same rule as in the memory stream.
    if (FFile->pos() > newSize)
        FFile->seek(newSize);
}

} // namespace qvn
