#pragma once
// The entry side of the OHIO objects: TQvnOhioSession stands for one host
// session (one it creates from a configuration resource or a session type, or
// one the application has), owns its OHIO screen and a trace recorder, and
// passes eight session events on as OHIO events, first to its own handler and
// then to the manager's. TQvnOhioSessions is the list that owns the OHIO
// sessions; TQvnInternalOhioManager opens, finds and closes them by name and
// holds the manager events; TQvnOhioManager is the component applications place.
//
// Threads: the events are subscribed synchronized, so the screen refresh and
// every OHIO event run on the main thread when an application object exists.
// Use the OHIO objects on that thread.

#include "access/uQvnOhio.h"
#include "runtime/Component.h"
#include "session/uQvnNotifier.h"

#include <QByteArray>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace qvn {

class IXMLConnectionType;
class TQvnComApi;
class TQvnInternalOhioManager;
class TQvnOhioScreen;
class TQvnOhioSession;
class TQvnOhioSessions;
class TQvnTrace;

// An OHIO event; the sender is the OHIO session.
using TOhioEvent = std::function<void(TQvnOhioSession *Sender)>;

// The eight OHIO events, held by a session and by the manager.
struct TOhioEvents {
    TOhioEvent OnScreenChange;
    TOhioEvent OnSendAid;
    TOhioEvent OnConnect;
    TOhioEvent OnDisconnect;
    TOhioEvent OnConnectionFail;
    TOhioEvent OnSessionState;
    TOhioEvent OnSystemLock;
    TOhioEvent OnSystemUnLock;
};

class TQvnOhioSession : public TQvnOhio, public TOhioEvents {
public:
    // SessionType 0 creates a 3270 session, 1 a 5250 session (owned); any other
    // raises "Bad Connection Type.".
    TQvnOhioSession(int SessionType, const QByteArray &SessionName, TQvnOhioSessions *Sessions);
    // Wraps the application's session (never freed here); type 0 for a 3270 and
    // 1 for a 5250 session, else 0.
    TQvnOhioSession(TQvnComApi *Session, const QByteArray &SessionName, TQvnOhioSessions *Sessions);
    // The same, named (and with the configuration resource) after the session's current profile.
    TQvnOhioSession(TQvnComApi *Session, TQvnOhioSessions *Sessions);
    // From a connection file ("Connection" document; a relative name is taken
    // in the module's folder) or, when no such file exists, a connection string
    // with a TYPE entry holding "3270" or "5250".
    TQvnOhioSession(const QByteArray &ConfigurationResource, const QByteArray &SessionName,
                    TQvnOhioSessions *Sessions);
    ~TQvnOhioSession() override;

    QByteArray getConfigurationResource() const { return fConfigurationResource; }
    QByteArray getSessionName() const { return fSessionName; }
    int getSessionType() const { return fSessionType; }
    TQvnOhioScreen *getScreen() const { return fScreen.get(); }
    // The host address and port text of the configuration.
    QByteArray GetHost() const { return fHost; }
    QByteArray GetPort() const { return fPort; }
    // False also when the wrapped session is gone.
    bool isConnected();
    // 0 no session, 1 SSCP-LU, 2 LU-LU.
    int getSessionState();
    void connect();
    void disconnect();
    bool WaitForConnect(int Timeout);
    // Host and port of a connection file.
    void LoadFromXML(const QString &FileName);
    void ReadFromXML(IXMLConnectionType *Connection);
    // The wrapped session; nullptr once an application's session was destroyed.
    TQvnComApi *GetTelnet() const;
    // Takes Trace (the session frees it at the end); the one held before is detached and freed.
    void SetTrace(TQvnTrace *Trace);
    TQvnTrace *GetTrace() const { return fTrace.get(); }
    bool IsExternal() const { return fExternalTelnet; }

private:
    void Begin(const QByteArray &Resource, const QByteArray &Name, TQvnOhioSessions *Sessions);
    void End(bool External);
    void Deliver(TCallBackEvent Event, TOhioEvent TOhioEvents::*Handler);
    void DropTrace();

    bool fExternalTelnet = false;
    QByteArray fHost;
    QByteArray fPort;
    TQvnInternalOhioManager *FManager = nullptr;
    QByteArray fConfigurationResource;
    TQvnOhioSessions *fSessions = nullptr;
    QByteArray fSessionName;
    int fSessionType = 0;
    QPointer<TQvnComApi> fTelnet;           // guarded: an application's session may go first
    std::unique_ptr<TQvnComApi> FOwnTelnet; // the session made here
    std::unique_ptr<TQvnTrace> fTrace;
    std::unique_ptr<TQvnOhioScreen> fScreen;
    std::vector<Subscription> FSubscriptions;
    // Cleared when the session goes, so a delivery whose handler closed it stops.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class TQvnOhioSessions : public TQvnOhio {
public:
    // Manager: the source of the manager events (may be nullptr).
    explicit TQvnOhioSessions(TQvnInternalOhioManager *Manager = nullptr);
    ~TQvnOhioSessions() override;

    TQvnInternalOhioManager *GetManager() const { return FManager; }
    int getCount() const { return int(fList.size()); }
    void refresh() {}
    // A text finds the first session of that name, ignoring case (never for an
    // empty text); anything else is a 0-based index. nullptr when none.
    TQvnOhioSession *GetItem(const QVariant &Key) const;
    TQvnOhioSession *GetItemByIndex(int Index) const;
    TQvnOhioSession *GetItemByName(const QByteArray &Name) const;

    // A non-empty resource: a new session (an empty name becomes the first free
    // "Session n"; a name in use raises "Already exists a session with that
    // name."). An empty resource: the session of that name, else nullptr.
    TQvnOhioSession *AddSession(const QByteArray &ConfigurationResource, const QByteArray &SessionName);
    // nullptr for an empty name or one in use.
    TQvnOhioSession *AddSession(int SessionType, const QByteArray &SessionName);
    // nullptr without a session or name, for a name in use, or a session already wrapped here.
    TQvnOhioSession *AddSession(TQvnComApi *Session, const QByteArray &SessionName);
    // Always a new session, named after the session's current profile.
    TQvnOhioSession *AddSession(TQvnComApi *Session);

    void CloseSession(TQvnOhioSession *OhioSession);
    // The first OHIO session wrapping Session, if any.
    void CloseSession(TQvnComApi *Session);
    void CloseSession(const QByteArray &SessionName);

    void add(TQvnOhioSession *OhioSession);
    // Removes and destroys.
    void Delete(TQvnOhioSession *OhioSession);
    // Removes without destroying; the caller owns it then.
    void Extract(TQvnOhioSession *OhioSession);

private:
    std::vector<TQvnOhioSession *> fList; // owned
    TQvnInternalOhioManager *FManager;
};

class TQvnInternalOhioManager : public TOhioEvents {
public:
    TQvnInternalOhioManager();
    ~TQvnInternalOhioManager();
    TQvnInternalOhioManager(const TQvnInternalOhioManager &) = delete;
    TQvnInternalOhioManager &operator=(const TQvnInternalOhioManager &) = delete;

    TQvnOhioSessions *getSessions() const { return fSessions.get(); }
    TQvnOhioSession *openSession(int SessionType, const QByteArray &SessionName);
    TQvnOhioSession *openSession(TQvnComApi *Session, const QByteArray &SessionName);
    TQvnOhioSession *openSession(const QByteArray &ConfigurationResource, const QByteArray &SessionName);
    void closeSession(TQvnOhioSession *OhioSession);
    // Raises "Bad Session Name." when no session has that name.
    void closeSession(const QByteArray &SessionName);

private:
    std::unique_ptr<TQvnOhioSessions> fSessions;
};

// The manager component; destroying it closes every OHIO session it opened.
class TQvnOhioManager : public TComponent {
    Q_OBJECT
public:
    explicit TQvnOhioManager(TComponent *AOwner = nullptr);
    ~TQvnOhioManager() override;

    TQvnInternalOhioManager *GetInternalManager() const { return fInternalOhioManager.get(); }
    TQvnOhioSessions *getSessions() const { return fInternalOhioManager->getSessions(); }
    TQvnOhioSession *openSession(int SessionType, const QByteArray &SessionName);
    TQvnOhioSession *openSession(TQvnComApi *Session, const QByteArray &SessionName);
    TQvnOhioSession *openSession(const QByteArray &ConfigurationResource, const QByteArray &SessionName);
    void closeSession(TQvnOhioSession *OhioSession);
    void closeSession(const QByteArray &SessionName);

private:
    std::unique_ptr<TQvnInternalOhioManager> fInternalOhioManager;

public:
    // The manager events (held by the internal manager).
    TOhioEvent &OnScreenChange;
    TOhioEvent &OnSendAid;
    TOhioEvent &OnConnect;
    TOhioEvent &OnConnectionFail;
    TOhioEvent &OnDisconnect;
    TOhioEvent &OnSessionState;
    TOhioEvent &OnSystemLock;
    TOhioEvent &OnSystemUnLock;
};

} // namespace qvn
