#pragma once
// A small HTTP/1.1 server on a loopback ephemeral port, in-process: each path
// answers with a fixed status, headers and body; anything else is 404.

#include "runtime/TcpListener.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>

namespace qvn::test {

class HttpPeer {
public:
    struct Answer {
        int Status = 200;
        QByteArray Body;
        QByteArray Headers; // extra header lines, each ending in CR LF
    };

    HttpPeer();
    ~HttpPeer();
    bool Start();
    quint16 Port() const { return FListener.Port(); }
    QString Url(const QString &path) const;
    void Set(const QString &path, Answer answer);
    // How many requests reached the path, and the last request's header block.
    int Hits(const QString &path) const;
    QByteArray LastRequest() const;

private:
    void Serve(TcpServerConnection &c);
    mutable std::mutex FLock;
    std::map<QString, Answer> FAnswers;
    std::map<QString, int> FHits;
    QByteArray FLastRequest;
    TcpListener FListener;
};

} // namespace qvn::test
