#pragma once
// TQvnAidHook: takes the keys typed in a window before the window sees them,
// looks each chord up in the selected keyboard of its 3270 or 5250 map and
// reports a mapped chord as an attention key (ProcessAid) or a local function
// (ProcessLocal) by its function id, swallowing the key; an unmapped key that
// gives a character is reported through ProcessChar and passed on.
//
// All hooks of a GUI thread share one application event filter on that thread;
// one process-wide lock covers the list of hooks and the reports. A hook is
// destroyed on the thread that created it.

#include "runtime/Component.h"
#include "runtime/Keyboard.h"
#include "runtime/Stream.h"
#include "screen/uQvnKbdMap.h"

#include <QObject>
#include <QChar>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

Q_MOC_INCLUDE("foundation/uQvnProfiles.h")

namespace qvn {

class TQvnComApi;
class TQvnProfiles;
class CFechaLogg;

// Declared to the meta-object, so that form editors show and store the names.
inline namespace AidHookEnums {
Q_NAMESPACE

enum TKbdKind { kbd5250 = 0, kbd3270 = 1 };
Q_ENUM_NS(TKbdKind)

} // namespace AidHookEnums

// Where a hook's reports go after the application's events: the emulator
// implements it (AidKeyPressed, LocalKeyPressed, ProcessChar). A false result
// stops nothing further; it is the emulator's answer.
class TQvnAidHookSink {
public:
    virtual ~TQvnAidHookSink() = default;
    virtual bool InternalAidKey(const QString &Name) = 0;
    virtual bool InternalLocalKey(const QString &Name) = 0;
    virtual bool InternalProcessChar(QChar Ch) = 0;
    // Asked before a key is looked up; false leaves the key to the window.
    virtual bool InternalKeyPressed(QChar Ch) { return true; }
};

class TQvnAidHook : public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString SubKey READ GetSubKey WRITE SetSubKey)
    Q_PROPERTY(QString KeyboardFile READ GetKeyboardFile WRITE SetKeyboardFile)
    Q_PROPERTY(qvn::AidHookEnums::TKbdKind KbdKind READ GetKbdKind WRITE SetKbdKind)
    Q_PROPERTY(bool Active READ GetActive WRITE SetActive)
    Q_PROPERTY(QWidget *Control READ GetControl WRITE SetControl)
    Q_PROPERTY(TQvnProfiles *QvnProfiles READ GetQvnProfiles WRITE SetQvnProfiles)
    Q_PROPERTY(TQvn3270KeyboardMap *Map3270 READ Map3270)
    Q_PROPERTY(TQvn5250KeyboardMap *Map5250 READ Map5250)
public:
    using TStringNotify = std::function<bool(const QString &Name)>;
    using TCharNotify = std::function<bool(QChar Ch)>;
    // Hook code (0), virtual key, key data (scan code in bits 16-23, extended bit 24, Alt bit 29, released bit 31).
    using TKeyHookEvent = std::function<void(int Code, int VirtualKey, std::uint32_t KeyData)>;

    explicit TQvnAidHook(TComponent *Owner = nullptr);
    ~TQvnAidHook() override;

    // Application events; a false result stops the report before the sink.
    TStringNotify OnAidKey;
    TStringNotify OnLocalKey;
    TCharNotify OnProcessChar;
    TCharNotify OnKeyPressed;
    TKeyHookEvent OnExcludedKey;

    void SetSink(TQvnAidHookSink *Sink) { FSink = Sink; }

    // True only with a connected session attached and the switch on.
    bool GetActive() const;
    void SetActive(bool Value) { FActive = Value; }
    QWidget *GetControl() const { return FControl; }
    void SetControl(QWidget *Control) { FControl = Control; }
    // A window whose keys are taken besides the control's.
    void SetWindow(QWidget *Window) { FWindow = Window; }
    TKbdKind GetKbdKind() const { return FKbdKind; }
    void SetKbdKind(TKbdKind Kind);
    TQvnComApi *GetQvnCom() const { return FQvnCom; }
    // A different session sets the kind from its connection type.
    void SetQvnCom(TQvnComApi *Session);
    TQvnProfiles *GetQvnProfiles() const { return FQvnProfiles; }
    void SetQvnProfiles(TQvnProfiles *Store);
    QString GetSubKey() const;
    void SetSubKey(const QString &Value) { FSubKey = Value; }
    QString GetKeyboardFile() const { return FFileName; }
    // Appends the file's keyboard to the current map and selects it. A file that
    // is missing, unreadable or not a keyboard file raises Exception with the
    // reader's message; the keyboard in use stays selected (the one appended
    // for the file stays in the map, unselected).
    void SetKeyboardFile(const QString &FileName);
    QString GetProfile();
    void SetProfile(const QString &Name);
    QString GetDefaultKeyboardName() const { return FDefaultKeyboardName; }
    void SetDefaultKeyboardName(const QString &Name);
    bool GetPersistDefaultKeyboard() const { return FPersistDefaultKeyboard; }
    void SetPersistDefaultKeyboard(bool Value);
    TQvn3270KeyboardMap *Map3270() const { return FQvn3270Keyboard; }
    TQvn5250KeyboardMap *Map5250() const { return FQvn5250Keyboard; }
    TQvnCustomKeyboardMap *KeyboardMap() const { return FQvnKeyboard; }

    void ExcludeKeys(const std::vector<std::uint16_t> &Keys) { FExcludedKeys = Keys; }
    void AddExcludedHWND(QWidget *Window);
    void AddIncludedHWND(QWidget *Window);
    void RemoveExcludedHWND(QWidget *Window);
    void RemoveIncludedHWND(QWidget *Window);
    bool ShowEditor();

    // What the last failed report or application event threw (it is also logged).
    QString GetLastError() const { return FLastError; }

    bool GetDebug() const { return FDebug; }
    void SetDebug(bool Value);
    QString GetDebugDir() const { return FDebugDir; }
    void SetDebugDir(const QString &Value) { FDebugDir = Value; }
    void DebugArgs(int Level, const QString &Text, const QStringList &Names, const QVariantList &Args);

    bool ProcessKeyPressed(QChar Ch);
    void ProcessChar(QChar Ch);
    virtual void ProcessAid(const QString &Name);
    virtual void ProcessLocal(const QString &Name);

    // Stored form data: "Kbd3270" and "Kbd5250" are written and read; the older
    // "Kbd3270Map" and "Kbd5250Map" are only read.
    void WriteStoredData(const QString &Name, TStream &Stream);
    void ReadStoredData(const QString &Name, TStream &Stream);
    bool Kbd3270Loaded() const { return FKbd3270Loaded; }
    bool Kbd5250Loaded() const { return FKbd5250Loaded; }

    // The key filter's entry: one key event of the thread's focus window.
    // True when a hook swallowed it.
    static bool KeyHook(int VirtualKey, std::uint32_t KeyData, QChar Ch);
    // True when a hook taking part would map the key: it is then kept from shortcuts.
    static bool WouldMap(int VirtualKey, int ScanCode, const TKeyboardState &State);

protected:
    void Notification(TComponent *Component, TOperation Operation) override;

private:
    enum TVisit { vNext, vSwallow, vPass };
    bool TakesPart(QWidget *Focus) const;
    TVisit KeyDown(int VirtualKey, std::uint32_t KeyData, QChar Ch);
    TVisit KeyUp(int VirtualKey, std::uint32_t KeyData);
    bool Excluded(int VirtualKey) const;
    void Report(const TQvnKeybMap *Map);
    // Runs a visit inside the event filter: what it throws is kept and logged, never raised into Qt.
    void Guarded(const char *Where, const std::function<void()> &Work);

    bool FActive = false;
    TQvnAidHookSink *FSink = nullptr;
    QPointer<QWidget> FControl;
    QPointer<QWidget> FWindow;
    TKeyShiftState FShiftState = 0;
    TKeyboardState FKeybState{};
    bool FFilterKeyUp = false;
    QString FFileName;
    TQvnProfiles *FQvnProfiles = nullptr;
    TQvnComApi *FQvnCom = nullptr;
    TKbdKind FKbdKind = kbd3270;
    std::vector<QPointer<QWidget>> FExcludedHwndList, FIncludedHwndList;
    QString FSubKey;
    std::uint32_t FLastLParam = 0;
    TQvnCustomKeyboardMap *FQvnKeyboard = nullptr;
    TQvn3270KeyboardMap *FQvn3270Keyboard;
    TQvn5250KeyboardMap *FQvn5250Keyboard;
    QString FDefaultKeyboardName;
    bool FPersistDefaultKeyboard = false;
    std::vector<std::uint16_t> FExcludedKeys;
    QString FDebugDir = QStringLiteral("./");
    std::unique_ptr<CFechaLogg> FLogObj;
    bool FDebug = false;
    bool FKbd3270Loaded = false, FKbd5250Loaded = false;
    QString FLastError;
};

} // namespace qvn
