// The TN5250 display session against scripted hosts: NEW-ENVIRON replies and
// the host's seed, terminal models, host text that is not a 5250 record,
// connection strings, keystrokes with mnemonics, every model surviving data it
// cannot show, and the session's part of the settings document.

#include "protocols/uQvn5250.h"
#include "protocols/uQvn5250Fields.h"
#include "protocols/uQvn5250Stream.h"

#include "foundation/uQvnEncryption.h"
#include "foundation/uQvnExceptions.h"
#include "runtime/Rtl.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnScreenHistory.h"
#include "support/ScriptedHost.h"
#include "support/Stream3270Harness.h"
#include "support/Stream5250Harness.h"
#include "support/Tn3270eScript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace qvn;
using namespace qvn::test;

namespace {

bool WaitUntil(const std::function<bool()> &Done, int Ms = 10000)
{
    return PumpingWait(Done, std::chrono::milliseconds(Ms));
}

QByteArray Var(std::uint8_t Kind, const QByteArray &Name, const QByteArray &Value)
{
    return QByteArray(1, char(Kind)) + Name + '\x01' + Value;
}

// Clear Unit, Write To Display (unlock) with these orders, then Read MDT Fields.
QByteArray Screen(const char *Orders) { return Hex("04 40 04 11 00 08") + Hex(Orders) + Hex("04 52 00 00"); }

// Connects S to Host, which shows a screen with one input field (row 1, column 2, five
// long) and invites input; false when that did not come about.
bool ConnectToOneField(ScriptedHost &Host, TQvn5250 &S)
{
    Tn5250Start(Host, "IBM-3179-2").Send(Wire5250(3, Screen("11 01 01 1D 40 00 20 00 05 13 01 02"))).Drain(10000);
    if (!Host.Start())
        return false;
    S.SetHost("127.0.0.1");
    S.SetPort(Host.Port());
    S.Connect();
    return WaitUntil([&] { return !S.IsLocked() && S.FieldsInfo()->GetEditFields()->GetCount() == 1; });
}

// The first 5250 record the session sent in Received (undoubled); empty when none.
QByteArray FirstRecord(const QByteArray &Received, int From = 0)
{
    const qsizetype type = Received.indexOf(QByteArray::fromHex("12a0"), From);
    if (type < 2)
        return {};
    const qsizetype end = Received.indexOf(QByteArray::fromHex("ffef"), type);
    return end < 0 ? QByteArray() : Received.mid(type - 2, end - type + 2);
}

} // namespace

// One row per SEND: the whole reply on the wire (names and values escaped, IAC
// doubled, the password also in the RFC 4777 form) and the seed kept.
TEST(Tn5250, NewEnvironReplies)
{
    const QByteArray charset = QByteArray::number(TQvn5250::CharacterSetId(37));
    const QByteArray fixed = Var(3, "CODEPAGE", "037") + Var(3, "CHARSET", charset) + Var(3, "KBDTYPE", "SPB");
    struct Row {
        const char *Name;
        QByteArray User, Password, Device;
        QByteArray Send;
        QByteArray Reply; // between IAC SB 27 00 00 and IAC SE, as on the wire
        QByteArray Seed;
    };
    const Row rows[] = {
        {"nothing asked, nothing set", "", "", "", Hex("27 01"), fixed, ""},
        {"user, password in its own case, and device", "usr1", "pW", "dev1", Hex("27 01 00 03"),
         fixed + Var(0, "USER", "USR1") + Var(0, "PASSWORD", "pW") + Var(3, "IBMRSEED", "") +
             Var(3, "IBMSUBSPW", "pW") + Var(3, "DEVNAME", "DEV1"),
         ""},
        {"control bytes escaped, IAC doubled", "a\x01" "b", "p\xFFq\x03r", "", Hex("27 01"),
         fixed + Var(0, "USER", "A\x02\x01" "B") + Var(0, "PASSWORD", "p\xFF\xFFq\x02\x03r") + Var(3, "IBMRSEED", "") +
             Var(3, "IBMSUBSPW", "p\xFF\xFFq\x02\x03r"),
         ""},
        {"seed after the name", "", "", "", Hex("27 01 03") + "IBMRSEED" + Hex("A1 A2 A3 A4 A5 A6 A7 A8 00 03"), fixed,
         "A1A2A3A4A5A6A7A8"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Name);
        const QByteArray reply = Hex("FF FA 27 00 00") + r.Reply + Hex("FF F0");
        ScriptedHost host;
        host.Send(Hex("FF FD 27")).Expect(Hex("FF FB 27")).Send(SubNeg(r.Send)).Expect(reply).Drain(10000);
        ASSERT_TRUE(host.Start());
        TQvn5250 s;
        s.SetUserId(r.User);
        s.SetPassword(r.Password);
        s.SetDeviceName(r.Device);
        s.SetHost("127.0.0.1");
        s.SetPort(host.Port());
        s.Connect();
        EXPECT_TRUE(WaitUntil([&] { return host.Received().size() >= 3 + reply.size() || !host.Errors().isEmpty(); }));
        EXPECT_EQ(host.Received().mid(3).toHex(' ').toStdString(), reply.toHex(' ').toStdString());
        EXPECT_EQ(s.GetRandomSeed(), r.Seed);
        s.Disconnect();
        EXPECT_TRUE(s.GetRandomSeed().isEmpty());
        host.Stop();
    }
}

// The seed is the 8 bytes after the name, whatever they are, only when all 8 are there.
TEST(Tn5250, RandomSeedOfASend)
{
    const QByteArray name = "IBMRSEED";
    const QByteArray eight = Hex("A1 A2 A3 A4 A5 A6 A7 A8");
    const struct {
        const char *Name;
        QByteArray Send;
        QByteArray Seed;
    } rows[] = {
        {"right after the name", Hex("27 01 03") + name + eight + Hex("00 03"), eight},
        {"first byte 01", Hex("27 01 03") + name + Hex("01") + eight, Hex("01") + eight.left(7)},
        {"name in lower case", Hex("27 01 03") + "ibmrseed" + eight, eight},
        {"seven bytes", Hex("27 01 03") + name + eight.left(7), ""},
        {"name cut short", Hex("27 01 03") + "IBMRSEE", ""},
        {"not a USERVAR request", Hex("27 01 00") + name + eight, ""},
        {"another name first", Hex("27 01 03") + "XIBMRSEED" + eight, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Name);
        EXPECT_EQ(TQvn5250::RandomSeedOf(reinterpret_cast<const std::uint8_t *>(r.Send.constData()),
                                         int(r.Send.size()))
                      .toHex(),
                  r.Seed.toHex());
    }
}

// Every model by name in any case; values above the table change nothing.
TEST(Tn5250, TerminalModels)
{
    const struct {
        const char *Name;
        TQvn5250TerminalType Type;
        int Rows, Cols;
        const char *ConnMod;
    } rows[] = {
        {"ibm-5211-2", tt5211m2, 24, 80, "2"},   {"IBM-3179-2", tt3179m2, 24, 80, "2"},
        {"ibm-3477-fc", tt3477mFC, 27, 132, "FC"}, {"IBM-3180-2", tt3180m2, 27, 132, "2"},
        {"IBM-3477-FG", tt3477mFG, 27, 132, "FG"}, {"IBM-3196-A1", tt3196mA1, 24, 80, "A1"},
        {"IBM-5292-2", tt5292m2, 24, 80, "2"},   {"IBM-5291-1", tt5291m1, 24, 80, "1"},
        {"IBM-5251-11", tt5251m11, 24, 80, "11"},
    };
    TQvn5250 s;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Name);
        s.SetTermType(r.Name);
        EXPECT_EQ(s.GetTerminalType(), r.Type);
        // The alternate size is the model's; the host switches to it with Clear Unit Alternate.
        EXPECT_EQ(s.GetQvn5250Stream()->GetAlternateRows(), r.Rows);
        EXPECT_EQ(s.GetQvn5250Stream()->GetAlternateCols(), r.Cols);
        EXPECT_EQ(s.GetConnMod(), r.ConnMod);
        EXPECT_EQ(s.GetTermType(), UpperCase(QByteArray(r.Name)));
    }
    s.SetTermType("IBM-3477-FC");
    for (int bad : {9, 200, -1}) {
        s.SetTerminalType(bad);
        EXPECT_EQ(s.GetTerminalType(), tt3477mFC);
        EXPECT_EQ(s.GetQvn5250Stream()->GetAlternateCols(), 132);
    }
    EXPECT_THROW(s.SetTermType("IBM-3278-2"), EParameterError);
    // A document without a terminal names none: the default model.
    s.SetTermType("");
    EXPECT_EQ(s.GetTerminalType(), tt3179m2);
}

// Host text that is not a 5250 record: at most rows lines of at most columns
// characters, the cursor on the line after the text but never off the screen.
TEST(Tn5250, HostTextFitsTheScreen)
{
    QByteArray many;
    for (int i = 1; i <= 30; ++i)
        many += "L" + QByteArray::number(i) + "\r\n";
    const struct {
        const char *Name;
        QByteArray Text;
        QByteArray Row1, Row24;
        int Cursor;
    } rows[] = {
        {"two lines", "ONE\r\nTWO", "ONE", "", 2 * 80},
        {"more lines than rows", many, "L1", "L24", 23 * 80},
        {"a line wider than the screen", QByteArray(100, 'A') + "\nB", QByteArray(80, 'A'), "", 2 * 80},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Name);
        Stream5250Harness h;
        h.Stream().HostText(r.Text);
        EXPECT_EQ(h.Row(1).trimmed(), r.Row1);
        EXPECT_EQ(h.Row(24).trimmed(), r.Row24);
        EXPECT_EQ(h.Screen().GetCursorPosition(), r.Cursor);
    }

    // Through a session: no header is dropped, since none was agreed.
    ScriptedHost host;
    host.Send(QByteArray("HELLO\r\nWORLD") + Hex("FF EF")).Drain(10000);
    ASSERT_TRUE(host.Start());
    TQvn5250 s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    EXPECT_TRUE(WaitUntil([&] { return s.GetScreenRow(2).startsWith("WORLD"); })) << s.GetScreenRow(1).constData();
    EXPECT_TRUE(s.GetScreenRow(1).startsWith("HELLO"));
    s.Disconnect();
    host.Stop();
}

// Keys match "KEY=" whole, in any case; "SSL" never takes "SSLMethod".
TEST(Tn5250, ConnectionStrings)
{
    const struct {
        const char *Text;
        std::function<void(TQvn5250 &)> Check;
    } rows[] = {
        {"h1", [](TQvn5250 &s) {
             EXPECT_EQ(s.GetHost(), "h1");
             EXPECT_EQ(s.GetPort(), 23);
             EXPECT_EQ(s.GetTerminalType(), tt3179m2);
             EXPECT_TRUE(s.GetExtended());
             EXPECT_EQ(s.GetCodePage(), "United States [CP037/2]");
             EXPECT_EQ(s.GetSSLVerifyFlags(), TQvnSSLVerifyFlagsSet{});
         }},
        {"h;port=992;SSL=1;SSLMethod=2", [](TQvn5250 &s) {
             EXPECT_EQ(s.GetPort(), 992);
             EXPECT_TRUE(s.GetSSL());
             EXPECT_EQ(s.GetSSLMethod(), metTLS1);
         }},
        {"h;SSLMethod=2;SSLDisplayCert=1", [](TQvn5250 &s) {
             EXPECT_FALSE(s.GetSSL());
             EXPECT_EQ(s.GetSSLMethod(), metTLS1);
             EXPECT_TRUE(s.GetSSLVerifyFlags().testFlag(sslDisplay));
         }},
        {"h;ssl=1;xport=99;PORTX=98", [](TQvn5250 &s) {
             EXPECT_TRUE(s.GetSSL());
             EXPECT_EQ(s.GetPort(), 23);
         }},
        {"h;DEV= dev1 ;USR= alice ;PWD=Secret", [](TQvn5250 &s) {
             EXPECT_EQ(s.GetDeviceName(), "DEV1");
             EXPECT_EQ(s.GetUserId(), "alice");
             EXPECT_EQ(s.GetPassword(), "Secret");
         }},
        {"h;DEVICENAME=abc;TRM=ibm-3477-fc;HLLAPI_SHORTNAME=q", [](TQvn5250 &s) {
             EXPECT_EQ(s.GetDeviceName(), "ABC");
             EXPECT_EQ(s.GetTerminalType(), tt3477mFC);
             EXPECT_EQ(s.GetHllApiPreferredShortName(), 'A');
         }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Text);
        TQvn5250 s;
        s.SetConnString("old;PORT=5;SSL=1;SSLSelfSigned=1;TRM=IBM-3180-2");
        s.SetConnString(r.Text);
        r.Check(s);
    }
    TQvn5250 s;
    s.SetConnString("h;PORT=23;DEV=d");
    EXPECT_EQ(s.GetConnString().left(23), "h;TRM=IBM-3179-2;DEV=D;");
    EXPECT_FALSE(s.GetConnString().contains("PORT="));
}

// Keystrokes against a screen with one input field: one row per text, the AID
// byte and field text the host receives.
TEST(Tn5250, SendKeysMnemonics)
{
    const struct {
        const char *Keys;
        std::uint8_t Aid;
        QByteArray Text; // the field's text in the record; empty for none
        bool Attention = false;
        const char *Typed = nullptr; // no key: what the field holds afterwards
    } rows[] = {
        {"ABC@E", 0xF1, "ABC"}, {"A@@B@E", 0xF1, "A@B"}, {"@E@TXYZ", 0xF1, ""}, {"@3", 0x33, ""},
        {"@a", 0x3A, ""},       {"@y", 0x6E, ""},        {"@u", 0xF4, ""},     {"@v", 0xF5, ""},
        {"@H", 0xF3, ""},       {"@A@Q", 0x60, "", true},
        // The last character of a text is typed too.
        {"@FQ", 0, "", false, "Q"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Keys);
        ScriptedHost host;
        TQvn5250 s;
        ASSERT_TRUE(ConnectToOneField(host, s));
        s.SendKeys(r.Keys);
        if (r.Typed != nullptr) {
            EXPECT_EQ(s.FieldsInfo()->GetEditFields()->GetItems(0)->GetData(), r.Typed);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return !FirstRecord(host.Received()).isEmpty(); }));
            const QByteArray rec = UndoubleIac(FirstRecord(host.Received()));
            if (r.Attention) {
                EXPECT_EQ(rec.toHex(' '), "00 0a 12 a0 00 00 04 40 00 00");
            } else {
                ASSERT_GE(rec.size(), 13);
                EXPECT_EQ(std::uint8_t(rec[12]), r.Aid);
                TQvn5250stream probe(24, 80, false);
                QByteArray text;
                if (rec.size() > 16)
                    for (char c : rec.mid(16))
                        text.append(char(probe.Ebc2Asc[std::uint8_t(c)]));
                EXPECT_EQ(text, r.Text);
            }
        }
        s.Disconnect();
        host.Stop();
    }
}

// The program's hook sees the planes of every new screen before its fields are
// built: size, field-attribute marks and the characters, once per screen; a
// hook that throws costs neither the screen nor the connection.
TEST(Tn5250, GenHostFieldsHookSeesEveryScreen)
{
    const struct {
        const char *Name;
        std::vector<QByteArray> Screens; // Write To Display orders, one record each
        int Calls;                       // hook calls once the last screen is in (the first: the
                                         // empty screen of the new connection)
        int TextAt;                      // offset of HELLO in the last screen
        bool Throws = false;
    } rows[] = {
        // The input field at row 1 column 2 (its attribute at 0), HELLO on row 2.
        {"OneScreen", {"11 01 01 1D 40 00 20 00 05 11 02 01 C8 C5 D3 D3 D6 13 01 02"}, 2, 80},
        {"TwoScreens",
         {"11 01 01 1D 40 00 20 00 05 13 01 02", "11 01 01 1D 40 00 20 00 05 11 03 0B C8 C5 D3 D3 D6 13 01 02"},
         3,
         2 * 80 + 10},
        {"HookThrows", {"11 01 01 1D 40 00 20 00 05 11 02 01 C8 C5 D3 D3 D6 13 01 02"}, 2, 80, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Name);
        ScriptedHost host;
        Tn5250Start(host, "IBM-3179-2");
        for (const QByteArray &orders : r.Screens)
            host.Send(Wire5250(3, Screen(orders.constData()))).Delay(100);
        host.Drain(10000);
        ASSERT_TRUE(host.Start());
        TQvn5250 s;
        std::mutex lock;
        int calls = 0, cols = 0, rows = 0;
        QByteArray fields, eab;
        s.OnGenHostFields = [&](TQvnComApi *Sender, int Cols, int Rows, TScreenBuffer &Fields, TScreenBuffer &,
                                TScreenBuffer &Eab) {
            std::lock_guard<std::mutex> g(lock);
            EXPECT_EQ(Sender, &s);
            ++calls;
            cols = Cols;
            rows = Rows;
            fields = Fields.Bytes().left(Cols * Rows);
            eab = Eab.Bytes().left(Cols * Rows);
            if (r.Throws)
                throw std::runtime_error("hook fault");
        };
        s.SetHost("127.0.0.1");
        s.SetPort(host.Port());
        s.Connect();
        ASSERT_TRUE(WaitUntil([&] { return s.GetText(1, 1920).contains("HELLO"); }));
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> g(lock);
            return calls >= r.Calls;
        }));
        {
            std::lock_guard<std::mutex> g(lock);
            EXPECT_EQ(calls, r.Calls);
            EXPECT_EQ(cols, 80);
            EXPECT_EQ(rows, 24);
            ASSERT_EQ(fields.size(), 1920);
            EXPECT_EQ(std::uint8_t(fields[0]), FA_MARK);
            EXPECT_EQ(std::uint8_t(eab[0]), 0x20);
            EXPECT_EQ(fields.mid(r.TextAt, 5), "HELLO");
        }
        EXPECT_TRUE(s.IsConnected());
        EXPECT_EQ(s.FieldsInfo()->GetEditFields()->GetCount(), 1);
        s.Disconnect();
        host.Stop();
    }
}

// A key is reported sent only when it went out: after ATTN with no host reply the
// host has not invited input, so ENTER sends nothing and reports so.
TEST(Tn5250, SendAidReportsAKeyThatIsNotSent)
{
    ScriptedHost host;
    TQvn5250 s;
    ASSERT_TRUE(ConnectToOneField(host, s));
    EXPECT_TRUE(s.SendAid("ATTN"));
    EXPECT_FALSE(s.IsLocked());
    EXPECT_FALSE(s.SendAid("ENTER"));
    EXPECT_TRUE(s.SendAid("NOOP"));
    s.Disconnect();
    host.Stop();
}

// The session state is read by programs while the reader sets it on every
// record: read whole, and clean under ThreadSanitizer.
TEST(Tn5250, SessionStateReadWhileTheReaderWritesIt)
{
    constexpr int Records = 30;
    ScriptedHost host;
    Tn5250Start(host, "IBM-3179-2");
    for (int i = 0; i < Records; ++i)
        host.Send(Wire5250(3, Screen("11 01 01 1D 40 00 20 00 05 13 01 02"))).Delay(2);
    host.Drain(10000);
    ASSERT_TRUE(host.Start());
    TQvn5250 s;
    std::atomic<int> records{0};
    s.RegisterNotification(&s, ceEndRecord, 1, [&](QObject *) { ++records; });
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    int lulu = 0;
    EXPECT_TRUE(WaitUntil([&] {
        lulu += s.GetSessionState() == ssLuLu;
        return records >= Records;
    })) << host.Errors().join('\n').toStdString();
    EXPECT_GT(lulu, 0);
    s.Disconnect();
}

// HLLAPI mnemonics: the known ones are taken (here without a connection, so
// nothing is sent); "@A" with anything but its four-character forms does nothing;
// the rest raises "Invalid aid key".
TEST(Tn5250, HllMnemonics)
{
    TQvn5250 s;
    for (const char *good : {"@E", "@C", "@1", "@o", "@z", "@H", "@R", "@u", "@v", "@A", "@A@Q", "@A@t", "@A@X"})
        EXPECT_NO_THROW(s.SendHllAid(good)) << good;
    for (const char *bad : {"E", "@", "@#", "@P", "@T"})
        EXPECT_THROW(s.SendHllAid(bad), EParameterError) << bad;
}

// Every model of the table, the 5292-2 too, takes graphics blocks and orders it
// cannot show without harm: what follows is shown and the keyboard works.
TEST(Tn5250, EveryModelSurvivesDataItCannotShow)
{
    // Window, scroll bar and an unknown class inside Write To Display, then text.
    const QByteArray blocks = Hex("04 40 04 11 00 08 11 02 02 15 00 09 D9 51 00 00 00 00 00 15 00 08 D9 53 00 01 02 03 "
                                  "15 00 06 E0 00 FF 00 11 01 0A C7 D9 C1");
    const QByteArray records[] = {
        blocks,
        Hex("04 11 00 08 10 00 05 01 02 03"),          // transparent data
        Hex("04 11 00 08 12 01 F1"),                   // extended attribute
        Hex("04 F3 00 08 D9 50 00 00 00 00"),          // a structured field nobody asked for
        Hex("04 F3 00 20 D9 70 80"),                   // one that claims more than came
        Screen("11 03 01 1D 40 00 20 00 05 13 03 02"), // then a usable screen
    };
    for (int t = tt5211m2; t <= tt5251m11; ++t) {
        const QByteArray name = TQvn5250::TerminalTypeName(TQvn5250TerminalType(t));
        SCOPED_TRACE(name.constData());
        ScriptedHost host;
        Tn5250Start(host, name);
        for (const QByteArray &r : records)
            host.Send(Wire5250(3, r));
        host.Drain(10000);
        ASSERT_TRUE(host.Start());
        TQvn5250 s;
        s.SetTerminalType(t);
        s.SetHost("127.0.0.1");
        s.SetPort(host.Port());
        s.Connect();
        ASSERT_TRUE(WaitUntil([&] { return !s.IsLocked() && s.FieldsInfo()->GetEditFields()->GetCount() == 1; }))
            << host.Errors().join('\n').toStdString();
        EXPECT_TRUE(s.IsConnected());
        s.SendKeys("OK@E");
        ASSERT_TRUE(WaitUntil([&] { return host.Received().contains(QByteArray::fromHex("f1110302d6d2")); }))
            << host.Received().toHex(' ').constData();
        s.Disconnect();
        host.Stop();
    }
}

// The session's own settings go through its document and come back, the
// password enciphered when the session has an encryptor; absent attributes
// give the defaults.
TEST(Tn5250, SettingsDocumentRoundTrip)
{
    TQvnEncryption encryption;
    for (TQvnEncryption *e : {static_cast<TQvnEncryption *>(nullptr), &encryption}) {
        SCOPED_TRACE(e != nullptr ? "encrypted" : "plain");
        TQvn5250 from, to;
        from.SetQvnEncryption(e);
        to.SetQvnEncryption(e);
        from.SetTermType("IBM-3477-FC");
        from.SetDeviceName("dev7");
        from.SetSuffixType(utDigits);
        from.SetHllApiAutoShortName(false);
        from.SetFHllApiPreferredShortName('Q');
        from.SetUserId("alice");
        from.SetPassword("s3cret");
        from.SetUseLastLUName(true);
        from.SetSysReqDialog(true);
        from.SetWTDReplInvalidCharWithNull(true);
        const QByteArray text = from.WriteToXMLStr();
        EXPECT_EQ(text.contains("s3cret"), e == nullptr) << text.constData();
        to.ReadXML(text);
        EXPECT_EQ(to.GetTerminalType(), tt3477mFC);
        EXPECT_EQ(to.GetDeviceName(), "DEV7");
        EXPECT_EQ(to.GetSuffixType(), utDigits);
        EXPECT_FALSE(to.GetHllApiAutoShortName());
        EXPECT_EQ(to.GetHllApiPreferredShortName(), 'Q');
        EXPECT_EQ(to.GetUserId(), "ALICE");
        EXPECT_EQ(to.GetPassword(), "s3cret");
        EXPECT_TRUE(to.GetUseLastLUName());
        EXPECT_TRUE(to.GetSysReqDialog());
        EXPECT_TRUE(to.GetWTDReplInvalidCharWithNull());
        EXPECT_EQ(to.WriteToXMLStr(), text);
    }

    TQvn5250 s;
    s.SetSuffixType(utLetters);
    s.SetHllApiAutoShortName(false);
    s.SetUserId("bob");
    s.SetSysReqDialog(true);
    s.ReadXML(R"(<Connection Name="x"><Host Address="h"/></Connection>)");
    EXPECT_EQ(s.GetSuffixType(), utNone);
    EXPECT_TRUE(s.GetHllApiAutoShortName());
    EXPECT_EQ(s.GetHllApiPreferredShortName(), 'A');
    EXPECT_TRUE(s.GetUserId().isEmpty());
    EXPECT_FALSE(s.GetSysReqDialog());
    EXPECT_FALSE(s.WriteToXMLStr().contains("SysReqDlg"));
}

// Rows read as text, with attributes and with Eabs, where the attribute in force
// at a row's start comes from rows before it: none at all, one at a row's end,
// a field that wraps to the next row, a hidden field over whole rows.
TEST(Tn5250, RowsShowTheAttributeInForceAtTheirStart)
{
    const struct {
        const char *Name;
        const char *Orders; // of a Write To Display after Clear Unit
        int Row;
        QByteArray Text;    // the row, blanks at the end left off
        const char *Head;   // its first 4 cells with attributes and Eabs
    } rows[] = {
        {"no attribute", "11 03 03 C1 C2 C3", 3, "  ABC", "20 00 20 00 41 00 42 00"},
        {"no attribute, rows after", "11 03 03 C1 C2 C3", 4, "", "20 00 20 00 20 00 20 00"},
        {"hidden attribute at a row end", "11 02 50 27 C1 C2 C3", 3, "", "20 00 20 00 20 00 20 00"},
        {"normal attribute at a row end", "11 02 50 27 C1 C2 C3 11 03 50 24 C4 C5", 4, "DE", "44 00 45 00 20 00 20 00"},
        {"a field that wraps rows", "11 05 4B 1D 40 00 24 00 14 C1 C2 C3 C4 C5 C6 C7 C8", 6, "FGH", "46 00 47 00 48 00 20 00"},
        {"a hidden field over a row", "11 08 46 1D 40 00 27 00 64 C1 C2 C3 C4 C5 C6 C7 C8 C9 C1 C2 C3", 9, "", "20 00 20 00 20 00 20 00"},
        {"after a hidden field", "11 08 46 1D 40 00 27 00 64 C1 11 0B 01 C4 C5", 11, "DE", "44 00 45 00 20 00 20 00"},
        {"attributes at a row start", "11 02 50 27 C1 11 04 01 22 C1 24 C2", 4, " A B", "60 00 41 00 60 40 42 00"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Name);
        ScriptedHost host;
        Tn5250Start(host, "IBM-3179-2").Send(Wire5250(3, Hex("04 40 04 11 00 08") + Hex(r.Orders))).Drain(10000);
        ASSERT_TRUE(host.Start());
        TQvn5250 s;
        s.SetHost("127.0.0.1");
        s.SetPort(host.Port());
        s.Connect();
        const QByteArray text = r.Text.leftJustified(80, ' ');
        EXPECT_TRUE(WaitUntil([&] { return s.GetScreenRowEx(r.Row, false, false) == text; }))
            << "[" << s.GetScreenRowEx(r.Row, false, false).constData() << "]";
        EXPECT_EQ(s.GetScreenRowEx(r.Row, true, true).left(8).toHex(' ').toStdString(), r.Head);
        // Every row's text as the cell-by-cell read with Eabs gives its characters.
        for (int row = 1; row <= 24; ++row) {
            const QByteArray withEabs = s.GetScreenRowEx(row, false, true);
            QByteArray characters;
            for (qsizetype c = 0; c < withEabs.size(); c += 2)
                characters += withEabs[c];
            EXPECT_EQ(s.GetScreenRowEx(row, false, false), characters) << "row " << row;
        }
        s.Disconnect();
        host.Stop();
    }
}

// The host fields of a screen are built when somebody first reads them, not when it arrives,
// and then hold what a build from the screen as it arrived holds (the error field too), even
// after newer screens came.
TEST(Tn5250, HostFieldsAreBuiltWhenFirstRead)
{
    // An input field at row 1 column 2 (five long, "ABC" in it), a protected "MENU" on row 3,
    // a hidden field "PW" on row 5; then the same with "MENU2" and no input field.
    const QByteArray first = Screen("11 01 01 1D 40 00 20 00 05 C1 C2 C3 11 03 01 20 D4 C5 D5 E4 11 05 01 27 D7 E6");
    const QByteArray second = Screen("11 03 01 20 D4 C5 D5 E4 F2");
    ScriptedHost host;
    std::atomic<int> step{0};
    Tn5250Start(host, "IBM-3179-2")
        .Send(Wire5250(3, first))
        .Do([&](TcpServerConnection &) { PumpingWait([&] { return step.load() >= 1; }, std::chrono::milliseconds(10000)); })
        .Send(Wire5250(3, second))
        .Drain(10000);
    ASSERT_TRUE(host.Start());
    TQvn5250 s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    // Rows come from the planes: reading them builds no field list.
    ASSERT_TRUE(WaitUntil([&] { return s.GetScreenRow(3).contains("MENU"); }));
    const IQvnFieldsInfoPtr held = s.FieldsInfo();
    EXPECT_TRUE(held->ListsPending());
    step = 1;
    ASSERT_TRUE(WaitUntil([&] { return s.GetScreenRow(3).contains("MENU2"); }));
    EXPECT_TRUE(s.FieldsInfo()->ListsPending());

    // What a build of each screen as it arrived holds, against the session's lists.
    const auto same = [](THostFields &Expected, THostFields &Got) {
        ASSERT_EQ(Got.GetCount(), Expected.GetCount());
        for (int i = 0; i < Expected.GetCount(); ++i) {
            SCOPED_TRACE(i);
            TQvnField *e = Expected.GetItems(i), *g = Got.GetItems(i);
            EXPECT_EQ(g->GetPos(), e->GetPos());
            EXPECT_EQ(g->GetLen(), e->GetLen());
            EXPECT_EQ(g->GetData(), e->GetData());
            EXPECT_EQ(g->GetAttr().Bits(), e->GetAttr().Bits());
            EXPECT_EQ(dynamic_cast<TQvn5250Field *>(g)->FFldNum, dynamic_cast<TQvn5250Field *>(e)->FFldNum);
        }
        EXPECT_EQ(Got.GetCursorPos(), Expected.GetCursorPos());
    };
    for (const QByteArray *record : {&first, &second}) {
        Stream5250Harness h;
        h.FeedData(*record);
        TQVNFields expected;
        Build5250Fields(h.Screen().Snapshot(), expected);
        THostFields *got = (record == &first ? held : s.FieldsInfo())->GetHostFields();
        same(expected, *got);
        THostBasicField *error = got->GetErrorField();
        EXPECT_EQ(error->GetRow(), 25);
        EXPECT_EQ(error->GetCol(), 2);
        EXPECT_EQ(error->GetLen(), 78);
        expected.FreeFields();
    }
    EXPECT_EQ(held->GetEditFields()->GetCount(), 1);
    EXPECT_EQ(held->GetEditFields()->GetItems(0)->GetData(), "ABC");
    EXPECT_EQ(s.FieldsInfo()->GetEditFields()->GetCount(), 0);
    s.Disconnect();
    host.Stop();
}

// Whether a screen shows nothing is told from its planes, as a build of its fields tells it.
TEST(Tn5250, EmptyScreenIsToldWithoutBuilding)
{
    const struct {
        const char *Name;
        const char *Orders; // of a Write To Display after Clear Unit
        bool Empty;
    } cases[] = {
        {"nothing written", "", true},
        {"blanks and nulls", "11 02 01 40 40 00 40", true},
        {"an empty input field", "11 01 01 1D 40 00 20 00 05", true},
        {"an attribute alone", "11 05 01 22", true},
        {"text", "11 03 03 C1", false},
        {"text in a hidden field", "11 05 01 27 D7 E6", false},
        {"text at the last position", "11 18 50 C1", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        Stream5250Harness h;
        h.FeedData(Screen(c.Orders));
        const T5250Snapshot snap = h.Screen().Snapshot();
        TQVNFields list;
        EXPECT_EQ(Build5250Fields(snap, list), c.Empty);
        EXPECT_EQ(Is5250TextEmpty(snap), c.Empty);
        list.FreeFields();
    }
}
