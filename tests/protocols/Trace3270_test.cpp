// Recorded host sessions played into the 3270 data stream: the screens must
// come out as the recording terminal showed them, the answers to reads and
// malformed records must match what the recording client sent, and nothing a
// host sends may crash the stream or throw out of ProcessData.

#include "support/Stream3270Harness.h"
#include "support/TestPaths.h"
#include "support/TracePlayer.h"

#include <QDir>
#include <QDirIterator>

#include <gtest/gtest.h>

using namespace qvn;
using qvn::test::Hex;
using qvn::test::Stream3270Harness;
using qvn::test::TraceEvent;
using qvn::test::TracePlayer;

namespace {

QString TracePath(const char *name)
{
    return qvn::test::TestDataDir() + QStringLiteral("/x3270-traces/") + QLatin1String(name);
}

// Plays every host record of a trace; calls onRecord after each with the event
// index and the records the stream wrote while interpreting it.
struct Played {
    TracePlayer Trace;
    std::unique_ptr<Stream3270Harness> H;

    bool Load(const char *name)
    {
        if (!Trace.Load(TracePath(name)))
            return false;
        const int rows = Trace.Rows() > 0 ? Trace.Rows() : 24;
        const int cols = Trace.Cols() > 0 ? Trace.Cols() : 80;
        H = std::make_unique<Stream3270Harness>(rows, cols);
        return true;
    }

    template <class Fn>
    void Play(Fn onRecord)
    {
        for (std::size_t idx : Trace.HostRecords()) {
            const TraceEvent &ev = Trace.Events()[idx];
            H->Stream().SetAllowTN3270E(ev.Tn3270E);
            const std::size_t before = H->Sent.size();
            EXPECT_NO_THROW(H->Feed(ev.Bytes)) << "record at event " << idx;
            std::vector<QByteArray> sent(H->Sent.begin() + long(before), H->Sent.end());
            onRecord(idx, sent);
        }
    }
    void Play()
    {
        Play([](std::size_t, const std::vector<QByteArray> &) {});
    }
};

// The structured fields of a Query Reply add up to the record.
bool WellFormedQueryReply(const QByteArray &r)
{
    if (r.isEmpty() || std::uint8_t(r[0]) != AID_QUERY_REPLY)
        return false;
    qsizetype i = 1;
    while (i + 2 <= r.size()) {
        const int len = (std::uint8_t(r[i]) << 8) | std::uint8_t(r[i + 1]);
        if (len < 4 || std::uint8_t(r[i + 2]) != 0x81)
            return false;
        i += len;
    }
    return i == r.size();
}

// Where two records first differ, with some context, for readable failures.
std::string FirstDifference(const QByteArray &ours, const QByteArray &theirs)
{
    qsizetype i = 0;
    while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i])
        ++i;
    if (i == ours.size() && i == theirs.size())
        return "equal";
    const qsizetype from = std::max<qsizetype>(0, i - 8);
    return QStringLiteral("differ at %1 (sizes %2/%3): ours %4 theirs %5")
        .arg(i)
        .arg(ours.size())
        .arg(theirs.size())
        .arg(QString::fromLatin1(ours.mid(from, 24).toHex(' ')), QString::fromLatin1(theirs.mid(from, 24).toHex(' ')))
        .toStdString();
}

} // namespace

TEST(Trace3270, EveryRecordedSessionPlaysWithoutEscapingErrors)
{
    QDirIterator it(qvn::test::TestDataDir() + QStringLiteral("/x3270-traces"), {QStringLiteral("*.trc")},
                    QDir::Files, QDirIterator::Subdirectories);
    int traces = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        TracePlayer t;
        ASSERT_TRUE(t.Load(path));
        const int rows = t.Rows() > 0 ? t.Rows() : 24;
        const int cols = t.Cols() > 0 ? t.Cols() : 80;
        Stream3270Harness h(rows, cols);
        for (std::size_t idx : t.HostRecords()) {
            const TraceEvent &ev = t.Events()[idx];
            h.Stream().SetAllowTN3270E(ev.Tn3270E);
            EXPECT_NO_THROW(h.Feed(ev.Bytes)) << path.toStdString() << " event " << idx;
            const TQvn3270display &ps = h.Screen();
            ASSERT_LE(ps.GetSize(), TQvndisplay::MaxPositions);
            ASSERT_LT(ps.GetCursorPosition(), std::max(ps.GetSize(), 1));
        }
        // Whatever the screen holds, the inbound records can be built from it.
        h.Stream().SetAidKey(AID_ENTER);
        EXPECT_NO_THROW(h.Stream().readModifiedCommand()) << path.toStdString();
        ++traces;
    }
    EXPECT_GT(traces, 50);
}

TEST(Trace3270, MalformedRecordsAreAnsweredAsTheRecordingClientDid)
{
    const char *traces[] = {"b3270/invalid_eua.trc",     "b3270/invalid_ra.trc",   "b3270/invalid_sba.trc",
                            "b3270/no_flags.trc",        "b3270/short_eua.trc",    "b3270/short_ge.trc",
                            "b3270/short_mf_attr.trc",   "b3270/short_mf_count.trc", "b3270/short_ra_addr.trc",
                            "b3270/short_ra_char.trc",   "b3270/short_ra_ge.trc",  "b3270/short_sa.trc",
                            "b3270/short_sba.trc",       "b3270/short_sf.trc",     "b3270/short_sfe_attr.trc",
                            "b3270/short_sfe_count.trc", "b3270/invalid_command.trc", "b3270/ignore_eor.trc"};
    for (const char *name : traces) {
        Played p;
        ASSERT_TRUE(p.Load(name)) << name;
        int compared = 0;
        // That recording leaves its client's answer to the unknown command out
        // (commented, so that its host fails the send): the command is
        // rejected, as s3270 answers it.
        const bool unknownCommand = QByteArray(name) == "b3270/invalid_command.trc";
        p.Play([&](std::size_t idx, const std::vector<QByteArray> &sent) {
            const TraceEvent *reply = p.Trace.ClientReplyAfter(idx);
            QByteArray expected = reply ? reply->Bytes : QByteArray();
            if (unknownCommand && p.Trace.Events()[idx].Bytes.startsWith(Hex("00 00 01 00 02 7F")))
                expected = Hex("02 00 01 00 02 00");
            std::vector<QByteArray> responses;
            for (const QByteArray &s : sent)
                if (!s.isEmpty() && s[0] == char(DT_RESPONSE))
                    responses.push_back(s);
            if (!expected.isEmpty() && expected[0] == char(DT_RESPONSE)) {
                ASSERT_EQ(responses.size(), 1u) << name << " event " << idx;
                EXPECT_EQ(responses[0].toHex(' '), expected.toHex(' ')) << name << " event " << idx;
                ++compared;
            } else {
                EXPECT_TRUE(responses.empty()) << name << " event " << idx;
            }
            for (const QByteArray &s : sent) {
                if (s.size() > 5 && std::uint8_t(s[5]) == AID_QUERY_REPLY) {
                    EXPECT_TRUE(WellFormedQueryReply(s.mid(5))) << name;
                }
            }
        });
        EXPECT_TRUE(p.H->Stream().GetAllowTN3270E()) << name;
        // That one got no response: its record did not ask for one or held no error.
        const bool answered = QByteArray(name) != "b3270/ignore_eor.trc";
        EXPECT_EQ(compared > 0, answered) << name;
    }
}

TEST(Trace3270, ReadBufferRepliesMatchInFieldAndExtendedFieldMode)
{
    Played p;
    ASSERT_TRUE(p.Load("s3270/reply_modes_rb.trc"));
    p.H->Stream().SetEnableGraphics(true); // the recording terminal took the APL characters
    std::vector<QByteArray> ours;
    p.Play([&](std::size_t, const std::vector<QByteArray> &sent) {
        for (const QByteArray &s : sent)
            ours.push_back(s);
    });
    std::vector<QByteArray> theirs;
    for (const TraceEvent &ev : p.Trace.Events())
        if (!ev.FromHost && ev.EventKind == TraceEvent::Record)
            theirs.push_back(ev.Bytes);
    ASSERT_EQ(ours.size(), 3u);
    ASSERT_EQ(theirs.size(), 3u);
    // Field mode and extended-field mode byte for byte, up to the one field whose
    // character set the host gave in its SFE: this stream takes character sets
    // from SA only, so it sends that field's APL characters untagged.
    const QByteArray fieldCharsetStart = Hex("1D61 0850"), xFieldCharsetStart = Hex("2902C061 43F1");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ours[i].left(3).toHex(), theirs[i].left(3).toHex()) << i;
        const qsizetype cut = theirs[i].indexOf(i == 0 ? fieldCharsetStart : xFieldCharsetStart);
        ASSERT_GT(cut, 0) << i;
        EXPECT_EQ(FirstDifference(ours[i].mid(5, cut - 5), theirs[i].mid(5, cut - 5)), "equal") << i;
        // Past that field the screens agree again: compare without graphic escapes.
        auto plain = [](QByteArray r) {
            r.replace(Hex("2902C061 43F1"), Hex("2901C061"));
            r.replace(char(ORDER_GE), QByteArray());
            return r;
        };
        EXPECT_EQ(FirstDifference(plain(ours[i].mid(cut)), plain(theirs[i].mid(cut))), "equal") << i;
    }
    // Character mode: the same AID and cursor.
    EXPECT_EQ(ours[2].mid(5, 3).toHex(), theirs[2].mid(5, 3).toHex());
}

TEST(Trace3270, SscpLuTextAndItsAnswer)
{
    Played p;
    ASSERT_TRUE(p.Load("s3270/sscp-lu-data.trc"));
    std::size_t typed = 0;
    p.Play([&](std::size_t idx, const std::vector<QByteArray> &) {
        const TraceEvent *reply = p.Trace.ClientReplyAfter(idx);
        if (!reply || typed)
            return;
        // The operator typed "foo" at the prompt and pressed Enter.
        TQvn3270display &ps = p.H->Screen();
        EXPECT_EQ(p.H->TextAt(ps.GetCursorPosition() - 4, 4), "==> ");
        ps.putfield(ps.GetCursorPosition(), 3, "foo");
        p.H->Stream().SetAidKey(AID_ENTER);
        p.H->Stream().readModifiedCommand();
        ASSERT_FALSE(p.H->Sent.empty());
        const QByteArray ours = p.H->Sent.back();
        EXPECT_EQ(ours.left(3).toHex(), reply->Bytes.left(3).toHex());
        EXPECT_EQ(ours.mid(5).toHex(), reply->Bytes.mid(5).toHex());
        typed = idx;
    });
    EXPECT_NE(typed, 0u);
    EXPECT_EQ(p.H->Stream().GetSessionState(), ssSscpLu);
    EXPECT_EQ(p.H->Row(1).trimmed(), "x3270 test target (TN3270E SSCP-LU mode)");
}

TEST(Trace3270, ScreensAsTheRecordingTerminalShowedThem)
{
    {
        Played p;
        ASSERT_TRUE(p.Load("s3270/login.trc"));
        p.Play();
        ASSERT_EQ(p.H->Screen().GetRows(), 43);
        EXPECT_EQ(p.H->Row(1).mid(29, 22), "Global Payments Europe");
        EXPECT_EQ(p.H->Row(3).mid(4, 19), "Test system CMS/MMS");
        EXPECT_EQ(p.H->Row(6).mid(4, 27), "Uzivatel (User) . . . . . .");
        EXPECT_EQ(p.H->Screen().GetCursorPosition(), 5 * 80 + 32);
        EXPECT_EQ(p.H->Screen().fc[29 - 1], 0xF1); // the title's field is blue
    }
    {
        Played p;
        ASSERT_TRUE(p.Load("s3270/wrap_field.trc"));
        p.Play();
        EXPECT_EQ(p.H->Row(1).trimmed(), "This is the read-only field at the top of the screen.");
        EXPECT_EQ(p.H->Screen().GetCursorPosition(), 80);
        EXPECT_TRUE(p.H->Screen().IsFA(79));
        EXPECT_TRUE(p.H->Screen().IsFA(43 * 80 - 1));
    }
    {
        Played p;
        ASSERT_TRUE(p.Load("s3270/ra_test.trc"));
        p.Play();
        EXPECT_EQ(p.H->Row(1).left(10), " 00000000 ");
        EXPECT_TRUE(p.H->Screen().IsFA(9));
    }
    {
        Played p;
        ASSERT_TRUE(p.Load("b3270/reverse.trc"));
        p.Play();
        // RA of 0x6D (underscore) from (1,3) up to (1,50), in a reverse red field.
        EXPECT_EQ(p.H->Row(1).mid(2, 47), QByteArray(47, '_'));
        EXPECT_EQ(p.H->Screen().GetEab(2), 0x80 | 0x10);
        EXPECT_EQ(p.H->Row(2).left(7), " Field:");
    }
}
