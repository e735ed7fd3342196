#include "access/uQvnXmlVirtual.h"

#include "foundation/uQvnIntfLogg.h"
#include "protocols/uQvnDisplaySession.h"
#include "runtime/Rtl.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnComApi_xml.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace qvn {

namespace {

const QByteArray VirtualConnType = QByteArrayLiteral("XMLVirtual");

// A folder or drive-rooted name as the configuration may give it ("/x", "\x", "C:x").
bool IsAbsoluteName(const QString &Name)
{
    return Name.size() > 1 && (Name[0] == QLatin1Char('/') || Name[0] == QLatin1Char('\\') || Name[1] == QLatin1Char(':'));
}

QString SameFileKey(const QString &Name) { return QDir::cleanPath(Name).toLower(); }

} // namespace

TQvnXmlVirtual::TQvnXmlVirtual(TComponent *AOwner) : TQvnCustomXmlClient(AOwner)
{
    // Screens load off the main thread; the worker hands their notifications to it.
    SetThreaded(true);
}

TQvnXmlVirtual::~TQvnXmlVirtual()
{
    Destroying();
    // The loader queues to the worker, and the worker may be in DoConnectRemote of this
    // class: the loader goes first (none starts after), then the worker, both before
    // this part of the session is gone.
    StopLoader();
    SetThreaded(false);
}

QString TQvnXmlVirtual::GetStartFilename() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FStartFilename;
}

void TQvnXmlVirtual::SetStartFilename(const QString &Name)
{
    std::lock_guard<std::mutex> g(FLock);
    FStartFilename = Name;
    if (IsAbsoluteName(Name)) {
        const QFileInfo fi(QString(Name).replace(QLatin1Char('\\'), QLatin1Char('/')));
        FBaseDirectory = fi.path() + QLatin1Char('/');
        FInternalStartFilename = fi.fileName();
    } else {
        FInternalStartFilename = Name;
    }
}

QString TQvnXmlVirtual::GetBaseDirectory() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FBaseDirectory;
}

void TQvnXmlVirtual::SetBaseDirectory(const QString &Name)
{
    std::lock_guard<std::mutex> g(FLock);
    FBaseDirectory = Name;
}

void TQvnXmlVirtual::SetConnString(const QByteArray &Value)
{
    TQvnCustomXmlClient::SetConnString(Value);
    const QString text = QString::fromLocal8Bit(Value);
    const qsizetype at = text.indexOf(QLatin1String("Address="));
    if (at < 0) {
        SetStartFilename(text);
        return;
    }
    const qsizetype from = at + 8;
    const qsizetype end = text.indexOf(QLatin1Char(';'), from);
    SetStartFilename(text.mid(from, end < 0 ? -1 : end - from));
}

QByteArray TQvnXmlVirtual::GetConnType() { return IsConnected() ? TQvnCustomXmlClient::GetConnType() : VirtualConnType; }

void TQvnXmlVirtual::ReadFromXML(IXMLConnectionType *Connection)
{
    TQvnCustomXmlClient::ReadFromXML(Connection);
    if (Connection != nullptr)
        SetStartFilename(Connection->Get_Host()->Get_Address());
}

void TQvnXmlVirtual::WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection)
{
    TQvnCustomXmlClient::WriteToXML(Connection);
    Connection->Set_Kind(QString::fromLatin1(VirtualConnType));
    Connection->Get_Host()->Set_Address(GetStartFilename());
}

bool TQvnXmlVirtual::GetActive() { return HasState(csDesigning) ? FActive : IsConnected(); }

void TQvnXmlVirtual::SetActive(bool Value)
{
    if (HasState(csDesigning))
        FActive = Value;
    else if (Value && !IsConnected())
        Connect();
    else if (!Value && IsConnected())
        Disconnect();
}

QStringList TQvnXmlVirtual::GetFiles() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FFiles;
}

void TQvnXmlVirtual::ReadDirectories()
{
    const QString base = GetBaseDirectory();
    const QDir dir(base);
    QStringList names = dir.entryList({QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString &n) { return !n.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive); }),
                names.end());
    // The scan order of a folder is the file system's; screens page in name order.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    QStringList files;
    for (const QString &n : names)
        files << QDir::cleanPath(base + QLatin1Char('/') + n);
    std::lock_guard<std::mutex> g(FLock);
    FFiles = files;
}

void TQvnXmlVirtual::DoConnectRemote()
{
    int found = -1;
    try {
        ReadDirectories();
        std::lock_guard<std::mutex> g(FLock);
        const QString start = SameFileKey(FBaseDirectory + QLatin1Char('/') + FInternalStartFilename);
        for (int i = 0; i < FFiles.size() && found < 0; ++i)
            if (SameFileKey(FFiles[i]) == start)
                found = i;
    } catch (const std::exception &e) {
        MsgLog(1, QStringLiteral("XmlVirtual: %1").arg(QString::fromUtf8(e.what())));
        found = -1;
    }
    if (found < 0) {
        // While connecting, the worker turns this into ceSessionConnectFail.
        SetConnected(false);
        return;
    }
    {
        std::lock_guard<std::mutex> g(FLock);
        FScreenIndex = found;
        // Pending from here, so that WaitForLoader waits for the first screen and its
        // name; the loader is woken for it once the connection is announced.
        FPendingIndex = found;
    }
    SetConnected(true);
}

void TQvnXmlVirtual::NotifyEvent(TCallBackEvent Event)
{
    TQvnCustomXmlClient::NotifyEvent(Event);
    // The first screen loads once the connection is announced: the announcement starts
    // a new screen, which would drop one loaded before it.
    if (Event == ceSessionConnected && !IsBeingDestroyed())
        SetScreenIndex(GetScreenIndex());
}

void TQvnXmlVirtual::DoDisconnectRemote() { SetConnected(false); }

int TQvnXmlVirtual::GetScreenIndex()
{
    if (!IsConnected())
        return -1;
    std::lock_guard<std::mutex> g(FLock);
    return FScreenIndex;
}

void TQvnXmlVirtual::SetScreenIndex(int Index)
{
    std::lock_guard<std::mutex> g(FLock);
    const int count = int(FFiles.size());
    if (count == 0 || FStopLoader)
        return; // nothing to show, or the session is going
    if (Index >= count)
        Index = 0;
    else if (Index < 0)
        Index = count - 1;
    FScreenIndex = Index;
    FPendingIndex = Index;
    if (!FLoader.joinable())
        FLoader = std::thread([this] { RunLoader(); });
    FLoaderWake.notify_all();
}

void TQvnXmlVirtual::RunLoader()
{
    std::unique_lock<std::mutex> g(FLock);
    for (;;) {
        FLoaderWake.wait(g, [this] { return FStopLoader || FPendingIndex >= 0; });
        if (FStopLoader)
            return;
        const QString file = FFiles.value(FPendingIndex);
        FPendingIndex = -1;
        FLoading = true;
        g.unlock();
        try {
            // The document goes into the session under its screen lock (LoadDocument).
            LoadFromXMLFile(file);
            g.lock();
            FCurrentScreen = QFileInfo(file).fileName();
        } catch (const std::exception &e) {
            // A file that is not a sound screen document leaves the screen as it was.
            SetLastErrMsg(QByteArray(e.what()));
            MsgLog(1, QStringLiteral("XmlVirtual: %1: %2").arg(file, QString::fromUtf8(e.what())));
            g.lock();
        }
        FLoading = false;
        FLoaderWake.notify_all();
    }
}

void TQvnXmlVirtual::StopLoader()
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FStopLoader = true;
        FLoaderWake.notify_all();
    }
    // The loader ends after the file in hand; meanwhile a hand-off it made to this thread is served.
    if (FLoader.joinable() && !PumpingJoin(FLoader, std::chrono::minutes(1)))
        FLoader.join();
}

bool TQvnXmlVirtual::WaitForLoader(int Timeout)
{
    return PumpingWait(
        [this] {
            std::lock_guard<std::mutex> g(FLock);
            return FPendingIndex < 0 && !FLoading;
        },
        std::chrono::milliseconds(Timeout));
}

void TQvnXmlVirtual::LoadScreen(const QString &FileName)
{
    const QString wanted = QFileInfo(FileName).fileName().toLower();
    int found = -1;
    {
        std::lock_guard<std::mutex> g(FLock);
        for (int i = 0; i < FFiles.size() && found < 0; ++i)
            if (QFileInfo(FFiles[i]).fileName().toLower() == wanted)
                found = i;
    }
    if (found >= 0)
        SetScreenIndex(found);
}

QString TQvnXmlVirtual::GetCurrentScreen() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FCurrentScreen;
}

bool TQvnXmlVirtual::SendAid(const QByteArray &Aid)
{
    // Paging goes by the key, not by its spelling: "PF8", "PF08" and "PGDOWN" alike.
    QByteArray name = Aid;
    if (name.size() == 4 && name.left(3).toUpper() == "PF0")
        name.remove(2, 1);
    const TQvnAidKey key = AidKeyFromName(name);
    if (!TQvnCustomXmlClient::SendAid(name))
        return false;
    if (OnNewScreen) {
        Synchronize(OnNewScreen);
        return true;
    }
    int index = 0;
    {
        std::lock_guard<std::mutex> g(FLock);
        index = FScreenIndex;
    }
    if (key == akPF8 || key == akPgDown)
        ++index;
    else if (key == akPF7 || key == akPgUp)
        --index;
    SetScreenIndex(index);
    return true;
}

void TQvnXmlVirtual::ShowEditor(std::uintptr_t ParentHandle)
{
    FConnDlg = XmlVirtualEditForms::Point().New();
    if (FConnDlg)
        FConnDlg->Edit(*this, ParentHandle);
}

void TQvnXmlVirtual::CloseEditor(bool Ok)
{
    if (FConnDlg)
        FConnDlg->Close(Ok);
}

TQvnXmlVirtual *TQvnXmlVirtual::FromPool(const QString &PoolId, const QString &SessionId, int Timeout)
{
    return SessionFromPool<TQvnXmlVirtual>(PoolId, SessionId, Timeout == 0 ? 5 : Timeout, "XmlVirtual");
}

} // namespace qvn
