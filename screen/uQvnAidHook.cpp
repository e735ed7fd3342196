/*
 * Catches the key events of a GUI thread before its windows see them and turns them into terminal
 * commands or characters for a session. One application event filter per thread, counted by the
 * hooks created there, tracks the keyboard state, packs each key into a keystroke data word and
 * passes it to KeyHook. KeyHook walks the process-wide list of hooks in creation order; the first
 * one that maps the key or passes it to the window ends the walk. A hook takes part only while it
 * is active, its session is connected and the focus lies in a widget it covers. List, filters and
 * walk share one recursive lock.
 */
#include "screen/uQvnAidHook.h"

#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnLogg.h"
#include "foundation/uQvnProfiles.h"
#include "runtime/Exception.h"
#include "runtime/Rtl.h"
#include "session/uQvnComApi.h"

#include <QApplication>
#include <QKeyEvent>
#include <QThread>

#include <algorithm>
#include <map>
#include <mutex>

namespace qvn {

namespace {

// Same layout as the data word of a Windows key message: the scan code's low byte in bits 16 to 23
// and the extended flag in bit 24. Shifted right by 16 and masked with 0x1FF, the two read back as
// one nine-bit scan code.
constexpr std::uint32_t KdExtended = 1u << 24;
constexpr std::uint32_t KdAlt = 1u << 29;
constexpr std::uint32_t KdReleased = 1u << 31;

bool IsModifierKey(int vk) { return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU; }

// The high bit of a state byte means the key is held; the other bits do not count here.
bool Down(const TKeyboardState &s, int vk) { return (s[std::size_t(vk)] & 0x80) != 0; }

// The key events of one GUI thread, taken before the windows see them.
class KeyFilter : public QObject {
public:
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    TKeyboardTracker Tracker;
};

// One record per thread with hooks outside design mode. RefCount counts those hooks, and the
// filter goes with the last of them.
struct ThreadHookInfo {
    Qt::HANDLE ThreadId;
    std::unique_ptr<KeyFilter> hKeyHook;
    int RefCount;
};

// Process-wide: the hooks in creation order and the per-thread filters.
struct HookRegistry {
    // Recursive because KeyHook holds it while it runs user handlers, which may create or destroy
    // hooks, and because KeyDown takes it again through ThreadKeyState.
    std::recursive_mutex Lock;
    std::vector<TQvnAidHook *> Hooks;
    std::vector<ThreadHookInfo> Threads;
};

HookRegistry &Registry()
{
    static HookRegistry *registry = new HookRegistry; // outlives hooks destroyed at exit
    return *registry;
}

// The caller must hold the lock, and the pointer is good only until Threads grows or shrinks, as
// it points into the vector.
ThreadHookInfo *ThreadRecord(Qt::HANDLE Id)
{
    for (ThreadHookInfo &t : Registry().Threads)
        if (t.ThreadId == Id)
            return &t;
    return nullptr;
}

// The generic virtual key a key event carries (Shift, Ctrl, Alt for either side).
int EventVirtualKey(int Scan, const QKeyEvent &Event)
{
    // The scan code decides first, and Qt's key only where the scan code is absent or has no
    // virtual key. Both sides of a modifier are then folded into the generic code, the only form
    // IsModifierKey knows.
    int vk = Scan ? VirtualKeyFromScanCode(Scan) : 0;
    if (vk == 0)
        vk = VirtualKeyFromQtKey(Event.key(), Event.modifiers() & Qt::KeypadModifier);
    switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return vk;
    }
}

int EventScanCode(const QKeyEvent &Key)
{
    // Events made by software may carry no native scan code. It is then derived from the Qt key,
    // because the keyboard maps are searched by scan code.
    const int scan = ScanCodeFromNative(Key.nativeScanCode());
    return scan ? scan : ScanCodeFromVirtualKey(VirtualKeyFromQtKey(Key.key(), Key.modifiers() & Qt::KeypadModifier));
}

bool KeyFilter::eventFilter(QObject *Watched, QEvent *Event)
{
    const QEvent::Type type = Event->type();
    if (type == QEvent::ShortcutOverride) {
        // A mapped key is the hook's, not a shortcut's: claim it so that it arrives as a key press.
        auto *key = static_cast<QKeyEvent *>(Event);
        const int scan = EventScanCode(*key);
        // The tracker has not yet seen this key, since only real presses and releases feed it, so
        // the state holds just the keys already down. Returning false leaves an unmapped key to
        // the shortcuts.
        if (!TQvnAidHook::WouldMap(EventVirtualKey(scan, *key), scan, Tracker.State()))
            return false;
        key->accept();
        return true;
    }
    // A key reaches the window first and its widgets after: look at it once.
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !Watched->isWindowType())
        return false;
    auto *key = static_cast<QKeyEvent *>(Event);
    const int scan = EventScanCode(*key);
    const bool released = type == QEvent::KeyRelease;
    // The tracker must learn of the key before the data word is built and KeyHook runs: both the
    // Alt bit and the state that KeyDown copies are read from it.
    Tracker.KeyEvent(scan, !released, key->nativeModifiers());
    const int vk = EventVirtualKey(scan, *key);
    // Scan code 0x11C, for example, puts 0x1C in bits 16 to 23 and, being at least 256, sets bit
    // 24: 0x011C0000. KeyDown gets 0x11C back from it.
    std::uint32_t data = std::uint32_t(scan & 0xFF) << 16;
    if (scan >= 256)
        data |= KdExtended;
    if (Down(Tracker.State(), VK_MENU))
        data |= KdAlt;
    if (released)
        data |= KdReleased;
    const QString text = key->text();
    // Only the first character of the text is passed on, a null one if there is no text. A true
    // result stops the event, so the window never gets the key.
    return TQvnAidHook::KeyHook(vk, data, text.isEmpty() ? QChar() : text.at(0));
}

// The reference points into the thread's filter, which dies with the thread's last hook, so
// KeyDown copies the state. A thread without a filter gets a state with no key down.
const TKeyboardState &ThreadKeyState()
{
    static const TKeyboardState none{};
    std::lock_guard<std::recursive_mutex> guard(Registry().Lock);
    const ThreadHookInfo *t = ThreadRecord(QThread::currentThreadId());
    return t ? t->hKeyHook->Tracker.State() : none;
}

} // namespace

TQvnAidHook::TQvnAidHook(TComponent *Owner)
    : TComponent(Owner), FQvn3270Keyboard(new TQvn3270KeyboardMap(this)), FQvn5250Keyboard(new TQvn5250KeyboardMap(this))
{
    FSubKey = QStringLiteral("QvnAidHook");
    // A 3270 keyboard is selected until SetQvnCom learns the session's type.
    SetKbdKind(kbd3270);
    HookRegistry &r = Registry();
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    if (!HasState(csDesigning)) {
        const Qt::HANDLE id = QThread::currentThreadId();
        if (ThreadHookInfo *t = ThreadRecord(id)) {
            ++t->RefCount;
        } else {
            auto filter = std::make_unique<KeyFilter>();
            // Qt calls an event filter only if it lives in the same thread as the object it
            // watches, so on other threads the filter is kept but not installed.
            if (QCoreApplication *app = QCoreApplication::instance(); app && app->thread() == QThread::currentThread())
                app->installEventFilter(filter.get());
            r.Threads.push_back({id, std::move(filter), 1});
        }
    }
    r.Hooks.push_back(this);
}

// Must run on the thread that created the hook: the count to lower is looked up by the current
// thread's id. Removal is announced after the lock is released, so other components are notified
// without it.
TQvnAidHook::~TQvnAidHook()
{
    Destroying();
    FActive = false;
    HookRegistry &r = Registry();
    {
        std::lock_guard<std::recursive_mutex> guard(r.Lock);
        if (!HasState(csDesigning)) {
            const Qt::HANDLE id = QThread::currentThreadId();
            for (auto it = r.Threads.begin(); it != r.Threads.end(); ++it)
                if (it->ThreadId == id && --it->RefCount == 0) {
                    // Deleting the filter also takes it off the application. The loop must end
                    // here, as the erase invalidates the iterator.
                    r.Threads.erase(it);
                    break;
                }
        }
        r.Hooks.erase(std::remove(r.Hooks.begin(), r.Hooks.end(), this), r.Hooks.end());
    }
    NotifyRemoval();
}

void TQvnAidHook::Notification(TComponent *Component, TOperation Operation)
{
    TComponent::Notification(Component, Operation);
    if (Operation != opRemove)
        return;
    if (Component == FQvnProfiles)
        FQvnProfiles = nullptr;
    if (Component == FQvnCom)
        FQvnCom = nullptr;
}

bool TQvnAidHook::GetActive() const { return FQvnCom && FQvnCom->IsConnected() && FActive; }

// Hands the profile store to the newly selected map, because SetQvnProfiles gives it only to the
// map selected at that time.
void TQvnAidHook::SetKbdKind(TKbdKind Kind)
{
    FQvnKeyboard = Kind == kbd3270 ? static_cast<TQvnCustomKeyboardMap *>(FQvn3270Keyboard) : FQvn5250Keyboard;
    FKbdKind = Kind;
    FQvnKeyboard->SetQvnProfiles(FQvnProfiles);
}

void TQvnAidHook::SetQvnCom(TQvnComApi *Session)
{
    if (HasState(csLoading))
        return;
    // Only a different, non-null session changes the keyboard kind: TN3270 in either case selects
    // the 3270 map, any other type the 5250 one. Clearing the session keeps the current kind.
    if (Session && Session != FQvnCom)
        SetKbdKind(SameText(QString::fromLatin1(Session->GetConnType()), QStringLiteral("TN3270")) ? kbd3270 : kbd5250);
    if (FQvnCom)
        RemoveFreeNotification(FQvnCom);
    FQvnCom = Session;
    if (Session)
        FreeNotification(Session);
}

void TQvnAidHook::SetQvnProfiles(TQvnProfiles *Store)
{
    if (FQvnProfiles)
        RemoveFreeNotification(FQvnProfiles);
    FQvnProfiles = Store;
    if (Store) {
        FreeNotification(Store);
        if (Store->GetStreamingType() == stXML)
            FSubKey = QStringLiteral("KeyboardMaps");
    }
    if (!HasState(csDesigning))
        FQvnKeyboard->SetQvnProfiles(Store);
}

QString TQvnAidHook::GetSubKey() const
{
    // Asks the store each time, so one that turns to XML after it was assigned still yields the
    // XML key.
    return FQvnProfiles && FQvnProfiles->GetStreamingType() == stXML ? QStringLiteral("KeyboardMaps") : FSubKey;
}

void TQvnAidHook::SetKeyboardFile(const QString &FileName)
{
    TQvnKeyboards &list = FQvnKeyboard->Keyboards();
    TQvnKeyboard *k = list.Add();
    try {
        k->LoadFromFile(FileName);
    } catch (const std::exception &e) {
        // The keyboard appended for the file stays in the map, unselected: the one in use goes on.
        throw Exception(QString::fromUtf8(e.what()));
    }
    // Selected only after a successful load, so a failed file changes neither the current keyboard
    // nor FFileName.
    list.SetKeyboardIndex(list.Count() - 1);
    FFileName = FileName;
}

QString TQvnAidHook::GetProfile() { return FQvnKeyboard->GetCurrentProfile(); }

void TQvnAidHook::SetProfile(const QString &Name) { FQvnKeyboard->WriteCurrentProfile(Name); }

// Both maps get the name, not just the selected one, so that it holds after a change of keyboard
// kind; the persist flag below works the same way.
void TQvnAidHook::SetDefaultKeyboardName(const QString &Name)
{
    FQvn3270Keyboard->SetDefaultKeyboardName(Name);
    FQvn5250Keyboard->SetDefaultKeyboardName(Name);
    FDefaultKeyboardName = Name;
}

void TQvnAidHook::SetPersistDefaultKeyboard(bool Value)
{
    FQvn3270Keyboard->SetPersistDefaultKeyboard(Value);
    FQvn5250Keyboard->SetPersistDefaultKeyboard(Value);
    FPersistDefaultKeyboard = Value;
}

namespace {

void AddWindow(std::vector<QPointer<QWidget>> &List, QWidget *Window)
{
    if (Window && std::find(List.begin(), List.end(), Window) == List.end())
        List.emplace_back(Window);
}

// Removes the window and every listed window inside it.
void RemoveWindow(std::vector<QPointer<QWidget>> &List, QWidget *Window)
{
    List.erase(std::remove_if(List.begin(), List.end(),
                              [Window](const QPointer<QWidget> &w) {
                                  // Entries whose widget has been destroyed read as null and are
                                  // dropped on the same pass, so a call with a null window removes
                                  // just those.
                                  return !w || w == Window || (Window && Window->isAncestorOf(w));
                              }),
               List.end());
}

// The list holds Focus or one of its parents.
bool HoldsWindow(const std::vector<QPointer<QWidget>> &List, const QWidget *Focus)
{
    // isAncestorOf stays within one window: focus in a separate dialog does not count, even if the
    // dialog's parent is listed.
    for (const QPointer<QWidget> &w : List)
        if (w && Focus && (w == Focus || w->isAncestorOf(Focus)))
            return true;
    return false;
}

} // namespace

void TQvnAidHook::AddExcludedHWND(QWidget *Window) { AddWindow(FExcludedHwndList, Window); }
void TQvnAidHook::AddIncludedHWND(QWidget *Window) { AddWindow(FIncludedHwndList, Window); }
void TQvnAidHook::RemoveExcludedHWND(QWidget *Window) { RemoveWindow(FExcludedHwndList, Window); }
void TQvnAidHook::RemoveIncludedHWND(QWidget *Window) { RemoveWindow(FIncludedHwndList, Window); }

bool TQvnAidHook::ShowEditor() { return FQvnKeyboard->ShowEditor(); }

void TQvnAidHook::SetDebug(bool Value)
{
    if (HasState(csDesigning))
        return;
    FDebug = Value;
    // An open log is kept when debugging is switched on again; FDebugDir is read only when a log
    // is created.
    if (Value && !FLogObj)
        FLogObj = std::make_unique<CFechaLogg>(9, FDebugDir, QStringLiteral("LOG"), QStringLiteral("KBD"));
    else if (!Value)
        FLogObj.reset();
}

void TQvnAidHook::DebugArgs(int Level, const QString &Text, const QStringList &Names, const QVariantList &Args)
{
    if (FLogObj)
        FLogObj->MsgArgs(Level, Text, Names, Args);
}

// The user's handler is asked first and the sink only if it agrees. A false from either makes
// KeyDown skip the lookup and leave the key to the next hook; with neither set the answer is true.
bool TQvnAidHook::ProcessKeyPressed(QChar Ch)
{
    bool result = true;
    if (OnKeyPressed)
        result = OnKeyPressed(Ch);
    if (result && FSink)
        result = FSink->InternalKeyPressed(Ch);
    return result;
}

void TQvnAidHook::ProcessChar(QChar Ch)
{
    if (OnProcessChar && !OnProcessChar(Ch))
        return;
    if (FSink)
        FSink->InternalProcessChar(Ch);
}

void TQvnAidHook::ProcessAid(const QString &Name)
{
    // Cleared before the handlers run, so they see no modifiers left over from the key that
    // triggered the command.
    FShiftState = 0;
    if (OnAidKey && !OnAidKey(Name))
        return;
    if (FSink)
        FSink->InternalAidKey(Name);
}

void TQvnAidHook::ProcessLocal(const QString &Name)
{
    FShiftState = 0;
    if (OnLocalKey && !OnLocalKey(Name))
        return;
    if (FSink)
        FSink->InternalLocalKey(Name);
}

void TQvnAidHook::WriteStoredData(const QString &Name, TStream &Stream)
{
    if (Name == QLatin1String("Kbd3270"))
        FQvn3270Keyboard->SaveToStream(Stream);
    else if (Name == QLatin1String("Kbd5250"))
        FQvn5250Keyboard->SaveToStream(Stream);
}

// The first two names load a whole map from the stream and mark it as loaded; the two Map names
// read a record through a ValueReader and leave the marks alone. Other names are ignored.
void TQvnAidHook::ReadStoredData(const QString &Name, TStream &Stream)
{
    if (Name == QLatin1String("Kbd3270")) {
        FQvn3270Keyboard->LoadFromStream(Stream);
        FKbd3270Loaded = true;
    } else if (Name == QLatin1String("Kbd5250")) {
        FQvn5250Keyboard->LoadFromStream(Stream);
        FKbd5250Loaded = true;
    } else if (Name == QLatin1String("Kbd3270Map") || Name == QLatin1String("Kbd5250Map")) {
        ValueReader reader(Stream);
        (Name == QLatin1String("Kbd3270Map") ? static_cast<TQvnCustomKeyboardMap *>(FQvn3270Keyboard) : FQvn5250Keyboard)
            ->ReadFromReader(reader);
    }
}

// ---------------------------------------------------------------- the hook procedure

bool TQvnAidHook::Excluded(int VirtualKey) const
{
    return std::find(FExcludedKeys.begin(), FExcludedKeys.end(), std::uint16_t(VirtualKey)) != FExcludedKeys.end();
}

// The included list outranks everything: a widget on both lists takes part. Otherwise the focus
// must lie in FControl or FWindow and outside the excluded windows.
bool TQvnAidHook::TakesPart(QWidget *Focus) const
{
    if (!FIncludedHwndList.empty() && HoldsWindow(FIncludedHwndList, Focus))
        return true;
    if (!Focus)
        return false;
    const bool mine = (FControl && (FControl == Focus || FControl->isAncestorOf(Focus))) ||
                      (FWindow && (FWindow == Focus || FWindow->isAncestorOf(Focus)));
    return mine && !(!FExcludedHwndList.empty() && HoldsWindow(FExcludedHwndList, Focus));
}

void TQvnAidHook::Report(const TQvnKeybMap *Map)
{
    const TQvnKeybFunction *f = Map->GetCollection()->GetFunction();
    // Copied before any handler runs, since a handler may change the keyboard the map belongs to.
    const QString id = f->GetAidKey();
    DebugArgs(9, QStringLiteral("Mapped"), {QStringLiteral("AidKey")}, {id});
    if (f->GetSendToHost())
        ProcessAid(id);
    else
        ProcessLocal(id);
}

TQvnAidHook::TVisit TQvnAidHook::KeyDown(int VirtualKey, std::uint32_t KeyData, QChar Ch)
{
    FKeybState = ThreadKeyState();
    FShiftState = (Down(FKeybState, VK_SHIFT) ? ksShift : 0u) | (Down(FKeybState, VK_CONTROL) ? ksCtrl : 0u) |
                  ((KeyData & KdAlt) ? ksAlt : 0u);
    // A modifier does nothing when pressed, as it may be the start of a combination. KeyUp looks
    // for its own mapping on release.
    if (IsModifierKey(VirtualKey)) {
        FFilterKeyUp = false;
        return vNext;
    }
    // The keypad's Enter arrives as VK_RETURN with the extended bit. The new number matters only
    // to the exclusion test below, because the lookup goes by scan code.
    if (VirtualKey == VK_RETURN && (KeyData & KdExtended))
        VirtualKey = 43;
    // A key this hook does not take must not lose its key-up to an earlier mapped key.
    FFilterKeyUp = false;
    if (Excluded(VirtualKey))
        return vNext;
    DebugArgs(9, QStringLiteral("KeyPressed"), {QStringLiteral("Ascii")}, {int(Ch.unicode())});
    if (!ProcessKeyPressed(Ch))
        return vNext;
    const int scan = int((KeyData >> 16) & 0x1FF);
    TQvnKeyboard *keyboard = FQvnKeyboard->CurrentKeyboard();
    const TQvnKeybMap *map = keyboard ? keyboard->FindFirstMap(scan, &FKeybState, FShiftState) : nullptr;
    if (map) {
        Report(map);
        FLastLParam = KeyData;
        // Stays set until the next key-down, so each release until then is swallowed. After a
        // mapped Ctrl+F1, letting go of Ctrl thus does not trigger a mapping of Ctrl alone.
        FFilterKeyUp = true;
        return vSwallow;
    }
    // A key with Ctrl or Alt that gives no character is left to the window, and no later hook sees
    // it.
    const bool ctrlOrAlt = Down(FKeybState, VK_CONTROL) || Down(FKeybState, VK_MENU) || (FShiftState & (ksAlt | ksCtrl));
    if (Ch.isNull() && ctrlOrAlt)
        return vPass;
    // Alt alone does not change the character a key gives (AltGr does): such a key is a command.
    if (Down(FKeybState, VK_LMENU) && !Down(FKeybState, VK_RMENU))
        return vPass;
    // Characters are reported only by a hook without excluded keys. The result is still vNext, so
    // later hooks and the window see the key too.
    if (FExcludedKeys.empty() && !Ch.isNull()) {
        DebugArgs(9, QStringLiteral("Unmapped"), {QStringLiteral("Key")}, {QString(Ch)});
        ProcessChar(Ch);
    }
    return vNext;
}

TQvnAidHook::TVisit TQvnAidHook::KeyUp(int VirtualKey, std::uint32_t KeyData)
{
    if (FFilterKeyUp)
        return vSwallow;
    FLastLParam = 0;
    if (!IsModifierKey(VirtualKey))
        return vPass;
    FFilterKeyUp = true;
    TQvnKeyboard *keyboard = FQvnKeyboard->CurrentKeyboard();
    // Searches with the state saved at the last key-down, in which the modifier still counts as
    // held. Pressing and releasing Ctrl alone therefore finds a map for Ctrl.
    const TQvnKeybMap *map =
        keyboard ? keyboard->FindFirstMap(int((KeyData >> 16) & 0x1FF), &FKeybState, FShiftState) : nullptr;
    FFilterKeyUp = false;
    if (!map)
        return vNext;
    Report(map);
    return vSwallow;
}

// Qt does not support exceptions leaving an event handler, so they end here: the text goes to
// FLastError and the log, and the caller carries on.
void TQvnAidHook::Guarded(const char *Where, const std::function<void()> &Work)
{
    try {
        Work();
        return;
    } catch (const std::exception &e) {
        FLastError = QString::fromUtf8(e.what());
    } catch (...) {
        FLastError = QStringLiteral("unknown error");
    }
    MsgLog(1, QStringLiteral("Keyboard hook %1: %2").arg(QLatin1String(Where), FLastError));
}

// Makes KeyHook's checks and lookup without running handlers or changing a hook, because the
// shortcut query comes before the key press itself. OnKeyPressed is not asked.
bool TQvnAidHook::WouldMap(int VirtualKey, int ScanCode, const TKeyboardState &State)
{
    HookRegistry &r = Registry();
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    QWidget *focus = QApplication::focusWidget();
    const TKeyShiftState shift = (Down(State, VK_SHIFT) ? ksShift : 0u) | (Down(State, VK_CONTROL) ? ksCtrl : 0u) |
                                 (Down(State, VK_MENU) ? ksAlt : 0u);
    for (const TQvnAidHook *hook : r.Hooks) {
        if (!hook->GetActive() || !hook->TakesPart(focus) || hook->Excluded(VirtualKey))
            continue;
        const TQvnKeyboard *keyboard = hook->FQvnKeyboard->CurrentKeyboard();
        if (keyboard && keyboard->FindFirstMap(ScanCode, &State, shift))
            return true;
    }
    return false;
}

bool TQvnAidHook::KeyHook(int VirtualKey, std::uint32_t KeyData, QChar Ch)
{
    HookRegistry &r = Registry();
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    QWidget *focus = QApplication::focusWidget();
    const bool released = KeyData & KdReleased;
    // By index: a user event may create or destroy hooks.
    for (std::size_t i = 0; i < r.Hooks.size(); ++i) {
        TQvnAidHook *hook = r.Hooks[i];
        const bool takesPart = hook->GetActive() && hook->TakesPart(focus);
        hook->DebugArgs(9, QStringLiteral("%1%2").arg(takesPart ? QStringLiteral("++") : QStringLiteral("--"),
                                                       released ? QStringLiteral("KeyUp") : QStringLiteral("KeyDown")),
                        {QStringLiteral("WParam"), QStringLiteral("LParam")},
                        {IntToHex(VirtualKey, 4), IntToHex(KeyData, 8)});
        if (!takesPart)
            continue;
        if (hook->Excluded(VirtualKey)) {
            // An excluded key is reported but not consumed; the next hook may still map it.
            if (hook->OnExcludedKey)
                hook->Guarded("excluded key", [&] { hook->OnExcludedKey(0, VirtualKey, KeyData); });
            continue;
        }
        // A key whose report failed goes no further.
        TVisit visit = vSwallow;
        hook->Guarded(released ? "key up" : "key down", [&] {
            visit = released ? hook->KeyUp(VirtualKey, KeyData) : hook->KeyDown(VirtualKey, KeyData, Ch);
        });
        // Swallowing stops the event for the window as well; passing gives it to the window but
        // skips the remaining hooks. Any other result moves on to the next hook, and after the
        // last one the window gets the key.
        if (visit == vSwallow)
            return true;
        if (visit == vPass)
            return false;
    }
    return false;
}

} // namespace qvn
