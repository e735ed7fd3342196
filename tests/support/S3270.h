#pragma once
// s3270, the independent TN3270 client some interop tests and benchmarks judge against.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace qvn::test {

// True when s3270 can be run.
bool S3270Available();

// Runs s3270 (Args on its command line) with Script on its standard input;
// everything it printed (both channels), or empty when it did not start.
// It is killed after TimeoutMs. During, when given, runs once s3270 has started.
QByteArray RunS3270Output(const QString &Script, const QStringList &Args = {}, int TimeoutMs = 20000,
                          const std::function<void()> &During = {});

// One action sent to a running s3270 through its -scriptport; what it answered,
// up to its "ok" or "error" line (empty when nothing listens there).
QByteArray S3270PortAction(quint16 Port, const QByteArray &Action, int TimeoutMs = 10000);

// The "data: " lines of such a run.
QStringList RunS3270(const QString &Script, const QStringList &Args = {});

} // namespace qvn::test
