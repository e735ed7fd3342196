// The session trace of a TN3270 session against a real host: Hercules without
// an operating system shows its logo on a model 2 console device.
#include "protocols/uQvn3270e.h"
#include "runtime/Stream.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnBasFld.h"
#include "session/uQvnTrace.h"
#include "support/Hercules.h"
#include "support/SessionCheck.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace qvn {
namespace {

using test::ScreenText;
using test::FindTraceRecord;


// Runs one live session with the trace attached, then reads the finished file back and checks the
// order of its records and the screen image stored in one of them.
TEST(TraceInterop, HerculesLogoScreenIsTracedBetweenConnectAndDisconnect)
{
    if (!test::Hercules::Available())
        GTEST_SKIP() << "hercules is not installed";
    test::Hercules herc;
    ASSERT_TRUE(herc.Start()) << herc.Output().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    TQvn3270E s;
    s.SetTerminalType(tt3278m2);
    s.SetHost("127.0.0.1");
    s.SetPort(herc.Port());
    TQvnTrace trace;
    trace.SetDirectory(QFile::encodeName(dir.path()));
    trace.SetPort(1); // the file only
    // Attached and activated before Connect, because the connect record is expected at index 0.
    trace.SetQvnCom(&s);
    trace.SetActive(true);
    std::atomic<int> screens{0};
    s.RegisterNotification(&s, ceScreenChanged, 1, [&](QObject *) { ++screens; });

    s.Connect();
    ASSERT_TRUE(PumpingWait([&] { return screens > 0 && ScreenText(s).contains("Hercules"); },
                            std::chrono::milliseconds(15000)))
        << ScreenText(s).toStdString() << herc.Output().toStdString();
    // The name has to be taken while the session is up: it is empty once the session has ended,
    // and the file is read only after that.
    const QByteArray file = trace.GetCurrentFileName();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_TRUE(s.SendAid("ENTER")); // the host ignores it without an operating system
    s.Disconnect();
    // Disconnect alone is not enough to go on: the checks on the closed trace wait until the
    // session has no reader left.
    ASSERT_TRUE(PumpingWait([&] { return !s.HasReader(); }, std::chrono::milliseconds(10000)));
    EXPECT_TRUE(trace.GetCurrentFileName().isEmpty());

    // Starts as Record so that the End check passes only if the reader really reached an end
    // frame.
    TTraceFrame last = TTraceFrame::Record;
    const std::vector<TTraceRecord> r = test::ReadTraceFile(file, &last);
    EXPECT_EQ(last, TTraceFrame::End);
    // Each search starts from the previous hit, so the chain proves order as well as presence.
    const int connected = FindTraceRecord(r, 0, ttConnected, "127.0.0.1");
    const int onConnect = FindTraceRecord(r, connected, ttEvent, "OnConnect");
    const int changed = FindTraceRecord(r, onConnect, ttEvent, "OnScreenChange");
    const int logo = FindTraceRecord(r, changed, ttFieldsReceived);
    const int aid = FindTraceRecord(r, logo, ttSendAid, "ENTER");
    const int sending = FindTraceRecord(r, aid, ttSendingFields);
    const int disconnecting = FindTraceRecord(r, sending, ttDisconnected);
    const int onDisconnect = FindTraceRecord(r, disconnecting, ttEvent, "OnDisconnect");
    EXPECT_EQ(connected, 0);
    // A negative index means not found; stopping here also keeps logo valid as an unsigned index
    // below.
    for (int i : {onConnect, changed, logo, aid, sending, disconnecting, onDisconnect})
        ASSERT_GE(i, 0) << testing::PrintToString(test::KindsAndTexts(r));
    // Two ttDisconnected records are needed, one before OnDisconnect and one closing the file:
    // with OnDisconnect at 9, the file holds at least 11 records.
    ASSERT_EQ(r.back().Kind, ttDisconnected);
    EXPECT_GT(int(r.size()) - 1, onDisconnect);

    // The image is the logo screen of a model 2 terminal.
    THostFields image;
    TMemoryStream ms(r[std::size_t(logo)].Image);
    image.LoadFromStream(ms, FieldClassOf<TQvnField>());
    EXPECT_EQ(image.GetRows(), 24);
    EXPECT_EQ(image.GetCols(), 80);
    EXPECT_NE(image.FindFieldContaining("Hercules", true), nullptr);
    for (const TTraceRecord &x : r)
        EXPECT_EQ(x.SessionId, r.front().SessionId);
}

} // namespace
} // namespace qvn
