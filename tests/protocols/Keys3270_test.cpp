// The 3270 session's text interfaces: keystroke strings with mnemonics played
// into a scripted host, the connection string written and read back, and the
// session's own part of the settings document.
#include "protocols/uQvn3270e.h"
#include "protocols/uQvn5250.h"

#include "foundation/uQvnExceptions.h"
#include "runtime/WaitEvent.h"
#include "support/GlobalLog.h"
#include "support/ScriptedHost.h"
#include "support/Tn3270eScript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace qvn {
namespace {

using test::Hex;
using test::ScriptedHost;
using test::Tn3270eWithResponsesAndSysReq;

bool WaitUntil(const std::function<bool()> &done, int ms = 10000)
{
    return PumpingWait(done, std::chrono::milliseconds(ms));
}

// ---------------------------------------------------------------- keystrokes

// Three unprotected fields of four positions on row 1 (data at 1..4, 11..14,
// 21..24, each closed by a protected field), the cursor at 1.
const char *const ThreeFields = "00 00 00 00 01 F5 C2 11 40 40 1D 40 11 40 C5 1D 60 11 40 4A 1D 40 11 40 4F 1D 60"
                                " 11 40 D4 1D 40 11 40 D9 1D 60 11 40 C1 13 FF EF";

struct KeysCase {
    const char *Name;
    const char *Keys;
    const char *Record; // what the host receives after the TN3270E header
    bool Telnet = false; // a Telnet command instead of a record
};

// Field data addresses: 40 C1 (first), 40 4B (second), 40 D5 (third). The
// blanks a typed field is padded with do not travel.
const KeysCase KeysCases[] = {
    {"TextThenEnter", "AB@E", "7D 40 C3 11 40 C1 C1 C2"},
    {"DoubledAtTypesOne", "A@@B@E", "7D 40 C4 11 40 C1 C1 7C C2"},
    {"TextRunsOnIntoTheNextField", "ABCDEF@E", "7D 40 4D 11 40 C1 C1 C2 C3 C4 11 40 4B C5 C6"},
    {"TabToTheNextField", "@TAB@E", "7D 40 4D 11 40 4B C1 C2"},
    {"BackTabFromTheFirstGoesToTheLast", "@BAB@E", "7D 40 D7 11 40 D5 C1 C2"},
    {"TabAfterTheLastWraps", "@T@T@TA@E", "7D 40 C2 11 40 C1 C1"},
    {"EraseField", "AB@F@E", "7D 40 C3"},
    {"TextAfterTheAidIsNotUsed", "AB@E@1XY", "7D 40 C3 11 40 C1 C1 C2"},
    {"AFollowedByAnotherMnemonicDoesNothing", "AB@A@X@1", "F1 40 C3 11 40 C1 C1 C2"},
    {"PF9", "@9", "F9 40 C1"},
    {"PF10", "@a", "7A 40 C1"},
    {"PF24", "@o", "4C 40 C1"},
    {"PA1", "@x", "6C"},
    {"PA3", "@z", "6B"},
    {"Clear", "@C", "6D"},
    {"UnknownMnemonicIsSkipped", "@%A@E", "7D 40 C2 11 40 C1 C1"},
    // ATTN goes out as the Telnet interrupt, at once; SysReq (SYSREQ agreed) as abort output.
    {"Attn", "AB@A@Q@E", "FF F4", true},
    {"SysReq", "@A@H", "FF F5", true},
};

class Keys3270 : public ::testing::TestWithParam<KeysCase> {};

TEST_P(Keys3270, TypedAndSent)
{
    const KeysCase &k = GetParam();
    ScriptedHost host;
    Tn3270eWithResponsesAndSysReq(host, Hex("01") + "LU9")
        .Send(Hex(ThreeFields))
        .Expect(k.Telnet ? Hex(k.Record) : Hex("00 00 00 00 01") + Hex(k.Record) + Hex("FF EF"))
        .Delay(50)
        .Close();
    ASSERT_TRUE(host.Start());
    TQvn3270E s;
    std::atomic<int> screens{0};
    s.RegisterNotification(&s, ceScreenChanged, 2, [&](QObject *) { ++screens; });
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] { return screens > 0 && !s.IsLocked(); })) << host.Errors().join('\n').toStdString();
    ASSERT_EQ(s.EditFields()->GetCount(), 3);
    s.SendKeys(k.Keys);
    EXPECT_TRUE(host.WaitFinished(10000));
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Mnemonics, Keys3270, ::testing::ValuesIn(KeysCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// ATTN and SYSREQ of a plain TN3270 session: the Telnet break and the Test
// Request record (with TN3270E they are IP and AO, KeysCases above).
TEST(Keys3270WithoutTn3270E, AttnAndSysReq)
{
    const struct {
        const char *Key;
        const char *Sent;
    } rows[] = {{"ATTN", "FF F3"}, {"SYSREQ", "01 6C 61 02 FF EF"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Key);
        ScriptedHost host;
        test::PlainTn3270(host, 150).Send(Hex("F5 C2 11 40 40 1D 40 13 FF EF")).Expect(Hex(r.Sent)).Delay(50).Close();
        ASSERT_TRUE(host.Start());
        TQvn3270E s;
        s.SetHost("127.0.0.1");
        s.SetPort(host.Port());
        s.Connect();
        ASSERT_TRUE(s.WaitForUnlock(10000)) << host.Errors().join('\n').toStdString();
        EXPECT_FALSE(s.GetIsExtended());
        EXPECT_TRUE(s.SendAid(r.Key));
        EXPECT_TRUE(host.WaitFinished(10000));
        EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
    }
}

// Plain text (no mnemonics) typed into a screen and sent with ENTER. On a
// formatted screen it fills the current field from its start; on an unformatted
// screen and in SSCP-LU state it goes in at the cursor, after the host's text.
struct PlainKeysCase {
    const char *Name;
    const char *Functions; // TN3270E functions agreed; nullptr: plain TN3270
    const char *Records;   // the host's records, separated by '|'
    const char *Before;    // an attention key the host answers with its last record ("" none)
    const char *Shown;     // text on the screen once the last record is in
    const char *Keys;
    const char *Sent; // the record the host receives, header included
};

const PlainKeysCase PlainKeysCases[] = {
    // "READY " with the cursor after it.
    {"UnformattedTypesAfterTheHostText", nullptr, "F5 C2 D9 C5 C1 C4 E8 40 13", "", "READY", "logon{ENTER}",
     "7D 40 4B D9 C5 C1 C4 E8 40 93 96 87 96 95"},
    {"UnformattedMnemonicForm", nullptr, "F5 C2 D9 C5 C1 C4 E8 40 13", "", "READY", "logon@E",
     "7D 40 4B D9 C5 C1 C4 E8 40 93 96 87 96 95"},
    // "AB" at 77-78, the cursor at 79: the text runs on into row 2.
    {"UnformattedRunsOnIntoTheNextRow", nullptr, "F5 C2 11 C1 4D C1 C2 13", "", "AB", "xyz{ENTER}",
     "7D C1 D2 C1 C2 A7 A8 A9"},
    // After SYSREQ the host speaks as the SSCP: only what was typed goes back.
    {"SscpLuTypesAfterTheHostText", "04", "00 00 00 00 01 F5 C2 11 40 40 1D 40 13|07 00 00 00 02 E2 E2 C3 D7 40 D4 D6 C4 C5 40",
     "SYSREQ", "SSCP MODE", "LOGOFF{ENTER}", "07 00 00 00 00 D3 D6 C7 D6 C6 C6"},
    // The unprotected field holds 1-4, the cursor stands at 3.
    {"FormattedFillsTheFieldFromItsStart", nullptr, "F5 C2 11 40 40 1D 40 11 40 C3 13 11 40 C5 1D 60", "", "",
     "AB{ENTER}", "7D 40 C3 11 40 C1 C1 C2"},
};

class PlainKeys3270 : public ::testing::TestWithParam<PlainKeysCase> {};

TEST_P(PlainKeys3270, TypedAndSent)
{
    const PlainKeysCase &k = GetParam();
    ScriptedHost host;
    if (k.Functions != nullptr)
        test::Tn3270eAgreeing(host, k.Functions, 150);
    else
        test::PlainTn3270(host, 150);
    const QList<QByteArray> records = QByteArray(k.Records).split('|');
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i == records.size() - 1 && *k.Before)
            host.Expect(Hex("FF F5")); // SYSREQ of a TN3270E session: Abort Output
        host.Send(Hex(records[i].constData()) + Hex("FF EF"));
    }
    host.Expect(Hex(k.Sent) + Hex("FF EF")).Delay(50).Close();
    ASSERT_TRUE(host.Start());

    TQvn3270E s;
    std::atomic<int> screens{0};
    s.RegisterNotification(&s, ceScreenChanged, 2, [&](QObject *) { ++screens; });
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] { return screens > 0 && !s.IsLocked(); })) << host.Errors().join('\n').toStdString();
    if (*k.Before)
        s.SendAid(k.Before);
    ASSERT_TRUE(WaitUntil([&] { return s.GetText(1, 1920).contains(k.Shown) && !s.IsLocked(); }))
        << host.Errors().join('\n').toStdString();
    s.SendKeys(k.Keys);
    EXPECT_TRUE(host.WaitFinished(10000));
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Text, PlainKeys3270, ::testing::ValuesIn(PlainKeysCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// Without an edit field under the cursor the field mnemonics and typed text are
// refused; attention mnemonics and the rest need no field.
TEST(Keys3270Errors, NoFieldUnderTheCursor)
{
    TQvn3270E s;
    for (const char *keys : {"AB@E", "@T", "@B", "@F", "@<"}) {
        EXPECT_THROW(s.SendKeys(keys), EEntryError) << keys;
        try {
            s.SendKeys(keys);
        } catch (const EEntryError &e) {
            EXPECT_STREQ(e.what(), "Invalid cursor position");
        }
    }
    for (const char *keys : {"@E", "@A@X", "@%", "@", "@A"})
        EXPECT_NO_THROW(s.SendKeys(keys)) << keys;
}

// Both sessions document EEntryError for a key string that needs an input field
// under the cursor and has none, whether it holds mnemonics, tokens or plain text.
TEST(KeysErrors, NoInputFieldUnderTheCursorIsAnEntryError)
{
    const char *const keys[] = {"AB", "{TAB}", "A{ENTER}", "AB@E", "@T"};
    // A formatted 3270 screen with one protected field only, the cursor on it.
    ScriptedHost host;
    Tn3270eWithResponsesAndSysReq(host, Hex("01") + "LU9")
        .Send(Hex("00 00 00 00 01 F5 C2 11 40 40 1D 60 C1 C2 FF EF"))
        .Drain(10000);
    ASSERT_TRUE(host.Start());
    TQvn3270E s3270;
    std::atomic<int> screens{0};
    s3270.RegisterNotification(&s3270, ceScreenChanged, 2, [&](QObject *) { ++screens; });
    s3270.SetHost("127.0.0.1");
    s3270.SetPort(host.Port());
    s3270.Connect();
    ASSERT_TRUE(WaitUntil([&] { return screens > 0 && !s3270.IsLocked(); })) << host.Errors().join('\n').toStdString();
    ASSERT_EQ(s3270.EditFields()->GetCount(), 0);
    TQvn5250 s5250;
    for (TQvnComApi *s : {static_cast<TQvnComApi *>(&s3270), static_cast<TQvnComApi *>(&s5250)}) {
        for (const char *k : keys) {
            SCOPED_TRACE(std::string(s->GetConnType().constData()) + " " + k);
            try {
                s->SendKeys(k);
                ADD_FAILURE() << "no error";
            } catch (const EEntryError &e) {
                EXPECT_STREQ(e.what(), "Invalid cursor position");
            } catch (const std::exception &e) {
                ADD_FAILURE() << "other error: " << e.what();
            }
        }
    }
    s3270.Disconnect();
}

// ---------------------------------------------------------------- connection string

struct ConnCase {
    const char *Name;
    const char *In;
    const char *Out; // GetConnString after SetConnString(In)
};

const ConnCase ConnCases[] = {
    {"HostOnly", "sys1", "sys1;KA=Y;EXT=Y"},
    {"PortAndPlainTn3270", "sys1;port=992;EXT=n", "sys1;PORT=992;KA=Y;EXT=N"},
    {"ModelDeviceKeepAliveDebug", "h;TRM=IBM-3278-4;DEV=lu07;KA=N;DBG=9", "h;TRM=IBM-3278-4;DEV=LU07;KA=N;DBG=9;EXT=Y"},
    {"DefaultModelIsNotWritten", "h;TRM=IBM-3278-2-E;DEVICENAME=d1", "h;DEV=D1;KA=Y;EXT=Y"},
    {"SslWithEveryKey",
     "h;SSL=1;SSLMethod=2;SSLDisplayCert=1;SSLSelfSigned=1;SSLExpired=1;SSLNotYetValid=1;SSLInvalid=1;"
     "SSLInvalidCA=1;SSLCertFile=/c.pem;SSLCertKeyFile=/c.key;SSLPassword=pw",
     "h;KA=Y;EXT=Y;SSL=1;SSLMethod=2;SSLDisplayCert=1;SSLSelfSigned=1;SSLExpired=1;SSLNotYetValid=1;SSLInvalid=1;"
     "SSLInvalidCA=1;SSLCertFile=/c.pem;SSLCertKeyFile=/c.key;SSLPassword=pw"},
    {"SslKeysInAnyCase", "h;ssl=1;sslmethod=1;sslinvalidca=1", "h;KA=Y;EXT=Y;SSL=1;SSLMethod=1;SSLInvalidCA=1"},
    {"SslMethodZero", "h;SSL=1;SSLMethod=0", "h;KA=Y;EXT=Y;SSL=1;SSLMethod=0"},
    {"SslKeysOnlyWithSsl", "h;SSLMethod=2;SSLDisplayCert=1", "h;KA=Y;EXT=Y"},
    {"Gateway", "h;GWE=1;GWIP=gw.example;GWPORT=2323;GWUSR=u;GWPWD=p",
     "h;KA=Y;EXT=Y;GWE=1;GWUSR=u;GWPWD=p;GWIP=gw.example;GWPORT=2323"},
    {"GatewayOff", "h;GWE=0;GWIP=gw.example", "h;KA=Y;EXT=Y;GWIP=gw.example"},
    {"Names", "h;AUTOCONNECT=1;HOTSPOTLIST=hs;SCREENSTYLE=st;KBDPROFILE=kb;WRAPPERLIST=w1",
     "h;KA=Y;EXT=Y;AUTOCONNECT=1;HOTSPOTLIST=hs;SCREENSTYLE=st;KBDPROFILE=kb;WRAPPERLIST=w1"},
    {"AutoconnectZeroIsNotWritten", "h;AUTOCONNECT=0", "h;KA=Y;EXT=Y"},
    {"CodePage", "h;CP=Germany [CP273]", "h;KA=Y;EXT=Y;CP=Germany [CP273]"},
    {"DefaultCodePageIsNotWritten", "h;CP=United States [CP037/2]", "h;KA=Y;EXT=Y"},
    {"UnknownKeysAndBadNumbers", "h;PORT=abc;FOO=1;SUFFIX=x;novalue", "h;KA=Y;EXT=Y"},
    {"HostKey", "old;HOST=new", "new;KA=Y;EXT=Y"},
};

class ConnString3270 : public ::testing::TestWithParam<ConnCase> {};

TEST_P(ConnString3270, WrittenAndReadBack)
{
    const ConnCase &c = GetParam();
    TQvn3270E s;
    s.SetConnString(c.In);
    EXPECT_EQ(s.GetConnString(), QByteArray(c.Out));
    TQvn3270E back;
    back.SetConnString(s.GetConnString());
    EXPECT_EQ(back.GetConnString(), QByteArray(c.Out));
}

INSTANTIATE_TEST_SUITE_P(Keys, ConnString3270, ::testing::ValuesIn(ConnCases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(ConnString3270Values, SettingsTheKeysName)
{
    TQvn3270E s;
    s.SetConnString("sys1;port=992;EXT=n;SUFFIX=2;HLLAPI_AUTO=N;HLLAPI_SHORTNAME=q;SSL=1;SSLMethod=2;"
                    "SSLSelfSigned=1;GWE=1;GWIP=gw");
    EXPECT_EQ(s.GetHost(), "sys1");
    EXPECT_EQ(s.GetPort(), 992);
    EXPECT_FALSE(s.GetExtended());
    EXPECT_EQ(s.GetSuffixType(), utDigits);
    EXPECT_FALSE(s.GetHllApiAutoShortName());
    EXPECT_EQ(s.GetHllApiPreferredShortName(), 'A'); // outside 'A'..'Z'
    EXPECT_TRUE(s.GetSSL());
    EXPECT_EQ(s.GetSSLMethod(), metTLS1);
    EXPECT_EQ(s.GetSSLVerifyFlags(), TQvnSSLVerifyFlagsSet({sslAcceptSelfSigned}));
    EXPECT_TRUE(s.GetGwEnable());
    EXPECT_EQ(s.GetGwIp(), "gw");
    // A string without certificate keys clears the flags.
    s.SetConnString("sys1");
    EXPECT_EQ(s.GetSSLVerifyFlags().toInt(), 0);
    EXPECT_THROW(s.SetConnString("h;TRM=IBM-9999"), EParameterError);
}

// Connection strings may carry passwords: neither reading nor writing one logs it.
TEST(ConnString3270Values, NeverLogged)
{
    test::GlobalLog log(9);
    TQvn3270E s;
    s.SetDebug(true);
    s.SetConnString("h;SSL=1;SSLPassword=pw-in-string;GWPWD=gw-secret");
    const QByteArray written = s.GetConnString();
    EXPECT_TRUE(written.contains("pw-in-string"));
    const QString all = log.Lines().join('\n');
    EXPECT_FALSE(all.contains("pw-in-string")) << all.toStdString();
    EXPECT_FALSE(all.contains("gw-secret")) << all.toStdString();
}

// ---------------------------------------------------------------- settings document

TEST(Settings3270, OwnValuesRoundTripAndDefaults)
{
    TQvn3270E from;
    from.SetSuffixType(utDigits);
    from.SetHllApiAutoShortName(false);
    from.SetHllApiPreferredShortName('Q');
    from.SetUseLastLUName(true);
    from.SetEnableGraphics(true);
    from.SetDebug(true);
    from.SetDeviceName("lu07");
    const QByteArray text = from.WriteToXMLStr();
    EXPECT_TRUE(text.contains("EnableGE=\"true\"")) << text.constData();
    EXPECT_TRUE(text.contains("Dump=\"true\"")) << text.constData();
    TQvn3270E to;
    to.ReadXML(text);
    EXPECT_EQ(to.GetSuffixType(), utDigits);
    EXPECT_FALSE(to.GetHllApiAutoShortName());
    EXPECT_EQ(to.GetHllApiPreferredShortName(), 'Q');
    EXPECT_TRUE(to.GetUseLastLUName());
    EXPECT_TRUE(to.GetEnableGraphics());
    EXPECT_TRUE(to.GetDebug());
    EXPECT_EQ(to.GetDeviceName(), "LU07");
    EXPECT_EQ(to.WriteToXMLStr(), text);

    to.ReadXML(R"(<Connection Name="x"><Host Address="h"/></Connection>)");
    EXPECT_EQ(to.GetSuffixType(), utNone);
    EXPECT_TRUE(to.GetHllApiAutoShortName());
    EXPECT_EQ(to.GetHllApiPreferredShortName(), 'A');
    EXPECT_FALSE(to.GetUseLastLUName());
    EXPECT_FALSE(to.GetEnableGraphics());
    EXPECT_FALSE(to.GetDebug());
}

} // namespace
} // namespace qvn
