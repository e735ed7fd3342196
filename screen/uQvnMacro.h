#pragma once
// Macros: what a user types into a session's input fields and the attention
// key that sent them, recorded as a list of actions and played back through
// the session's waits. A macro is kept in a profile store (section "Macros" in
// XML mode, "QvnMacro" in compound-file mode), in a binary ".qvm" file or in a
// "macro" XML document.
//
// Threads: the session handlers run on the session's thread, but the attention
// key's, which reads the emulator's cells, on the main thread; playback runs on
// the thread that called StartPlaying and blocks it inside the session's
// pumping waits, holding the shown lists and changing them under the screen
// lock. The action list is guarded by its own lock, so the recorder
// may append while another thread reads. Non-display (password) fields are
// recorded as NULs, never in clear.

#include "session/uQvnComApi.h"
#include "session/uQvnFormRegistry.h"

#include "runtime/Component.h"

#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

Q_MOC_INCLUDE("foundation/uQvnProfiles.h")
Q_MOC_INCLUDE("screen/uQvnEmulator.h")

namespace qvn {

class TQvnEmulator;
class TQvnProfiles;
class TStream;
class TStringList;
class ValueReader;
class ValueWriter;
class TXMLActionType;
class TXMLMacroType;

enum TActionType { atNone = 0, atPutField = 1, atSendAid = 2, atWait = 3 };
enum TMacroState { msStopped = 0, msRecording = 1, msPlaying = 2 };

// A bare action is an atNone: a host screen that came without an attention key.
class TQvnCustomAction {
public:
    TQvnCustomAction() = default;
    virtual ~TQvnCustomAction() = default;
    TActionType GetActionType() const { return FActionType; }
    virtual void WriteToWriter(ValueWriter &) const {}
    virtual void ReadFromReader(ValueReader &) {}
    virtual void WriteToXML(TXMLActionType &Node) const;
    virtual void ReadFromXML(const TXMLActionType &) {}

protected:
    explicit TQvnCustomAction(TActionType Type) : FActionType(Type) {}

private:
    TActionType FActionType = atNone;
};

class TQvnPutFieldAction : public TQvnCustomAction {
public:
    TQvnPutFieldAction() : TQvnCustomAction(atPutField) {}
    void WriteToWriter(ValueWriter &Writer) const override;
    void ReadFromReader(ValueReader &Reader) override;
    void WriteToXML(TXMLActionType &Node) const override;
    void ReadFromXML(const TXMLActionType &Node) override;
    // 1-based, as the field list gives them.
    int FFieldRow = 0;
    int FFieldCol = 0;
    // The field's bytes, one character per byte (Latin-1).
    QString FFieldData;
};

class TSendAidAction : public TQvnCustomAction {
public:
    TSendAidAction() : TQvnCustomAction(atSendAid) {}
    void WriteToWriter(ValueWriter &Writer) const override;
    void ReadFromReader(ValueReader &Reader) override;
    void WriteToXML(TXMLActionType &Node) const override;
    void ReadFromXML(const TXMLActionType &Node) override;
    // 0-based cell offset.
    int FCursorPos = 0;
    QString FAidKey;
    // Text to wait for on the screen after the key (XML documents only).
    QString FWaitFor;
};

class TTMMacro {
public:
    // The description starts as the creation time.
    explicit TTMMacro(const QString &Name = QString());
    TTMMacro(const TTMMacro &) = delete;
    TTMMacro &operator=(const TTMMacro &) = delete;

    // The new action of that type (atNone, atPutField, atSendAid); other types add nothing (nullptr).
    TQvnCustomAction *AddAction(int Type);
    // nullptr outside the list. The action stays owned by the macro.
    TQvnCustomAction *GetAction(int Index) const;
    int GetActionCount() const;
    void DeleteAction(int Index);
    void DeleteActions();

    // Binary stream; reading appends to the actions.
    void LoadFromStream(TStream &Stream);
    void SaveToStream(TStream &Stream) const;
    void LoadFromFile(const QString &FileName);
    void SaveToFile(const QString &FileName) const;

    // "macro" documents; reading appends to the actions.
    void ReadFromXML(const TXMLMacroType &Node);
    void ReadXML(const QString &XmlText);
    void LoadFromXMLFile(const QString &FileName);
    TXMLMacroType WriteToXML() const;
    QString WriteXMLstr() const;
    void SaveToXMLFile(const QString &FileName) const;

    QString FName;
    QString FDescription;
    std::atomic<TMacroState> FState{msStopped};
    int FPlayIndex = 0;
    bool FAutoSave = false;

private:
    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TQvnCustomAction>> FList;
};

class TQvnMacro;

// The manager dialog of a store's macros, registered by the forms library.
class TQvnMacroEditorForm {
public:
    virtual ~TQvnMacroEditorForm() = default;
    // Shows the dialog modally; true when closed with OK.
    virtual bool Execute(TQvnMacro &Macro) = 0;
};
using TQvnMacroEditorForms = TFormRegistry<TQvnMacroEditorForm>;

using TNotifyWNameAndCancel = std::function<void(QObject *Sender, const QString &Name, bool &Cancel)>;
using TNotifyWCancel = std::function<void(QObject *Sender, bool &Cancel)>;

class TQvnMacro : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TQvnComApi *QvnCom READ GetQvnCom WRITE SetQvnCom)
    Q_PROPERTY(QString AutoStartMacro READ GetAutoStartMacro WRITE SetAutoStartMacro)
    Q_PROPERTY(TQvnProfiles *QvnProfiles READ GetQvnProfiles WRITE SetQvnProfiles)
    Q_PROPERTY(QString MacroName READ GetMacroName WRITE SetMacroName)
    Q_PROPERTY(TQvnEmulator *QvnEmulator READ GetQvnEmulator WRITE SetQvnEmulator)
public:
    explicit TQvnMacro(TComponent *Owner = nullptr);
    ~TQvnMacro() override;

    void StartRecording();
    // Empty Name: MacroName. Saves unless OnBeforeRecordStop cancels.
    void StopRecording(const QString &Name = QString());
    // Empty Name: MacroName. Blocks until playback ends.
    void StartPlaying(const QString &Name = QString());
    void StopPlaying();
    TMacroState GetState() const;
    // The active macro (never null); replaced on each recording and playback.
    std::shared_ptr<TTMMacro> GetActiveMacro() const;

    // Binary files. "No active macro" when there is none.
    void Save(const QString &FileName);
    void LoadFromFile(const QString &FileName);
    void SaveToFile(const QString &FileName);
    // "Property QvnProfiles is empty!" without a store.
    void ReadProfile(const QString &Name);
    void WriteProfile(const QString &Name);
    void EnumMacros(TStringList &List);
    void GetDefaultProfile();
    QString GetSubKey() const;
    // The manager dialog, with a profile store only: OK commits the store, else
    // it is rolled back. False without a store or a registered dialog.
    bool ShowEditor();

    TQvnComApi *GetQvnCom() const { return FQvnCom; }
    void SetQvnCom(TQvnComApi *Session);
    TQvnEmulator *GetQvnEmulator() const;
    void SetQvnEmulator(TQvnEmulator *Emulator);
    TQvnProfiles *GetQvnProfiles() const { return FQvnProfiles; }
    void SetQvnProfiles(TQvnProfiles *Store);
    QString GetMacroName() const { return FMacroName; }
    // A non-empty name reads that profile.
    void SetMacroName(const QString &Name);
    QString GetAutoStartMacro() const { return FAutoStartMacro; }
    void SetAutoStartMacro(const QString &Name) { FAutoStartMacro = Name; }
    int GetNameSpace() const { return FNameSpace; }
    void SetNameSpace(int Value) { FNameSpace = Value; }

    TNotifyEvent OnStartPlaying;
    TNotifyEvent OnStopPlaying;
    TNotifyEvent OnStartRecording;
    TNotifyEvent OnStopRecording;
    TNotifyWNameAndCancel OnBeforeStartPlay;
    TNotifyWCancel OnBeforeRecordStop;
    // Shows a message to the user; a message box unless replaced.
    std::function<void(const QString &Text)> ShowMessage;

protected:
    void Notification(TComponent *Component, TOperation Operation) override;

private:
    void Connected();
    void Disconnected();
    void ScreenChanged();
    void SendAid();
    void DoPutFields(TTMMacro &Macro);
    void DoPutAid(TTMMacro &Macro, const QString &Aid);
    void WaitWhilePlaying();
    void PlayCurrentAction();
    void DoMacroTerminate();
    void ReplaceActiveMacro(std::shared_ptr<TTMMacro> Macro);
    static void Fire(const TNotifyEvent &Event, QObject *Sender);

    TQvnComApi *FQvnCom = nullptr;
    QPointer<TQvnEmulator> FQvnEmulator;
    TQvnProfiles *FQvnProfiles = nullptr;
    mutable std::mutex FMacroLock;
    std::shared_ptr<TTMMacro> FActiveMacro;
    std::atomic<bool> FOwnSendAid{false};
    std::atomic<bool> FRcvScrAuto{false};
    std::atomic<bool> FAutoStarting{false};
    std::atomic<bool> FCancelWait{false};
    QString FAutoStartMacro;
    QString FMacroName;
    QString FSubKey = QStringLiteral("QvnMacro");
    int FNameSpace = -1;
};

} // namespace qvn
