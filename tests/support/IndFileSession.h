#pragma once
// A 3270 session connected to a scripted IND$FILE host with a transfer
// component attached, shared by the transfer tests and benchmarks.

#include "protocols/uQvn3270e.h"
#include "support/IndFileHost.h"
#include "transfer/uQvnIndFile.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

namespace qvn::test {

class IndFileSession {
public:
    // With App, a QCoreApplication lives as long as this object (unless one exists),
    // so the component's events cross from the reader thread to this one.
    explicit IndFileSession(bool App = true);
    ~IndFileSession();

    // Starts the host and connects; false when either failed.
    bool Start(IndFileHost::Mode Mode, int XLockDelay = TQvn3270E::DefaultXLockDelay);
    // A file in the scratch folder with these bytes; returns its path.
    QString LocalFile(const QString &Name, const QByteArray &Data = QByteArray()) const;
    static QByteArray ReadLocal(const QString &Path);

    IndFileHost Host;
    std::unique_ptr<TQvn3270E> Session;
    std::unique_ptr<TQvnIndFile> Transfer;
    QTemporaryDir Dir;

private:
    std::unique_ptr<QCoreApplication> FApp;
};

} // namespace qvn::test
