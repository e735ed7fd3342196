#pragma once
// The SNA Character String (SCS) interpreter: turns an SCS print stream into
// plain 8-bit text (lines ended by CR LF, page breaks as a form feed or as line
// end padding, blanks for horizontal moves). The page state (margins, tab
// stops, line and column) lasts from call to call until InitScs, so a job may be
// fed in pieces.
//
// Hostile input: every count and position from the stream is bounded; a control
// cut off by the end of the input is left for the next call; the text a call
// makes is capped (EScsOutputLimit), since a few control bytes can ask for
// hundreds of line ends.
//
// Threads: not thread-safe; one owner thread per instance. QtCore only.

#include "foundation/uQvnTables.h"
#include "runtime/Exception.h"
#include "runtime/Stream.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <functional>

namespace qvn {

// The text of one call would exceed TQvnScsDataStream::MaxOutput.
class EScsOutputLimit : public Exception { public: using Exception::Exception; };

// A print-stream filter: the base passes the stream through unchanged.
class TQvnDataStreamProcessor {
public:
    TQvnDataStreamProcessor() = default;
    virtual ~TQvnDataStreamProcessor() = default;
    TQvnDataStreamProcessor(const TQvnDataStreamProcessor &) = delete;
    TQvnDataStreamProcessor &operator=(const TQvnDataStreamProcessor &) = delete;

    virtual TMemoryStream &ProcessScs(TMemoryStream &Stream, int StartPos, bool ALast);
};

class TQvnScsDataStream : public TQvnDataStreamProcessor {
public:
    static constexpr int MAX_MPP = 512; // print positions per line
    static constexpr int MAX_MPL = 108; // lines per page
    // Most text bytes one call may produce.
    static constexpr qsizetype MaxOutput = 64 * 1024 * 1024;

    TQvnScsDataStream();

    // Interprets Stream from StartPos to its end and returns the text, positioned
    // at 0; it stays valid until the next call. A control cut off by the end of
    // Stream leaves Stream's position on its first byte. ALast writes a pending
    // partial line at the end (without CR LF).
    TMemoryStream &ProcessScs(TMemoryStream &Stream, int StartPos, bool ALast) override;
    // The same over bytes; the text is returned.
    QByteArray ProcessBytes(const QByteArray &Bytes, bool ALast);
    // Interprets a piece of a job of any size: in slices, so that the text of
    // one slice stays far below MaxOutput, each slice's text handed to Text.
    // A control cut off by a piece's end waits for the next piece; Last ends
    // the job (the pending partial line is written, a cut-off control dropped).
    void Feed(const char *Data, qsizetype Len, bool Last, const std::function<void(const QByteArray &)> &Text);

    void InitScs();
    void InitScsHoriz();
    void InitScsVert();

    TMemoryStream &Stream() { return FOutputStream; }
    int GetCols() const { return mpp; }
    // 1..512, anything else 512.
    void SetMpp(int N);
    int GetMaxLines() const { return mpl; }
    // 1..108, anything else 108.
    void SetMpl(int N);
    int GetLines() const { return bm; }
    // The bottom margin; the page grows to it when it is longer (at most 108 lines).
    // Above one line it is the page length until a vertical format sets one;
    // without either, lines never start a new page by themselves.
    void SetBm(int N);
    bool GetUseFormFeedChar() const { return FUseFormFeedChar; }
    void SetUseFormFeedChar(bool Value) { FUseFormFeedChar = Value; }
    // The translation table (the owner's); null: the process-wide table.
    void SetEbc2Asc(const TAEATable *Table) { PEbc2Asc = Table; }

    // Page state, for tests and owners.
    int GetLeftMargin() const { return lm; }
    int GetTopMargin() const { return tm; }
    int GetLine() const { return line; }
    int GetPrintPosition() const { return pp; }

private:
    struct Truncated {};
    // Interprets Data from Start into FOut; returns where it stopped.
    qsizetype Run(const std::uint8_t *Data, qsizetype Len, qsizetype Start, bool ALast);
    std::uint8_t Next();
    void stash(const char *Bytes, int Count);
    void DumpScsLine(bool ResetColumn, bool NewLine);
    void LineEnd();
    void ScsFormfeed();
    void AddScs(char c);
    char ebc2asc(std::uint8_t b) const { return char(PEbc2Asc ? (*PEbc2Asc)[b] : FGlobalEbc2Asc[b]); }
    void SetSubcommand();
    void PresentationPosition();

    std::array<char, MAX_MPP + 1> linebuf{};
    int FLineHigh = 0; // highest position holding a character
    std::array<bool, MAX_MPP + 1> htabs{};
    std::array<bool, MAX_MPL + 1> vtabs{};
    int lm = 1, tm = 1, bm = 1, mpp = MAX_MPP, mpl = 1;
    int pp = 1, line = 1;
    // A page length is known: set by the host's vertical format or the owner's bottom margin.
    bool FPageLength = false;
    bool AnyScsOutput = false;
    TMemoryStream FOutputStream;
    QByteArray FOut;
    // The input being interpreted and the read position in it.
    const std::uint8_t *FIn = nullptr;
    qsizetype FInLen = 0, FInPos = 0;
    // What Feed has not interpreted yet: a control cut off by a piece's end.
    QByteArray FCarry;
    bool FUseFormFeedChar = true;
    const TAEATable *PEbc2Asc = nullptr;
    TAEATable FGlobalEbc2Asc{};
};

} // namespace qvn
