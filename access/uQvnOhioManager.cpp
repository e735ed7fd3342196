/*
 * Binds an OHIO session to one host session and forwards its events. A constructor checks its
 * input, Begin stores the name, list and manager, the host session is created or adopted, and End
 * subscribes the events, attaches trace and screen and enters the object in the list. An event
 * then passes through Deliver, which updates the screen if needed and calls the session's handler
 * before the manager's. Closing means deleting: the destructor undoes these links and takes the
 * object out of the list. The manager classes forward to that list.
 */
#include "access/uQvnOhioManager.h"

#include "access/uQvnOhioScreen.h"
#include "foundation/uQvnCommon.h"
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "protocols/uQvn3270e.h"
#include "protocols/uQvn5250.h"
#include "runtime/Rtl.h"
#include "session/uQvnComApi.h"
#include "session/uQvnComApi_xml.h"
#include "session/uQvnConnString.h"
#include "session/uQvnTrace.h"

#include <QFileInfo>

#include <algorithm>

namespace qvn {

namespace {

// The session events an OHIO session passes on, in the order it subscribes them.
struct EventRoute {
    TCallBackEvent Event;
    // A member pointer rather than a function, so Deliver can apply the same route to the session
    // and to the manager, which both derive from TOhioEvents.
    TOhioEvent TOhioEvents::*Handler;
};
constexpr EventRoute kRoutes[] = {
    {ceScreenChanged, &TOhioEvents::OnScreenChange},     {ceSendAid, &TOhioEvents::OnSendAid},
    {ceSessionConnected, &TOhioEvents::OnConnect},       {ceSessionDisconnected, &TOhioEvents::OnDisconnect},
    {ceSessionConnectFail, &TOhioEvents::OnConnectionFail}, {ceSessionState, &TOhioEvents::OnSessionState},
    {ceKbdLocked, &TOhioEvents::OnSystemLock},           {ceKbdUnLocked, &TOhioEvents::OnSystemUnLock},
};

// 0 for a 3270 type text, 1 for a 5250 one.
int SessionTypeOf(const QByteArray &TypeText)
{
    // The number may stand anywhere in the text, so "TN3270E" gives 0. A text holding both numbers
    // also gives 0, because this test comes first.
    if (TypeText.contains("3270"))
        return 0;
    if (TypeText.contains("5250"))
        return 1;
    throw Exception(SOhioBadConnectionType);
}

TQvnComApi *NewSession(int SessionType)
{
    // Callers pass only 0 or 1, checked beforehand; the caller takes ownership of the new session.
    if (SessionType == 1)
        return new TQvn5250(nullptr);
    return new TQvn3270E(nullptr);
}

// A name without a leading slash or backslash and without a drive letter is taken in the module's folder.
QByteArray ResolveResource(const QByteArray &Resource)
{
    // Empty, rooted and drive names such as "C:\a.xml" return unchanged. A connection string can
    // get the folder prefix too, which is why the constructor goes back to the original text when
    // no file is found.
    if (Resource.isEmpty() || Resource.startsWith('/') || Resource.startsWith('\\') ||
        (Resource.size() > 1 && Resource[1] == ':'))
        return Resource;
    QString folder = GetModulePath();
    if (folder.isEmpty())
        return Resource;
    if (!folder.endsWith('/'))
        folder += '/';
    return folder.toLocal8Bit() + Resource;
}

} // namespace

// ====================================================================== TQvnOhioSession

TQvnOhioSession::TQvnOhioSession(int SessionType, const QByteArray &SessionName, TQvnOhioSessions *Sessions)
{
    if (SessionType != 0 && SessionType != 1)
        throw Exception(SOhioBadConnectionType);
    Begin(QByteArray(), SessionName, Sessions);
    fSessionType = SessionType;
    FOwnTelnet.reset(NewSession(SessionType));
    // Later access goes through the guarded fTelnet; FOwnTelnet only decides who frees the
    // session.
    fTelnet = FOwnTelnet.get();
    SetVendorObject(FOwnTelnet.get());
    End(false);
}

TQvnOhioSession::TQvnOhioSession(TQvnComApi *Session, const QByteArray &SessionName, TQvnOhioSessions *Sessions)
{
    Begin(QByteArray(), SessionName, Sessions);
    // Session must not be null: the cast would accept it, but End subscribes on it at once.
    fSessionType = dynamic_cast<TQvn5250 *>(Session) != nullptr ? 1 : 0;
    fTelnet = Session;
    SetVendorObject(Session);
    // FOwnTelnet stays empty on this path, so the destructor leaves the application's session
    // alive.
    End(true);
}

TQvnOhioSession::TQvnOhioSession(TQvnComApi *Session, TQvnOhioSessions *Sessions)
    : TQvnOhioSession(Session, Session->GetCurrentProfile(), Sessions)
{
    // The delegated constructor has already run End, so the object is in the list before this
    // field is filled.
    fConfigurationResource = fSessionName;
}

TQvnOhioSession::TQvnOhioSession(const QByteArray &ConfigurationResource, const QByteArray &SessionName,
                                 TQvnOhioSessions *Sessions)
{
    // The module's folder completes a file name only: a connection string keeps its text.
    QByteArray resource = ResolveResource(ConfigurationResource);
    const bool isFile = !resource.isEmpty() && QFileInfo(QString::fromLocal8Bit(resource)).isFile();
    if (!isFile)
        resource = ConfigurationResource;
    QByteArray name = SessionName;
    QByteArray typeText;
    if (!isFile) {
        if (name.isEmpty())
            throw Exception(SOhioBadSessionName);
        // A key only counts at the start of an entry ("TERMTYPE=" holds no type).
        FindConnStringValue(resource, "TYPE", typeText);
    } else {
        QString tag, docName, id, type;
        // Whatever standard exception the header reader raises, the caller sees the one
        // configuration error.
        try {
            TQvnProfiles::GetXMLHeader(QString::fromLocal8Bit(resource), tag, docName, id, type);
        } catch (const std::exception &) {
            throw Exception(SOhioBadConfiguration);
        }
        if (tag != QLatin1String("Connection"))
            throw Exception(SOhioBadConfiguration);
        typeText = type.toLatin1();
        if (name.isEmpty())
            name = docName.toLatin1();
    }
    // The type is settled before a session is created, because it selects the class to create.
    const int type = SessionTypeOf(typeText);
    if (isFile) {
        // Fills fHost and fPort from the file, so a missing host or port is refused before a host
        // session exists.
        LoadFromXML(QString::fromLocal8Bit(resource));
        if (fHost.isEmpty())
            throw Exception(SOhioBadHostname);
        if (fPort.isEmpty())
            throw Exception(SOhioPortNotNumber);
    }
    Begin(resource, name, Sessions);
    fSessionType = type;
    // If a later check raises, this object's destructor does not run, but the FOwnTelnet member
    // still frees the session.
    FOwnTelnet.reset(NewSession(type));
    TQvnComApi &session = *FOwnTelnet;
    if (isFile) {
        session.LoadFromXMLFile(QString::fromLocal8Bit(resource));
    } else {
        // The string is parsed by the session itself, so host and port are read back from it
        // instead of from a file.
        session.SetConnString(resource);
        fHost = session.GetHost();
        fPort = QByteArray::number(session.GetPort());
        if (fHost.isEmpty())
            throw Exception(SOhioBadHostname);
    }
    // The port is checked before the session joins the list, so a refused
    // configuration leaves nothing behind.
    const int port = StrToIntDef(fPort, session.GetPort());
    if (port < 0 || port > 65535)
        throw Exception(SOhioPortOutOfRange);
    session.SetHost(fHost);
    session.SetPort(port);
    fTelnet = FOwnTelnet.get();
    SetVendorObject(FOwnTelnet.get());
    End(false);
}

void TQvnOhioSession::Begin(const QByteArray &Resource, const QByteArray &Name, TQvnOhioSessions *Sessions)
{
    fConfigurationResource = Resource;
    fSessionName = Name;
    fSessions = Sessions;
    // Without a list there is no manager either, so Deliver stops after the session's own handler.
    FManager = Sessions != nullptr ? Sessions->GetManager() : nullptr;
}

// Needs fTelnet set to a live session. It is the last step of construction, since it makes the
// object reachable through events and through the list.
void TQvnOhioSession::End(bool External)
{
    fExternalTelnet = External;
    TQvnComApi *session = fTelnet.data();
    // The handler copies the route but holds a plain pointer to this object, so the subscriptions
    // must be gone before the object is.
    for (const EventRoute &r : kRoutes)
        FSubscriptions.push_back(
            session->Subscribe(r.Event, [this, r](QObject *) { Deliver(r.Event, r.Handler); }, true, 0, 0));
    // The application's own trace of its session stays in place.
    if (session->GetQvnTrace() == nullptr) {
        // Created only when the session has no trace; otherwise fTrace stays empty and GetTrace
        // returns nullptr. The link is made in both directions, and DropTrace undoes both.
        fTrace = std::make_unique<TQvnTrace>(nullptr);
        fTrace->SetQvnCom(session);
        session->SetQvnTrace(fTrace.get());
    }
    fScreen = std::make_unique<TQvnOhioScreen>(session);
    // Joining the list comes last, so an exception in an earlier step leaves no entry to a
    // half-built object.
    if (fSessions != nullptr)
        fSessions->add(this);
}

// Clearing the flag first tells a Deliver still on the call stack that its object is going. Trace
// and screen are released while an owned host session still exists, because both were set up on
// it.
TQvnOhioSession::~TQvnOhioSession()
{
    *FAlive = false;
    // Subscriptions first: their handlers reach the screen.
    FSubscriptions.clear();
    DropTrace();
    fScreen.reset();
    FOwnTelnet.reset();
    // Extract only removes the entry; Delete would destroy this object a second time.
    if (fSessions != nullptr)
        fSessions->Extract(this);
}

void TQvnOhioSession::Deliver(TCallBackEvent Event, TOhioEvent TOhioEvents::*Handler)
{
    // This copy keeps the flag readable after a handler has deleted the session and its FAlive
    // member.
    const std::shared_ptr<bool> alive = FAlive;
    // The screen is refreshed before the handlers run, so they read the new contents.
    if (Event == ceScreenChanged && GetTelnet() != nullptr)
        fScreen->Refresh();
    // The handler is called through a copy, since closing the session from inside it destroys the
    // member that held it.
    const TOhioEvent own = this->*Handler;
    if (own)
        own(this);
    // The handler may have closed this session.
    if (!*alive || FManager == nullptr)
        return;
    const TOhioEvent manager = FManager->*Handler;
    if (manager)
        manager(this);
}

void TQvnOhioSession::DropTrace()
{
    if (!fTrace)
        return;
    // The session's trace is cleared only if it is still this recorder; one the application has
    // set since then stays.
    if (TQvnComApi *session = GetTelnet(); session != nullptr && session->GetQvnTrace() == fTrace.get())
        session->SetQvnTrace(nullptr);
    fTrace->SetQvnCom(nullptr);
    fTrace.reset();
}

TQvnComApi *TQvnOhioSession::GetTelnet() const { return fTelnet.data(); }

void TQvnOhioSession::SetTrace(TQvnTrace *Trace)
{
    // Without this test, passing the held recorder again would free it in DropTrace and then store
    // the dangling pointer. Passing nullptr just drops the held one.
    if (Trace == fTrace.get())
        return;
    DropTrace();
    fTrace.reset(Trace);
}

bool TQvnOhioSession::isConnected()
{
    TQvnComApi *session = GetTelnet();
    return session != nullptr && session->IsConnected();
}

int TQvnOhioSession::getSessionState()
{
    TQvnComApi *session = GetTelnet();
    // The mask removes bit 7 from the state value, so 0x82 is reported as 2.
    return session != nullptr ? int(session->GetSessionState()) & 0x7F : 0;
}

void TQvnOhioSession::connect()
{
    if (TQvnComApi *session = GetTelnet())
        session->Connect();
}

void TQvnOhioSession::disconnect()
{
    if (TQvnComApi *session = GetTelnet())
        session->Disconnect();
}

bool TQvnOhioSession::WaitForConnect(int Timeout)
{
    TQvnComApi *session = GetTelnet();
    return session != nullptr && session->WaitForConnect(Timeout);
}

// The temporary connection object lives until the end of this statement, so the raw pointer is
// valid throughout ReadFromXML, which must not keep it.
void TQvnOhioSession::LoadFromXML(const QString &FileName) { ReadFromXML(LoadConnection(FileName).get()); }

void TQvnOhioSession::ReadFromXML(IXMLConnectionType *Connection)
{
    const TXmlNode host = Connection->Get_Host()->GetNode();
    // Only the stored texts change; a host session that already exists keeps its host and port.
    fHost = host.Attribute(QStringLiteral("Address")).toLatin1();
    fPort = host.Attribute(QStringLiteral("Port")).toLatin1();
}

// ====================================================================== TQvnOhioSessions

TQvnOhioSessions::TQvnOhioSessions(TQvnInternalOhioManager *Manager) : FManager(Manager) {}

TQvnOhioSessions::~TQvnOhioSessions()
{
    // Each session takes itself out of the list as it goes.
    while (!fList.empty())
        delete fList.back();
}

TQvnOhioSession *TQvnOhioSessions::GetItem(const QVariant &Key) const
{
    // The type of the key decides, not its content: the text "2" is looked up as a name, the
    // number 2 as the third entry.
    if (Key.typeId() == QMetaType::QString || Key.typeId() == QMetaType::QByteArray)
        return GetItemByName(Key.toByteArray());
    return GetItemByIndex(Key.toInt());
}

TQvnOhioSession *TQvnOhioSessions::GetItemByIndex(int Index) const
{
    return Index >= 0 && Index < getCount() ? fList[std::size_t(Index)] : nullptr;
}

TQvnOhioSession *TQvnOhioSessions::GetItemByName(const QByteArray &Name) const
{
    if (Name.isEmpty())
        return nullptr;
    for (TQvnOhioSession *s : fList)
        if (SameText(s->getSessionName(), Name))
            return s;
    return nullptr;
}

TQvnOhioSession *TQvnOhioSessions::AddSession(const QByteArray &ConfigurationResource, const QByteArray &SessionName)
{
    // With no resource this is a lookup and creates nothing.
    if (ConfigurationResource.isEmpty())
        return GetItemByName(SessionName);
    QByteArray name = SessionName;
    if (!name.isEmpty() && GetItemByName(name) != nullptr)
        throw Exception(SOhioSessionExists);
    // Runs only for an empty name and ends once one is found. With "Session 1" and "Session 3"
    // open, n = 2 is the first free number and gives "Session 2".
    for (int n = 1; name.isEmpty(); ++n)
        if (GetItemByName("Session " + QByteArray::number(n)) == nullptr)
            name = "Session " + QByteArray::number(n);
    // The constructor enters the object in fList through End, so adding it here is unnecessary;
    // its exceptions pass on to the caller.
    auto *session = new TQvnOhioSession(ConfigurationResource, name, this);
    return session->GetTelnet() != nullptr ? session : nullptr;
}

TQvnOhioSession *TQvnOhioSessions::AddSession(int SessionType, const QByteArray &SessionName)
{
    if (SessionName.isEmpty() || GetItemByName(SessionName) != nullptr)
        return nullptr;
    return new TQvnOhioSession(SessionType, SessionName, this);
}

TQvnOhioSession *TQvnOhioSessions::AddSession(TQvnComApi *Session, const QByteArray &SessionName)
{
    if (Session == nullptr || SessionName.isEmpty() || GetItemByName(SessionName) != nullptr)
        return nullptr;
    // An entry whose host session was destroyed returns nullptr from GetTelnet and cannot match,
    // because Session is not null here.
    for (TQvnOhioSession *s : fList)
        if (s->GetTelnet() == Session)
            return nullptr;
    return new TQvnOhioSession(Session, SessionName, this);
}

// No name or duplicate check is made, so two entries may share a name and a lookup then finds the
// earlier one. Session must not be null, as its profile is read.
TQvnOhioSession *TQvnOhioSessions::AddSession(TQvnComApi *Session) { return new TQvnOhioSession(Session, this); }

// Deleting is enough, because the destructor removes the entry; nullptr has no effect.
void TQvnOhioSessions::CloseSession(TQvnOhioSession *OhioSession) { delete OhioSession; }

void TQvnOhioSessions::CloseSession(TQvnComApi *Session)
{
    for (TQvnOhioSession *s : fList)
        if (s->GetTelnet() == Session) {
            delete s;
            // The deletion has just changed fList through Extract, which invalidates the loop's
            // iterators, so the loop must end here.
            return;
        }
}

// An unknown name deletes nullptr and passes silently, unlike closeSession of the manager, which
// raises.
void TQvnOhioSessions::CloseSession(const QByteArray &SessionName) { delete GetItemByName(SessionName); }

void TQvnOhioSessions::add(TQvnOhioSession *OhioSession)
{
    // A session may appear only once, since the list owns its entries.
    if (OhioSession != nullptr && std::find(fList.begin(), fList.end(), OhioSession) == fList.end())
        fList.push_back(OhioSession);
}

void TQvnOhioSessions::Delete(TQvnOhioSession *OhioSession)
{
    // The pointer is only compared until it is found, so one that is not in the list is never
    // dereferenced.
    if (std::find(fList.begin(), fList.end(), OhioSession) != fList.end())
        delete OhioSession;
}

void TQvnOhioSessions::Extract(TQvnOhioSession *OhioSession)
{
    // An unknown pointer changes nothing. The extracted session keeps its pointer to this list and
    // uses it in its destructor, so the list must outlive it.
    fList.erase(std::remove(fList.begin(), fList.end(), OhioSession), fList.end());
}

// ====================================================================== managers

TQvnInternalOhioManager::TQvnInternalOhioManager() : fSessions(std::make_unique<TQvnOhioSessions>(this)) {}

// The fSessions member goes before the TOhioEvents base, so the manager's handlers still exist
// while the sessions are closed.
TQvnInternalOhioManager::~TQvnInternalOhioManager() = default;

TQvnOhioSession *TQvnInternalOhioManager::openSession(int SessionType, const QByteArray &SessionName)
{
    return fSessions->AddSession(SessionType, SessionName);
}

TQvnOhioSession *TQvnInternalOhioManager::openSession(TQvnComApi *Session, const QByteArray &SessionName)
{
    return fSessions->AddSession(Session, SessionName);
}

TQvnOhioSession *TQvnInternalOhioManager::openSession(const QByteArray &ConfigurationResource,
                                                      const QByteArray &SessionName)
{
    return fSessions->AddSession(ConfigurationResource, SessionName);
}

void TQvnInternalOhioManager::closeSession(TQvnOhioSession *OhioSession) { fSessions->CloseSession(OhioSession); }

void TQvnInternalOhioManager::closeSession(const QByteArray &SessionName)
{
    TQvnOhioSession *session = fSessions->GetItemByName(SessionName);
    if (session == nullptr)
        throw Exception(SOhioBadSessionName);
    fSessions->CloseSession(session);
}

// The public event references bind to the internal manager's members, which works because
// fInternalOhioManager is declared, and so initialized, before them. Assigning OnConnect here
// therefore sets the handler that Deliver calls.
TQvnOhioManager::TQvnOhioManager(TComponent *AOwner)
    : TComponent(AOwner), fInternalOhioManager(std::make_unique<TQvnInternalOhioManager>()),
      OnScreenChange(fInternalOhioManager->OnScreenChange), OnSendAid(fInternalOhioManager->OnSendAid),
      OnConnect(fInternalOhioManager->OnConnect), OnConnectionFail(fInternalOhioManager->OnConnectionFail),
      OnDisconnect(fInternalOhioManager->OnDisconnect), OnSessionState(fInternalOhioManager->OnSessionState),
      OnSystemLock(fInternalOhioManager->OnSystemLock), OnSystemUnLock(fInternalOhioManager->OnSystemUnLock)
{
}

TQvnOhioManager::~TQvnOhioManager()
{
    Destroying();
    // Closes the remaining sessions while the component base still exists; the event references
    // must not be used after this.
    fInternalOhioManager.reset();
}

TQvnOhioSession *TQvnOhioManager::openSession(int SessionType, const QByteArray &SessionName)
{
    return fInternalOhioManager->openSession(SessionType, SessionName);
}

TQvnOhioSession *TQvnOhioManager::openSession(TQvnComApi *Session, const QByteArray &SessionName)
{
    return fInternalOhioManager->openSession(Session, SessionName);
}

TQvnOhioSession *TQvnOhioManager::openSession(const QByteArray &ConfigurationResource, const QByteArray &SessionName)
{
    return fInternalOhioManager->openSession(ConfigurationResource, SessionName);
}

void TQvnOhioManager::closeSession(TQvnOhioSession *OhioSession) { fInternalOhioManager->closeSession(OhioSession); }
void TQvnOhioManager::closeSession(const QByteArray &SessionName) { fInternalOhioManager->closeSession(SessionName); }

} // namespace qvn
