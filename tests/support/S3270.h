#pragma once
// s3270, the independent TN3270 client some interop tests judge against.

#include <QString>
#include <QStringList>

namespace qvn::test {

// True when s3270 can be run.
bool S3270Available();

// Runs s3270 (extra command-line arguments first) with a script on stdin;
// returns the "data: " lines it printed.
QStringList RunS3270(const QString &Script, const QStringList &Args = {});

} // namespace qvn::test
