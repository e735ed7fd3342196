#pragma once
// s3270 as a peer: runs it on a script and returns what it printed.

#include <QByteArray>
#include <QString>

namespace qvn::test {

// True when s3270 can be started.
bool HaveS3270();
// Runs s3270 (model 2) with Script on its standard input; everything it printed,
// or empty when it did not start. It is killed after TimeoutMs.
QByteArray RunS3270(const QString &Script, int TimeoutMs = 60000);

} // namespace qvn::test
