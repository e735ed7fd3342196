// Macros: a session recorded and played back against a scripted stand-in host,
// the stream, document and profile forms, and the macro's bounded waits.

#include "screen/uQvnMacro.h"
#include "screen/uQvnMacroEd.h"
#include "screen/uQvnMacro_xml.h"

#include "EmulatorTestSupport.h"

#include "foundation/uQvnProfiles.h"
#include "runtime/Stream.h"
#include "runtime/StringList.h"
#include "foundation/uQvnExceptions.h"
#include "session/uQvnSync.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <thread>

using namespace qvn;
using namespace qvn::test;

namespace {

// Eight NULs, as wide as the hidden field at 6,20. The size-and-fill constructor is needed because
// a string literal would end at its first NUL.
const QByteArray Null8(8, '\0');

// The session's waits as the stand-in host answers them, without time passing.
class ScriptedWaits : public TQvnSync {
public:
    explicit ScriptedWaits(TQvnComApi &Session) : FSession(Session) {}
    // A screen that arrives while a put-field action waits for its field.
    std::function<void()> LateScreen;
    // The timeout is ignored: a scripted late screen counts as a new screen at once, and with none
    // set the wait has run out.
    bool WaitForNewScreen(int) override
    {
        if (!LateScreen)
            return false;
        // The exchange empties LateScreen before the callback runs, so a late screen arrives once
        // and the next wait returns false.
        std::exchange(LateScreen, nullptr)();
        return true;
    }
    // Answers from the lock as it stands. SendAid runs its scripted answer before it returns, so
    // the keyboard is either free by now or stays locked for good, which playback must treat as a
    // wait that ran out.
    bool WaitForUnlock(int) override { return !FSession.IsLocked(); }
    bool WaitFor(const QByteArray &, int, bool, int) override { return true; }

private:
    TQvnComApi &FSession;
};

// A stand-in host that answers each attention key with the next screen it is
// scripted with.
class ScriptedStandIn : public StandInSession {
public:
    // The constructor body runs after the members are built, so Waits exists when its address is
    // handed over.
    ScriptedStandIn() : StandInSession("TN3270") { SetOwnSync(&Waits); }
    // Waits is destroyed right after this body and before the base class, so the session has to
    // let go of the pointer here.
    ~ScriptedStandIn() override { SetOwnSync<TQvnSync>(nullptr); }
    // Two input fields and a protected label. Only the inputs count as edit fields, so a key sent
    // from here is noted with 5,20 and 6,20 but not with the label.
    void ShowLogon() { Show({{5, 20, 8, "", Input}, {6, 20, 8, "", Hidden}, {1, 1, 10, "LOGON", Prot}}); }
    // The single input is at 10,5, where the logon screen has none. A macro step for 10,5 can
    // therefore succeed only once this screen is up.
    void ShowMenu() { Show({{10, 5, 1, "", Input}, {1, 1, 10, "MENU", Prot}}); }
    ScriptedWaits Waits{*this};
    // What each field held when a key was sent: "AID row,col=data ...".
    QList<QByteArray> Seen;
    // Screens the host answers with, one per key; none left: the keyboard stays locked.
    std::vector<std::function<void()>> Answers;
    // Run as the key goes out (the user pressing another key meanwhile).
    std::function<void()> DuringSend;

    // Order matters: the fields are noted, the key goes out, listeners hear ceSendAid, and only
    // then does the keyboard lock and the scripted answer replace the screen.
    bool SendAid(const QByteArray &Name) override
    {
        QByteArray line = Name;
        // Read before anything else happens, because the answer below puts up another screen. On
        // the menu with 3 typed, PF3 gives "PF3 10,5=3".
        TQVNFields *edit = EditFields();
        for (int i = 0; i < edit->GetCount(); ++i) {
            TQvnField *f = edit->GetItems(i);
            line += ' ' + QByteArray::number(f->GetRow()) + ',' + QByteArray::number(f->GetCol()) + '=' +
                    f->GetRawData();
        }
        Seen << line;
        StandInSession::SendAid(Name);
        // The key's name is stored before ceSendAid goes out, so that a listener can already find
        // it with the fields.
        edit->SetAidString(Name);
        NotifyEvent(ceSendAid);
        // Runs once, before the lock and the answer, so whatever it raises reaches the macro while
        // its own key is still being sent.
        if (DuringSend)
            std::exchange(DuringSend, nullptr)();
        // Only a scripted answer unlocks again. With Answers empty the lock stays, and
        // WaitForUnlock then returns false.
        Lock(true);
        if (!Answers.empty()) {
            // Copied and taken off the list before it is called, so each key uses up one answer
            // and the callback may change Answers itself.
            auto next = Answers.front();
            Answers.erase(Answers.begin());
            next();
            Lock(false);
        }
        return true;
    }
    // The user's typing: the field's data, marked modified.
    void UserTypes(int Row, int Col, const QByteArray &Data)
    {
        TQvnField *f = EditFields()->FindFieldAtXYFrom(0, false, Row, Col);
        // ASSERT_NE returns from this helper only. A missing field fails the test, but the caller
        // carries on.
        ASSERT_NE(f, nullptr);
        f->SetData(Data);
        // The attribute is a copy, so the added mark reaches the field only through SetAttr.
        TQVNFieldAttribute a = f->GetAttr();
        a.Include(attModified);
        f->SetAttr(a);
    }
};

// googletest builds a new fixture for each test, so Dir starts empty, is removed afterwards, and
// file names may repeat between tests.
struct MacroFixture : WithApp, ::testing::Test {
    QTemporaryDir Dir;
    QString File(const char *Name) { return Dir.filePath(QString::fromLatin1(Name)); }
    // The "Logon" macro as a user records it: user and password, ENTER, option 3, PF3.
    QString RecordLogon()
    {
        // Declared before the macro and so destroyed after it: the macro never outlives the
        // session it points to. The playback tests keep the same order.
        ScriptedStandIn host;
        host.ShowLogon();
        TQvnMacro macro;
        macro.SetQvnCom(&host);
        macro.StartRecording();
        EXPECT_EQ(macro.GetState(), msRecording);
        // One answer for each key. ENTER must bring the menu, or typing into 10,5 below would find
        // no field; PF3 then leads back to the logon screen.
        host.Answers = {[&] { host.ShowMenu(); }, [&] { host.ShowLogon(); }};
        host.UserTypes(5, 20, "alice");
        host.UserTypes(6, 20, "secret");
        host.SendAid("ENTER");
        host.UserTypes(10, 5, "3");
        host.SendAid("PF3");
        const QString file = File("logon.qvm");
        macro.StopRecording(file);
        EXPECT_EQ(macro.GetState(), msStopped);
        return file;
    }
};

// Turns a macro into one comparable line: a field as "F5,20=alice ", a key as "KENTER@0 " with the
// cursor position after the @, and any other action as "N ". NULs in the data are kept, so a
// blanked password still shows its length.
QByteArray Describe(const TTMMacro &M)
{
    QByteArray out;
    for (int i = 0; i < M.GetActionCount(); ++i) {
        const TQvnCustomAction *a = M.GetAction(i);
        if (a->GetActionType() == atPutField) {
            // The static_cast checks nothing; it relies on the action type naming the real class,
            // as does the one for keys.
            const auto *p = static_cast<const TQvnPutFieldAction *>(a);
            out += "F" + QByteArray::number(p->FFieldRow) + "," + QByteArray::number(p->FFieldCol) + "=" +
                   p->FFieldData.toLatin1() + " ";
        } else if (a->GetActionType() == atSendAid) {
            const auto *s = static_cast<const TSendAidAction *>(a);
            out += "K" + s->FAidKey.toLatin1() + "@" + QByteArray::number(s->FCursorPos) + " ";
        } else {
            out += "N ";
        }
    }
    return out;
}

} // namespace

TEST_F(MacroFixture, RecordsFieldsAndKeysWithPasswordsAsNuls)
{
    const QString file = RecordLogon();
    // Loading into a separate macro checks what reached the file, not what the recorder still
    // holds in memory.
    TTMMacro m;
    m.LoadFromFile(file);
    // The password is kept as NULs; stopping adds the typed-after-last-key fields and NOOP.
    EXPECT_EQ(Describe(m).replace(Null8, "<nul8>").toStdString(), "F5,20=alice F6,20=<nul8> KENTER@0 F10,5=3 KPF3@0 KNOOP@0 ");
    // The document form is checked as well, since it is a second way for the typed password to get
    // out.
    EXPECT_FALSE(m.WriteXMLstr().contains(QStringLiteral("secret")));
}

TEST_F(MacroFixture, PlaysBackFieldsAndKeys)
{
    const QString file = RecordLogon();
    ScriptedStandIn host;
    host.ShowLogon();
    // Three answers for a recording of two keys, because the NOOP added on stopping is played as a
    // key too. Without the third, the keyboard would stay locked after it.
    host.Answers = {[&] { host.ShowMenu(); }, [&] { host.ShowLogon(); }, [&] { host.ShowLogon(); }};
    TQvnMacro macro;
    macro.SetQvnCom(&host);
    int started = 0, stopped = 0;
    macro.OnStartPlaying = [&](QObject *) { ++started; };
    macro.OnStopPlaying = [&](QObject *) { ++stopped; };
    // Playback is finished when this call returns, so the checks below need no event loop and no
    // waiting.
    macro.StartPlaying(file);
    EXPECT_EQ(macro.GetState(), msStopped);
    EXPECT_EQ(started, 1);
    // The start handler must run exactly once, but the stop handler may run more than once.
    EXPECT_GE(stopped, 1);
    // Fatal on purpose: the lines below index Seen[0] to Seen[2].
    ASSERT_EQ(host.Seen.size(), 3);
    EXPECT_TRUE(host.Seen[0].startsWith("ENTER 5,20=alice"));
    // The password goes back to the host as NULs, so a replayed logon does not send "secret".
    EXPECT_TRUE(host.Seen[0].contains("6,20=" + Null8));
    EXPECT_EQ(host.Seen[1], "PF3 10,5=3");
    EXPECT_TRUE(host.Seen[2].startsWith("NOOP"));
}

// Each row: what happens after the first key of a "field, ENTER, field, PF3" macro.
TEST_F(MacroFixture, PlaybackEndsOnBoundedWaitsAndForeignKeys)
{
    // Script prepares the host before playback, and Keys lists the keys that must have been sent
    // when playback ends.
    struct Row {
        const char *Name;
        std::function<void(ScriptedStandIn &)> Script;
        QList<QByteArray> Keys;
    };
    const std::vector<Row> rows = {
        {"host stays locked", [](ScriptedStandIn &) {}, {"ENTER"}},
        {"user presses a key", [](ScriptedStandIn &h) {
             // The second answer should stay unused. It is there so that, if playback wrongly went
             // on, PF3 would get a normal reply and turn up in the sent keys.
             h.Answers = {[&h] { h.ShowMenu(); }, [&h] { h.ShowMenu(); }};
             // Only the event is raised, without SendAid, so the foreign key adds nothing to the
             // list of sent keys.
             h.DuringSend = [&h] { h.NotifyEvent(ceSendAid); };
         }, {"ENTER"}},
        {"field missing, no new screen", [](ScriptedStandIn &h) { h.Answers = {[&h] { h.ShowLogon(); }}; }, {"ENTER"}},
        {"field missing, then it comes", [](ScriptedStandIn &h) {
             // ENTER brings the logon screen again, which has no field at 10,5. The wait for a new
             // screen then puts up the menu, the field is found, and PF3 takes the second answer.
             h.Answers = {[&h] { h.ShowLogon(); }, [&h] { h.ShowMenu(); }};
             h.Waits.LateScreen = [&h] { h.ShowMenu(); };
         }, {"ENTER", "PF3"}},
    };
    TTMMacro m(QStringLiteral("Two"));
    static_cast<TQvnPutFieldAction *>(m.AddAction(atPutField))->FFieldRow = 5;
    // Index 0 is the action added on the line before. Its data is left unset, as these cases
    // depend only on whether the field is found.
    static_cast<TQvnPutFieldAction *>(m.GetAction(0))->FFieldCol = 20;
    static_cast<TSendAidAction *>(m.AddAction(atSendAid))->FAidKey = QStringLiteral("ENTER");
    auto *option = static_cast<TQvnPutFieldAction *>(m.AddAction(atPutField));
    option->FFieldRow = 10;
    option->FFieldCol = 5;
    option->FFieldData = QStringLiteral("1");
    // Built by hand, the macro has no closing NOOP, so a full run sends exactly ENTER and PF3.
    static_cast<TSendAidAction *>(m.AddAction(atSendAid))->FAidKey = QStringLiteral("PF3");
    const QString file = File("two.qvm");
    m.SaveToFile(file);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Name);
        // A new host and macro for each row, so that a lock, an unused answer or a sent key cannot
        // carry over to the next.
        ScriptedStandIn host;
        host.ShowLogon();
        r.Script(host);
        TQvnMacro macro;
        macro.SetQvnCom(&host);
        macro.StartPlaying(file);
        EXPECT_EQ(macro.GetState(), msStopped);
        // A playback that was cut short also ends in msStopped, so only the list of keys tells the
        // rows apart.
        EXPECT_EQ(host.Aids, r.Keys);
    }
}

// A host publishes screens on its own thread, as the reader does, and reads the
// shown fields under the screen lock, as a paint does, while a macro fills a field
// of the shown one: playback holds the lists it changes and changes them under the
// screen lock (the race shows under ThreadSanitizer).
TEST_F(MacroFixture, PlaybackWhileTheHostPublishes)
{
    ScriptedStandIn host;
    host.ShowLogon();
    TTMMacro m(QStringLiteral("Fill"));
    // The same field is filled 5000 times and no key is sent, which keeps playback busy long
    // enough to overlap with the publisher.
    for (int i = 0; i < 5000; ++i) {
        auto *a = static_cast<TQvnPutFieldAction *>(m.AddAction(atPutField));
        a->FFieldRow = 5;
        a->FFieldCol = 20;
        a->FFieldData = QStringLiteral("alice");
    }
    const QString file = File("fill.qvm");
    m.SaveToFile(file);
    // Both threads use these two: the publisher counts rounds and reads stop, the test does the
    // reverse.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread publisher([&] {
        IQvnFieldsInfoPtr shown = host.FieldsInfo();
        while (!stop) {
            host.LockScreen();
            // The mark and the text change together, under the lock.
            for (TQvnField *f : shown->GetEditFields()->Items())
                if (f->GetAttr().Has(attModified) && f->GetData().isEmpty())
                    ADD_FAILURE() << "a field marked modified without its text";
            // Mostly the same screen, so that the reads meet the playback's writes.
            if (++rounds % 16 == 0) {
                // Every sixteenth round swaps the screen. The new id, the host field and the edit
                // fields made from it all fall under one lock, so playback cannot meet a screen
                // without its field.
                host.NewScreenId();
                shown = host.FieldsInfo();
                // Same position as before, so the macro's steps for 5,20 find their field on every
                // published screen.
                AddField(*shown->GetHostFields(), {5, 20, 8, "", Input});
                TQvnComApi::GenEditFieldsFromHostFields(shown->GetHostFields(), shown->GetEditFields(), false, 0);
            }
            host.UnLockScreen();
        }
    });
    // Playback starts only once the publisher is running and has reached its first screen change;
    // otherwise the macro might finish before the two overlap.
    while (rounds < 16)
        std::this_thread::yield();
    TQvnMacro macro;
    macro.SetQvnCom(&host);
    macro.StartPlaying(file);
    // Set before the join, since the publisher loops until it sees it. The join in turn must come
    // before the locals that the thread captured go away.
    stop = true;
    publisher.join();
    EXPECT_EQ(macro.GetState(), msStopped);
    // Nothing cut it short: no half-made screen was seen without its field.
    EXPECT_EQ(macro.GetActiveMacro()->FPlayIndex, 5000);
}

TEST_F(MacroFixture, StopWithoutActionsSavesNothing)
{
    ScriptedStandIn host;
    host.ShowLogon();
    TQvnMacro macro;
    QString shown;
    macro.ShowMessage = [&](const QString &Text) { shown = Text; };
    // Stopped without ever having started, so there are no actions: the user gets the message and
    // no file is created.
    macro.StopRecording(File("none.qvm"));
    EXPECT_EQ(shown, QStringLiteral("You must press an Aidkey at the end of the macro.\r\nMacro not saved."));
    EXPECT_FALSE(QFile::exists(File("none.qvm")));
    // Not connected: recording does not start.
    host.Online = false;
    macro.SetQvnCom(&host);
    bool stoppedAtOnce = false;
    // Set only now, so the earlier StopRecording cannot have raised the flag. The handler has to
    // run inside StartRecording itself.
    macro.OnStopRecording = [&](QObject *) { stoppedAtOnce = true; };
    macro.StartRecording();
    EXPECT_TRUE(stoppedAtOnce);
    EXPECT_EQ(macro.GetState(), msStopped);
}

TEST_F(MacroFixture, StreamDocumentAndProfileRoundTrips)
{
    TTMMacro m(QStringLiteral("Mix"));
    m.FAutoSave = true;
    auto *p = static_cast<TQvnPutFieldAction *>(m.AddAction(atPutField));
    p->FFieldRow = 3;
    p->FFieldCol = 7;
    // Accented letters that ISO-8859-1 can hold, and the characters that XML must escape, so both
    // the encoding and the escaping are put to the test.
    p->FFieldData = QStringLiteral("d\u00e9j\u00e0 <&>");
    m.AddAction(atNone);
    auto *s = static_cast<TSendAidAction *>(m.AddAction(atSendAid));
    s->FCursorPos = 241;
    s->FAidKey = QStringLiteral("PF12");
    // A wait action and an unknown type give nullptr, so a caller must check the result before
    // using it.
    EXPECT_EQ(m.AddAction(atWait), nullptr);
    EXPECT_EQ(m.AddAction(9), nullptr);
    // Here "N " stands between the field and the PF12 key, because the stream form keeps the
    // atNone action.
    const QByteArray expected = Describe(m);

    TMemoryStream stream;
    m.SaveToStream(stream);
    // Writing leaves the position at the end, so loading has to start by rewinding.
    stream.SetPosition(0);
    TTMMacro fromStream;
    fromStream.LoadFromStream(stream);
    EXPECT_EQ(Describe(fromStream), expected);
    EXPECT_EQ(fromStream.FName, QStringLiteral("Mix"));
    EXPECT_TRUE(fromStream.FAutoSave);
    EXPECT_EQ(fromStream.FDescription, m.FDescription);

    // The document leaves out the atNone action.
    const QString xml = m.WriteXMLstr();
    EXPECT_TRUE(xml.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")));
    EXPECT_EQ(xml.count(QStringLiteral("<Action")), 2);
    TTMMacro fromXml;
    fromXml.ReadXML(xml);
    EXPECT_EQ(Describe(fromXml), "F3,7=" + QString(p->FFieldData).toLatin1() + " KPF12@241 ");
    EXPECT_TRUE(fromXml.FAutoSave);
    fromXml.SaveToXMLFile(File("mix.xml"));
    TTMMacro fromFile;
    fromFile.LoadFromXMLFile(File("mix.xml"));
    EXPECT_EQ(Describe(fromFile), Describe(fromXml));

    // Documents written elsewhere: defaults, WaitFor, unknown types.
    TTMMacro old;
    // Type 2 loads as a key and type 1 as a field, while type 7 is skipped, so three elements give
    // two actions. The missing cursor, row and column come out as 0, and the element's text
    // becomes the field data.
    old.ReadXML(QStringLiteral("<macro Name=\"Old\"><Action Type=\"2\" AidKey=\"ENTER\" WaitFor=\"READY\"/>"
                               "<Action Type=\"7\"/><Action Type=\"1\">x</Action></macro>"));
    ASSERT_EQ(old.GetActionCount(), 2);
    EXPECT_EQ(static_cast<TSendAidAction *>(old.GetAction(0))->FWaitFor, QStringLiteral("READY"));
    EXPECT_EQ(Describe(old), "KENTER@0 F0,0=x ");
    EXPECT_FALSE(old.FAutoSave);
    // Well-formed XML with another root element is refused with an exception, not read as an empty
    // macro.
    EXPECT_THROW(old.ReadXML(QStringLiteral("<KeyboardMap/>")), EXmlError);

    // Profiles, in both store modes.
    for (TStreamingType type : {stXML, stOLEDOC}) {
        SCOPED_TRACE(int(type));
        const QString name = Dir.filePath(type == stXML ? QStringLiteral("p.xml") : QStringLiteral("p.cfg"));
        {
            // This scope ends before the second store is opened, so what is read below comes from
            // the committed file and not from this store's memory.
            TQvnProfiles store;
            store.SetStreamingType(type);
            store.SetFileName(name);
            TQvnMacro macro;
            macro.SetQvnProfiles(&store);
            EXPECT_EQ(macro.GetSubKey(), type == stXML ? QStringLiteral("Macros") : QStringLiteral("QvnMacro"));
            TMemoryStream copy;
            // The stream carries the whole macro over to the active one, including the atNone
            // action, which a document would drop.
            m.SaveToStream(copy);
            copy.SetPosition(0);
            macro.GetActiveMacro()->LoadFromStream(copy);
            macro.WriteProfile(QStringLiteral("Mine"));
            store.Commit();
        }
        TQvnProfiles store;
        store.SetStreamingType(type);
        store.SetFileName(name);
        TQvnMacro macro;
        macro.SetQvnProfiles(&store);
        TStringList names;
        macro.EnumMacros(names);
        ASSERT_EQ(names.Count(), 1);
        EXPECT_EQ(names[0], QStringLiteral("Mine"));
        macro.SetMacroName(QStringLiteral("Mine"));
        // The expected result depends on the store. The XML one saves the document form and loses
        // atNone, while the other gives back all three actions.
        EXPECT_EQ(Describe(*macro.GetActiveMacro()), type == stXML ? Describe(fromXml) : expected);
    }
    TQvnMacro bare;
    EXPECT_THROW(bare.ReadProfile(QStringLiteral("x")), EQvnException);
}

TEST_F(MacroFixture, ManagerRenamesDeletesExportsAndImports)
{
    TQvnProfiles store;
    store.SetFileName(File("m.xml"));
    TQvnMacro macro;
    EXPECT_FALSE(macro.ShowEditor()); // no store
    macro.SetQvnProfiles(&store);
    for (const char *name : {"A", "B"}) {
        macro.GetActiveMacro()->AddAction(atSendAid);
        macro.WriteProfile(QString::fromLatin1(name));
    }
    TfrmMacros form;
    QStringList shown;
    form.ShowMessage = [&](const QString &Text) { shown << Text; };
    form.Confirm = [](const QString &) { return true; };
    // Export and import share one file, so the import below reads what the export wrote.
    form.AskSaveFile = [&] { return File("out.qvm"); };
    form.AskOpenFile = [&] { return File("out.qvm"); };
    form.SetMacro(&macro);
    auto names = [&] {
        QStringList l;
        for (int i = 0; i < form.lvMacros->count(); ++i)
            l << form.lvMacros->item(i)->text();
        return l;
    };
    EXPECT_EQ(names(), (QStringList{"A", "B"}));

    form.ExportClick(); // nothing selected
    form.lvMacros->setCurrentRow(0);
    EXPECT_EQ(form.eMacroName->text(), QStringLiteral("A"));
    // An empty name and one already taken by another macro are both refused, each with a message
    // and without touching the list.
    for (const char *bad : {"", "B"}) {
        form.eMacroName->setText(QString::fromLatin1(bad));
        form.RenameClick();
    }
    EXPECT_EQ(shown, (QStringList{"One macro must be selected.", "Invalid macro name or the name already exist!",
                                  "Invalid macro name or the name already exist!"}));
    // Row 0 is still selected. The renamed macro keeps its place, which is why C comes before B
    // afterwards.
    form.eMacroName->setText(QStringLiteral("C"));
    form.RenameClick();
    EXPECT_EQ(names(), (QStringList{"C", "B"}));

    form.lvMacros->setCurrentRow(1);
    form.ExportClick();
    ASSERT_TRUE(QFile::exists(File("out.qvm")));
    // Selected again, so that the delete does not depend on what the export left selected.
    form.lvMacros->setCurrentRow(1);
    form.DeleteClick();
    EXPECT_EQ(names(), (QStringList{"C"}));
    form.ImportClick();
    // The imported macro is named after the file, "out", and not after B, from which it was
    // exported.
    EXPECT_EQ(names(), (QStringList{"C", "out"}));
    form.AskOpenFile = [&] { return File("missing.qvm"); };
    form.ImportClick();
    EXPECT_EQ(shown.last(), QStringLiteral("Error importing macro file."));
}

// A button whose work fails shows why; nothing is thrown into Qt's event loop.
TEST_F(MacroFixture, ManagerShowsWhatFails)
{
    struct Case {
        const char *Name;
        void (TfrmMacros::*Click)();
        const char *Shown;
    } cases[] = {
        // The store lost the macro after the list was filled.
        {"rename", &TfrmMacros::RenameClick, "not found"},
        {"delete", &TfrmMacros::DeleteClick, "not found"},
        // A folder that cannot be written.
        {"export", &TfrmMacros::ExportClick, "missing"},
    };
    for (const Case &c : cases) {
        TQvnProfiles store;
        store.SetFileName(File("fails.xml"));
        TQvnMacro macro;
        macro.SetQvnProfiles(&store);
        macro.GetActiveMacro()->AddAction(atSendAid);
        macro.WriteProfile(QStringLiteral("A"));
        TfrmMacros form;
        QStringList shown;
        form.ShowMessage = [&](const QString &Text) { shown << Text; };
        form.Confirm = [](const QString &) { return true; };
        // The folder "missing" is never created, so the export cannot open its file, and the
        // message has to mention the path.
        form.AskSaveFile = [&] { return File("missing/out.qvm"); };
        form.SetMacro(&macro);
        form.lvMacros->setCurrentRow(0);
        form.eMacroName->setText(QStringLiteral("C"));
        // Removed from the store behind the form's back, while the list still shows it. The export
        // case keeps it, because there the write is what must fail.
        if (QByteArray(c.Name) != "export")
            store.Delete(macro.GetSubKey(), QStringLiteral("A"), QString(), QString());
        EXPECT_NO_THROW((form.*c.Click)()) << c.Name;
        ASSERT_EQ(shown.size(), 1) << c.Name;
        EXPECT_TRUE(shown[0].contains(QLatin1String(c.Shown))) << c.Name << ": " << shown[0].toStdString();
    }
}
