// OHIO over live TN3270E sessions: the scripted host of the test support
// (byte-exact inbound record) and Hercules without an operating system.
#include "access/uQvnOhioManager.h"
#include "access/uQvnOhioScreen.h"

#include "AccessTestSupport.h"
#include "protocols/uQvn3270e.h"
#include "runtime/WaitEvent.h"
#include "support/Hercules.h"
#include "support/ScriptedHost.h"
#include "support/Tn3270eScript.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qvn {
namespace {

using test::Hex;

bool WaitUntil(const std::function<bool()> &done, int ms = 20000)
{
    return PumpingWait(done, std::chrono::milliseconds(ms));
}

// Opens a 3270 OHIO session to 127.0.0.1:Port and counts the OHIO events it raises.
struct LiveSession {
    explicit LiveSession(quint16 Port)
    {
        manager.OnScreenChange = [this](TQvnOhioSession *) { ++screens; };
        manager.OnConnect = [this](TQvnOhioSession *) { ++connects; };
        manager.OnDisconnect = [this](TQvnOhioSession *) { ++disconnects; };
        session = manager.openSession(0, "live");
        session->GetTelnet()->SetHost("127.0.0.1");
        session->GetTelnet()->SetPort(Port);
        screen = session->getScreen();
        session->connect();
    }

    test::AppScope app; // the session's events are handed to this thread
    TQvnOhioManager manager;
    TQvnOhioSession *session = nullptr;
    TQvnOhioScreen *screen = nullptr;
    int screens = 0;
    int connects = 0;
    int disconnects = 0;
};

TEST(OhioLive, ScriptedTn3270eScreenAndInput)
{
    test::ScriptedHost host;
    // Erase/Write with restore: SF protected at 0 "HELLO", SF unprotected at 6, IC at 7.
    test::Tn3270eWithResponsesAndSysReq(host, Hex("01") + "LU1")
        .Send(Hex("00 00 00 00 01 F5 C2 11 40 40 1D 60 C8 C5 D3 D3 D6 1D 40 13 FF EF"))
        // Enter: cursor 7, then the modified field at 7 with "AB".
        .Expect(Hex("00 00 00 00 01 7D 40 C7 11 40 C7 C1 C2 FF EF"))
        .Send(Hex("00 00 00 00 02 F5 C2 11 40 40 1D 60 C2 E8 C5 FF EF"))
        .Delay(300)
        .Close();
    ASSERT_TRUE(host.Start());
    LiveSession live(host.Port());
    ASSERT_TRUE(WaitUntil([&] {
        return live.screens > 0 && live.screen->getText().contains("HELLO") && !live.session->GetTelnet()->IsLocked();
    }))
        << host.Errors().join('\n').toStdString();
    EXPECT_EQ(live.connects, 1);
    EXPECT_TRUE(live.session->isConnected());
    EXPECT_EQ(live.session->getSessionState(), 2);
    EXPECT_EQ(live.screen->getRows(), 24);
    EXPECT_EQ(live.screen->getColumns(), 80);
    EXPECT_EQ(live.screen->getCursorPos(), 8);
    TQvnOhioOIA *oia = live.screen->getOIA();
    EXPECT_EQ(oia->getOwner(), 1);
    EXPECT_FALSE(oia->getInputInhibited());

    TQvnOhioFields *fields = live.screen->getFields();
    // The input field wraps over the screen: one host field per row.
    ASSERT_EQ(fields->getCount(), 25);
    EXPECT_EQ(fields->GetItem(0)->getText(), QByteArray("HELLO"));
    EXPECT_TRUE(fields->GetItem(0)->isProtectedField());
    EXPECT_FALSE(fields->GetItem(1)->isProtectedField());
    EXPECT_EQ(fields->findByString("HELLO", 1, 10, OHIO_DIRECTION_FORWARD, false), fields->GetItem(0));
    TCharArr text;
    live.screen->getData(2, 6, OHIO_PLANE_TEXT, text);
    EXPECT_EQ(text, QByteArray("HELLO"));
    EXPECT_EQ(live.screen->findString("LLO", 1, 10, OHIO_DIRECTION_FORWARD, false), 4);

    live.screen->setString("AB", 8);
    live.screen->sendAid(ConvertStrAidToIntAid("ENTER"));
    ASSERT_TRUE(WaitUntil([&] { return live.screen->getText().startsWith(" BYE"); }))
        << host.Errors().join('\n').toStdString();
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
    // The 3270 session knows no PGUP key: its error reaches the caller.
    EXPECT_THROW(live.screen->sendAid(ConvertStrAidToIntAid("PGUP")), std::exception);
    ASSERT_TRUE(WaitUntil([&] { return live.disconnects > 0; }));
    EXPECT_FALSE(live.session->isConnected());
}

TEST(OhioLive, HerculesConsole)
{
    if (!test::Hercules::Available())
        GTEST_SKIP() << "hercules is not installed";
    test::Hercules herc;
    ASSERT_TRUE(herc.Start()) << herc.Output().toStdString();
    LiveSession live(herc.Port());
    ASSERT_TRUE(WaitUntil([&] { return live.screen->getText().contains("Hercules"); }))
        << live.screen->getText().toStdString() << herc.Output().toStdString();
    EXPECT_EQ(live.connects, 1);
    EXPECT_EQ(live.screen->getOIA()->getOwner(), 1);
    // Plane 1 is the screen text cell by cell.
    TCharArr all;
    live.screen->getData(1, 1920, OHIO_PLANE_TEXT, all);
    EXPECT_EQ(all, live.screen->getText());
    const int at = live.screen->findString("Hercules", 1, 1919, OHIO_DIRECTION_FORWARD, false);
    EXPECT_GT(at, 0);
    EXPECT_EQ(live.screen->getText().mid(at - 1, 8), QByteArray("Hercules"));
    live.session->disconnect();
    ASSERT_TRUE(WaitUntil([&] { return live.disconnects > 0; }));
    EXPECT_FALSE(live.session->isConnected());
}

} // namespace
} // namespace qvn
