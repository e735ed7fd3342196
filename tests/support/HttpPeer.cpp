/*
 * Serves canned HTTP answers by path on loopback and records what was asked. Serve() handles each
 * connection while the test uses Set(), Hits() and LastRequest(); FLock guards the data they
 * share.
 */
#include "support/HttpPeer.h"

#include <QList>

namespace qvn::test {

HttpPeer::HttpPeer() : FListener([this](TcpServerConnection &c) { Serve(c); }) {}

// Stopped before the members are destroyed, because Serve() uses them.
HttpPeer::~HttpPeer() { FListener.Stop(); }

bool HttpPeer::Start()
{
    FListener.SetReadTimeoutMs(5000);
    return FListener.Listen(0);
}

QString HttpPeer::Url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path);
}

void HttpPeer::Set(const QString &path, Answer answer)
{
    std::lock_guard<std::mutex> guard(FLock);
    FAnswers[path] = std::move(answer);
}

int HttpPeer::Hits(const QString &path) const
{
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = FHits.find(path);
    return it == FHits.end() ? 0 : it->second;
}

QByteArray HttpPeer::LastRequest() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FLastRequest;
}

void HttpPeer::Serve(TcpServerConnection &c)
{
    // One request per connection; the answer closes it.
    QByteArray line, request;
    if (c.ReadLine(line, 8192) != TcpServerConnection::LineResult::Line)
        return;
    // ReadLine leaves out the line end, so it is put back; an empty line ends the headers.
    request = line + "\r\n";
    QByteArray header;
    while (c.ReadLine(header, 8192) == TcpServerConnection::LineResult::Line && !header.isEmpty())
        request += header + "\r\n";
    const QList<QByteArray> parts = line.split(' ');
    // "GET /a?x=1 HTTP/1.1" gives "/a?x=1": the query is part of the key.
    const QString path = parts.size() > 1 ? QString::fromLatin1(parts[1]) : QString();
    Answer answer{404, "not here\n", {}};
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Counted even when no answer is set and the 404 goes out.
        ++FHits[path];
        FLastRequest = request;
        const auto it = FAnswers.find(path);
        if (it != FAnswers.end())
            answer = it->second;
    }
    // Extra headers must bring their own line ends, as the blank line follows them directly.
    const QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.Status) + " X\r\nContent-Length: " +
                            QByteArray::number(answer.Body.size()) + "\r\nConnection: close\r\n" + answer.Headers +
                            "\r\n";
    c.Write(head + answer.Body, 5000);
}

} // namespace qvn::test
