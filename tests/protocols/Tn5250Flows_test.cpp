// Recorded TN5250 conversations nobody here wrote (tests/data/rte-flows): the
// host's side is played into a session of ours; its negotiation, sign-on record
// (the typed user and password) and menu choice must be the recorded client's,
// and its screens the recorded golden screens.

#include "protocols/uQvn5250.h"
#include "protocols/uQvn5250Stream.h"
#include "support/FlowPlayer.h"
#include "support/SessionCheck.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <functional>
#include <thread>

using namespace qvn;
using namespace qvn::test;

namespace {

QString FlowFile(const QString &Name) { return TestDataDir() + QStringLiteral("/rte-flows/tn5250/") + Name; }

bool WaitUntil(const std::function<bool()> &Cond, int Ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (std::chrono::steady_clock::now() < end) {
        if (Cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Cond();
}

QList<QByteArray> Rows(TQvn5250 &S)
{
    QList<QByteArray> rows;
    for (const QByteArray &r : ScreenText(S).split('\n'))
        if (!r.isEmpty())
            rows.append(r);
    return rows;
}

// Types into the edit fields and leaves the cursor where the recorded user's stood.
void PlaceCursor(TQvn5250 &S, int Row, int Col)
{
    const IQvnFieldsInfoPtr info = S.FieldsInfo();
    info->GetEditFields()->SetCursorPos((Row - 1) * S.GetCols() + Col);
}

bool Shows(TQvn5250 &S, const QList<QByteArray> &Golden) { return !S.IsLocked() && Rows(S) == Golden; }

void Describe(TQvn5250 &S, const QList<QByteArray> &Golden)
{
    const QList<QByteArray> got = Rows(S);
    for (int i = 0; i < std::max(got.size(), Golden.size()); ++i)
        if (got.value(i) != Golden.value(i))
            ADD_FAILURE() << "row " << i + 1 << "\n got: [" << got.value(i).constData() << "]\nwant: ["
                          << Golden.value(i).constData() << "]";
}

struct Flow {
    const char *File;
    // The title of the last screen the host sends before the user signs on: a flow
    // that flashes screens ends on another title than the golden sign-on screen's.
    const char *SignOnTitle = "Sign On";
};

class Tn5250Flows : public ::testing::TestWithParam<Flow> {};

} // namespace

TEST_P(Tn5250Flows, RepliesAndScreensAreTheRecordedOnes)
{
    FlowPlayer player(LoadFlow(FlowFile(QString::fromLatin1(GetParam().File))));
    ASSERT_FALSE(player.Steps().empty());
    ASSERT_TRUE(player.Start());
    QList<QByteArray> signOn = LoadGoldenScreen(FlowFile(QStringLiteral("login-welcome-screen.html")));
    ASSERT_FALSE(signOn.isEmpty());
    const QByteArray title(GetParam().SignOnTitle);
    ASSERT_EQ(title.size(), 7); // in place of "Sign On", centred alike
    signOn[0].replace("Sign On", title);
    const QList<QByteArray> menu = LoadGoldenScreen(FlowFile(QStringLiteral("user-menu-screen.html")));
    ASSERT_EQ(signOn.size(), 24);
    ASSERT_EQ(menu.size(), 24);

    TQvn5250 s;
    // The recorded client's model (its TERMINAL-TYPE IS), and it refused NEW-ENVIRON.
    QByteArray client;
    for (const FlowStep &st : player.Steps())
        if (!st.Server)
            client += st.Data;
    const qsizetype is = client.indexOf(QByteArray::fromHex("fffa1800"));
    ASSERT_GE(is, 0);
    s.SetTermType(client.mid(is + 4, client.indexOf(QByteArray::fromHex("fff0"), is) - is - 4));
    s.SetNewEnviromentAvailable(false);
    s.SetHost("127.0.0.1");
    s.SetPort(player.Port());

    int record = 0;
    for (int n = 0; player.ClientRecord(n) >= 0; ++n) {
        const int step = player.ClientRecord(n);
        const QByteArray &data = player.Steps()[std::size_t(step)].Data;
        if (data.size() > 12 && std::uint8_t(data[12]) == 0x88) {
            // Our query reply describes our terminal, not the recorded one: both
            // must be whole (3 bytes and the declared length) and a 5250 query reply.
            player.Check(step, [](const QByteArray &Got, const QByteArray &Recorded) {
                for (const QByteArray &r : {Got, Recorded}) {
                    const QByteArray d = r.mid(10, r.size() - 12);
                    ASSERT_GE(d.size(), 8);
                    EXPECT_EQ(d.size(), 3 + (std::uint8_t(d[3]) << 8 | std::uint8_t(d[4])));
                    EXPECT_EQ(d.mid(2, 1).toHex() + d.mid(5, 3).toHex(), "88d97080");
                }
                EXPECT_EQ(Got.mid(2, 2).toHex(), "12a0");
            });
        } else if (record++ == 0) {
            player.Before(step, [&s, &signOn] {
                if (!WaitUntil([&] { return Shows(s, signOn); }))
                    Describe(s, signOn);
                s.SendKeys("TESTUSR@TTESTPSW");
                PlaceCursor(s, 7, 60);
                s.SendAid("ENTER");
            });
        } else {
            player.Before(step, [&s, &menu] {
                if (!WaitUntil([&] { return Shows(s, menu); }))
                    Describe(s, menu);
                // Erase the field, then type the choice: its last character too.
                s.SendKeys("@F1");
                PlaceCursor(s, 20, 8);
                s.SendAid("ENTER");
            });
        }
    }
    s.Connect();
    player.Play();
    s.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Recorded, Tn5250Flows,
                         ::testing::Values(Flow{"login.yml"}, Flow{"login-and-disconnect.yml"},
                                           Flow{"login-immediate-responses.yml"},
                                           Flow{"login-with-multiple-flash-screen.yml", "Welcome"},
                                           Flow{"chatty-server.yml"}, Flow{"slow-response.yml"},
                                           Flow{"slow-welcome-screen.yml"}),
                         [](const auto &Info) {
                             QByteArray n(Info.param.File);
                             n.replace('-', '_').replace(".yml", "");
                             return std::string(n.constData());
                         });
