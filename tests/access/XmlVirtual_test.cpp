// The virtual session paging a folder of stored screens.
#include "access/uQvnXmlVirtual.h"
#include "protocols/uQvn3270Fields.h"
#include "runtime/WaitEvent.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace qvn {
namespace {

using namespace std::chrono_literals;

// The worker connects and hands the screens to the main thread: wait for them.
bool ConnectState(TQvnXmlVirtual &v, TConnectState State)
{
    return PumpingWait([&] { return v.GetConnectState() == State; }, 30s);
}

// A stored screen whose first row reads Title.
QByteArray ScreenFile(const QByteArray &Title)
{
    THostFields list;
    list.SetRows(24);
    list.SetCols(80);
    auto *f = new TQvn3270Field(80, 24);
    f->SetRow(1);
    f->SetCol(2);
    f->SetLen(20);
    f->SetRawData(Title);
    f->SetAttrSet({attDisplay, attProtected, attNormal});
    list.Add(f);
    TQvnXmlStream x;
    x.SetFields(&list);
    x.SetType("3270");
    const QByteArray text = x.WriteToString().toLatin1();
    list.FreeFields();
    return text;
}

class XmlVirtualFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stored out of order and in mixed case; only .xml files count.
        ASSERT_TRUE(dir.Put("c.xml", ScreenFile("THIRD")));
        ASSERT_TRUE(dir.Put("A.xml", ScreenFile("FIRST")));
        ASSERT_TRUE(dir.Put("b.XML", ScreenFile("SECOND")));
        ASSERT_TRUE(dir.Put("notes.txt", "not a screen"));
        v.SetBaseDirectory(dir.Path());
    }
    // The first row once the loader is done and the screen reads Want (or after 30 s).
    QByteArray Title(const QByteArray &Want)
    {
        EXPECT_TRUE(v.WaitForLoader(30000));
        PumpingWait([&] { return v.GetScreenRow(1).trimmed() == Want; }, 30s);
        return v.GetScreenRow(1).trimmed();
    }
    test::TempFiles dir;
    TQvnXmlVirtual v;
};

TEST_F(XmlVirtualFolder, PagesByKeyAndWraps)
{
    v.SetStartFilename("b.xml");
    v.Connect();
    ASSERT_TRUE(ConnectState(v, csConnected));
    EXPECT_EQ(v.GetFiles().size(), 3);
    EXPECT_EQ(v.GetScreenIndex(), 1);
    EXPECT_EQ(Title("SECOND"), "SECOND");
    EXPECT_EQ(v.GetCurrentScreen(), "b.XML");
    EXPECT_EQ(v.GetConnType(), "TN3270");

    struct Step {
        const char *Aid;
        const char *Title;
    };
    const Step steps[] = {{"PF8", "THIRD"},  {"PF8", "FIRST"},   {"PF7", "THIRD"},  {"PGUP", "SECOND"},
                          {"PGDOWN", "THIRD"}, {"ENTER", "THIRD"}, {"PF7", "SECOND"},
                          {"PF08", "THIRD"},  {"pf07", "SECOND"}};
    for (const Step &s : steps) {
        ASSERT_TRUE(v.SendAid(QByteArray(s.Aid))) << s.Aid;
        EXPECT_EQ(Title(s.Title), s.Title) << s.Aid;
    }
    EXPECT_FALSE(v.SendAid("NOSUCHKEY"));

    // The application may choose the screen itself.
    std::atomic<int> asked{0};
    v.OnNewScreen = [&](QObject *) { ++asked; };
    ASSERT_TRUE(v.SendAid("PF8"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Title("SECOND"), "SECOND");

    v.LoadScreen("/elsewhere/C.XML");
    EXPECT_EQ(Title("THIRD"), "THIRD");
    v.Disconnect();
    ASSERT_TRUE(ConnectState(v, csDisconnected));
    EXPECT_EQ(v.GetScreenIndex(), -1);
    EXPECT_EQ(v.GetConnType(), "XMLVirtual");
}

TEST_F(XmlVirtualFolder, StartFileAndConnectionString)
{
    std::atomic<int> failed{0};
    v.RegisterNotification(&v, ceSessionConnectFail, 1, [&](QObject *) { ++failed; });
    v.SetStartFilename("missing.xml");
    v.Connect();
    // The worker reports the failure; the session stays where connecting left it.
    ASSERT_TRUE(PumpingWait([&] { return failed == 1; }, 30s));
    EXPECT_FALSE(v.IsConnected());
    EXPECT_EQ(v.GetScreenIndex(), -1);

    // An absolute start file brings its folder along.
    TQvnXmlVirtual w;
    w.SetConnString(("Address=" + dir.File("c.xml") + ";Other=1").toLocal8Bit());
    EXPECT_EQ(w.GetStartFilename(), dir.File("c.xml"));
    EXPECT_EQ(w.GetBaseDirectory(), dir.Path() + "/");
    w.Connect();
    ASSERT_TRUE(ConnectState(w, csConnected));
    EXPECT_TRUE(w.WaitForLoader(30000));
    EXPECT_TRUE(PumpingWait([&] { return w.GetScreenRow(1).trimmed() == "THIRD"; }, 30s));

    TQvnXmlVirtual bare;
    bare.SetConnString("screen.xml");
    EXPECT_EQ(bare.GetStartFilename(), "screen.xml");
    EXPECT_EQ(bare.GetBaseDirectory(), "./");
}

TEST_F(XmlVirtualFolder, BadFileKeepsTheScreen)
{
    ASSERT_TRUE(dir.Put("d.xml", "<QUOLVANE><screen><rows>999</rows>"));
    v.SetStartFilename("c.xml");
    v.Connect();
    EXPECT_EQ(Title("THIRD"), "THIRD");
    ASSERT_TRUE(v.SendAid("PF8"));
    EXPECT_EQ(Title("THIRD"), "THIRD");
    EXPECT_FALSE(v.GetLastErrMsg().isEmpty());
    EXPECT_TRUE(v.IsConnected());
}

// Many requests in a row: the last one is what shows.
TEST_F(XmlVirtualFolder, LatestIndexWins)
{
    v.SetStartFilename("A.xml");
    v.Connect();
    ASSERT_TRUE(ConnectState(v, csConnected));
    for (int i = 0; i < 50; ++i)
        v.SetScreenIndex(i % 3);
    v.SetScreenIndex(1);
    EXPECT_EQ(Title("SECOND"), "SECOND");
}

// A session may go while its worker connects and its loader reads the first screen.
TEST_F(XmlVirtualFolder, GoesWhileConnecting)
{
    for (int i = 0; i < 20; ++i) {
        auto w = std::make_unique<TQvnXmlVirtual>();
        w->SetBaseDirectory(dir.Path());
        w->SetStartFilename("A.xml");
        w->Connect();
        if (i % 2 == 1)
            w->WaitForLoader(1); // sometimes a little later
        w.reset();
    }
}

TEST(XmlVirtual, EmptyFolderAndPool)
{
    test::TempFiles dir;
    TQvnXmlVirtual v;
    v.SetBaseDirectory(dir.Path());
    v.SetStartFilename("a.xml");
    std::atomic<int> failed{0};
    v.RegisterNotification(&v, ceSessionConnectFail, 1, [&](QObject *) { ++failed; });
    v.SetActive(true);
    ASSERT_TRUE(PumpingWait([&] { return failed == 1; }, 30s));
    EXPECT_FALSE(v.GetActive());
    v.SetScreenIndex(3); // nothing to show: nothing happens
    EXPECT_TRUE(v.WaitForLoader(1000));
    EXPECT_EQ(TQvnXmlVirtual::FromPool("xmlvirtual-test", "???", 0), nullptr);
}

} // namespace
} // namespace qvn
