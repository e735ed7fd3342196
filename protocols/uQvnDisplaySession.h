#pragma once
// What the 3270 and 5250 display sessions do alike: the short session name a
// session holds while connected, sessions handed out by a pool, the road of a
// data stream's log lines and dumps into the session's logs, the kept texts of
// the rows of a published screen, and the connection-string keys of the Telnet
// session they both read and write.

#include "foundation/uQvnConsts.h"
#include "foundation/uQvnInit.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnPool.h"
#include "foundation/uQvnSessionCollection.h"
#include "runtime/Rtl.h"
#include "session/uQvnTelnetConnection.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <utility>
#include <vector>

namespace qvn {

class TQvnComApi;
class TQvnStream;
class TQvnTelnet;

// The short name ("A".."Z" or "1".."9") a session holds among the sessions of
// its host and port.
class TSessionShortName {
public:
    TSessionShortName() = default;
    TSessionShortName(const TSessionShortName &) = delete;
    TSessionShortName &operator=(const TSessionShortName &) = delete;

    // Frees the name Owner held, then, unless Type is utNone, takes the first
    // free one of that kind in the group of Host and Port.
    void Take(const void *Owner, const QByteArray &Host, int Port, TQvnUniqueType Type);
    void Release(const void *Owner);
    QByteArray Get() const;

private:
    mutable std::mutex FLock;
    TQvnSessionItem *FItem = nullptr;
    QByteArray FName;
};

// The stream's log lines and dumps go to the session's logs.
void RouteStreamLogs(TQvnComApi &Session, TQvnStream &Stream);

// Forgets (makes null) the kept texts of the rows From..To-1 (0-based) whose bytes differ
// between planes A and B, Cols bytes a row.
void ForgetRowsThatDiffer(const char *A, const char *B, int Cols, int From, int To, std::vector<QByteArray> &Texts);

// The connection-string keys of the certificate flags, as written.
inline constexpr std::pair<TQvnSSLVerifyFlags, const char *> SslFlagConnKeys[] = {
    {sslDisplay, "SSLDisplayCert"},   {sslAcceptSelfSigned, "SSLSelfSigned"},
    {sslAcceptExpired, "SSLExpired"}, {sslAcceptNotYetValid, "SSLNotYetValid"},
    {sslAcceptInvalid, "SSLInvalid"}, {sslAcceptInvalidCA, "SSLInvalidCA"},
};

// Applies one connection-string item whose key (upper case) the Telnet session
// owns (table, host, code page, debug, keep-alive, extended, model, port,
// device, SSL, gateway, the names); certificate-flag keys with "1" add to
// Flags. False for any other key.
bool ReadTelnetConnItem(TQvnTelnet &Session, const QByteArray &Key, const QByteArray &Value,
                        TQvnSSLVerifyFlagsSet &Flags);
// Appends ";KEY=value" for the names, gateway and wrapper keys that are set:
// AUTOCONNECT, HOTSPOTLIST, SCREENSTYLE, KBDPROFILE as they are, "GWE=1" when
// WithGatewaySwitch and the gateway is on, then GWUSR, GWPWD, GWIP, GWPORT,
// WRAPPERLIST when not blank. Autoconnect "0" is left out when SkipAutoconnectZero.
void AppendTelnetConnNames(TQvnTelnet &Session, QByteArray &Text, bool SkipAutoconnectZero, bool WithGatewaySwitch);

// A session of class T from the pool PoolId: the one acquired for SessionId,
// else a new one (never for the id "???", nor past the pool's size); nullptr
// when there is no such pool or no session. Kind names the class in the log.
template <class T>
T *SessionFromPool(const QString &PoolId, const QString &SessionId, int Timeout, const char *Kind)
{
    // The library may not end while a session is made under a pool's lock: its end
    // frees the pools, and a new session would wait for that end inside the lock.
    const LibraryInit library;
    TObjectPool *pool = PoolList()->GetItems(PoolId);
    if (pool == nullptr)
        return nullptr;
    bool created = false;
    // One step under the pool's lock: callers racing for one id share one session.
    QObject *obj = pool->AcquireOrCreate(
        SessionId, [](QObject *o) { return dynamic_cast<T *>(o) != nullptr; },
        [&]() -> QObject * {
            if (SessionId == QLatin1String("???"))
                return nullptr;
            if (pool->GetPoolSize() > 0 && pool->GetCount() >= pool->GetPoolSize())
                return nullptr;
            created = true;
            return new T(nullptr);
        });
    auto *session = dynamic_cast<T *>(obj);
    if (session == nullptr)
        return nullptr;
    ::qvn::MsgLog(9, Format(created ? "New %s created. PoolId:%s, SessionId:%s" : "Acquiring %s. PoolId:%s, SessionId:%s",
                            Kind, PoolId, SessionId));
    session->SetInactivityTimeOut(Timeout);
    return session;
}

} // namespace qvn
