// Keyboard maps: lookups in the built-in keyboards, the function table, and the
// four encodings (XML, .kbd, binary stream, Personal Communications files).

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "runtime/IniFile.h"
#include "screen/uQvnKbdMap.h"
#include "screen/uQvnKbdMap_xml.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qvn;

namespace {

// A key state with these virtual keys down; Num Lock toggled on when asked.
TKeyboardState State(std::initializer_list<int> Down, bool NumLock = false)
{
    // Starts with every key up. As in the Windows key state array, the high bit, 0x80, means down
    // and the low bit means toggled on.
    TKeyboardState s{};
    for (int vk : Down)
        s[std::size_t(vk)] = 0x80;
    // The side-neutral entries are worked out from the left and right ones: with VK_LSHIFT down,
    // (0x80 | 0) & 0x80 gives 0x80. A neutral code passed in Down is overwritten here, so a state
    // with only VK_SHIFT set has to be built by hand.
    s[VK_SHIFT] = (s[VK_LSHIFT] | s[VK_RSHIFT]) & 0x80;
    s[VK_CONTROL] = (s[VK_LCONTROL] | s[VK_RCONTROL]) & 0x80;
    s[VK_MENU] = (s[VK_LMENU] | s[VK_RMENU]) & 0x80;
    // Sets the toggle bit, not the down bit: Num Lock is on, but its key is not being held.
    s[VK_NUMLOCK] = NumLock ? 1 : 0;
    return s;
}

// The function a chord reaches, "" when none, with "!" behind an attention key.
QString Lookup(TQvnKeyboard &K, int Scan, const TKeyboardState *S, TKeyShiftState Shift)
{
    // S may be null, in which case the modifiers are not compared.
    const TQvnKeybMap *m = K.FindFirstMap(Scan, S, Shift);
    if (!m)
        return QString();
    // A chord does not name its function; the way there is through the collection that holds it.
    // F1 alone gives "PF1!", the Up arrow gives "Up", because moving the cursor is local.
    const TQvnKeybFunction *f = m->GetCollection()->GetFunction();
    return f->GetAidKey() + (f->GetSendToHost() ? QStringLiteral("!") : QString());
}

// Name labels a failure and, in the README test, is also the phrase looked for. Expected has the
// form Lookup returns, so a missing "!" is a difference too.
struct LookupCase {
    const char *Name;
    bool Is5250;
    int Scan;
    std::initializer_list<int> Down;
    bool NumLock;
    const char *Expected;
};

// Everything the model holds about a keyboard, as one comparable text.
QString Dump(const TQvnKeyboard &K)
{
    // Id, Enabled and ReadOnly are not part of the text, so two keyboards that differ only there
    // compare equal; tests that care check them separately.
    QString out = K.GetKeyboardName() + QLatin1Char('\n');
    for (int i = 0; i < K.Count(); ++i) {
        const TQvnKeybFunction *f = K.Items(i);
        out += f->GetAidKey() + (f->GetSendToHost() ? QStringLiteral("!") : QString()) + QLatin1Char(':');
        for (int c = 0; c < f->KeyMaps().Count(); ++c) {
            const TQvnKeybMap *m = f->KeyMaps().Items(c);
            // Eight flags as 0 or 1, then the scan code: left Shift with F1 is "10000000/59". The
            // order is left and right Shift, Ctrl and Alt, then Num Lock and the key-up flag.
            out += QStringLiteral(" %1%2%3%4%5%6%7%8/%9")
                       .arg(int(m->GetLShift())).arg(int(m->GetRShift())).arg(int(m->GetLControl()))
                       .arg(int(m->GetRControl())).arg(int(m->GetLMenu())).arg(int(m->GetRMenu()))
                       .arg(int(m->GetNumLock())).arg(int(m->GetProccessOnKeyUp())).arg(m->GetScanCode());
        }
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace

TEST(KbdMap, BuiltInLookups)
{
    TQvn3270KeyboardMap m3270;
    TQvn5250KeyboardMap m5250;
    // Modifiers must match exactly: both Shifts with F1 reach nothing, though each alone reaches
    // PF13. Keypad 8 is 72 and the arrow 328, which is 72 + 256, so Num Lock stops the first and
    // leaves the second alone. A Ctrl key used alone appears both as the scan code and in the keys
    // that are down.
    const LookupCase cases[] = {
        {"F1 alone", false, 59, {}, false, "PF1!"},
        {"left Shift F1", false, 59, {VK_LSHIFT}, false, "PF13!"},
        {"right Shift F12", false, 88, {VK_RSHIFT}, false, "PF24!"},
        {"both Shifts F1", false, 59, {VK_LSHIFT, VK_RSHIFT}, false, ""},
        {"left Ctrl F1", false, 59, {VK_LCONTROL}, false, "PA1!"},
        {"Pause clears", false, 69, {}, false, "Clear!"},
        {"keypad 8 Num Lock off", false, 72, {}, false, "Up"},
        {"keypad 8 Num Lock on", false, 72, {}, true, ""},
        {"Up arrow Num Lock on", false, 328, {}, true, "Up"},
        {"keypad Enter", false, 284, {}, false, "Enter!"},
        {"Ctrl R resets", false, 19, {VK_LCONTROL}, false, "Reset"},
        {"left Ctrl alone resets", false, 29, {VK_LCONTROL}, false, "Reset"},
        {"right Ctrl alone new line", false, 285, {VK_RCONTROL}, false, "NextLine"},
        {"Shift Tab", false, 15, {VK_RSHIFT}, false, "PriorField"},
        {"Alt Print Screen", false, 311, {VK_LMENU}, false, "SysReq!"},
        {"5250 Pause is Help", true, 69, {}, false, "Help!"},
        {"5250 Page Down rolls up", true, 337, {}, false, "PgDown!"},
        {"5250 keypad plus", true, 78, {}, false, "FieldExit"},
        {"5250 keypad minus", true, 74, {}, false, "FieldMinus"},
        {"5250 Alt Insert", true, 338, {VK_LMENU}, false, "PA1!"},
        {"5250 left Shift Enter", true, 28, {VK_LSHIFT}, false, "NextLine"},
        {"5250 right Alt End", true, 335, {VK_RMENU}, false, "EraseEof"},
        {"5250 Print Screen", true, 311, {}, false, "Print!"},
        {"5250 Home local", true, 327, {}, false, "Home"},
    };
    for (const LookupCase &c : cases) {
        // The cast gives both branches the common base type, which the conditional needs to yield
        // one reference.
        TQvnKeyboard *k = (c.Is5250 ? static_cast<TQvnCustomKeyboardMap &>(m5250) : m3270).CurrentKeyboard();
        ASSERT_NE(k, nullptr);
        const TKeyboardState s = State(c.Down, c.NumLock);
        // Ctrl has to be given in the shift state as well as in the key state; with one of them
        // missing, a Ctrl chord is not found, as LookupRules shows.
        const bool ctrl = s[VK_CONTROL] != 0;
        EXPECT_EQ(Lookup(*k, c.Scan, &s, ctrl ? TKeyShiftState(ksCtrl) : 0u), QString::fromLatin1(c.Expected)) << c.Name;
    }
}

// The README's sentence on the demo's keys says what the built-in 3270 keyboard does:
// each phrase stands in the text and its keys reach what it names.
TEST(KbdMap, ReadmeSaysWhatTheKeysDo)
{
    QFile file(QStringLiteral(QVN_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Folds line breaks and runs of blanks into single spaces, so a phrase is found even where the
    // README wraps it.
    const QString readme = QString::fromUtf8(file.readAll()).simplified();
    TQvn3270KeyboardMap map;
    TQvnKeyboard &k = *map.CurrentKeyboard();
    // The names are quoted from the README word for word, so a change of wording there has to be
    // made here too. Ranges are tested at their ends: 59 is F1 and 88 is F12.
    const LookupCase cases[] = {
        {"Tab and Shift+Tab move between fields", false, 15, {}, false, "NextField"},
        {"Tab and Shift+Tab move between fields", false, 15, {VK_LSHIFT}, false, "PriorField"},
        {"F1-F12 are PF1-PF12", false, 59, {}, false, "PF1!"},
        {"F1-F12 are PF1-PF12", false, 88, {}, false, "PF12!"},
        {"Shift+F1-F12 PF13-PF24", false, 59, {VK_LSHIFT}, false, "PF13!"},
        {"Shift+F1-F12 PF13-PF24", false, 88, {VK_RSHIFT}, false, "PF24!"},
        {"Left Ctrl+F1-F3 are PA1-PA3", false, 59, {VK_LCONTROL}, false, "PA1!"},
        {"Left Ctrl+F1-F3 are PA1-PA3", false, 61, {VK_LCONTROL}, false, "PA3!"},
        {"Pause is Clear", false, 69, {}, false, "Clear!"},
        {"the left Ctrl key alone is Reset", false, 29, {VK_LCONTROL}, false, "Reset"},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(readme.contains(QLatin1String(c.Name)));
        // All of these cases are for the 3270 keyboard with Num Lock off, so Is5250 and NumLock
        // are not looked at here.
        const TKeyboardState s = State(c.Down);
        const bool ctrl = s[VK_CONTROL] != 0;
        EXPECT_EQ(Lookup(k, c.Scan, &s, ctrl ? TKeyShiftState(ksCtrl) : 0u), QString::fromLatin1(c.Expected));
    }
}

TEST(KbdMap, LookupRules)
{
    TQvn3270KeyboardMap map;
    TQvnKeyboard &k = *map.CurrentKeyboard();
    EXPECT_TRUE(k.GetReadOnly());
    EXPECT_EQ(k.GetKeyboardName(), QStringLiteral("[Standard]"));
    // Left Ctrl down in the key state but no Ctrl in the shift state: no Ctrl chord.
    const TKeyboardState ctrl = State({VK_LCONTROL});
    EXPECT_EQ(Lookup(k, 59, &ctrl, 0), QString());
    // Without a key state the first chord with the scan code wins.
    EXPECT_EQ(Lookup(k, 59, nullptr, 0), QStringLiteral("PF1!"));
    // The chord of Reset on this key needs left Ctrl, yet it is found with nothing held: without a
    // key state only the scan code counts.
    EXPECT_EQ(Lookup(k, 19, nullptr, 0), QStringLiteral("Reset"));
    // FindNextMap: the right-Shift chord of PF13 after the left one.
    const TKeyboardState rs = State({VK_RSHIFT});
    // The search goes on from this chord, which was found without a key state; the state is given
    // only to the second call and picks the right-Shift chord.
    const TQvnKeybMap *pf1 = k.FindFirstMap(59, nullptr, 0);
    const TQvnKeybMap *next = k.FindNextMap(pf1, &rs);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->GetRShift());
    // Generic modifiers: a left-Shift chord matches either Shift.
    SetUseGenericModifiers(true);
    TKeyboardState generic{};
    // Only the neutral Shift is down, with neither side marked. State cannot produce this, as it
    // derives the neutral entry from the two sides.
    generic[VK_SHIFT] = 0x80;
    EXPECT_EQ(Lookup(k, 59, &generic, 0), QStringLiteral("PF13!"));
    SetUseGenericModifiers(false);
    // The second FieldExit of the 5250 keyboard is never reached.
    TQvn5250KeyboardMap m5250;
    TQvnKeyboard &k5 = *m5250.CurrentKeyboard();
    const TQvnKeybMap *fe = k5.FindFirstMap(78, nullptr, 0);
    // Index 4 is the first of the two FieldExit functions: functions are searched in list order,
    // so the later one loses.
    EXPECT_EQ(k5.Functions().IndexOfItem(fe->GetCollection()->GetFunction()), 4);
}

TEST(KbdMap, FunctionTableAndNames)
{
    // Names are found whatever their case.
    EXPECT_EQ(FunctionCaption(QStringLiteral("fieldexit")), QStringLiteral("Field Exit"));
    EXPECT_EQ(FunctionCaption(QStringLiteral("PgDown")), QStringLiteral("Roll Up"));
    EXPECT_TRUE(IsAidKeyName(QStringLiteral("system request")));
    // Home is a known function but a local one, so being in the table is not enough to be an aid
    // key.
    EXPECT_FALSE(IsAidKeyName(QStringLiteral("Home")));
    TQvnKeyboards list(nullptr);
    TQvnKeybFunction *f = list.Add()->Add();
    f->SetAidKey(QStringLiteral("MyFunc"));
    // A key the table does not know serves as its own name.
    EXPECT_EQ(f->GetFunctionName(), QStringLiteral("MyFunc"));
    f->SetFunctionName(QStringLiteral("Other"));
    // "Other" is not in the table either, so setting it changes nothing and raises nothing.
    EXPECT_EQ(f->GetFunctionName(), QStringLiteral("MyFunc"));
    // FunctionByName raises for an unknown name, so it suits callers that are sure the function
    // exists.
    EXPECT_THROW(list.Items(0)->Functions().FunctionByName(QStringLiteral("nothing")), EQvnException);
    // Chord names.
    TQvnKeybMap *m = f->AddKeyMap(true, false, false, false, false, false, 63);
    // Of the seven flags passed to AddKeyMap the first is left Shift; the scan code, 63 for F5,
    // comes last.
    EXPECT_EQ(m->GetDisplayName(), QStringLiteral("Left Shift + F5"));
    // A chord with no key yet shows as "New map", the same text the editor gives the row of a
    // chord being made.
    f->KeyMaps().Add();
    EXPECT_EQ(f->KeyMaps().DisplayName(), QStringLiteral("Left Shift + F5 or New map"));
}

TEST(KbdMap, SelectionAndNaming)
{
    TQvnKeyboards list(nullptr);
    // An empty list has no current keyboard, so callers must be ready for null.
    EXPECT_EQ(list.CurrentKeyboard(), nullptr);
    TQvnKeyboard *a = list.Add();
    a->SetKeyboardName(QStringLiteral("A"));
    TQvnKeyboard *b = list.Add();
    b->SetKeyboardName(QStringLiteral("B"));
    list.SetKeyboardIndex(5);
    // Index 5 is beyond the two keyboards, and the first one is used instead of none.
    EXPECT_EQ(list.CurrentKeyboard(), a);
    list.SetKbNameIndex(QStringLiteral("B"));
    EXPECT_EQ(list.CurrentKeyboard(), b);
    // A clash outside loading asks; cancelled, the name stays.
    int asked = 0;
    // The first call accepts "C", since asked becomes 1; the second writes "C" too but returns
    // false, which cancels the renaming with EAbort.
    SetKeyboardNameAsker([&](const QString &, const QString &, QString &Name) {
        Name = QStringLiteral("C");
        return ++asked == 1;
    });
    b->SetKeyboardName(QStringLiteral("a"));
    // "a" already clashes with "A", so names are compared without regard to case.
    EXPECT_EQ(b->GetKeyboardName(), QStringLiteral("C"));
    EXPECT_THROW(b->SetKeyboardName(QStringLiteral("A")), EAbort);
    EXPECT_EQ(b->GetKeyboardName(), QStringLiteral("C"));
    // Its own name is no clash.
    b->SetKeyboardName(QStringLiteral("C"));
    // Still two: setting the keyboard's own name did not reach the asker.
    EXPECT_EQ(asked, 2);
    // The asker refers to the local variable asked, so it must not outlive this test.
    SetKeyboardNameAsker(nullptr);
    // While loading, the other keyboard of that name goes.
    b->SetLoading(true);
    b->SetKeyboardName(QStringLiteral("A"));
    EXPECT_EQ(list.Count(), 1);
    // With "A" gone, b has moved from index 1 to 0. The pointer a must not be used from here on.
    EXPECT_EQ(list.Items(0), b);
}

TEST(KbdMap, XmlRoundTrip)
{
    TQvn3270KeyboardMap map;
    TQvnKeyboard *copy = map.Keyboards().Add();
    copy->SetKeyboardName(QStringLiteral("Mine"));
    // Takes over the functions and chords but leaves the name just set. The source is read-only,
    // so the flag is cleared after the copying to have a copy that can be edited.
    copy->Assign(*map.Keyboards().Items(0));
    copy->SetReadOnly(false);
    // SendToHost is not stored: Home made an attention key comes back local.
    copy->Functions().FindFunction(QStringLiteral("Home"))->SetSendToHost(true);
    const QString xml = map.WriteToXMLStr();
    EXPECT_TRUE(xml.contains(QStringLiteral("<KeyboardMaps>")));
    // True is written as -1, not as 1 or "true".
    EXPECT_TRUE(xml.contains(QStringLiteral("LShift=\"-1\"")));

    TQvn3270KeyboardMap back;
    back.ReadXML(xml);
    ASSERT_EQ(back.Keyboards().Count(), 2);
    // Puts Home back to local in the original, because the stored copy lost that change. Without
    // this line the dumps would differ at "Home!".
    copy->Functions().FindFunction(QStringLiteral("Home"))->SetSendToHost(false);
    EXPECT_EQ(Dump(*back.Keyboards().Items(1)), Dump(*copy));
    // Compared on its own, since Dump leaves the Id out.
    EXPECT_EQ(back.Keyboards().Items(1)->GetID(), copy->GetID());

    // Three keyboards replace the three after the built-in one.
    TXMLKeyboardMapsType three = NewKeyboardMaps();
    for (const char *n : {"X", "Y", "Z"})
        three.Add().Set_Name(QString::fromLatin1(n));
    back.ReadXML(QString::fromLatin1(three.Node().Document()->SaveLatin1()));
    // Reading the same document again must replace the three, not add them: the count stays 1 + 3
    // = 4 instead of growing to 7.
    back.ReadXML(QString::fromLatin1(three.Node().Document()->SaveLatin1()));
    ASSERT_EQ(back.Keyboards().Count(), 4);
    EXPECT_EQ(back.Keyboards().Items(3)->GetKeyboardName(), QStringLiteral("Z"));

    // A keyboard without Id gets one, written back into the element.
    TXMLKeyboardMapType one = NewKeyboardMap();
    one.Set_Name(QStringLiteral("NoId"));
    TQvnKeyboards list(nullptr);
    list.Add()->ReadFromXML(one);
    EXPECT_FALSE(list.Items(0)->GetID().isEmpty());
    // The Id is seen through one although ReadFromXML was called on the list's keyboard, so the
    // element itself was changed and saving the document keeps the Id.
    EXPECT_EQ(one.Get_Id(), list.Items(0)->GetID());
    // Without a name the read stops; a bad Boolean raises.
    TXMLKeyboardMapType bad = NewKeyboardMap();
    bad.Set_Name(QStringLiteral("Bad"));
    // Goes down to the plain XML node to write a text that is no Boolean.
    TXmlNode chord = bad.Add().Get_MappedKey().Add().Node();
    chord.SetAttribute(QStringLiteral("LShift"), QStringLiteral("maybe"));
    EXPECT_THROW(list.Add()->ReadFromXML(bad), EConvertError);
}

TEST(KbdMap, KbdFiles)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("std.kbd"));
    TQvn5250KeyboardMap m5250;
    m5250.CurrentKeyboard()->SaveToFile(file);
    // Sections are named by captions.
    EXPECT_EQ(TIniFile(file).ReadInteger(QStringLiteral("Roll Up"), QStringLiteral("Count"), 0), 2);

    TQvn3270KeyboardMap map;
    // Written over the 5250 file on purpose: a section left from before could show up as a
    // difference in the dump below.
    map.CurrentKeyboard()->SaveToFile(file);
    TQvnKeyboards list(nullptr);
    TQvnKeyboard *back = list.Add();
    back->LoadFromFile(file);
    EXPECT_EQ(Dump(*back), Dump(*map.CurrentKeyboard()));

    // Chord lines: scan code last, flags from the first on; a huge count costs nothing.
    const QString hand = dir.filePath(QStringLiteral("hand.kbd"));
    {
        TIniFile ini(hand);
        // Missing flags count as off: "59" has none, and "1,59" sets only left Shift. The "x" in
        // "x,60" is read as off. Map3 is empty and gives no chord, and Map4 to Map6 do not exist,
        // yet Map7 is still found, so gaps do not end the reading.
        ini.WriteValues({{"Profile", "Description", "Hand"}, {"Functions", "PF1", "PF1"},
                         {"PF1", "Count", "2147483647"}, {"PF1", "SendToHost", "1"}, {"PF1", "Map0", "0,0,0,0,0,0,0,0,59"},
                         {"PF1", "Map1", "59"}, {"PF1", "Map2", "1,59"}, {"PF1", "Map3", ""}, {"PF1", "Map7", "x,60"}});
    }
    back->LoadFromFile(hand);
    // Four chords, from Map0, Map1, Map2 and Map7. The keyboard held all the built-in functions
    // before, so loading replaces the content and does not add to it.
    EXPECT_EQ(Dump(*back), QStringLiteral("Hand\nPF1!: 00000000/59 00000000/59 10000000/59 00000000/60\n"));

    TIniFile(hand).WriteString(QStringLiteral("Profile"), QStringLiteral("id"), QStringLiteral("KMP"));
    // Caught by hand because the text of the message is checked too, not just the type.
    try {
        back->LoadFromFile(hand);
        ADD_FAILURE() << "a foreign file was read";
    } catch (const EQvnException &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("\"%1\" is not a valid Quolvane keyboard file").arg(hand));
    }
    // Still the one function of the earlier load: the Id is checked before anything is cleared.
    EXPECT_EQ(back->Count(), 1);
}

TEST(KbdMap, BinaryStreams)
{
    TQvn3270KeyboardMap map;
    for (const char *name : {"One", "Two", "Off"}) {
        TQvnKeyboard *k = map.Keyboards().Add();
        k->SetKeyboardName(QString::fromLatin1(name));
        k->Assign(*map.Keyboards().Items(0));
        k->SetReadOnly(false);
    }
    // The built-in keyboard is index 0, so index 3 is "Off" and index 2, selected next, is "Two".
    map.Keyboards().Items(3)->SetEnabled(false);
    map.SetKeyboardIndex(2);
    TMemoryStream stream;
    map.SaveToStream(stream);

    TQvn3270KeyboardMap back;
    // Writing leaves the position at the end, so the stream has to be wound back before it is
    // read.
    stream.SetPosition(0);
    back.LoadFromStream(stream);
    ASSERT_EQ(back.Keyboards().Count(), 3); // the built-in one kept, the disabled one left out
    EXPECT_EQ(back.CurrentKeyboard()->GetKeyboardName(), QStringLiteral("Two"));
    EXPECT_EQ(Dump(*back.Keyboards().Items(1)), Dump(*map.Keyboards().Items(1)));

    // With a name: only that keyboard.
    TMemoryStream named;
    ValueWriter w(named);
    // The lower-case name finds "Two", so case does not matter here either.
    map.WriteToWriter(w, nullptr, QStringLiteral("two"));
    named.SetPosition(0);
    TQvn3270KeyboardMap one;
    one.LoadFromStream(named);
    ASSERT_EQ(one.Keyboards().Count(), 2);
    EXPECT_EQ(one.Keyboards().Items(1)->GetKeyboardName(), QStringLiteral("Two"));

    // Two keyboards of one name (a stream from elsewhere): the later replaces the
    // earlier, nobody is asked and nothing is raised.
    TQvn3270KeyboardMap pair;
    for (const char *name : {"SameA", "SameB"}) {
        TQvnKeyboard *k = pair.Keyboards().Add();
        k->SetKeyboardName(QString::fromLatin1(name));
        k->Assign(*pair.Keyboards().Items(0));
        k->SetReadOnly(false);
    }
    TMemoryStream pairStream;
    pair.SaveToStream(pairStream);
    // The clash is made in the bytes, since a list refuses a second keyboard of the same name.
    // Both names have five letters, so every length and offset in the stream stays right.
    TMemoryStream clash(QByteArray(pairStream.Data()).replace("SameB", "SameA"));
    TQvn3270KeyboardMap clashed;
    EXPECT_NO_THROW(clashed.LoadFromStream(clash));
    ASSERT_EQ(clashed.Keyboards().Count(), 2);
    EXPECT_EQ(clashed.Keyboards().Items(1)->GetKeyboardName(), QStringLiteral("SameA"));

    // A damaged stream changes nothing and raises nothing.
    for (qsizetype cut : {qsizetype(0), qsizetype(1), stream.Data().size() / 2, stream.Data().size() - 1}) {
        TMemoryStream part(stream.Data().left(cut));
        TQvn3270KeyboardMap damaged;
        EXPECT_NO_THROW(damaged.LoadFromStream(part));
        EXPECT_EQ(damaged.Keyboards().Count(), 1) << cut;
    }
}

TEST(KbdMap, PersonalCommunications)
{
    QTemporaryDir dir;
    // Export of the built-in keyboard.
    TQvn3270KeyboardMap map;
    const QString out = dir.filePath(QStringLiteral("out.kmp"));
    map.SaveToIBMPersonalCommunications(out);
    const TIniFile ini(out);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Profile"), QStringLiteral("Id"), QString()), QStringLiteral("KMP"));
    // The numbers are those of the Windows virtual key codes, not scan codes: 112 is F1, which is
    // scan code 59 elsewhere in these tests, and 36 is Home. S-, C- and A- stand for Shift, Ctrl
    // and Alt.
    EXPECT_EQ(ini.ReadString(QStringLiteral("KEYBOARD"), QStringLiteral("KEY112"), QString()), QStringLiteral("PF1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("KEYBOARD"), QStringLiteral("S-KEY112"), QString()), QStringLiteral("PF13"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("KEYBOARD"), QStringLiteral("C-KEY112"), QString()), QStringLiteral("PA1"));
    // The built-in keyboard has no Alt chord on F1, and such a chord is left out of the file
    // instead of being written empty.
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("KEYBOARD"), QStringLiteral("A-KEY112")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("KEYBOARD"), QStringLiteral("KEY36"), QString()), QStringLiteral("Home"));

    // Import of the sample.
    map.LoadFromIBMPersonalCommunications(QStringLiteral(QVN_TESTDATA_DIR "/keyboard/pcomm-sample.kmp"));
    ASSERT_EQ(map.Keyboards().Count(), 2);
    TQvnKeyboard &k = *map.Keyboards().Items(1);
    EXPECT_EQ(k.GetKeyboardName(), QStringLiteral("Sample PC keyboard"));
    // Lookups with a Ctrl state also pass ksCtrl below; Alt and Shift need only the key state.
    const TKeyboardState none = State({}), ctrl = State({VK_LCONTROL}), alt = State({VK_LMENU}),
                         shift = State({VK_LSHIFT}), ctrlShift = State({VK_LCONTROL, VK_LSHIFT});
    EXPECT_EQ(Lookup(k, 59, &none, 0), QStringLiteral("PF1!"));
    EXPECT_EQ(Lookup(k, 59, &ctrl, ksCtrl), QStringLiteral("PA1!"));
    EXPECT_EQ(Lookup(k, 32, &ctrl, ksCtrl), QStringLiteral("Dup"));
    EXPECT_EQ(Lookup(k, 61, &alt, 0), QStringLiteral("Clear!"));
    EXPECT_EQ(Lookup(k, 28, &shift, 0), QStringLiteral("NextLine"));
    EXPECT_EQ(Lookup(k, 88, &ctrlShift, ksCtrl), QStringLiteral("Reset"));
    EXPECT_EQ(Lookup(k, 327, &none, 0), QStringLiteral("Home")); // Home is local
    // A chord the function already has is not added twice.
    const TQvnKeybFunction *pf1 = k.Functions().FindFunction(QStringLiteral("PF1"));
    EXPECT_EQ(pf1->KeyMaps().Count(), 1);
    // Export then import gives the same lookups.
    const QString again = dir.filePath(QStringLiteral("again.kmp"));
    // The export writes the current keyboard, so the imported one is selected first.
    map.SetKeyboardIndex(1);
    map.SaveToIBMPersonalCommunications(again);
    // Two modifiers share one prefix, CS-. Key 123 is F12, the chord found above with scan code
    // 88, Ctrl and Shift.
    EXPECT_EQ(TIniFile(again).ReadString(QStringLiteral("KEYBOARD"), QStringLiteral("CS-KEY123"), QString()),
              QStringLiteral("Reset"));
    // A missing file adds nothing.
    map.LoadFromIBMPersonalCommunications(dir.filePath(QStringLiteral("none.kmp")));
    EXPECT_EQ(map.Keyboards().Count(), 2);
}

TEST(KbdMap, XmlProfileStore)
{
    QTemporaryDir dir;
    TQvnProfiles store;
    store.SetFileName(dir.filePath(QStringLiteral("profiles.xml")));
    TQvn3270KeyboardMap map;
    map.SetQvnProfiles(&store);
    EXPECT_EQ(map.GetSubKey(), QStringLiteral("KeyboardMaps"));
    // A list apart from the map's own, as an editor would use: changes in it do not touch the
    // map's keyboards.
    TQvnKeyboards edited(&map);
    edited.Assign(map.Keyboards());
    TQvnKeyboard *k = edited.Add();
    k->SetKeyboardName(QStringLiteral("Stored"));
    k->Assign(*map.Keyboards().Items(0));
    k->SetReadOnly(false);
    // Moves PF1 from scan code 59 to 60, a mark by which the stored keyboard can be told from the
    // built-in one.
    k->Functions().FindFunction(QStringLiteral("PF1"))->KeyMaps().Items(0)->SetScanCode(60);
    map.WriteToProfile(edited);
    store.SetCurrent(QStringLiteral("KeyboardMaps"), QStringLiteral("Stored"), QString(), QStringLiteral("3270"));
    // The second store reads the file, so the changes must be on disk before it is opened.
    store.Commit();

    TQvnProfiles store2;
    store2.SetFileName(dir.filePath(QStringLiteral("profiles.xml")));
    TQvn3270KeyboardMap again;
    again.SetQvnProfiles(&store2);
    // Nothing was loaded by an explicit call: connecting the store is enough to get the keyboard
    // marked as current.
    ASSERT_NE(again.CurrentKeyboard(), nullptr);
    EXPECT_EQ(again.CurrentKeyboard()->GetKeyboardName(), QStringLiteral("Stored"));
    // Scan code 60 also belongs to PF2, but PF1 comes earlier in the list and is found first.
    EXPECT_EQ(Lookup(*again.CurrentKeyboard(), 60, nullptr, 0), QStringLiteral("PF1!"));
    again.LoadKeyboards();
    // The built-in keyboard and "Stored": loading all does not add a second copy of the one
    // already read.
    EXPECT_EQ(again.Keyboards().Count(), 2);
    // A map with no store connected cannot read a profile and raises instead of keeping quiet.
    EXPECT_THROW(TQvn5250KeyboardMap().ReadFromProfile(), EQvnException);
}
