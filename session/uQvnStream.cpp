/*
 * Holds the shared plumbing of a terminal stream: translating characters, collecting received
 * bytes and sending records. Received bytes pile up in FDsBuffer through AddBuffer until
 * ProcessData consumes them; FDsLen, not the vector's size, says how many are valid. Outbound
 * records pass through HostWrite, which escapes them into FSendBuffer and hands them to
 * OnWriteData. Screen work goes to the owned display under its screen lock, so SetDisplay must
 * come before anything that needs a screen. Log output goes to the owner's handlers when they are
 * set, otherwise to the global logs.
 */
#include "session/uQvnStream.h"

#include "runtime/Exception.h"
#include "runtime/Rtl.h"

#include <algorithm>
#include <cstring>

namespace qvn {

namespace {

// Being noreturn, it lets the int, bool and record-returning stubs below end without a return
// statement.
[[noreturn]] void AbstractCall(const char *name)
{
    throw EAbstractError(QStringLiteral("Abstract error: %1").arg(QLatin1String(name)));
}

// Copies Count bytes to Out with every IAC doubled; Out holds 2 x Count. The length written.
int DoubleIac(const std::uint8_t *Bytes, int Count, std::uint8_t *Out)
{
    // Runs between IACs copied whole: a file transfer's 16 KiB buffers hold few.
    std::uint8_t *o = Out;
    const std::uint8_t *at = Bytes, *end = Bytes + std::max(Count, 0);
    while (at < end) {
        // Each run ends just after its IAC, so the first 255 is copied with the run and the second
        // is added by hand. For 01 FF 02 the runs are 01 FF and 02, the output is 01 FF FF 02 and
        // the result is 4.
        const auto *iac = static_cast<const std::uint8_t *>(std::memchr(at, 255, size_t(end - at)));
        const std::uint8_t *stop = iac ? iac + 1 : end;
        std::memcpy(o, at, size_t(stop - at));
        o += stop - at;
        if (iac)
            *o++ = 255;
        at = stop;
    }
    return int(o - Out);
}

} // namespace

// ---------------------------------------------------------------- TQvnStreamBase

TQvnStreamBase::TQvnStreamBase() : FRows(24), FCols(80) {}

int TQvnStreamBase::GetDsLen() { AbstractCall("GetDsLen"); }
TStatusChangeEvent TQvnStreamBase::GetOnStatusChange() { return FOnStatusChange; }
void TQvnStreamBase::SetOnStatusChange(TStatusChangeEvent event) { FOnStatusChange = std::move(event); }
void TQvnStreamBase::ClearOutput() { AbstractCall("ClearOutput"); }
int TQvnStreamBase::GetCols() { return FCols; }
int TQvnStreamBase::GetRows() { return FRows; }
void TQvnStreamBase::clear() { AbstractCall("clear"); }
QByteArray TQvnStreamBase::GetStatus() { return QByteArray(); }
bool TQvnStreamBase::AddBuffer(const std::uint8_t *, int) { AbstractCall("AddBuffer"); }
TQvnRecordResult TQvnStreamBase::ProcessData() { AbstractCall("ProcessData"); }
bool TQvnStreamBase::PendingDataRecord() const { return false; }

void TQvnStreamBase::SetTableName(const QString &name)
{
    // The name is stored last, so a load that throws leaves the previous name in place.
    LoadTableFromFile(name, Asc2Ebc, Ebc2Asc);
    FTableName = name;
}

void TQvnStreamBase::LoadCodePage(const QString &name, TTableSide side)
{
    // The one-sided cases leave the other table untouched, so after them the two tables need not
    // be inverses of each other.
    switch (side) {
    case TTableSide::Both: LoadTable(name, Asc2Ebc, Ebc2Asc); break;
    case TTableSide::HostToLocal: LoadAscTable(name, Ebc2Asc); break;
    case TTableSide::LocalToHost: LoadEbcTable(name, Asc2Ebc); break;
    }
}

void TQvnStreamBase::SaveTables(const QString &file, bool binary) const
{
    if (binary)
        SaveTableToBinFile(file, Asc2Ebc, Ebc2Asc);
    else
        SaveTableToFile(file, Asc2Ebc, Ebc2Asc);
}

void TQvnStreamBase::SwapChars(std::uint8_t a, std::uint8_t b)
{
    // Both host codes are read before any write, since the later lines overwrite them. If A maps
    // to C1 and B to C2, then afterwards A maps to C2, B to C1, and C1 reads back as B.
    const std::uint8_t ea = Asc2Ebc[a];
    const std::uint8_t eb = Asc2Ebc[b];
    Ebc2Asc[ea] = b;
    Ebc2Asc[eb] = a;
    Asc2Ebc[b] = ea;
    Asc2Ebc[a] = eb;
}

// ---------------------------------------------------------------- TQvnStream

TQvnStream::TQvnStream(int rows, int cols, bool mono) : TQvnStreamBase(NoDefaults{})
{
    FMono = mono;
    // Sizes are kept in one byte each, so rows and cols must lie within 0 to 255; 256 would become
    // 0.
    FDefaultRows = FAlternateRows = static_cast<std::uint8_t>(rows);
    FDefaultCols = FAlternateCols = static_cast<std::uint8_t>(cols);
    FDsLen = 0;
    LoadTable(QStringLiteral("CP037/2"), Asc2Ebc, Ebc2Asc);
    FDsBuffer.assign(DsBufferInitialSize, 0);
    FSendBuffer.assign(SendBufferInitialSize, 0);
    FMsgStatus = QByteArrayLiteral("WAITING");
}

TQvnStream::~TQvnStream() = default;

int TQvnStream::GetDsLen() { return FDsLen; }

TStatusChangeEvent TQvnStream::GetOnStatusChange()
{
    return FDisplay ? FDisplay->GetOnStatusChange() : TStatusChangeEvent();
}

void TQvnStream::SetOnStatusChange(TStatusChangeEvent event)
{
    // The handler lives in the display, not in FOnStatusChange. One set without a display is
    // dropped, and SetDisplay does not carry it over to a new display.
    if (FDisplay)
        FDisplay->SetOnStatusChange(std::move(event));
}

void TQvnStream::ClearOutput()
{
    // A connect clears the screen while an ending reader may still be reading it.
    if (FDisplay) {
        std::lock_guard<std::recursive_mutex> guard(FDisplay->ScreenLock());
        FDisplay->clear();
    }
}

int TQvnStream::GetCols() { return FDisplay ? FDisplay->GetCols() : 0; }
int TQvnStream::GetRows() { return FDisplay ? FDisplay->GetRows() : 0; }

void TQvnStream::clear()
{
    if (FDisplay) {
        std::lock_guard<std::recursive_mutex> guard(FDisplay->ScreenLock());
        FDisplay->clear();
    }
    // Unlike ClearOutput, this also discards the partly received record.
    FDsLen = 0;
}

QByteArray TQvnStream::GetStatus() { return FMsgStatus; }

bool TQvnStream::AddBuffer(const std::uint8_t *bytes, int count)
{
    if (count <= 0 || !bytes)
        return true;
    // Comparing with the room left avoids overflowing the sum. With 1048000 bytes pending there is
    // room for 576, so 600 more drops both the new bytes and those already pending.
    if (count > MaxPendingRecord - FDsLen) {
        MsgLog(1, Format("Data stream record longer than %d bytes dropped", MaxPendingRecord));
        FDsLen = 0;
        return false;
    }
    const int needed = FDsLen + count;
    if (FDsBuffer.size() < static_cast<size_t>(needed))
        FDsBuffer.resize(static_cast<size_t>(needed) + 1024);
    std::memcpy(FDsBuffer.data() + FDsLen, bytes, static_cast<size_t>(count));
    FDsLen = needed;
    return true;
}

TQvnRecordResult TQvnStream::ProcessData()
{
    // This level interprets nothing: the pending record is discarded and a default result
    // returned.
    FDsLen = 0;
    return {};
}

void TQvnStream::eraseUnprotectedCharacter(int, int) { AbstractCall("eraseUnprotectedCharacter"); }
void TQvnStream::readModifiedCommand() { AbstractCall("readModifiedCommand"); }
void TQvnStream::resetModifiedDataTab() { AbstractCall("resetModifiedDataTab"); }

bool TQvnStream::HostWrite(const std::uint8_t *bytes, int count, const THiddenBytes &Hidden)
{
    if (count < 0 || (count > 0 && !bytes))
        return false;
    // Held until OnWriteData returns, because the handler reads straight from FSendBuffer, which
    // another thread's record would overwrite.
    std::lock_guard<std::recursive_mutex> guard(FWriteLock);
    const size_t worst = 2 * static_cast<size_t>(count);
    if (FSendBuffer.size() < worst)
        FSendBuffer.resize(worst);
    std::uint8_t *out = FSendBuffer.data();
    const int n = DoubleIac(bytes, count, out);
    if (!OnWriteData)
        return false;
    const THECharLang lang = FInFTData ? clASCII : clEBCDIC;
    if (Hidden.empty() || !LogWanted(6)) {
        DumpCount(6, "DATA STREAM SENT (EBCDIC): %d BYTES", out, n, lang);
    } else {
        // The dump must not keep what the wire carries of a password.
        ByteArr masked(bytes, bytes + count);
        // Ranges count positions before doubling, so masking has to precede DoubleIac. They are
        // clipped to the record: (5, 3) in a 7-byte record masks bytes 5 and 6.
        for (const auto &[first, length] : Hidden)
            for (int i = std::max(first, 0); i < count && i - first < length; ++i)
                masked[size_t(i)] = 0;
        ByteArr shown(worst);
        DumpCount(6, "DATA STREAM SENT (EBCDIC): %d BYTES", shown.data(), DoubleIac(masked.data(), count, shown.data()),
                  lang);
    }
    // The unmasked bytes are sent; masking affects the dump alone.
    return OnWriteData(out, n);
}

void TQvnStream::DumpCount(int level, const char *captionFormat, const std::uint8_t *bytes, int count,
                           THECharLang charLang)
{
    if (LogWanted(level))
        DumpLog(level, Format(captionFormat, count), bytes, count, charLang);
}

bool TQvnStream::LogWanted(int level) const { return !OnLogWanted || OnLogWanted(level); }

void TQvnStream::DumpLog(int level, const QString &caption, const std::uint8_t *bytes, int count,
                         THECharLang charLang)
{
    // The handler also receives empty dumps; the check below guards only the global log.
    if (OnLogDump) {
        OnLogDump(level, caption, bytes, count, charLang);
        return;
    }
    if (count <= 0 || !bytes)
        return;
    if (auto log = GlobalDumpLogger())
        log->Dump(level, caption, charLang, count, reinterpret_cast<const char *>(bytes));
}

void TQvnStream::MsgLog(int Level, const QString &Text)
{
    if (!LogWanted(Level))
        return;
    if (OnLogMessage)
        OnLogMessage(Level, Text);
    else
        ::qvn::MsgLog(Level, Text);
}

void TQvnStream::SetDisplay(TQvndisplay *display)
{
    // Resetting to the pointer already held would delete the display and keep a dangling pointer.
    if (display == FDisplay.get())
        return;
    FDisplay.reset(display);
}

void TQvnStream::ShowText(const std::uint8_t *bytes, int count)
{
    TQvndisplay *d = GetDisplay();
    if (!d)
        return;
    // ClearOutput takes this lock again, which works because it is recursive. Holding it
    // throughout keeps other lock holders from seeing a half-written screen.
    std::lock_guard<std::recursive_mutex> g(d->ScreenLock());
    ClearOutput();
    const int cols = d->GetCols();
    const int size = d->GetSize();
    int pos = 0;
    for (int i = 0; bytes && i < count && pos < size && cols > 0; ++i) {
        const std::uint8_t c = bytes[i];
        if (c == 13)
            pos = (pos / cols + 1) * cols;
        else if (c != 10)
            d->PlaneSet(d->data, pos++, c == FA_MARK ? FA_MARK_SUBSTITUTE : c);
    }
    d->SetCursorPosition(0);
}

} // namespace qvn
