#pragma once
// Byte streams: an abstract TStream with position and size, a memory stream
// backed by a QByteArray and a file stream.

#include "runtime/Exception.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class QFile;

namespace qvn {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream &) = delete;
    TStream &operator=(const TStream &) = delete;

    // Bytes actually transferred (0..count); never throws for a short transfer.
    virtual std::int64_t Read(void *buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void *buffer, std::int64_t count) = 0;
    // New position. A negative resulting position throws EStreamError.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t GetPosition() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }
    virtual std::int64_t GetSize();
    virtual void SetSize(std::int64_t newSize);
    // Bytes between the position and the end (0 when the position is past the end).
    std::int64_t Remaining();

    // Exactly count bytes or EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void *buffer, std::int64_t count);
    void WriteBuffer(const void *buffer, std::int64_t count);
    void WriteBuffer(const QByteArray &bytes) { WriteBuffer(bytes.constData(), bytes.size()); }
    // count bytes as a QByteArray; count is checked against Remaining() before allocating.
    QByteArray ReadBytes(std::int64_t count);

    // Copies count bytes from src's position; count 0 copies the whole of src from its start.
    // Returns the number of bytes copied.
    std::int64_t CopyFrom(TStream &src, std::int64_t count);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(QByteArray data) : FData(std::move(data)) {}

    std::int64_t Read(void *buffer, std::int64_t count) override;
    std::int64_t Write(const void *buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override { return FData.size(); }
    void SetSize(std::int64_t newSize) override;

    char *Memory() { return FData.data(); }
    const char *Memory() const { return FData.constData(); }
    const QByteArray &Data() const { return FData; }
    void Clear();
    // Replaces the contents with the whole of src (from its start); position 0.
    void LoadFromStream(TStream &src);
    // Writes the whole contents to dst at dst's position.
    void SaveToStream(TStream &dst) const;
    void LoadFromFile(const QString &fileName);
    void SaveToFile(const QString &fileName) const;

private:
    QByteArray FData;
    std::int64_t FPosition = 0;
};

enum TFileMode {
    fmCreate,        // create or truncate, read/write
    fmOpenRead,      // existing file, read only
    fmOpenWrite,     // existing file, write only
    fmOpenReadWrite  // existing file, read/write
};

class TFileStream : public TStream {
public:
    // Throws EFCreateError / EFOpenError with the file name and the system's reason.
    TFileStream(const QString &fileName, TFileMode mode);
    ~TFileStream() override;

    std::int64_t Read(void *buffer, std::int64_t count) override;
    std::int64_t Write(const void *buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override;
    void SetSize(std::int64_t newSize) override;
    const QString &FileName() const { return FFileName; }

private:
    QString FFileName;
    std::unique_ptr<QFile> FFile;
};

} // namespace qvn
