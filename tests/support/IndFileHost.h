#pragma once
// A scripted IND$FILE host on 127.0.0.1: plain TN3270 (model 2, 24 x 80), a
// TSO-like screen with a command line, and the host side of IND$FILE GET and
// PUT in DFT mode (D0 structured fields: open, set cursor, get, insert/data,
// close, the message file) or CUT mode (control, data and data-request frames
// painted into the screen). Files live in memory by host file name (or, for
// large ones, only their size and hash). After a CUT abort the host confirms
// the cancel with a closing frame the terminal must answer. The host
// acknowledges nothing it does not need: a client's late Close acknowledgement
// is ignored wherever it arrives.

#include "runtime/TcpListener.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qvn::test {

class IndFileHost {
public:
    enum class Mode { Dft, Cut };

    IndFileHost();
    ~IndFileHost();
    IndFileHost(const IndFileHost &) = delete;
    IndFileHost &operator=(const IndFileHost &) = delete;

    bool Start();
    quint16 Port() const;
    void Stop();

    void SetMode(Mode Value);
    void SetFile(const QByteArray &Name, const QByteArray &Data);
    // The file's bytes; empty when there is none.
    QByteArray File(const QByteArray &Name) const;
    bool HasFile(const QByteArray &Name) const;
    // Off: files sent to the host are not kept, only their size and hash.
    void SetKeepData(bool Value);
    // Size and hash (Hash) of the last file stored under Name; -1 and 0 when none.
    std::int64_t StoredSize(const QByteArray &Name) const;
    quint64 StoredHash(const QByteArray &Name) const;
    // FNV-1a over Bytes, continuing from Seed.
    static quint64 Hash(const char *Bytes, qsizetype Count, quint64 Seed = 14695981039346656037ull);
    // The message file's text after the next transfer (default "TRANS03 File transfer complete$").
    void SetMessage(const QByteArray &Text);
    // Data bytes per DFT record or CUT frame the host sends; 0 (the default): as
    // many as the terminal's DDM reply allows, or a full CUT frame.
    void SetChunk(int Bytes);
    // The command is read and never answered.
    void SetSilent(bool Value);
    // After this many data records (DFT) or frames (CUT) of the next transfer the
    // host waits for Release (at most 20 s); WaitHeld: until it waits there.
    void SetHoldAfter(int Records);
    bool WaitHeld(int TimeoutMs) const;
    void Release();
    // After a transfer's closing message the host's own screen never follows.
    void SetStallAfter(bool Value);
    // DFT: an extra structured field (its bytes after the length) right after
    // the Open; the terminal is expected to abort on it.
    void SetExtraField(const QByteArray &Body);
    // DFT: the host ends the connection after this many data records (0: never).
    void SetDropAfter(int Records);

    // The commands typed, in order.
    QByteArrayList Commands() const;
    // Abort replies (DFT) or abort frames (CUT: "C", sequence and code) received.
    QByteArrayList Aborts() const;
    // Protocol deviations seen (a reply that was not what the host expected).
    QStringList Errors() const;
    // Transfers the host finished (successfully or not) since start.
    int Finished() const;
    // Seconds each finished transfer took the host, from the command's arrival
    // to its closing message, and the host's own CPU seconds over all of them.
    QList<double> Durations() const;
    double CpuSeconds() const;
    bool WaitFinished(int Count, int TimeoutMs) const;

    struct Shared;

private:
    std::shared_ptr<Shared> FShared;
    std::unique_ptr<TcpListener> FListener;
};

} // namespace qvn::test
