// The DFT handler: structured fields in, reply bytes out, one row per case;
// then a recorded transfer between a real IND$FILE host and another client,
// whose replies ours must equal byte for byte.
#include "support/TestPaths.h"
#include "support/TracePlayer.h"

#include "runtime/Stream.h"
#include "transfer/uQvnIndFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace qvn::test {
namespace {

// The handler without a session: the state a Run would have set.
class DftHarness : public TQvnIndFile {
public:
    using TQvnIndFile::SetFtState;
};

QByteArray H(const char *Hex) { return QByteArray::fromHex(Hex); }

// An Open of the named file, as the recorded host sends it.
QByteArray Open(const QByteArray &Name)
{
    return H("0023D00012010601010403" "0A0A0000000011010100" "50055203F00309") + Name;
}

QByteArray Data(const QByteArray &Bytes, int StatedExtra = 0)
{
    const int dl = int(Bytes.size()) + 5 + StatedExtra;
    QByteArray f = H("0000D04704C08061");
    f.append(char(dl >> 8)).append(char(dl & 0xFF)).append(Bytes);
    f[0] = char((f.size() >> 8) & 0xFF);
    f[1] = char(f.size() & 0xFF);
    return f;
}

const QByteArray GetField = H("0009D0461101040080");
const QByteArray Close = H("0005D04112");
const QByteArray OpenAck = H("880005D00009");
const QByteArray CloseAck = H("880005D04109");
const QByteArray EofReply = H("880009D0460869042200");

QByteArray DataAck(int Record) { return H("88000BD047056306") + H("000000") + QByteArray(1, char(Record)); }

QByteArray DataReply(int Record, const QByteArray &Bytes)
{
    QByteArray r = H("88");
    const int len = 16 + int(Bytes.size());
    r.append(char(len >> 8)).append(char(len & 0xFF));
    r += H("D046056306") + H("000000") + QByteArray(1, char(Record)) + H("C08061");
    r.append(char((Bytes.size() + 5) >> 8)).append(char((Bytes.size() + 5) & 0xFF));
    return r + Bytes;
}

struct Step {
    QByteArray In;
    QByteArray Reply;
};

struct DftCase {
    const char *Name;
    TFtDirection Direction;
    bool Ascii;
    TFtState State;             // before the first step
    const char *Upload;         // the stream's bytes for a send; nullptr: no stream
    std::vector<Step> Steps;
    QByteArray Written;         // what a receive wrote
    const char *AbortText;      // afterwards
    TFtState After;
    int BufSize = 16384;
};

class DftRequests : public ::testing::TestWithParam<DftCase> {};

TEST_P(DftRequests, RepliesAndEffects)
{
    const DftCase &c = GetParam();
    DftHarness ft;
    ft.SetAscii(c.Ascii);
    ft.SetBinary(!c.Ascii);
    ft.SetDirection(c.Direction);
    ft.SetBufSize(c.BufSize);
    TMemoryStream stream(c.Upload != nullptr ? QByteArray(c.Upload) : QByteArray());
    if (c.Upload != nullptr)
        ft.SetStream(&stream);
    ft.SetFtState(c.State);
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
        QByteArray obuf(16405, '\0');
        int len = -1;
        ft.DftData(c.Steps[i].In, obuf, len);
        EXPECT_EQ(obuf.left(len).toHex(), c.Steps[i].Reply.toHex()) << "step " << i;
    }
    if (c.Direction == ftReceive && c.Upload != nullptr) {
        EXPECT_EQ(stream.Data(), c.Written);
    }
    EXPECT_EQ(ft.GetAbortString(), QLatin1String(c.AbortText));
    EXPECT_EQ(ft.GetFtState(), c.After);
}

const QByteArray Exact(1024 - 17, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, DftRequests,
    ::testing::Values(
        DftCase{"OpenDataFile", ftReceive, false, stAwaitAck, "", {{Open("FT:DATA"), OpenAck}}, "", "", stRunning},
        DftCase{"OpenMessageAnyCase", ftReceive, false, stAwaitAck, "", {{Open("ft:msg "), OpenAck}}, "", "", stAwaitAck},
        // An Open cut short names no message file; it is read within its bytes.
        DftCase{"OpenTruncated", ftReceive, false, stAwaitAck, "", {{H("0006D0001201"), OpenAck}}, "", "", stRunning},
        DftCase{"Close", ftReceive, false, stRunning, "", {{Close, CloseAck}}, "", "", stRunning},
        DftCase{"DataTextDropsEofMark", ftReceive, true, stRunning, "",
                {{Data(H("41421A")), DataAck(1)}, {Data("C"), DataAck(2)}}, "ABC", "", stRunning},
        // CR LF records become LF lines, also across records; a lone CR stays.
        DftCase{"DataTextLineEnds", ftReceive, true, stRunning, "",
                {{Data("a\r\nb\r"), DataAck(1)}, {Data("\nc\rd\r\n\x1A"), DataAck(2)}}, "a\nb\nc\rd\n", "",
                stRunning},
        DftCase{"DataBinaryKeepsEofMark", ftReceive, false, stRunning, "", {{Data(H("41421A")), DataAck(1)}},
                H("41421A"), "", stRunning},
        DftCase{"DataEmpty", ftReceive, false, stRunning, "", {{Data(""), DataAck(1)}}, "", "", stRunning},
        // A length beyond the bytes present takes the bytes present.
        DftCase{"DataLengthBeyondRecord", ftReceive, false, stRunning, "", {{Data("AB", 100), DataAck(1)}}, "AB", "",
                stRunning},
        // Malformed records end the transfer with an abort to the host.
        DftCase{"DataLengthAboveLimit", ftReceive, false, stRunning, "", {{Data("AB", 16384), H("880009D0470869040100")}},
                "", "malformed transfer record.", stAbortSent},
        DftCase{"DataLengthFFFF", ftReceive, false, stRunning, "",
                {{H("000CD04704C08061FFFF4142"), H("880009D0470869040100")}}, "", "malformed transfer record.",
                stAbortSent},
        DftCase{"DataLengthBelowHeader", ftReceive, false, stRunning, "",
                {{H("000CD04704C080610004"), H("880009D0470869040100")}}, "", "malformed transfer record.",
                stAbortSent},
        DftCase{"DataWithoutLength", ftReceive, false, stRunning, "", {{H("0008D04704C080"), H("880009D0470869040100")}},
                "", "malformed transfer record.", stAbortSent},
        DftCase{"FourByteField", ftReceive, false, stRunning, "", {{H("0004D047"), H("880009D0470869040100")}}, "",
                "malformed transfer record.", stAbortSent},
        DftCase{"ThreeByteField", ftReceive, false, stRunning, "", {{H("0003D0"), H("880009D0000869040100")}}, "",
                "malformed transfer record.", stAbortSent},
        DftCase{"DataWithoutStream", ftReceive, false, stRunning, nullptr,
                {{Data("AB"), H("880009D0470869040100")}}, "", "error writing file", stAbortSent},
        DftCase{"DataAfterUserAbort", ftReceive, false, stAbortWait, "", {{Data("AB"), H("880009D0470869040100")}}, "",
                "cancelled by user.", stAbortSent},
        DftCase{"MessageTrans03", ftReceive, false, stRunning, "",
                {{Open("FT:MSG "), OpenAck}, {Data("TRANS03 File transfer complete"), DataAck(1)}, {Close, CloseAck}},
                "", "", stCompleted},
        DftCase{"MessageError", ftReceive, false, stRunning, "",
                {{Open("FT:MSG "), OpenAck}, {Data("TRANS34 Data set not found$xyz"), DataAck(1)}}, "",
                "TRANS34 Data set not found", stCompleted},
        DftCase{"GetTwoRecordsThenEnd", ftSend, false, stRunning, "0123456789",
                {{Open("FT:DATA"), OpenAck}, {GetField, DataReply(1, "0123456789")}, {GetField, EofReply}}, "", "",
                stRunning},
        // A file of exactly one record's size: one more, empty record, then the end.
        // Text: each LF that no CR precedes goes out as CR LF.
        DftCase{"GetTextAddsCr", ftSend, true, stRunning, "a\nb\r\nc\n",
                {{GetField, DataReply(1, "a\r\nb\r\nc\r\n")}, {GetField, EofReply}}, "", "", stRunning},
        DftCase{"GetExactMultiple", ftSend, false, stRunning, Exact.constData(),
                {{GetField, DataReply(1, Exact)}, {GetField, DataReply(2, "")}, {GetField, EofReply}}, "", "",
                stRunning, 1024},
        DftCase{"GetWithoutStream", ftSend, false, stRunning, nullptr, {{GetField, H("880009D0460869040100")}}, "",
                "no file to send.", stAbortSent},
        DftCase{"GetAfterUserAbort", ftSend, false, stAbortWait, "abc", {{GetField, H("880009D0460869040100")}}, "",
                "cancelled by user.", stAbortSent},
        // The host reads the screen again: the upload starts over at record 1.
        DftCase{"ReadModifiedRestarts", ftSend, false, stRunning, "abc",
                {{Open("FT:DATA"), OpenAck}, {GetField, DataReply(1, "abc")}, {QByteArray(), DataReply(1, "abc")}},
                "", "", stRunning},
        // During a download the file being written is never read back to the host.
        DftCase{"ReadModifiedDownloadUnanswered", ftReceive, false, stRunning, "",
                {{Open("FT:DATA"), OpenAck}, {Data("xy"), DataAck(1)}, {QByteArray(), ""}}, "xy", "", stRunning},
        DftCase{"UnknownRequest", ftReceive, false, stRunning, "", {{H("0005D01234"), H("880009D0120869040100")}}, "",
                "Unsupported(0x1234)", stAbortSent},
        DftCase{"SetCursorAndInsertAreSilent", ftReceive, false, stRunning, "",
                {{H("000FD0451101050006000905010300"), ""}, {H("000AD047110105008000"), ""}}, "", "", stRunning},
        DftCase{"IdleComponentIsSilent", ftReceive, false, stNone, "", {{Open("FT:DATA"), ""}}, "", "", stNone}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Host records of a recorded DFT upload and the message file that followed;
// ours, given the same file, answer exactly as the recording client did.
TEST(DftRecording, RepliesEqualTheRecordedClient)
{
    TracePlayer trace;
    ASSERT_TRUE(trace.Load(TestDataDir() + QStringLiteral("/x3270-traces/s3270/ft_dft.trc")));
    // The file the recording client sent: the data of its data replies, each read once.
    QByteArray file;
    std::vector<std::pair<QByteArray, QByteArray>> exchanges; // host record, client reply
    for (std::size_t index : trace.HostRecords()) {
        const QByteArray host = trace.Events()[index].Bytes;
        const TraceEvent *reply = trace.ClientReplyAfter(index);
        const QByteArray client = reply != nullptr ? reply->Bytes : QByteArray();
        const bool transfer = (host.startsWith(H("F3")) && host.contains(H("D0"))) || host == H("F6");
        if (!transfer)
            continue;
        exchanges.emplace_back(host, client);
    }
    // Records in order of their number, the first copy of each (the host read record 1 twice).
    std::vector<int> seen;
    for (const auto &e : exchanges) {
        const QByteArray &c = e.second;
        if (c.size() < 17 || c.mid(3, 4) != H("D0460563"))
            continue;
        const int number = (std::uint8_t(c[10]) << 8) | std::uint8_t(c[11]);
        if (std::find(seen.begin(), seen.end(), number) != seen.end())
            continue;
        seen.push_back(number);
        file += c.mid(17);
    }
    ASSERT_FALSE(file.isEmpty());
    // The recording client filled each reply with 16357 bytes: the same buffer here.
    DftHarness ft;
    ft.SetAscii(true);
    ft.SetDirection(ftSend);
    ft.SetBufSize(16357 + 17);
    TMemoryStream stream(file);
    ft.SetStream(&stream);
    ft.SetFtState(stAwaitAck);
    int compared = 0;
    for (const auto &[host, client] : exchanges) {
        // Every D0 field of the record from its length bytes to the record's end; f6 is a Read Modified.
        QByteArray reply;
        auto call = [&](const QByteArray &In) {
            QByteArray obuf(16405, '\0');
            int len = 0;
            ft.DftData(In, obuf, len);
            if (len > 0)
                reply = obuf.left(len);
        };
        if (host == H("F6")) {
            call(QByteArray());
        } else {
            for (qsizetype i = 1; i + 3 <= host.size();) {
                const int sfLen = (std::uint8_t(host[i]) << 8) | std::uint8_t(host[i + 1]);
                if (sfLen < 3)
                    break;
                if (std::uint8_t(host[i + 2]) == 0xD0)
                    call(host.mid(i));
                i += sfLen;
            }
        }
        if (client.startsWith(H("88"))) {
            EXPECT_EQ(reply.toHex().left(64), client.toHex().left(64)) << "exchange " << compared;
            EXPECT_TRUE(reply == client) << "exchange " << compared;
            ++compared;
        }
    }
    EXPECT_GE(compared, 8);
    EXPECT_EQ(ft.GetFtState(), stCompleted);
    EXPECT_EQ(ft.GetAbortString(), QString());
}

} // namespace
} // namespace qvn::test
