// The keyboard hook: key events injected into a window offscreen, as the
// platform delivers them (native scan codes), and what the hook reports.

#include "ScreenTestSupport.h"
#include "screen/uQvnAidHook.h"

#include "runtime/IniFile.h"

#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

using namespace qvn;
using namespace qvn::test;

namespace {

// Counts the key events that reach a widget.
class KeyCounter : public QObject {
public:
    // Installed on the edit field, so it counts what is left after the hook has taken its share. A
    // press and its release count as two.
    bool eventFilter(QObject *, QEvent *E) override
    {
        if (E->type() == QEvent::KeyPress || E->type() == QEvent::KeyRelease)
            ++Seen;
        // False lets the event go on to the widget, so counting doesn't change what the field
        // receives.
        return false;
    }
    int Seen = 0;
};

// Stands in for the receiver of the hook's reports. Each one is logged as kind and name, such as
// "aid:PF1", and answered with true, so a single string shows both what was reported and in which
// order.
class Recorder : public TQvnAidHookSink {
public:
    bool InternalAidKey(const QString &Name) override { return Add(QStringLiteral("aid:") + Name); }
    bool InternalLocalKey(const QString &Name) override { return Add(QStringLiteral("local:") + Name); }
    bool InternalProcessChar(QChar Ch) override { return Add(QStringLiteral("char:") + Ch); }
    bool Add(const QString &Text)
    {
        Log << Text;
        return true;
    }
    QStringList Log;
};

struct Step {
    bool Down;
    int Scan;
    const char *Text;
};

// Member order matters here: Hook is declared last and so destroyed first, while Session, Sink and
// the widgets it was given still exist. Edit and Other are children of Window, which deletes them.
class AidHookTest : public ::testing::Test, public WithApp {
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&Window);
        Edit = new QLineEdit(&Window);
        Other = new QLineEdit(&Window);
        layout->addWidget(Edit);
        layout->addWidget(Other);
        // The window must be shown before a key is sent, because windowHandle() is null until the
        // native window exists.
        Window.show();
        QApplication::setActiveWindow(&Window);
        Edit->setFocus();
        QApplication::processEvents();
        Edit->installEventFilter(&Counter);
        Session.SetConnType("TN3270");
        Hook.SetQvnCom(&Session);
        Hook.SetControl(Edit);
        Hook.SetActive(true);
        Hook.SetSink(&Sink);
    }

    // The Qt key is unknown and the modifiers are empty, so the native scan code is what
    // identifies the key. A held Shift or Ctrl can be known to the hook only from the earlier
    // press of that key.
    void Send(const Step &S)
    {
        QKeyEvent ev(S.Down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier,
                     NativeFromScanCode(S.Scan), 0, 0, QString::fromLatin1(S.Text));
        // Sent to the native window rather than to Edit, so that Qt picks the focus widget as it
        // does for real input.
        QCoreApplication::sendEvent(Window.windowHandle(), &ev);
    }
    void Press(int Scan, const char *Text = "")
    {
        Send({true, Scan, Text});
        Send({false, Scan, Text});
    }
    QString Log() const { return Sink.Log.join(QLatin1Char(' ')); }

    QWidget Window;
    QLineEdit *Edit = nullptr;
    QLineEdit *Other = nullptr;
    KeyCounter Counter;
    ConnectedSession Session;
    Recorder Sink;
    TQvnAidHook Hook;
};

} // namespace

TEST_F(AidHookTest, KeySequences)
{
    // Without the focus on Edit, the cases that expect a count of 0 could pass for the wrong
    // reason.
    ASSERT_EQ(QApplication::focusWidget(), Edit);
    struct Case {
        const char *Name;
        std::vector<Step> Steps;
        const char *Reports;
        int Seen; // key events the control received
    };
    // Each sequence releases what it presses, since the same hook runs them all and a key left
    // down would carry into the next case. Seen counts single events: Alt+x sends four and all
    // arrive, while Shift+F1 sends four and one arrives. The control character that comes with
    // Ctrl+R must not appear as a "char:" report.
    const Case cases[] = {
        {"F1 once, key-up swallowed", {{true, 59, ""}, {false, 59, ""}}, "aid:PF1", 0},
        {"F1 auto-repeated", {{true, 59, ""}, {true, 59, ""}, {false, 59, ""}}, "aid:PF1 aid:PF1", 0},
        {"left Ctrl alone resets on release", {{true, 29, ""}, {false, 29, ""}}, "local:Reset", 1},
        {"Ctrl+R resets once", {{true, 29, ""}, {true, 19, "\x12"}, {false, 19, ""}, {false, 29, ""}}, "local:Reset", 1},
        {"Shift+F1 is PF13", {{true, 42, ""}, {true, 59, ""}, {false, 59, ""}, {false, 42, ""}}, "aid:PF13", 1},
        {"a printable key is typed and passed on", {{true, 30, "a"}, {false, 30, "a"}}, "char:a", 2},
        {"keypad Enter", {{true, 284, "\r"}, {false, 284, ""}}, "aid:Enter", 0},
        {"Alt+x is left to the window", {{true, 56, ""}, {true, 45, "x"}, {false, 45, ""}, {false, 56, ""}}, "", 4},
        {"Home is local", {{true, 327, ""}, {false, 327, ""}}, "local:Home", 0},
    };
    for (const Case &c : cases) {
        Sink.Log.clear();
        Counter.Seen = 0;
        for (const Step &s : c.Steps)
            Send(s);
        EXPECT_EQ(Log(), QString::fromLatin1(c.Reports)) << c.Name;
        EXPECT_EQ(Counter.Seen, c.Seen) << c.Name;
    }
}

TEST_F(AidHookTest, EventsExclusionsAndParticipation)
{
    // The application's event sees the name first and can stop the report.
    QStringList app;
    // False for PF2 stops that name after the application has seen it, so app holds two names and
    // the sink one.
    Hook.OnAidKey = [&](const QString &Name) { app << Name; return Name != QLatin1String("PF2"); };
    Press(59);
    Press(60);
    EXPECT_EQ(app, QStringList({"PF1", "PF2"}));
    EXPECT_EQ(Log(), QStringLiteral("aid:PF1"));
    Hook.OnAidKey = nullptr;

    // OnKeyPressed false: neither mapped nor reported, the window sees it.
    Sink.Log.clear();
    Counter.Seen = 0;
    Hook.OnKeyPressed = [](QChar) { return false; };
    Press(59);
    EXPECT_EQ(Log(), QString());
    // The press and the release both arrive, as nothing was mapped.
    EXPECT_EQ(Counter.Seen, 2);
    Hook.OnKeyPressed = nullptr;

    // With an excluded key configured, unmapped characters are not reported.
    std::vector<int> excluded;
    Hook.OnExcludedKey = [&](int, int Vk, std::uint32_t) { excluded.push_back(Vk); };
    // Virtual key codes of the function keys are consecutive, so VK_F1 + 1 is F2, the key that
    // scan code 60 sends.
    Hook.ExcludeKeys({VK_F1 + 1});
    Press(60);
    Press(30, "a");
    EXPECT_EQ(Log(), QString());
    // A single Press gives two entries, one for key down and one for key up. The "a" adds none, as
    // it isn't in the list.
    EXPECT_EQ(excluded, std::vector<int>({VK_F1 + 1, VK_F1 + 1}));
    // The list has to be emptied for the last step of this test, where "char:b" is expected again.
    Hook.ExcludeKeys({});

    // Focus elsewhere, an excluded window, or an inactive hook: keys pass untouched.
    Other->setFocus();
    // Lets the focus change settle before the next key is sent.
    QApplication::processEvents();
    Press(59);
    Hook.AddIncludedHWND(Other);
    Press(61);
    Hook.RemoveIncludedHWND(&Window);
    Edit->setFocus();
    QApplication::processEvents();
    Hook.AddExcludedHWND(Edit);
    Press(59);
    Hook.RemoveExcludedHWND(Edit);
    Hook.SetActive(false);
    Press(59);
    // The log was last cleared before the OnKeyPressed step, so this covers all presses since.
    // Scan code 61 was used just for the included window: a leak from one of the others would show
    // up as PF1.
    EXPECT_EQ(Log(), QStringLiteral("aid:PF3"));

    // Two hooks: the first that maps a key swallows it.
    Hook.SetActive(true);
    Recorder second;
    TQvnAidHook other;
    other.SetQvnCom(&Session);
    other.SetControl(Edit);
    other.SetActive(true);
    other.SetSink(&second);
    Sink.Log.clear();
    Press(59);
    Press(30, "b");
    EXPECT_EQ(Log(), QStringLiteral("aid:PF1 char:b"));
    // F1 was mapped and swallowed by the first hook, so this one never saw it. A typed character
    // is reported but not swallowed, so it reaches both.
    EXPECT_EQ(second.Log, QStringList({"char:b"}));
}

// An application event that throws stays inside the hook: kept as its last
// error, and the key reaches the sink no more.
TEST_F(AidHookTest, ThrowingEventsStayInTheHook)
{
    // The generic parameter list lets one helper serve handlers with different signatures. The
    // return type is spelled out because the body never returns a value to deduce it from.
    const auto fail = [](const char *What) { return [What](auto &&...) -> bool { throw Exception(What); }; };
    struct Case {
        const char *Name;
        std::function<void()> Set;
        int Scan;
        const char *Text;
    };
    const Case cases[] = {
        {"OnAidKey", [&] { Hook.OnAidKey = fail("OnAidKey"); }, 59, ""},
        {"OnLocalKey", [&] { Hook.OnLocalKey = fail("OnLocalKey"); }, 327, ""},
        {"OnKeyPressed", [&] { Hook.OnKeyPressed = fail("OnKeyPressed"); }, 59, ""},
        {"OnProcessChar", [&] { Hook.OnProcessChar = fail("OnProcessChar"); }, 30, "a"},
        {"OnExcludedKey",
         [&] {
             // F1 must be in the list for its press to reach OnExcludedKey.
             Hook.ExcludeKeys({VK_F1});
             Hook.OnExcludedKey = [](int, int, std::uint32_t) { throw Exception("OnExcludedKey"); };
         },
         59, ""},
    };
    for (const Case &c : cases) {
        // Handlers of the previous case must go first. Several cases share scan code 59, so a
        // leftover OnKeyPressed could throw in place of the handler under test.
        Hook.OnAidKey = nullptr;
        Hook.OnLocalKey = nullptr;
        Hook.OnKeyPressed = nullptr;
        Hook.OnProcessChar = nullptr;
        Hook.OnExcludedKey = nullptr;
        Hook.ExcludeKeys({});
        Sink.Log.clear();
        c.Set();
        EXPECT_NO_THROW(Press(c.Scan, c.Text)) << c.Name;
        // The message thrown is the case's own name, so an error left over from the case before
        // would not match.
        EXPECT_EQ(Hook.GetLastError(), QString::fromLatin1(c.Name)) << c.Name;
        EXPECT_EQ(Log(), QString()) << c.Name;
    }
}

TEST_F(AidHookTest, MappedKeysAreKeptFromShortcuts)
{
    int fired = 0;
    // Both shortcuts are locals with Window as parent. They are destroyed at the end of the test
    // body, before Window, and so are not deleted twice.
    QShortcut f2(QKeySequence(Qt::Key_F2), &Window);
    QShortcut f11(QKeySequence(Qt::Key_F11), &Window);
    QObject::connect(&f2, &QShortcut::activated, [&] { ++fired; });
    QObject::connect(&f11, &QShortcut::activated, [&] { ++fired; });
    // Through the platform's path, without native scan codes: the Qt key gives the scan code.
    QTest::keyClick(Window.windowHandle(), Qt::Key_F2);
    // keyClick on a window takes the route on which Qt looks for shortcuts before delivering the
    // key, which the fixture's Send bypasses.
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(Log(), QStringLiteral("aid:PF2"));
    // Without an active hook the shortcut works.
    Hook.SetActive(false);
    QTest::keyClick(Window.windowHandle(), Qt::Key_F11);
    // The counter is shared and not reset: 1 means that F11 fired and F2 still had not.
    EXPECT_EQ(fired, 1);
}

TEST_F(AidHookTest, KindFilesAndStoredData)
{
    TQvnComApi session5250;
    session5250.SetConnType("TN5250");
    Hook.SetQvnCom(&session5250);
    // The fixture started with a TN3270 session; the kind and the map in use follow the type of
    // the session now set.
    EXPECT_EQ(Hook.GetKbdKind(), kbd5250);
    EXPECT_EQ(Hook.KeyboardMap(), Hook.Map5250());

    // A keyboard file is appended and selected; a bad one raises and keeps the selection.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("k.kbd"));
    // Saving the current keyboard gives a file the hook accepts, so the edits below change one
    // value at a time.
    Hook.Map5250()->CurrentKeyboard()->SaveToFile(file);
    {
        // The block ends the ini object before the hook reads the file.
        TIniFile ini(file);
        ini.WriteString(QStringLiteral("Profile"), QStringLiteral("Description"), QStringLiteral("From file"));
    }
    Hook.SetKeyboardFile(file);
    EXPECT_EQ(Hook.GetProfile(), QStringLiteral("From file"));
    // Same path, but a different id inside: the refusal comes from the content, and the name and
    // profile checked below are those of the earlier good load.
    TIniFile(file).WriteString(QStringLiteral("Profile"), QStringLiteral("id"), QStringLiteral("XYZ"));
    EXPECT_THROW(Hook.SetKeyboardFile(file), Exception);
    EXPECT_EQ(Hook.GetKeyboardFile(), file);
    EXPECT_EQ(Hook.GetProfile(), QStringLiteral("From file"));

    // Stored form data round trip.
    TMemoryStream data;
    Hook.WriteStoredData(QStringLiteral("Kbd5250"), data);
    // Writing leaves the position at the end, so reading needs it set back to the start.
    data.SetPosition(0);
    TQvnAidHook back;
    back.ReadStoredData(QStringLiteral("Kbd5250"), data);
    EXPECT_TRUE(back.Kbd5250Loaded());
    // The built-in keyboard, the file's, and the one appended for the refused file.
    EXPECT_EQ(back.Map5250()->Keyboards().Count(), 3);
}

// A keyboard file that cannot serve raises with its name: the keyboard in use stays
// selected with its functions (Enter, Tab and the PF keys go on working); the keyboard
// appended for the file stays in the map, unselected.
TEST_F(AidHookTest, BadKeyboardFileKeepsTheKeyboardInUse)
{
    QTemporaryDir dir;
    // The file is closed when f goes out of scope, so the bytes are on disk before the path is
    // used. EXPECT_TRUE is used since ASSERT_TRUE cannot stand in a function that returns a value.
    auto write = [&](const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    };
    // The rows run from a path that cannot be read to an ini file with the wrong id. The garbage
    // row gives its length explicitly because its first byte is zero, where a plain C string would
    // end.
    const struct {
        const char *Name;
        QString Path;
        const char *Says;
    } rows[] = {
        {"Missing", dir.filePath(QStringLiteral("none.kbd")), "cannot be read"},
        {"Folder", dir.path(), "cannot be read"},
        {"Garbage", write(QStringLiteral("junk.kbd"), QByteArray("\x00\x01\xFFPK\x03\x04 not ini\n", 17)),
         "is not a valid Quolvane keyboard file"},
        {"OtherIni", write(QStringLiteral("other.kbd"), "[Window]\nWidth=80\n"), "is not a valid Quolvane keyboard file"},
        {"WrongId", write(QStringLiteral("wrong.kbd"), "[Profile]\nid=XYZ\n[Functions]\nEnter=Enter\n"),
         "is not a valid Quolvane keyboard file"},
    };
    TQvnCustomKeyboardMap *map = Hook.KeyboardMap();
    const int index = map->GetKeyboardIndex();
    const QString name = map->CurrentKeyboard()->GetKeyboardName();
    const int functions = map->CurrentKeyboard()->Count();
    // With an empty keyboard the comparison of counts at the end would prove nothing.
    ASSERT_GT(functions, 0);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Name);
        // Taken anew for each row, because each refused file leaves one more keyboard in the map.
        const int count = map->Keyboards().Count();
        // A plain try block instead of EXPECT_THROW, because the message itself is checked for the
        // path and the reason.
        try {
            Hook.SetKeyboardFile(r.Path);
            ADD_FAILURE() << "no error";
        } catch (const Exception &e) {
            const QString text = QString::fromUtf8(e.what());
            EXPECT_TRUE(text.contains(r.Path)) << text.toStdString();
            EXPECT_TRUE(text.contains(QLatin1String(r.Says))) << text.toStdString();
        }
        // No file was loaded before in this test, so the name stays empty rather than keeping an
        // earlier path.
        EXPECT_EQ(Hook.GetKeyboardFile(), QString());
        EXPECT_EQ(map->Keyboards().Count(), count + 1);
        // The map has grown, yet the index, name and number of functions must still be those noted
        // before the loop.
        EXPECT_EQ(map->GetKeyboardIndex(), index);
        EXPECT_EQ(map->CurrentKeyboard()->GetKeyboardName(), name);
        EXPECT_EQ(map->CurrentKeyboard()->Count(), functions);
    }
}
