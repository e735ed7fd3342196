// Telnet command parser driven with byte vectors.

#include "session/uQvnTelnetParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records everything the parser reports as a readable trace.
struct RecordingSink : TQvnTelnetParserSink {
    // Bytes of all TelnetData calls run together here, while blockSizes keeps where one call ended
    // and the next began.
    Bytes data;
    std::vector<int> blockSizes;
    std::vector<std::string> events;
    std::vector<Bytes> subs;

    void TelnetData(const std::uint8_t *d, int n) override
    {
        data.insert(data.end(), d, d + n);
        blockSizes.push_back(n);
    }
    void TelnetOption(std::uint8_t verb, std::uint8_t option) override
    {
        events.push_back("opt " + std::to_string(verb) + " " + std::to_string(option));
    }
    void TelnetSubOption(const std::uint8_t *d, int n) override
    {
        // The bytes are copied because the sink keeps them beyond the call, and the tests read
        // them after more input has been fed.
        subs.emplace_back(d, d + n);
        events.push_back("sub " + std::to_string(n));
    }
    void TelnetSubOptionDropped(int n) override { events.push_back("dropped " + std::to_string(n)); }
    // The event carries the number of data bytes received so far, which makes the order visible:
    // "eor 2" means both bytes reached the sink before the end of record was reported.
    void TelnetEndOfRecord() override { events.push_back("eor " + std::to_string(data.size())); }
    void TelnetDataMark() override { events.push_back("dm"); }
};

struct ParserCase {
    const char *name;
    Bytes input;
    Bytes data;                       // data bytes after a final flush
    std::vector<std::string> events;
};

class TelnetParserTable : public ::testing::TestWithParam<ParserCase> {};

TEST_P(TelnetParserTable, SplitsCommandsFromData)
{
    const ParserCase &c = GetParam();
    RecordingSink sink;
    TQvnTelnetParser p(sink);
    p.Feed(c.input.data(), static_cast<int>(c.input.size()));
    // Data bytes not followed by an end of record are still in the parser's buffer, so without
    // this flush cases such as DataMark would miss their trailing 9.
    p.FlushBuffer();
    EXPECT_EQ(sink.data, c.data);
    EXPECT_EQ(sink.events, c.events);
}

// In these vectors 255 is IAC, 251 to 254 are WILL, WONT, DO and DONT, 250 and 240 open and close
// a sub-negotiation, 239 is end of record and 242 the data mark. The number after "sub" counts the
// option byte and undoubled payload: 24 0 255 255 gives 3. A lone 240 is payload, so 24 240 1 also
// gives 3. An empty sub-negotiation is still reported, with length 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetParserTable,
    ::testing::Values(
        ParserCase{"IacIacIsOneDataByte", {1, 255, 255, 2}, {1, 255, 2}, {}},
        ParserCase{"EorFlushesFirst", {1, 2, 255, 239, 3}, {1, 2, 3}, {"eor 2"}},
        ParserCase{"VerbTakesNextByteEvenIac", {255, 253, 255, 7}, {7}, {"opt 253 255"}},
        ParserCase{"AllVerbs", {255, 251, 0, 255, 252, 1, 255, 253, 24, 255, 254, 25}, {},
                   {"opt 251 0", "opt 252 1", "opt 253 24", "opt 254 25"}},
        ParserCase{"DataMark", {255, 242, 9}, {9}, {"dm"}},
        ParserCase{"OtherCommandsIgnored", {255, 241, 255, 243, 255, 244, 255, 240, 255, 100, 5}, {5}, {}},
        ParserCase{"SubNegotiation", {255, 250, 24, 1, 255, 240, 4}, {4}, {"sub 2"}},
        ParserCase{"SubNegotiationIacIac", {255, 250, 24, 0, 255, 255, 255, 240}, {}, {"sub 3"}},
        ParserCase{"SubNegotiationNeedsIacSe", {255, 250, 24, 240, 1, 255, 240}, {}, {"sub 3"}},
        ParserCase{"EmptySubNegotiation", {255, 250, 255, 240}, {}, {"sub 0"}},
        ParserCase{"MalformedIacInsideSub", {255, 250, 24, 255, 7, 240, 8, 255, 240}, {}, {"sub 4"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The table above compares lengths; this test compares the payload itself. Six bytes between
// opener and closer become five, because the doubled 255 collapses to one.
TEST(TelnetParser, SubNegotiationPayloadIsUndoubled)
{
    RecordingSink sink;
    TQvnTelnetParser p(sink);
    const Bytes in{255, 250, 24, 0, 'A', 255, 255, 'B', 255, 240};
    p.Feed(in.data(), static_cast<int>(in.size()));
    ASSERT_EQ(sink.subs.size(), 1u);
    EXPECT_EQ(sink.subs[0], (Bytes{24, 0, 'A', 255, 'B'}));
}

TEST(TelnetParser, SubNegotiationGrowsToCapThenDropsLongerOnes)
{
    RecordingSink sink;
    TQvnTelnetParser p(sink);
    // The option byte 24 counts toward the size, so a payload of n yields n + 1 bytes. The
    // trailing 'd' is ordinary data and reaches the sink as such only if the parser has left the
    // sub-negotiation.
    auto feedSub = [&](int payload) {
        Bytes in{255, 250, 24};
        in.insert(in.end(), static_cast<size_t>(payload), 'x');
        in.insert(in.end(), {255, 240, 'd'});
        p.Feed(in.data(), static_cast<int>(in.size()));
    };
    feedSub(99);                                    // 100 bytes with the option
    feedSub(TQvnTelnetParser::SubOptionMaxSize - 1); // exactly at the cap
    EXPECT_LE(p.GetSubOptionCapacity(), TQvnTelnetParser::SubOptionMaxSize);
    feedSub(5000);                                  // far beyond it
    p.FlushBuffer();
    ASSERT_EQ(sink.subs.size(), 2u);
    EXPECT_EQ(sink.subs[0].size(), 100u);
    EXPECT_EQ(sink.subs[1].size(), static_cast<size_t>(TQvnTelnetParser::SubOptionMaxSize));
    // The reported length is that of the whole sub-negotiation, 5000 payload bytes plus the
    // option, although it was too long to be handed on.
    EXPECT_EQ(sink.events.back(), "dropped 5001");
    EXPECT_EQ(sink.data, (Bytes{'d', 'd', 'd'}));   // the parser is back in the data state
    // The enlarged buffer is not kept: after the dropped sub-negotiation the capacity is back at
    // its initial size.
    EXPECT_EQ(p.GetSubOptionCapacity(), TQvnTelnetParser::SubOptionInitialSize);
}

TEST(TelnetParser, DataIsHandedOnInBlocks)
{
    RecordingSink sink;
    TQvnTelnetParser p(sink);
    // Two full buffers and 10 bytes over. The full buffers are handed on as they fill, and the end
    // of record pushes out the last 10, so no FlushBuffer call is needed here.
    Bytes in(TQvnTelnetParser::DataBufferSize * 2 + 10, 0x40);
    in.insert(in.end(), {255, 239});
    p.Feed(in.data(), static_cast<int>(in.size()));
    EXPECT_EQ(sink.blockSizes, (std::vector<int>{TQvnTelnetParser::DataBufferSize,
                                                 TQvnTelnetParser::DataBufferSize, 10}));
    EXPECT_EQ(p.GetBufferCnt(), 0);
}

TEST(TelnetParser, StateSurvivesChunkBoundariesAndReset)
{
    RecordingSink sink;
    TQvnTelnetParser p(sink);
    const Bytes in{255, 250, 24, 1, 255, 240, 255, 253, 0, 65, 255, 255, 255, 239};
    // One byte per call splits the input at every possible point, including between IAC and its
    // command, between verb and option, and inside the doubled 255. The parser must therefore hold
    // its state in members, not in locals of Feed.
    for (std::uint8_t b : in)
        p.Feed(&b, 1);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"sub 2", "opt 253 0", "eor 2"}));
    EXPECT_EQ(sink.data, (Bytes{65, 255}));

    // This stops inside a sub-negotiation with an IAC just read, so Reset has two states to clear.
    // If either stayed, the 66 fed next would not come out as plain data.
    const Bytes half{255, 250, 24, 255};
    p.Feed(half.data(), 4);
    p.Reset();
    EXPECT_FALSE(p.InSubNegotiation());
    EXPECT_FALSE(p.IacPending());
    const Bytes after{66};
    p.Feed(after.data(), 1);
    p.FlushBuffer();
    EXPECT_EQ(sink.data.back(), 66);
}

// A handler that throws must leave the parser usable (the reader logs and goes on
// or ends the connection; either way no byte is replayed).
TEST(TelnetParser, ThrowingHandlerLeavesCleanState)
{
    // TelnetOption throws without recording, whereas TelnetData records first. A second delivery
    // of the same bytes would thus show up in data.
    struct ThrowingSink : RecordingSink {
        void TelnetOption(std::uint8_t, std::uint8_t) override { throw 1; }
        void TelnetData(const std::uint8_t *d, int n) override
        {
            RecordingSink::TelnetData(d, n);
            throw 2;
        }
    } sink;
    TQvnTelnetParser p(sink);
    const Bytes opt{255, 253, 24};
    EXPECT_ANY_THROW(p.Feed(opt.data(), 3));
    // The pending verb has to be cleared before the handler is called; otherwise the next byte fed
    // would be taken as another option.
    EXPECT_EQ(p.PendingVerb(), 0);
    const Bytes rec{1, 2, 255, 239};
    EXPECT_ANY_THROW(p.Feed(rec.data(), 4));
    // The end of record flushes bytes 1 and 2 and the sink throws. The buffer must already count
    // as empty then, or a later flush would deliver them twice.
    EXPECT_EQ(p.GetBufferCnt(), 0);
    EXPECT_EQ(sink.data, (Bytes{1, 2}));
}

// The reader's loop: a handler's exception drops the byte that raised it, and
// parsing goes on with the next one, data runs included.
TEST(TelnetParser, ReceiveGoesOnAfterTheByteWhoseHandlerThrew)
{
    struct ThrowingSink : RecordingSink {
        void TelnetOption(std::uint8_t verb, std::uint8_t option) override
        {
            RecordingSink::TelnetOption(verb, option);
            throw 1;
        }
    } sink;
    TQvnTelnetParser p(sink);
    const Bytes in{1, 2, 255, 253, 6, 3, 4, 255, 255, 5, 255, 239, 255, 251, 0, 255, 239};
    int thrown = 0;
    // The loop has no increment of its own and relies on Receive to advance pos, also when it
    // leaves by an exception. A pos left on the throwing byte would raise the same exception
    // again.
    for (int pos = 0; pos < int(in.size());) {
        try {
            p.Receive(in.data(), int(in.size()), pos);
        } catch (int) {
            ++thrown;
        }
    }
    EXPECT_EQ(thrown, 2);
    // Both option handlers throw, yet the bytes around them survive: 1 2, then 3 4 255 5 make six
    // before the first end of record. The second record adds no data, so its count is 6 again.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"opt 253 6", "eor 6", "opt 251 0", "eor 6"}));
    EXPECT_EQ(sink.data, (Bytes{1, 2, 3, 4, 255, 5}));
}

} // namespace
} // namespace qvn
