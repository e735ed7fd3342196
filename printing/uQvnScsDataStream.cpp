/*
 * Turns SCS bytes into text by way of a one-line buffer and a page position. ProcessScs and Feed
 * both use the loop in Run, which places characters in linebuf at column pp and lets controls move
 * pp or line; DumpScsLine sends the buffered line to FOut. Positions and lines count from 1. A
 * control whose bytes are not all there throws Truncated and Run steps back to its first byte, so
 * a handler must read its operands before it does anything that cannot be repeated.
 */
#include "printing/uQvnScsDataStream.h"

#include "foundation/uQvnIntfLogg.h"
#include "runtime/Rtl.h"

#include <algorithm>

namespace qvn {

namespace {
constexpr char CR = 0x0D, LF = 0x0A, FF = 0x0C;
} // namespace

TMemoryStream &TQvnDataStreamProcessor::ProcessScs(TMemoryStream &Stream, int, bool) { return Stream; }

TQvnScsDataStream::TQvnScsDataStream() { InitScs(); }

void TQvnScsDataStream::InitScsHoriz()
{
    mpp = MAX_MPP;
    lm = 1;
    htabs.fill(false);
    htabs[1] = true;
}

void TQvnScsDataStream::InitScsVert()
{
    mpl = 1;
    tm = 1;
    bm = mpl;
    FPageLength = false;
    vtabs.fill(false);
    vtabs[1] = true;
}

// Also undoes SetMpp, SetMpl and SetBm, so an owner's page settings have to follow this call. The
// translation table and the form feed choice stay.
void TQvnScsDataStream::InitScs()
{
    InitScsHoriz();
    InitScsVert();
    pp = 1;
    line = 1;
    linebuf.fill(' ');
    FLineHigh = 0;
    AnyScsOutput = false;
    FCarry.clear();
}

void TQvnScsDataStream::SetMpp(int N) { mpp = N >= 1 && N <= MAX_MPP ? N : MAX_MPP; }

void TQvnScsDataStream::SetMpl(int N) { mpl = N >= 1 && N <= MAX_MPL ? N : MAX_MPL; }

void TQvnScsDataStream::SetBm(int N)
{
    bm = N;
    FPageLength = N > 1;
    if (N > mpl)
        mpl = std::min(N, int(MAX_MPL));
}

// ------------------------------------------------------------------ primitives

void TQvnScsDataStream::stash(const char *Bytes, int Count)
{
    // Tested before the append, so FOut never passes the limit. Run empties FOut first, which
    // makes this a limit per call, and per slice in Feed.
    if (FOut.size() + Count > MaxOutput)
        throw EScsOutputLimit(Format("SCS output exceeds %d bytes", int(MaxOutput)));
    FOut.append(Bytes, Count);
}

void TQvnScsDataStream::LineEnd()
{
    static constexpr char crlf[2] = {CR, LF};
    stash(crlf, 2);
    ++line;
}

void TQvnScsDataStream::DumpScsLine(bool ResetColumn, bool NewLine)
{
    // FLineHigh can lie past mpp when a horizontal format narrowed the line after text was placed;
    // that text is dropped. The cut may end on blanks, hence the trimming.
    int n = std::min(mpp, FLineHigh);
    while (n > 0 && linebuf[n] == ' ')
        --n;
    if (n > 0)
        stash(linebuf.data() + 1, n);
    std::fill(linebuf.begin(), linebuf.begin() + FLineHigh + 1, ' ');
    FLineHigh = 0;
    if (NewLine)
        LineEnd();
    if (ResetColumn)
        pp = lm;
    AnyScsOutput = false;
}

void TQvnScsDataStream::ScsFormfeed()
{
    if (FUseFormFeedChar) {
        stash(&FF, 1);
    } else {
        while (line < mpl)
            LineEnd();
    }
    line = 1;
    while (line < tm)
        LineEnd();
}

void TQvnScsDataStream::AddScs(char c)
{
    if (FPageLength && line > bm)
        ScsFormfeed();
    if (pp > mpp)
        DumpScsLine(true, true);
    // A blank moves the column but leaves the buffer alone, so after a carriage return blanks do
    // not wipe out text already there. It does not raise FLineHigh either, so trailing blanks are
    // not written.
    if (c != ' ') {
        linebuf[pp] = c;
        FLineHigh = std::max(FLineHigh, pp);
    }
    ++pp;
    AnyScsOutput = true;
}

std::uint8_t TQvnScsDataStream::Next()
{
    if (FInPos >= FInLen)
        throw Truncated{};
    return FIn[FInPos++];
}

// ------------------------------------------------------------------ controls

void TQvnScsDataStream::SetSubcommand()
{
    const std::uint8_t c = Next();
    switch (c) {
    case 0xC1: { // set horizontal format
        // k counts itself, so k = 4 means three bytes follow: line length, left margin and right
        // margin. Each further byte is a tab stop. The reset comes first so that left-out
        // parameters get their defaults.
        const int k = Next();
        InitScsHoriz();
        if (k >= 2) {
            const int n = Next();
            mpp = n == 0 || n > MAX_MPP ? MAX_MPP : n;
        }
        if (k >= 3) {
            const int n = Next();
            lm = n < 1 || n >= mpp ? 1 : n;
        }
        if (k >= 4)
            Next(); // right margin
        for (int i = 4; i < k; ++i) {
            const int t = Next();
            if (t >= 1 && t <= mpp)
                htabs[t] = true;
        }
        break;
    }
    case 0xC2: { // set vertical format
        // Each value is checked against those before it, so the order matters. The bytes 2B C2 04
        // 42 03 3C give mpl 66, tm 3 and bm 60; a bm of 2 would lie above tm and become 66.
        const int k = Next();
        InitScsVert();
        if (k >= 2) {
            const int n = Next();
            mpl = n == 0 || n > MAX_MPL ? 1 : n;
        }
        if (k >= 3) {
            const int n = Next();
            tm = n < 1 || n >= mpl ? 1 : n;
        }
        // Without a bottom margin the page ends at its new length.
        bm = mpl;
        FPageLength = true;
        if (k >= 4) {
            const int n = Next();
            bm = n < tm || n >= mpl ? mpl : n;
        }
        for (int i = 4; i < k; ++i) {
            const int t = Next();
            if (t >= 1 && t <= mpl)
                vtabs[t] = true;
        }
        break;
    }
    case 0xC6: { // set line density
        const int k = Next();
        if (k == 1 || k == 2)
            for (int i = 1; i < k; ++i)
                Next();
        break;
    }
    case 0xC8:
    case 0xD1:
    case 0xD2:
    case 0xD3: {
        const int k = Next();
        for (int i = 1; i < k; ++i)
            Next();
        break;
    }
    default:
        MsgLog(1, Format("SCS_SET received an invalid parameter $%s", IntToHex(c, 2)));
        break;
    }
}

void TQvnScsDataStream::PresentationPosition()
{
    const std::uint8_t c = Next();
    const int n = Next();
    switch (c) {
    case 0xC0: // absolute horizontal
        pp = std::max(1, n);
        break;
    case 0xC4: { // absolute vertical
        const int count = n >= line ? n - line : n;
        for (int i = 0; i < count; ++i)
            DumpScsLine(true, true);
        break;
    }
    case 0xC8: // relative horizontal
        if (pp < mpp && n < mpp)
            for (int i = 0; i < n; ++i)
                AddScs(' ');
        break;
    case 0x4C: // relative vertical
        if (line < mpl && n < mpl)
            for (int i = 0; i < n; ++i)
                DumpScsLine(true, true);
        break;
    default:
        break;
    }
}

// ------------------------------------------------------------------ main loop

QByteArray TQvnScsDataStream::ProcessBytes(const QByteArray &Bytes, bool ALast)
{
    TMemoryStream in(Bytes);
    return ProcessScs(in, 0, ALast).Data();
}

TMemoryStream &TQvnScsDataStream::ProcessScs(TMemoryStream &Stream, int StartPos, bool ALast)
{
    FOutputStream.Clear();
    try {
        Stream.SetPosition(Run(reinterpret_cast<const std::uint8_t *>(Stream.Memory()), Stream.GetSize(), StartPos,
                               ALast));
    } catch (...) {
        FOut.clear();
        throw;
    }
    FOutputStream.WriteBuffer(FOut);
    FOut.clear();
    FOutputStream.SetPosition(0);
    return FOutputStream;
}

void TQvnScsDataStream::Feed(const char *Data, qsizetype Len, bool Last,
                             const std::function<void(const QByteArray &)> &Text)
{
    constexpr qsizetype Slice = 64 * 1024;
    qsizetype off = 0;
    // Runs once even when Len is 0, so an empty last piece still writes the pending line.
    do {
        const qsizetype n = std::min(Len - off, Slice);
        const bool end = Last && off + n == Len;
        // The slice is read where it is, unless a cut-off control waits before it.
        const char *at = Data + off;
        qsizetype size = n;
        // The longest control takes 257 bytes (0x35, a count of 255, then 255 bytes), so the carry
        // adds at most 256 to a slice.
        if (!FCarry.isEmpty()) {
            FCarry.append(at, n);
            at = FCarry.constData();
            size = FCarry.size();
        }
        off += n;
        qsizetype used = 0;
        try {
            used = Run(reinterpret_cast<const std::uint8_t *>(at), size, 0, end);
        } catch (...) {
            // Without this the next piece would start with the remains of the failed one. The page
            // state stays as the failure left it.
            FOut.clear();
            FCarry.clear();
            throw;
        }
        // A copy of its own, made before FCarry is replaced, because at may point into FCarry.
        const QByteArray rest = end ? QByteArray() : QByteArray(at + used, size - used);
        FCarry = rest;
        // The text goes out from FOut itself, and the next slice writes into the
        // same block: a fresh one per slice grew by copies and, once large, cost
        // its pages anew each time. A receiver that keeps the text shares it.
        if (!FOut.isEmpty())
            Text(FOut);
        FOut.resize(0);
    } while (off < Len);
}

qsizetype TQvnScsDataStream::Run(const std::uint8_t *Data, qsizetype Len, qsizetype Start, bool ALast)
{
    if (!PEbc2Asc) {
        TAEATable asc2ebc;
        GetGlobalTables(asc2ebc, FGlobalEbc2Asc);
    }
    FOut.resize(0); // keeps its block
    FIn = Data;
    FInLen = Len;
    FInPos = std::clamp<qsizetype>(Start, 0, FInLen);
    try {
        while (FInPos < FInLen) {
            const qsizetype start = FInPos;
            try {
                const std::uint8_t b = Next();
                switch (b) {
                case 0x00: // NUL
                case 0x04: // VCS
                case 0x14: // ENP
                case 0x24: // INP
                    break;
                case 0x05: { // HT
                    int p = pp;
                    // The bound is tested before htabs is read, since pp can be 513, one past the
                    // last index. With stops at 1 and 9, column 5 moves to 9 and column 12 prints
                    // a blank instead.
                    while (p <= mpp && !htabs[p])
                        ++p;
                    if (p <= mpp)
                        pp = p;
                    else
                        AddScs(' ');
                    break;
                }
                case 0x08: // GE
                    Next();
                    AddScs(' ');
                    break;
                case 0x0B: { // VT
                    int s = line + 1;
                    while (s <= MAX_MPL && !vtabs[std::max(s, 0)])
                        ++s;
                    if (s >= 1 && s <= MAX_MPL) {
                        DumpScsLine(false, true);
                        while (line < s)
                            LineEnd();
                    }
                    break;
                }
                case 0x0C: // FF
                    DumpScsLine(true, true);
                    ScsFormfeed();
                    break;
                case 0x0D: // CR
                    // Nothing is written yet: what follows overprints the buffered line, and a
                    // non-blank character replaces the one in its column.
                    pp = lm;
                    break;
                case 0x15: // NL
                case 0x1E: // IRS
                    DumpScsLine(true, true);
                    break;
                case 0x16: // BS
                    if (pp > 1)
                        --pp;
                    break;
                case 0x25: // LF
                    // Unlike NL, this keeps the column.
                    DumpScsLine(false, true);
                    break;
                case 0x28: // SA
                    Next();
                    Next();
                    break;
                case 0x2B:
                    SetSubcommand();
                    break;
                case 0x34:
                    PresentationPosition();
                    break;
                case 0x35: { // TRN: bytes put as they are
                    const int n = Next();
                    // Checked before the first AddScs: characters already placed would be placed
                    // twice when the control is read again with the next piece.
                    if (FInLen - FInPos < n)
                        throw Truncated{};
                    for (int i = 0; i < n; ++i)
                        AddScs(char(Next()));
                    break;
                }
                case 0x3A: // RFF
                    if (line <= mpl)
                        for (int i = line; i <= mpl; ++i)
                            DumpScsLine(true, true);
                    ScsFormfeed();
                    break;
                case 0x3F: // SUB
                    AddScs('-');
                    break;
                default:
                    if (b < 0x40) {
                        AddScs(' ');
                        break;
                    }
                    // AddScs takes the first character because it makes the page break and the
                    // wrap; the loop below stops at mpp so that the next wrap goes through it too.
                    AddScs(ebc2asc(b));
                    // The rest of a run of characters on this line, without the
                    // control dispatch: the line cannot change inside it.
                    while (FInPos < FInLen && FIn[FInPos] >= 0x40 && pp <= mpp) {
                        const char c = ebc2asc(FIn[FInPos++]);
                        if (c != ' ') {
                            linebuf[pp] = c;
                            FLineHigh = std::max(FLineHigh, pp);
                        }
                        ++pp;
                    }
                    break;
                }
            } catch (const Truncated &) {
                FInPos = start;
                break;
            }
        }
        if (ALast && AnyScsOutput)
            DumpScsLine(false, false);
    } catch (...) {
        FIn = nullptr;
        throw;
    }
    FIn = nullptr;
    return FInPos;
}


} // namespace qvn
