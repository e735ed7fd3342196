// The status bar's panels and the emulator's operator information area across
// connect, lock, unlock, attention keys and disconnect.

#include "EmulatorTestSupport.h"

#include "screen/uQvnStatusBar.h"

#include <gtest/gtest.h>

using namespace qvn;
using namespace qvn::test;

TEST(StatusBar, PanelsFollowTheSession)
{
    BoundEmulator b("TN3270");
    // Set before the bar is bound, so that binding finds a session that is not connected; the text
    // then changes from OFF-LINE to OFF LINE.
    b.Session.Online = false;
    TQvnStatusBar bar;
    EXPECT_EQ(bar.PanelText(0), "OFF-LINE");
    EXPECT_EQ(bar.PanelWidth(6), 200);
    bar.SetQvnCom(&b.Session);
    bar.SetQvnEmulator(&b.Emu);
    EXPECT_EQ(bar.PanelText(0), "OFF LINE");
    EXPECT_EQ(bar.PanelText(2), "X Not Connected");
    EXPECT_EQ(bar.PanelText(3), "Overwrite");

    // A step acts, then names the one panel to look at with its text and bevel. An empty action
    // checks a further panel after the step before it.
    struct Step {
        const char *What;
        std::function<void()> Do;
        int Panel;
        const char *Text;
        TStatusPanelBevel Bevel;
    };
    // The steps run in order on the same objects, so a new one must fit the state left by those
    // above it. Show takes a cursor position counted from 1, where 8 gives 01,08; SetCursorPos
    // counts from 0, where 6 * 80 + 17 gives 07,18. The character typed at position 0 falls
    // outside the field at column 8, yet the reason shown is the insert mode one, because Insert
    // was switched on earlier and stays on until Reset.
    const Step steps[] = {
        {"connect", [&] { b.Session.Online = true; b.Session.NotifyEvent(ceSessionConnected); }, 0, "ON LINE", pbRaised},
        {"in session", [&] { b.Session.NotifyEvent(ceSessionState); }, 0, "IN SESSION", pbRaised},
        {"screen", [&] { b.Session.Show({{1, 8, 5, "", Input}}, 8); }, 4, "01,08", pbLowered},
        {"lock", [&] { b.Session.Lock(true); }, 2, "X-WAIT", pbRaised},
        {"unlock", [&] { b.Session.Lock(false); }, 2, "", pbLowered},
        {"attention key", [&] { b.Session.Lock(true); b.Session.EditFields()->SetAidString("ENTER"); b.Session.NotifyEvent(ceSendAid); }, 2,
         "X-SYSTEM", pbRaised},
        {"the unlock after it", [&] { b.Session.Lock(false); }, 2, "", pbLowered},
        {"Clear leaves the keyboard unlocked", [&] { b.Session.EditFields()->SetAidString("CLEAR"); b.Session.NotifyEvent(ceSendAid); }, 2,
         "", pbLowered},
        {"RESET leaves the lock panel", [&] { b.Session.EditFields()->SetAidString("RESET"); b.Session.NotifyEvent(ceSendAid); }, 2,
         "", pbLowered},
        {"insert mode", [&] { b.Emu.LocalKeyPressed("Insert"); }, 3, "Insert", pbRaised},
        {"cursor keeps its own panel", [&] { b.Emu.LocalKeyPressed("Right"); }, 3, "Insert", pbRaised},
        {"cursor moved", [] {}, 4, "01,09", pbLowered},
        {"connected", [] {}, 2, "", pbLowered},
        {"operator error: the symbol", [&] { b.Emu.SetCursorPos(0); b.Emu.ProcessChar('x'); }, 2, "X <-o->", pbLowered},
        {"operator error: why (insert mode is on)", [] {}, 6, "0012 Insert mode, no room to insert data", pbLowered},
        {"reset", [&] { b.Emu.LocalKeyPressed("Reset"); }, 2, "", pbLowered},
        {"reset takes the reason away", [] {}, 6, "", pbLowered},
        {"message waiting", [&] { b.Session.NotifyEvent(ceMessageWaitingTurnOn); }, 5, "MW", pbRaised},
        {"message read", [&] { b.Session.NotifyEvent(ceMessageWaitingTurnOff); }, 5, "", pbLowered},
        {"cursor elsewhere", [&] { b.Emu.SetCursorPos(6 * 80 + 17); }, 4, "07,18", pbLowered},
        {"disconnect", [&] { b.Session.Online = false; b.Session.NotifyEvent(ceSessionDisconnected); }, 0, "OFF LINE",
         pbLowered},
        {"the keyboard is locked for want of a host", [] {}, 2, "X Not Connected", pbLowered},
        {"the cursor stays on the last screen", [] {}, 4, "07,18", pbLowered},
        {"failed connection", [&] { b.Session.SetLastErrMsg("refused"); b.Session.NotifyEvent(ceSessionConnectFail); },
         6, "refused", pbLowered},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.What);
        s.Do();
        EXPECT_EQ(bar.PanelText(s.Panel), QString::fromLatin1(s.Text));
        EXPECT_EQ(bar.PanelBevel(s.Panel), s.Bevel);
    }
}

TEST(StatusBar, OperatorInformationArea)
{
    BoundEmulator b("TN3270");
    int changes = 0;
    b.Emu.OnOIAChanged = [&](QObject *) { ++changes; };
    // The cursor position is 4 * 80 + 12 = 332, counted from 1, which is row 5, column 12 and
    // appears as 05/012 in the text.
    b.Session.Show({{5, 12, 5, "", Input}}, 5 * 80 - 80 + 12);
    QByteArray text = b.Emu.GetOIAStr();
    ASSERT_EQ(text.size(), 80);
    EXPECT_EQ(text.left(3), "MA#");
    EXPECT_EQ(text.mid(73, 6), "05/012");
    QByteArray image = b.Emu.GetOIA();
    ASSERT_EQ(image.size(), 104);
    EXPECT_EQ(image[0], '\x1F');
    // The image holds one leading byte, then the 80 characters of the text at 1 to 80; the status
    // bytes start at 81.
    EXPECT_EQ(image.mid(1, 80), text);
    EXPECT_EQ(std::uint8_t(image[81]), 64);
    EXPECT_EQ(image[82], '@');
    EXPECT_GT(changes, 0);

    b.Emu.LocalKeyPressed("Insert"); // before the attention key: after it keys wait for the host
    // The key name must be in place before the event: the same event locks the keyboard for ENTER
    // but not for CLEAR, as the panel test shows.
    b.Session.EditFields()->SetAidString("ENTER");
    b.Session.NotifyEvent(ceSendAid);
    b.Session.NotifyEvent(ceMessageWaitingTurnOn);
    b.Session.Lock(true);
    text = b.Emu.GetOIAStr();
    EXPECT_EQ(text.mid(8, 4), "X []");
    EXPECT_EQ(text.mid(25, 2), "MW");
    EXPECT_EQ(text[51], '^');
    image = b.Emu.GetOIA();
    // Whole bytes are compared, so an extra bit set in one of them fails as well.
    EXPECT_EQ(std::uint8_t(image[87]), 128);
    EXPECT_EQ(std::uint8_t(image[89]), 64);
    EXPECT_EQ(std::uint8_t(image[91]), 32);
    EXPECT_EQ(std::uint8_t(image[96]), 1);

    // Without a session: blanks and zeros, and no event.
    b.Emu.SetQvnCom(nullptr);
    // Cleared after the session is taken away, so that only an event from SetOIA itself would
    // count.
    changes = 0;
    b.Emu.SetOIA();
    EXPECT_EQ(b.Emu.GetOIAStr(), QByteArray(80, ' '));
    // The whole image is zero here, including the part that otherwise repeats the text, although
    // the text itself is blanks.
    EXPECT_EQ(b.Emu.GetOIA(), QByteArray(104, '\0'));
    EXPECT_EQ(changes, 0);
}

TEST(StatusBar, SessionGoingFirstLeavesBothUnbound)
{
    WithApp app;
    TQvnStatusBar bar;
    TQvnEmulator emu;
    {
        // The inner scope destroys the session while the bar and the emulator still live; both
        // must then return null, not a pointer to the dead session.
        StandInSession s("TN3270");
        bar.SetQvnCom(&s);
        emu.SetQvnCom(&s);
    }
    EXPECT_EQ(bar.GetQvnCom(), nullptr);
    EXPECT_EQ(emu.GetQvnCom(), nullptr);
}
