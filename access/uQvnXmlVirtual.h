#pragma once
// TQvnXmlVirtual: a session with no host at all. It replays XML screen
// documents stored as files in a folder: connecting scans the folder (files
// sorted by name, ignoring case) and shows the start file; PF8 or page-down and
// PF7 or page-up step through the files, wrapping at both ends.
//
// Screens load on the session's one loader thread: a newer index replaces one
// not yet loaded, so the latest request always wins; the loader is joined when
// the session goes.

#include "access/uQvnXMLStream.h"
#include "session/uQvnFormRegistry.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

Q_MOC_INCLUDE("foundation/uQvnProfiles.h")

namespace qvn {

class TQvnXmlVirtual;

// The connection editor as the session knows it; the forms library
// (qvn_access_forms) registers it. Without it ShowEditor shows nothing.
class TXmlVirtualEditForm {
public:
    virtual ~TXmlVirtualEditForm() = default;
    // Modal without a parent handle; embedded into the window ParentHandle otherwise.
    virtual void Edit(TQvnXmlVirtual &Session, std::uintptr_t ParentHandle) = 0;
    // Closes the editor with OK (the changes applied) or Cancel.
    virtual void Close(bool Ok) = 0;
};
using XmlVirtualEditForms = TFormRegistry<TXmlVirtualEditForm>;

class TQvnXmlVirtual : public TQvnCustomXmlClient {
    Q_OBJECT
    Q_PROPERTY(bool Active READ GetActive WRITE SetActive)
    Q_PROPERTY(TQvnProfiles *QvnProfiles READ GetQvnProfiles WRITE SetQvnProfiles)
    Q_PROPERTY(QString BaseDirectory READ GetBaseDirectory WRITE SetBaseDirectory)
    Q_PROPERTY(QString StartFilename READ GetStartFilename WRITE SetStartFilename)
public:
    explicit TQvnXmlVirtual(TComponent *AOwner = nullptr);
    ~TQvnXmlVirtual() override;

    // Called instead of paging when set: the application picks the next screen.
    TNotifyEvent OnNewScreen;

    QString GetStartFilename() const;
    // An absolute start file moves the base directory to its folder.
    void SetStartFilename(const QString &Name);
    QString GetBaseDirectory() const;
    void SetBaseDirectory(const QString &Name);
    // The start file: the text after "Address=" up to ";", or the whole text.
    void SetConnString(const QByteArray &Value) override;
    QByteArray GetConnString() override { return GetStartFilename().toLocal8Bit(); }
    // "XMLVirtual" while not connected, else the type of the screens loaded.
    QByteArray GetConnType() override;
    void ReadFromXML(IXMLConnectionType *Connection) override;
    void WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection) override;

    bool GetActive();
    void SetActive(bool Value);
    // The files found by the last scan, full names in order.
    QStringList GetFiles() const;
    // -1 while not connected.
    int GetScreenIndex();
    // Wraps past either end, then loads that file on the loader thread.
    void SetScreenIndex(int Index);
    // Shows the file whose name (without folder) matches, ignoring case.
    void LoadScreen(const QString &FileName);
    // The file name (without folder) of the screen loaded last.
    QString GetCurrentScreen() const;
    // Waits until every requested screen is loaded; false after Timeout ms.
    bool WaitForLoader(int Timeout);

    // On ceSessionConnected, also loads the start file.
    void NotifyEvent(TCallBackEvent Event) override;
    bool SendAid(const QByteArray &Aid) override;
    using TQvnCustomXmlClient::SendAid;
    void ShowEditor(std::uintptr_t ParentHandle) override;
    void CloseEditor(bool Ok);

    // A virtual session of the pool PoolId (see SessionFromPool); inactivity time-out Timeout, 5 when 0.
    static TQvnXmlVirtual *FromPool(const QString &PoolId, const QString &SessionId, int Timeout);
    static TQvnXmlVirtual *FromPool(const QString &PoolId, int Timeout) { return FromPool(PoolId, QString(), Timeout); }

protected:
    void DoConnectRemote() override;
    void DoDisconnectRemote() override;

private:
    void ReadDirectories();
    void RunLoader();
    void StopLoader();

    mutable std::mutex FLock; // the names, the file list and the loader's requests
    QString FStartFilename;
    QString FInternalStartFilename;
    QString FBaseDirectory = QStringLiteral("./");
    QString FCurrentScreen;
    QStringList FFiles;
    int FScreenIndex = 0;
    bool FActive = false;
    std::unique_ptr<TXmlVirtualEditForm> FConnDlg;

    std::condition_variable FLoaderWake;
    std::thread FLoader;
    int FPendingIndex = -1; // the next file to load; -1: none
    bool FLoading = false;
    bool FStopLoader = false;
};

} // namespace qvn
