#pragma once
// s3270, the independent TN3270 client some interop tests and benchmarks judge against.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qvn::test {

// True when s3270 can be run.
bool S3270Available();

// Runs s3270 (Args on its command line) with Script on its standard input;
// everything it printed (both channels), or empty when it did not start.
// It is killed after TimeoutMs.
QByteArray RunS3270Output(const QString &Script, const QStringList &Args = {}, int TimeoutMs = 20000);

// The "data: " lines of such a run.
QStringList RunS3270(const QString &Script, const QStringList &Args = {});

} // namespace qvn::test
