/*
 * Records work on a host screen as a list of actions, stores it as a binary stream or XML, and
 * plays it back. While recording, session events drive it: a sent key appends the changed fields
 * and then the key itself. Playback runs the other way: StartPlaying loads a macro and loops in
 * WaitWhilePlaying, which hands batches of actions to PlayCurrentAction until the state leaves
 * msPlaying or FCancelWait is set. Handlers may run on the session's thread, so the active macro
 * is a shared pointer swapped under a lock, and its action list has a lock of its own.
 */
#include "screen/uQvnMacro.h"

#include "screen/uQvnEmulator.h"
#include "screen/uQvnMacro_xml.h"

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "foundation/uQvnStrConsts.h"
#include "runtime/Stream.h"
#include "runtime/StringList.h"
#include "runtime/ValueStream.h"

#include <QDateTime>
#include <QLocale>
#include <QMessageBox>

namespace qvn {

namespace {

constexpr int MacroStreamVersion = 1;
// Playback's bounded waits: a missing field waits this long for a new screen,
// an attention key this long for the unlock and the awaited text.
constexpr int FieldWaitMs = 1000;
constexpr int AidWaitMs = 10000;

enum : THandlerKey { hkConnected = 1, hkConnectFail, hkDisconnected, hkLocked, hkUnlocked, hkScreen, hkSendAid };

QString Now() { return QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat); }

} // namespace

// ---------------------------------------------------------------- actions

void TQvnCustomAction::WriteToXML(TXMLActionType &Node) const { Node.Set_Type(int(FActionType)); }

// The stream carries no field names, so ReadFromReader has to take row, column and text in exactly
// this order. The action type is not written here; SaveToStream puts it in front.
void TQvnPutFieldAction::WriteToWriter(ValueWriter &Writer) const
{
    Writer.WriteInteger(FFieldRow);
    Writer.WriteInteger(FFieldCol);
    Writer.WriteString(FFieldData);
}

void TQvnPutFieldAction::ReadFromReader(ValueReader &Reader)
{
    FFieldRow = Reader.ReadInteger();
    FFieldCol = Reader.ReadInteger();
    FFieldData = Reader.ReadString();
}

void TQvnPutFieldAction::WriteToXML(TXMLActionType &Node) const
{
    TQvnCustomAction::WriteToXML(Node);
    Node.Set_Row(FFieldRow);
    Node.Set_Col(FFieldCol);
    Node.Set_Text(FFieldData);
}

void TQvnPutFieldAction::ReadFromXML(const TXMLActionType &Node)
{
    FFieldRow = Node.Get_Row();
    FFieldCol = Node.Get_Col();
    FFieldData = Node.Get_Text();
}

// Cursor first, then key id; ReadFromReader depends on this order.
void TSendAidAction::WriteToWriter(ValueWriter &Writer) const
{
    Writer.WriteInteger(FCursorPos);
    Writer.WriteString(FAidKey);
}

void TSendAidAction::ReadFromReader(ValueReader &Reader)
{
    FCursorPos = Reader.ReadInteger();
    FAidKey = Reader.ReadString();
}

void TSendAidAction::WriteToXML(TXMLActionType &Node) const
{
    TQvnCustomAction::WriteToXML(Node);
    Node.Set_Cursor(FCursorPos);
    Node.Set_AidKey(FAidKey);
}

void TSendAidAction::ReadFromXML(const TXMLActionType &Node)
{
    FWaitFor = Node.Get_WaitFor();
    FCursorPos = Node.Get_Cursor();
    FAidKey = Node.Get_AidKey();
}

// ---------------------------------------------------------------- TTMMacro

TTMMacro::TTMMacro(const QString &Name) : FName(Name), FDescription(Now()) {}

// Creates the action class that belongs to the type and appends it. A type without a case gives
// null and leaves the list as it was, so loaders test the result. The list keeps ownership; the
// returned pointer is good until that action is deleted.
TQvnCustomAction *TTMMacro::AddAction(int Type)
{
    std::unique_ptr<TQvnCustomAction> a;
    switch (Type) {
    case atNone: a = std::make_unique<TQvnCustomAction>(); break;
    case atPutField: a = std::make_unique<TQvnPutFieldAction>(); break;
    case atSendAid: a = std::make_unique<TSendAidAction>(); break;
    default: return nullptr;
    }
    std::lock_guard<std::mutex> g(FLock);
    FList.push_back(std::move(a));
    return FList.back().get();
}

TQvnCustomAction *TTMMacro::GetAction(int Index) const
{
    std::lock_guard<std::mutex> g(FLock);
    // An index outside the list gives null instead of throwing.
    return Index >= 0 && Index < int(FList.size()) ? FList[std::size_t(Index)].get() : nullptr;
}

int TTMMacro::GetActionCount() const
{
    std::lock_guard<std::mutex> g(FLock);
    return int(FList.size());
}

void TTMMacro::DeleteAction(int Index)
{
    std::lock_guard<std::mutex> g(FLock);
    if (Index >= 0 && Index < int(FList.size()))
        FList.erase(FList.begin() + Index);
}

void TTMMacro::DeleteActions()
{
    std::lock_guard<std::mutex> g(FLock);
    FList.clear();
}

// Appends to the actions already in the list without clearing it, which is why TQvnMacro loads
// into a newly made macro.
void TTMMacro::LoadFromStream(TStream &Stream)
{
    ValueReader r(Stream);
    r.ReadInteger(); // version
    FName = r.ReadString();
    FDescription = r.ReadString();
    FAutoSave = r.ReadBoolean();
    r.ReadInteger(); // the count; the list's end marker is what ends it
    r.ReadListBegin();
    while (!r.EndOfList()) {
        // The type comes first because it decides which class reads the values that follow.
        const int type = r.ReadInteger();
        if (TQvnCustomAction *a = AddAction(type))
            a->ReadFromReader(r);
    }
    r.ReadListEnd();
}

void TTMMacro::SaveToStream(TStream &Stream) const
{
    // Old content is dropped first, so a shorter macro leaves no tail of a longer one behind.
    Stream.SetSize(0);
    ValueWriter w(Stream);
    w.WriteInteger(MacroStreamVersion);
    w.WriteString(FName);
    w.WriteString(FDescription);
    w.WriteBoolean(FAutoSave);
    // Taken before the count is written and held to the end, so that the count and the items agree
    // even if another thread adds an action.
    std::lock_guard<std::mutex> g(FLock);
    w.WriteInteger(int(FList.size()));
    w.WriteListBegin();
    for (const auto &a : FList) {
        w.WriteInteger(int(a->GetActionType()));
        a->WriteToWriter(w);
    }
    w.WriteListEnd();
}

void TTMMacro::LoadFromFile(const QString &FileName)
{
    TMemoryStream m;
    m.LoadFromFile(FileName);
    m.SetPosition(0);
    LoadFromStream(m);
}

void TTMMacro::SaveToFile(const QString &FileName) const
{
    TMemoryStream m;
    SaveToStream(m);
    m.SaveToFile(FileName);
}

// Like the binary loader this appends. The document's date becomes the description, and an action
// whose type AddAction does not know is passed over.
void TTMMacro::ReadFromXML(const TXMLMacroType &Node)
{
    FName = Node.Get_Name();
    FDescription = Node.Get_Datetime();
    FAutoSave = Node.Get_Autosave();
    for (int i = 0; i < Node.Count(); ++i) {
        const TXMLActionType x = Node.Get_Action(i);
        if (TQvnCustomAction *a = AddAction(x.Get_Type()))
            a->ReadFromXML(x);
    }
}

void TTMMacro::ReadXML(const QString &XmlText) { ReadFromXML(GetMacro(TXmlDocument::ParseText(InsertXMLEncoding(XmlText)))); }

void TTMMacro::LoadFromXMLFile(const QString &FileName) { ReadFromXML(LoadMacro(FileName)); }

TXMLMacroType TTMMacro::WriteToXML() const
{
    TXMLMacroType x = NewMacro();
    x.Set_Name(FName);
    // The time of this save is written, not the description that was read.
    x.Set_Datetime(Now());
    x.Set_Version(1);
    x.Set_Autosave(FAutoSave);
    std::lock_guard<std::mutex> g(FLock);
    for (const auto &a : FList) {
        // Only field and key actions go into the document; an atNone entry exists in memory and in
        // the binary form.
        if (a->GetActionType() != atPutField && a->GetActionType() != atSendAid)
            continue;
        TXMLActionType n = x.Add();
        a->WriteToXML(n);
    }
    return x;
}

QString TTMMacro::WriteXMLstr() const { return QString::fromLatin1(WriteToXML().Node().Document()->SaveLatin1()); }

void TTMMacro::SaveToXMLFile(const QString &FileName) const { WriteToXML().Node().Document()->SaveLatin1ToFile(FileName); }

// ---------------------------------------------------------------- TQvnMacro

TQvnMacro::TQvnMacro(TComponent *Owner) : TComponent(Owner), FActiveMacro(std::make_shared<TTMMacro>())
{
    ShowMessage = [](const QString &Text) { QMessageBox::warning(nullptr, QStringLiteral("Macros"), Text); };
}

TQvnMacro::~TQvnMacro()
{
    // The order matters: the cancel flag stops a playback loop at its next test, then the
    // session's callbacks, which hold a bare pointer to this object, are unregistered before the
    // members go away.
    Destroying();
    FCancelWait = true;
    SetQvnCom(nullptr);
    NotifyRemoval();
}

void TQvnMacro::Fire(const TNotifyEvent &Event, QObject *Sender)
{
    if (Event)
        Event(Sender);
}

std::shared_ptr<TTMMacro> TQvnMacro::GetActiveMacro() const
{
    // The caller gets its own share, so the macro it works on stays alive when another thread
    // replaces the active one.
    std::lock_guard<std::mutex> g(FMacroLock);
    return FActiveMacro;
}

void TQvnMacro::ReplaceActiveMacro(std::shared_ptr<TTMMacro> Macro)
{
    std::lock_guard<std::mutex> g(FMacroLock);
    FActiveMacro = std::move(Macro);
}

TMacroState TQvnMacro::GetState() const { return GetActiveMacro()->FState; }

void TQvnMacro::Notification(TComponent *Component, TOperation Operation)
{
    TComponent::Notification(Component, Operation);
    if (Operation != opRemove)
        return;
    if (Component == FQvnProfiles)
        FQvnProfiles = nullptr;
    if (Component == FQvnCom) {
        // Ends a running playback: its loop tests this flag before it touches the session pointer
        // again, and PlayCurrentAction tests the pointer itself on each turn.
        FCancelWait = true;
        FQvnCom->UnRegisterNotificator(this);
        FQvnCom = nullptr;
    }
}

void TQvnMacro::SetQvnCom(TQvnComApi *Session)
{
    // Setting the same session again must do nothing, or its handlers would be registered anew.
    if (Session == FQvnCom)
        return;
    if (FQvnCom) {
        FQvnCom->UnRegisterNotificator(this);
        RemoveFreeNotification(FQvnCom);
    }
    FQvnCom = Session;
    if (!Session)
        return;
    FreeNotification(Session);
    // Wraps a member function in the callback form the session takes. The callback captures this
    // object, so every path that drops the session has to unregister it first.
    auto on = [this, Session](TCallBackEvent Event, THandlerKey Key, void (TQvnMacro::*Handler)(), bool Sync) {
        Session->RegisterNotification(this, Event, Key, [this, Handler](QObject *) { (this->*Handler)(); }, Sync, 5,
                                      4);
    };
    on(ceSessionConnected, hkConnected, &TQvnMacro::Connected, false);
    on(ceSessionDisconnected, hkDisconnected, &TQvnMacro::Disconnected, false);
    on(ceScreenChanged, hkScreen, &TQvnMacro::ScreenChanged, false);
    // The recorder reads the emulator's cells: on the GUI thread only.
    on(ceSendAid, hkSendAid, &TQvnMacro::SendAid, true);
}

TQvnEmulator *TQvnMacro::GetQvnEmulator() const { return FQvnEmulator; }

void TQvnMacro::SetQvnEmulator(TQvnEmulator *Emulator)
{
    // The emulator's session is adopted only when none is set yet; one chosen earlier stays in
    // place.
    if (Emulator && Emulator != FQvnEmulator && Emulator->GetQvnCom() && !FQvnCom)
        SetQvnCom(Emulator->GetQvnCom());
    FQvnEmulator = Emulator;
}

void TQvnMacro::SetQvnProfiles(TQvnProfiles *Store)
{
    if (Store == FQvnProfiles)
        return;
    if (FQvnProfiles)
        RemoveFreeNotification(FQvnProfiles);
    FQvnProfiles = Store;
    if (Store)
        FreeNotification(Store);
}

// A non-empty name loads that macro at once, so this can throw as ReadProfile does, for instance
// without a store. An empty name just clears the stored name.
void TQvnMacro::SetMacroName(const QString &Name)
{
    FMacroName = Name;
    if (!Name.isEmpty())
        ReadProfile(Name);
}

// ---- session handlers (the session's thread; SendAid on the main thread)

void TQvnMacro::Connected()
{
    std::shared_ptr<TTMMacro> m = GetActiveMacro();
    // With no macro to start, a new connection puts the active one back to stopped and to its
    // first action.
    if (FAutoStartMacro.isEmpty()) {
        m->FState = msStopped;
        m->FPlayIndex = 0;
        FAutoStarting = false;
        return;
    }
    m->FAutoSave = false;
    if (FQvnProfiles) {
        // A failed load is logged and ends here, so the exception does not travel into the session
        // that called this handler.
        try {
            ReadProfile(FAutoStartMacro);
        } catch (const std::exception &e) {
            FQvnCom->MsgLog(2, QStringLiteral("Macro \"%1\" not started: %2").arg(FAutoStartMacro, QString::fromUtf8(e.what())));
            return;
        }
        // ReadProfile has replaced the active macro, so it must be fetched again; the state set
        // below would otherwise go to the old one.
        m = GetActiveMacro();
    }
    // Tells PlayCurrentAction to keep retrying a missing field even when no new screen came in
    // time, until a first field is found.
    FAutoStarting = true;
    m->FState = msPlaying;
    m->FPlayIndex = 0;
    Fire(OnStartPlaying, this);
}

void TQvnMacro::Disconnected() { FCancelWait = true; }

void TQvnMacro::ScreenChanged()
{
    std::shared_ptr<TTMMacro> m = GetActiveMacro();
    if (m->FState != msRecording || FQvnCom->IsLocked())
        return;
    // A second host screen without an attention key in between.
    if (FRcvScrAuto)
        m->AddAction(atNone);
    // DoPutAid clears this flag. After a key, the first unlocked screen just sets it, the second
    // adds one atNone, and a third adds another.
    FRcvScrAuto = true;
}

void TQvnMacro::SendAid()
{
    std::shared_ptr<TTMMacro> m = GetActiveMacro();
    if (m->FState == msRecording) {
        // Fields go in before the key, because playback runs the list in order and must fill the
        // screen before sending it.
        DoPutFields(*m);
        DoPutAid(*m, QString::fromLatin1(FQvnCom->GetAidString()));
    } else if (m->FState == msPlaying) {
        // A key the user pressed ends the macro.
        if (!FOwnSendAid)
            DoMacroTerminate();
        // PlayCurrentAction sets the flag just before it sends a key, so one notification is taken
        // as its own; the next one without the flag counts as the user's.
        FOwnSendAid = false;
    }
}

void TQvnMacro::DoPutFields(TTMMacro &Macro)
{
    // Held, and read under the screen lock: the reader may publish a screen meanwhile.
    const IQvnFieldsInfoPtr info = FQvnCom->FieldsInfo();
    TQVNFields *list = info->GetEditFields();
    const ScreenGuard screen(FQvnCom);
    for (int i = 0; i < list->GetCount(); ++i) {
        TQvnField *f = list->GetItems(i);
        if (!f)
            continue;
        // With an emulator, a field can qualify by this template bit even if it is not flagged as
        // modified; without one, the modified flag alone decides.
        const bool keyed = FQvnEmulator && (f->GetTemplate() & 0x80) != 0;
        if (!f->GetModified() && !keyed)
            continue;
        // The cast holds because AddAction makes this very class for atPutField, and it never
        // returns null for that type.
        auto *a = static_cast<TQvnPutFieldAction *>(Macro.AddAction(atPutField));
        a->FFieldRow = f->GetRow();
        a->FFieldCol = f->GetCol();
        // A hidden field (a password) is kept as NULs of its length.
        if (FQvnEmulator)
            a->FFieldData = QString::fromLatin1(FQvnEmulator->GetText(f->GetRow(), f->GetCol(), f->GetLen(), false, false, false));
        else if (!f->GetVisible())
            a->FFieldData = QString(f->GetLen(), QChar(0));
        else
            a->FFieldData = QString::fromLatin1(f->GetData());
    }
}

void TQvnMacro::DoPutAid(TTMMacro &Macro, const QString &Aid)
{
    auto *a = static_cast<TSendAidAction *>(Macro.AddAction(atSendAid));
    a->FAidKey = Aid;
    if (FQvnEmulator) {
        a->FCursorPos = FQvnEmulator->GetCursorPos();
    } else {
        const IQvnFieldsInfoPtr info = FQvnCom->FieldsInfo();
        const ScreenGuard screen(FQvnCom);
        // The field list counts the cursor from 1 and the macro from 0: position 81 is stored as
        // 80, and playback adds the 1 back.
        a->FCursorPos = info->GetEditFields()->GetCursorPos() - 1;
    }
    FRcvScrAuto = false;
}

// ---- recording

void TQvnMacro::StartRecording()
{
    if (!FQvnCom || !FQvnCom->IsConnected()) {
        // Without a connection, listeners get the stop event in place of a start event, and the
        // active macro is left alone.
        Fire(OnStopRecording, this);
        return;
    }
    auto m = std::make_shared<TTMMacro>();
    // The state is set before the macro is published, so a handler on the session's thread finds
    // it either absent or already recording.
    m->FState = msRecording;
    FRcvScrAuto = false;
    ReplaceActiveMacro(m);
    Fire(OnStartRecording, this);
}

void TQvnMacro::StopRecording(const QString &Name)
{
    // A cancel from the event skips saving only; the last fields are still collected, the state
    // becomes stopped and OnStopRecording fires.
    bool cancel = false;
    if (OnBeforeRecordStop)
        OnBeforeRecordStop(this, cancel);
    const QString name = Name.isEmpty() ? FMacroName : Name;
    std::shared_ptr<TTMMacro> m = GetActiveMacro();
    if (m->FState == msRecording && FQvnCom) {
        // What was typed after the last key still counts.
        DoPutFields(*m);
        // Closes the list with a key entry, so the trailing fields are followed by one like those
        // recorded earlier.
        DoPutAid(*m, QStringLiteral("NOOP"));
    }
    m->FState = msStopped;
    Fire(OnStopRecording, this);
    if (m->GetActionCount() == 0) {
        ShowMessage(QStringLiteral("You must press an Aidkey at the end of the macro.\r\nMacro not saved."));
        return;
    }
    if (cancel)
        return;
    // With a store the name is a profile name; without one it is used as a file name.
    if (FQvnProfiles)
        WriteProfile(name);
    else
        Save(name);
}

// ---- playback

void TQvnMacro::StartPlaying(const QString &Name)
{
    if (!FQvnCom || !FQvnCom->IsConnected()) {
        Fire(OnStopPlaying, this);
        return;
    }
    const QString name = Name.isEmpty() ? FMacroName : Name;
    // An empty macro becomes active before the event is asked. If the start is cancelled, nothing
    // is loaded, and playback finds index 0 not below count 0 and ends at once with OnStopPlaying.
    ReplaceActiveMacro(std::make_shared<TTMMacro>());
    bool cancel = false;
    if (OnBeforeStartPlay)
        OnBeforeStartPlay(this, name, cancel);
    if (!cancel) {
        if (FQvnProfiles)
            ReadProfile(name);
        else
            LoadFromFile(name);
    }
    std::shared_ptr<TTMMacro> m = GetActiveMacro();
    m->FState = msPlaying;
    m->FPlayIndex = 0;
    Fire(OnStartPlaying, this);
    // Does not return until playback has ended.
    WaitWhilePlaying();
}

void TQvnMacro::StopPlaying() { DoMacroTerminate(); }

void TQvnMacro::DoMacroTerminate()
{
    // Two marks are needed: the flag stops the loop in WaitWhilePlaying, the state stops the one
    // in PlayCurrentAction.
    FCancelWait = true;
    GetActiveMacro()->FState = msStopped;
    Fire(OnStopPlaying, this);
}

void TQvnMacro::WaitWhilePlaying()
{
    if (!FQvnCom || !FQvnCom->IsConnected())
        return;
    // Clears a cancel left by an earlier run or a disconnect; the loop would not start with it
    // set.
    FCancelWait = false;
    while (!FCancelWait && GetActiveMacro()->FState == msPlaying) {
        // A locked keyboard is waited out through the pumping wait, never spun on.
        if (FQvnCom->KeyboardLockedNow() && !FQvnCom->WaitForUnlock(AidWaitMs)) {
            FQvnCom->MsgLog(2, QStringLiteral("Macro ended: the keyboard stayed locked"));
            DoMacroTerminate();
            break;
        }
        // Returns after a batch of actions, so the lock and cancel tests above come round again
        // before the next one.
        PlayCurrentAction();
    }
}

void TQvnMacro::PlayCurrentAction()
{
    std::shared_ptr<TTMMacro> m = GetActiveMacro();
    // No action is used up here; the index stays, and the caller waits for the unlock.
    if (FQvnCom->KeyboardLockedNow())
        return;
    while (FQvnCom && FQvnCom->IsConnected() && m->FState == msPlaying) {
        // Tested before fetching, so the index passed to GetAction lies inside the list.
        if (m->FPlayIndex >= m->GetActionCount()) {
            DoMacroTerminate();
            return;
        }
        // The index moves on before the action runs; a field that is not there yet has to step it
        // back.
        TQvnCustomAction *a = m->GetAction(m->FPlayIndex++);
        switch (a->GetActionType()) {
        case atNone:
            // Ends the batch at the point where the host sent a further screen, so the keyboard
            // lock is looked at again before going on.
            return;
        case atPutField: {
            const auto *p = static_cast<const TQvnPutFieldAction *>(a);
            const QByteArray data = p->FFieldData.toLatin1();
            // The lists are held (the field lives on whatever the reader publishes)
            // and changed under the screen lock, as typing does.
            const IQvnFieldsInfoPtr info = FQvnCom->FieldsInfo();
            TQVNFields *list = info->GetEditFields();
            TQvnField *f = nullptr;
            int count = 0;
            {
                const ScreenGuard screen(FQvnCom);
                count = list->GetCount();
                f = list->FindFieldAtXYFrom(0, false, p->FFieldRow, p->FFieldCol);
                if (f) {
                    TQVNFieldAttribute attr = f->GetAttr();
                    attr.Include(attModified);
                    f->SetAttr(attr);
                    f->SetData(data);
                }
            }
            if (f) {
                if (FQvnEmulator)
                    FQvnEmulator->SetText(f, data);
                // One field found shows that the first screen has arrived, so the patience of an
                // automatic start ends here.
                FAutoStarting = false;
            } else if (FQvnEmulator && count > 0) {
                // The screen has input fields but none at the recorded place, so the text goes to
                // the emulator as keystrokes instead.
                FQvnEmulator->SendKeys(data);
            } else if (FQvnCom->WaitForNewScreen(FieldWaitMs) || FAutoStarting) {
                // The field may be on the screen that came: try it again.
                --m->FPlayIndex;
                // With the action at index 3, the index went to 4 and is now 3 again. Returning
                // lets the outer loop test for a lock or cancel before the retry.
                return;
            } else {
                DoMacroTerminate();
                return;
            }
            break;
        }
        case atSendAid: {
            const auto *s = static_cast<const TSendAidAction *>(a);
            const QByteArray aid = s->FAidKey.toLatin1();
            {
                // The block gives up the screen lock before the key is sent, because the reader
                // needs to publish the answer while this thread waits for it.
                const IQvnFieldsInfoPtr info = FQvnCom->FieldsInfo();
                const ScreenGuard screen(FQvnCom);
                TQVNFields *edit = info->GetEditFields();
                // Back to counting from 1: a stored 80 becomes 81. Both field lists get the same
                // cursor.
                edit->SetCursorPos(s->FCursorPos + 1);
                edit->SetLocked(true);
                edit->SetAidString(aid);
                info->GetHostFields()->SetCursorPos(s->FCursorPos + 1);
            }
            // Must precede the send, whose notification would otherwise reach SendAid looking like
            // a key of the user and end the macro.
            FOwnSendAid = true;
            FQvnCom->SendAid(aid);
            // The text is awaited only after the unlock, and each wait has its own limit, so an
            // action with a text may take up to 20 seconds (10000 ms twice).
            if (!FQvnCom->WaitForUnlock(AidWaitMs) ||
                (!s->FWaitFor.isEmpty() && !FQvnCom->WaitFor(s->FWaitFor.toLatin1(), AidWaitMs, false, 0))) {
                FQvnCom->MsgLog(2, QStringLiteral("Macro ended: no answer to %1 in time").arg(s->FAidKey));
                DoMacroTerminate();
            }
            return;
        }
        case atWait:
            // The result is not used: playback goes on after a new screen and after a timeout
            // alike.
            FQvnCom->WaitForNewScreen(AidWaitMs);
            break;
        }
    }
}

// ---- files and profiles

void TQvnMacro::Save(const QString &FileName)
{
    std::shared_ptr<TTMMacro> m = GetActiveMacro();
    if (!m)
        throw EQvnException(QStringLiteral("No active macro"));
    m->SaveToFile(FileName);
}

void TQvnMacro::LoadFromFile(const QString &FileName)
{
    if (HasState(csDesigning))
        return;
    // Loaded completely before it is made active, so a file that fails to load leaves the active
    // macro unchanged.
    auto m = std::make_shared<TTMMacro>();
    m->LoadFromFile(FileName);
    ReplaceActiveMacro(m);
    // A later start with an empty name then uses this file.
    FMacroName = FileName;
}

void TQvnMacro::SaveToFile(const QString &FileName) { Save(FileName); }

QString TQvnMacro::GetSubKey() const
{
    return FQvnProfiles && FQvnProfiles->GetStreamingType() == stXML ? QStringLiteral("Macros") : FSubKey;
}

void TQvnMacro::ReadProfile(const QString &Name)
{
    if (!FQvnProfiles)
        throw EQvnException(SProfilesIsEmpty);
    // Set ahead of the design-time test, so a form designer can store the name without loading
    // anything.
    FMacroName = Name;
    if (HasState(csDesigning))
        return;
    auto m = std::make_shared<TTMMacro>();
    if (FQvnProfiles->GetStreamingType() == stXML) {
        const QString text = FQvnProfiles->Read(GetSubKey(), Name, QString(), QString());
        // An empty text is how a missing profile shows itself here.
        if (text.isEmpty())
            throw EQvnException(QStringLiteral("Profile \"%1\" not found!").arg(Name));
        m->ReadXML(text);
    } else {
        TMemoryStream stream;
        FQvnProfiles->Read(GetSubKey(), Name, stream);
        stream.SetPosition(0);
        m->LoadFromStream(stream);
    }
    ReplaceActiveMacro(m);
}

void TQvnMacro::WriteProfile(const QString &Name)
{
    if (!FQvnProfiles || HasState(csDesigning))
        return;
    std::shared_ptr<TTMMacro> m = GetActiveMacro();
    if (FQvnProfiles->GetStreamingType() == stXML) {
        // This Write call is given no name, so the name has to be inside the document.
        m->FName = Name;
        FQvnProfiles->Write(GetSubKey(), m->WriteXMLstr(), FNameSpace);
        FQvnProfiles->Commit();
    } else {
        TMemoryStream stream;
        m->SaveToStream(stream);
        // Writing left the position at the end; the store is handed the stream from its start.
        stream.SetPosition(0);
        FQvnProfiles->Write(GetSubKey(), Name, stream);
    }
}

void TQvnMacro::EnumMacros(TStringList &List)
{
    if (!FQvnProfiles)
        throw EQvnException(SProfilesIsEmpty);
    if (FQvnProfiles->GetKey().isEmpty())
        throw EQvnException(QStringLiteral("Property Key is empty!"));
    FQvnProfiles->Enum(GetSubKey(), List, QString(), false, true, false);
}

bool TQvnMacro::ShowEditor()
{
    if (!FQvnProfiles)
        return false;
    std::unique_ptr<TQvnMacroEditorForm> form = TQvnMacroEditorForms::Point().New();
    if (!form)
        return false;
    // What the editor wrote to the store stands or falls with its result: true commits it, false
    // rolls it back.
    const bool ok = form->Execute(*this);
    if (ok)
        FQvnProfiles->Commit();
    else
        FQvnProfiles->Rollback();
    return ok;
}

void TQvnMacro::GetDefaultProfile()
{
    // A name set earlier wins over the store's current macro.
    if (!FQvnProfiles || !FMacroName.isEmpty())
        return;
    const QString current = FQvnProfiles->GetCurrent(GetSubKey());
    if (!current.isEmpty())
        ReadProfile(current);
}

} // namespace qvn
