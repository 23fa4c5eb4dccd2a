// The link's frame decoder on byte strings: messages, keep-alives, fragments
// and what a hostile peer may announce, each stream fed whole, a byte at a
// time and in the decoder's own steps.
#include "AllocationProbe.h"
#include "BuiltPaths.h"
#include "CSWL_TCPLinkDecoder.h"
#include "LogCapture.h"
#include "WireFrames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Decoder = CSWL_TCPLinkDecoder;
using Result = Decoder::Result;

// What the decoder made of a stream, one entry per item that ended: the
// message's text, "nothing", "bad frame" or "no memory".
using Events = std::vector<std::string>;

// Turns one finished result into the text an Events entry holds. For Message it takes the buffer
// from TakeMessage, copies exactly `length` bytes and frees it with delete[]. A Message result
// with no buffer becomes "<null message>" so the comparison shows it rather than crashing. Decode
// never passes NeedMore, so "need more" is never recorded.
std::string Describe(Decoder& decoder, Result result)
{
    switch (result) {
    case Result::Message: {
        int length = -1;
        char* message = decoder.TakeMessage(&length);
        std::string text = message ? std::string(message, size_t(length)) : "<null message>";
        delete[] message;
        return text;
    }
    case Result::Nothing:
        return "nothing";
    case Result::BadFrame:
        return "bad frame";
    case Result::NoMemory:
        return "no memory";
    case Result::NeedMore:
        break;
    }
    return "need more";
}

// Three ways of handing the decoder the same stream. The stream test needs all three to give
// identical events, so any dependence on where the chunk boundaries fall shows up as a mismatch.
enum class Feeding
{
    Whole,    // Feed with everything left
    Bytewise, // Commit one byte at a time
    Steps,    // Commit Room() bytes at a time, as the link reads its socket
};

const Feeding FEEDINGS[] = {Feeding::Whole, Feeding::Bytewise, Feeding::Steps};

const char* Name(Feeding feeding)
{
    return feeding == Feeding::Whole      ? "whole"
           : feeding == Feeding::Bytewise ? "bytewise"
                                          : "steps";
}

// Feeds the stream until it is used up or the decoder fails. Every item
// must end exactly at its last byte: nothing of the next one is taken.
Events Decode(Decoder& decoder, const Bytes& stream, Feeding feeding)
{
    // Loops until the stream is used up or the decoder has failed. A failure is recorded once as
    // "bad frame", and none of the bytes after it are fed.
    Events events;
    size_t at = 0;
    while (at < stream.size() && !decoder.Failed()) {
        Result result = Result::NeedMore;
        if (feeding == Feeding::Whole) {
            size_t used = 0;
            // Feed offers everything that is left and reports in `used` how far it read. The
            // checks below need that to stop at an item's end. A Feed that consumed nothing is
            // flagged by the EXPECT_GT.
            result = decoder.Feed(stream.data() + at, stream.size() - at, &used);
            EXPECT_GT(used, 0u);
            at += used;
        } else {
            // The Space/Commit path may write only what Room() offers. Steps takes min(room,
            // left): with room 5 and 3 bytes left it commits 3. Bytewise commits 1 whatever the
            // room.
            const size_t room = decoder.Room();
            EXPECT_GT(room, 0u);
            const size_t count =
                feeding == Feeding::Bytewise ? 1 : std::min(room, stream.size() - at);
            std::copy_n(stream.begin() + std::ptrdiff_t(at), count, decoder.Space());
            at += count;
            result = decoder.Commit(count);
        }
        // NeedMore ends no item. Every other result is recorded, including the Nothing that
        // keep-alives and dropped fragments give.
        if (result != Result::NeedMore) {
            events.push_back(Describe(decoder, result));
        }
    }
    return events;
}

// One stream and the events it must give. The name becomes the test name.
struct StreamCase
{
    const char* name;
    Bytes stream;
    Events events;
};

// gtest prints the case by its name instead of dumping the stream's bytes.
void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecoderStreamTest : public ::testing::TestWithParam<StreamCase>
{};

// Each feeding gets a fresh decoder so that no state carries over between them. InItem false at
// the end means the stream stopped exactly on an item boundary.
TEST_P(DecoderStreamTest, GivesTheSameItemsHoweverTheBytesArrive)
{
    const StreamCase& c = GetParam();
    for (Feeding feeding : FEEDINGS) {
        SCOPED_TRACE(Name(feeding));
        Decoder decoder;
        EXPECT_EQ(Decode(decoder, c.stream, feeding), c.events);
        EXPECT_FALSE(decoder.Failed());
        EXPECT_FALSE(decoder.InItem()) << "the stream ended inside an item";
    }
}

// Fragment's arguments, as the hostile cases and the logged line bear out, run id, count, total,
// index, body, channel. Each finished fragment gives "nothing" until the last one completes its
// message. Channels 0 and 1 hold separate messages, so in ChannelsReassembleSeparately the
// two-fragment message on channel 1 ends first. Fragments whose id, count or total disagree with
// the held message, or that arrive for an empty slot, are read through and dropped. A hole leaves
// the message unreported.
INSTANTIATE_TEST_SUITE_P(
    Frames, DecoderStreamTest,
    ::testing::Values(
        StreamCase{"WholeMessage", Message("hello device"), {"hello device"}},
        StreamCase{"MessagesBackToBack",
                   Join({Message("one"), Message("two"), Message("three")}),
                   {"one", "two", "three"}},
        StreamCase{"KeepAliveAloneIsNothing", KeepAlive(), {"nothing"}},
        StreamCase{"KeepAlivesBeforeAReply",
                   Join({KeepAlive(), KeepAlive(), KeepAlive(), Message("reply")}),
                   {"nothing", "nothing", "nothing", "reply"}},
        StreamCase{"ThreeFragmentsMakeOneMessage",
                   Join({Fragment(7, 3, 9, 1, "abc", 0), Fragment(7, 3, 9, 2, "def", 0),
                         Fragment(7, 3, 9, 3, "ghi", 0)}),
                   {"nothing", "nothing", "abcdefghi"}},
        StreamCase{"FragmentsWithKeepAlivesBetween",
                   Join({Fragment(1, 3, 6, 1, "ab", 0), KeepAlive(), Fragment(1, 3, 6, 2, "cd", 0),
                         KeepAlive(), Fragment(1, 3, 6, 3, "ef", 0)}),
                   {"nothing", "nothing", "nothing", "nothing", "abcdef"}},
        StreamCase{"ChannelsReassembleSeparately",
                   Join({Fragment(10, 3, 6, 1, "A1", 0), Fragment(20, 2, 4, 1, "B1", 1),
                         Fragment(10, 3, 6, 2, "A2", 0), Fragment(20, 2, 4, 2, "B2", 1),
                         Fragment(10, 3, 6, 3, "A3", 0)}),
                   {"nothing", "nothing", "nothing", "B1B2", "A1A2A3"}},
        StreamCase{"NewFirstFragmentReplacesAnUnfinishedMessage",
                   Join({Fragment(1, 2, 4, 1, "old", 0), Fragment(2, 2, 4, 1, "ne", 0),
                         Fragment(2, 2, 4, 2, "w!", 0)}),
                   {"nothing", "nothing", "new!"}},
        // Slot 0 holds message 5; a stray fragment between its first and
        // second fragment is read and dropped.
        StreamCase{"FragmentOfAnotherIdIsDropped",
                   Join({Fragment(5, 3, 6, 1, "ab", 0), Fragment(6, 3, 6, 2, "XX", 0),
                         Fragment(5, 3, 6, 2, "cd", 0), Fragment(5, 3, 6, 3, "ef", 0)}),
                   {"nothing", "nothing", "nothing", "abcdef"}},
        StreamCase{"FragmentOfAnotherCountIsDropped",
                   Join({Fragment(5, 3, 6, 1, "ab", 0), Fragment(5, 4, 6, 2, "XX", 0),
                         Fragment(5, 3, 6, 2, "cd", 0), Fragment(5, 3, 6, 3, "ef", 0)}),
                   {"nothing", "nothing", "nothing", "abcdef"}},
        StreamCase{"FragmentOfAnotherTotalIsDropped",
                   Join({Fragment(5, 3, 6, 1, "ab", 0), Fragment(5, 3, 7, 2, "XX", 0),
                         Fragment(5, 3, 6, 2, "cd", 0), Fragment(5, 3, 6, 3, "ef", 0)}),
                   {"nothing", "nothing", "nothing", "abcdef"}},
        StreamCase{"FragmentForAnEmptySlotIsDropped",
                   Join({Fragment(5, 3, 6, 1, "ab", 0), Fragment(5, 3, 6, 2, "XX", 1),
                         Fragment(5, 3, 6, 2, "cd", 0), Fragment(5, 3, 6, 3, "ef", 0)}),
                   {"nothing", "nothing", "nothing", "abcdef"}},
        // A dropped fragment longer than the decoder's scratch space.
        StreamCase{"LongStrayFragmentIsDropped",
                   Join({Fragment(9, 2, 10000, 2, std::string(10000, 'x'), 1), Message("after")}),
                   {"nothing", "after"}},
        StreamCase{"EmptyStrayFragmentIsDropped",
                   Join({Fragment(9, 2, 4, 2, "", 0), Message("after")}),
                   {"nothing", "after"}},
        // The last of three fragments after only one other: four of the six
        // bytes would be garbage.
        StreamCase{
            "FragmentsThatLeaveAHoleAreNotHandedUp",
            Join({Fragment(3, 3, 6, 1, "ab", 0), Fragment(3, 3, 6, 3, "ef", 0), Message("next")}),
            {"nothing", "nothing", "next"}},
        // Longer than a first buffer: it grows as the bytes come.
        StreamCase{"MessageLongerThanAFirstBuffer",
                   Join({Message(std::string(200000, 'L')), Message("after")}),
                   {std::string(200000, 'L'), "after"}},
        StreamCase{"FragmentedMessageLongerThanAFirstBuffer",
                   Join({Fragment(8, 3, 200000, 1, std::string(90000, 'a'), 1),
                         Fragment(8, 3, 200000, 2, std::string(90000, 'b'), 1),
                         Fragment(8, 3, 200000, 3, std::string(20000, 'c'), 1)}),
                   {"nothing", "nothing",
                    std::string(90000, 'a') + std::string(90000, 'b') + std::string(20000, 'c')}},
        StreamCase{"EmptyMessageInOneFragment", Fragment(4, 1, 0, 1, "", 0), {""}},
        StreamCase{"EmptyFragmentsInBetween",
                   Join({Fragment(4, 3, 2, 1, "a", 0), Fragment(4, 3, 2, 2, "", 0),
                         Fragment(4, 3, 2, 3, "b", 0)}),
                   {"nothing", "nothing", "ab"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream that must end in a refused frame.
struct HostileCase
{
    const char* name;
    Bytes stream;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecoderHostileTest : public ::testing::TestWithParam<HostileCase>
{};

// Most streams here are bare headers, so nothing but the header's checks can turn them into "bad
// frame".
TEST_P(DecoderHostileTest, FailsWithoutALargeAllocation)
{
    // A decoder that believed the length would allocate it and wait for
    // the bytes.
    for (Feeding feeding : FEEDINGS) {
        SCOPED_TRACE(Name(feeding));
        Decoder decoder;
        // Resets the probe after the decoder's construction, so only allocations made while
        // decoding are measured.
        ResetLargestArrayNew();
        const Events events = Decode(decoder, GetParam().stream, feeding);
        // 1 << 20 is 1 MiB, far below the lengths these streams announce.
        EXPECT_LT(LargestArrayNew(), size_t{1} << 20);
        ASSERT_FALSE(events.empty());
        // Decode stops at the failure, so "bad frame" is the last event.
        EXPECT_EQ(events.back(), "bad frame");
        EXPECT_TRUE(decoder.Failed());
        EXPECT_FALSE(decoder.InItem());
        // Latched: nothing after a lost boundary is a message.
        EXPECT_EQ(decoder.Room(), 0u);
        const Bytes more = Message("good");
        // Starting at 99 shows that Feed really writes 0 and does not just leave `used` untouched.
        size_t used = 99;
        EXPECT_EQ(decoder.Feed(more.data(), more.size(), &used), Result::BadFrame);
        EXPECT_EQ(used, 0u);
    }
}

// One past the largest accepted length: the smallest message or total that must be refused.
constexpr int32_t OVER_LIMIT = Decoder::MAX_MESSAGE_SIZE + 1;

// FragmentsAddUpPastTotal holds 4 bytes, and then a second fragment announcing 4 more, against a
// total of 6. StrayFragmentPastItsTotal (length 5 against total 4) is refused even though, as the
// fragment for an empty slot, it would otherwise be dropped. IndexPastCount announces index 3 of
// 2.
INSTANTIATE_TEST_SUITE_P(
    Lengths, DecoderHostileTest,
    ::testing::Values(HostileCase{"BadMagic", Join({Header(4, "1112"), Text("good")})},
                      HostileCase{"MessageOver64MiB", Header(OVER_LIMIT)},
                      HostileCase{"MessageMaxInt", Header(INT32_MAX)},
                      HostileCase{"LengthMinusTwo", Header(-2)},
                      HostileCase{"LengthMinInt", Header(INT32_MIN)},
                      HostileCase{"ChannelTwo", FragmentHead(1, 1, 4, 1, 4, 2)},
                      HostileCase{"ChannelMinusOne", FragmentHead(1, 1, 4, 1, 4, -1)},
                      HostileCase{"CountZero", FragmentHead(1, 0, 4, 1, 4, 0)},
                      HostileCase{"IndexZero", FragmentHead(1, 1, 4, 0, 4, 0)},
                      HostileCase{"IndexPastCount", FragmentHead(1, 2, 4, 3, 4, 0)},
                      HostileCase{"TotalNegative", FragmentHead(1, 1, -4, 1, 0, 0)},
                      HostileCase{"TotalOver64MiB", FragmentHead(1, 1, OVER_LIMIT, 1, 4, 0)},
                      HostileCase{"TotalMaxInt", FragmentHead(1, 2, INT32_MAX, 1, 4, 0)},
                      HostileCase{"FragmentNegative", FragmentHead(1, 1, 4, 1, -1, 0)},
                      HostileCase{"FragmentPastTotal", FragmentHead(1, 1, 4, 1, 5, 0)},
                      HostileCase{
                          "FragmentsAddUpPastTotal",
                          Join({Fragment(1, 3, 6, 1, "abcd", 0), FragmentHead(1, 3, 6, 2, 4, 0)})},
                      HostileCase{"StrayFragmentPastItsTotal", FragmentHead(9, 3, 4, 2, 5, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// Feeds all but the last header byte and then that byte. The buffer must come only once the length
// is whole, and must be exactly 3000 bytes.
TEST(DecoderAllocation, AMessageGetsExactlyItsAnnouncedLengthOnceTheHeaderIsIn)
{
    Decoder decoder;
    const Bytes stream = Message(std::string(3000, 'm'));
    ResetLargestArrayNew();
    size_t used = 0;
    EXPECT_EQ(decoder.Feed(stream.data(), Decoder::HEADER_SIZE - 1, &used), Result::NeedMore);
    EXPECT_EQ(LargestArrayNew(), 0u) << "allocated before the length was whole";
    // `used` still holds HEADER_SIZE - 1 from the first Feed, so this offers exactly the header's
    // last byte.
    EXPECT_EQ(decoder.Feed(stream.data() + used, 1, &used), Result::NeedMore);
    EXPECT_EQ(LargestArrayNew(), 3000u);
    // A Room equal to the body length shows that the next commit writes into the message buffer
    // itself.
    EXPECT_EQ(decoder.Room(), 3000u) << "the body is read straight into the message";
}

// The largest allocation equals the 1200-byte total. No bigger or per-fragment buffer was made,
// and the three 400-byte bodies land in the one buffer.
TEST(DecoderAllocation, AFragmentedMessageGetsItsTotalOnceAtTheFirstFragment)
{
    Decoder decoder;
    const Bytes stream = Join({Fragment(1, 3, 1200, 1, std::string(400, 'a'), 0),
                               Fragment(1, 3, 1200, 2, std::string(400, 'b'), 0),
                               Fragment(1, 3, 1200, 3, std::string(400, 'c'), 0)});
    ResetLargestArrayNew();
    const Events events = Decode(decoder, stream, Feeding::Whole);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], std::string(400, 'a') + std::string(400, 'b') + std::string(400, 'c'));
    EXPECT_EQ(LargestArrayNew(), 1200u);
}

// A peer may announce up to 64 MiB and then send little or nothing: what is
// held follows what came, not what was announced.
TEST(DecoderAllocation, ALongAnnouncementHoldsNoMoreThanWhatCame)
{
    // `limit` itself is accepted, so none of these fail. Each sends only 100 body bytes after
    // announcing it. The largest allocation, bounded by FIRST_CHUNK, shows that the buffer follows
    // the bytes that came.
    const int32_t limit = Decoder::MAX_MESSAGE_SIZE;
    const struct
    {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"message", Join({Header(limit), Bytes(100, 'x')})},
        {"first fragment", Join({FragmentHead(1, 2, limit, 1, 100, 0), Bytes(100, 'x')})},
        {"second fragment", Join({Fragment(1, 3, limit, 1, Bytes(100, 'x'), 0),
                                  FragmentHead(1, 3, limit, 2, 100, 0), Bytes(100, 'y')})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder decoder;
        ResetLargestArrayNew();
        // The events are ignored: each stream stops inside an item.
        Decode(decoder, c.stream, Feeding::Whole);
        EXPECT_FALSE(decoder.Failed());
        EXPECT_LE(LargestArrayNew(), size_t(Decoder::FIRST_CHUNK));
    }
}

TEST(DecoderAllocation, AGrowingMessageEndsInABufferOfExactlyItsLength)
{
    Decoder decoder;
    // Three chunks plus 5 makes the buffer grow several times and end on an odd remainder. A
    // largest allocation equal to `length` means the last growth is cut to the length, not rounded
    // up to a chunk.
    const int32_t length = 3 * Decoder::FIRST_CHUNK + 5;
    const Bytes stream = Message(Bytes(size_t(length), 'g'));
    ResetLargestArrayNew();
    const Events events = Decode(decoder, stream, Feeding::Steps);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::string(size_t(length), 'g'));
    EXPECT_EQ(LargestArrayNew(), size_t(length));
}

// Given both messages at once, Feed stops after the first with `used` equal to its size. Room then
// offers only a header's worth of bytes.
TEST(DecoderItems, RoomEndsAtTheItemSoTheNextMessageIsNotTaken)
{
    Decoder decoder;
    const Bytes first = Message("first");
    const Bytes stream = Join({first, Message("second")});
    size_t used = 0;
    EXPECT_EQ(decoder.Feed(stream.data(), stream.size(), &used), Result::Message);
    EXPECT_EQ(used, first.size());
    EXPECT_FALSE(decoder.InItem());
    EXPECT_EQ(decoder.Room(), size_t(Decoder::HEADER_SIZE));
}

// Commits the frame one byte at a time. InItem holds from the first header byte until the byte
// that completes the message.
TEST(DecoderItems, InItemFromTheFirstByteOfAHeaderToTheLastOfWhatItAnnounces)
{
    Decoder decoder;
    const Bytes stream = Message("abc");
    EXPECT_FALSE(decoder.InItem());
    for (size_t i = 0; i + 1 < stream.size(); ++i) {
        *decoder.Space() = char(stream[i]);
        EXPECT_EQ(decoder.Commit(1), Result::NeedMore);
        EXPECT_TRUE(decoder.InItem()) << "after byte " << i;
    }
    *decoder.Space() = char(stream.back());
    EXPECT_EQ(decoder.Commit(1), Result::Message);
    EXPECT_FALSE(decoder.InItem());
}

// The second Feed runs without TakeMessage in between, so "lost" is discarded. A message is handed
// out only once: the repeat TakeMessage gives null and length 0.
TEST(DecoderItems, AMessageNotTakenIsDroppedByTheNextCommit)
{
    Decoder decoder;
    const Bytes stream = Join({Message("lost"), Message("kept")});
    size_t used = 0;
    ASSERT_EQ(decoder.Feed(stream.data(), stream.size(), &used), Result::Message);
    size_t more = 0;
    ASSERT_EQ(decoder.Feed(stream.data() + used, stream.size() - used, &more), Result::Message);
    int length = 0;
    char* message = decoder.TakeMessage(&length);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(std::string(message, size_t(length)), "kept");
    delete[] message;
    EXPECT_EQ(decoder.TakeMessage(&length), nullptr);
    EXPECT_EQ(length, 0);
}

// Committing one byte more than was offered fails the decoder instead of writing past Space.
TEST(DecoderItems, ACommitPastRoomIsAFailureNotAnOverrun)
{
    Decoder decoder;
    EXPECT_EQ(decoder.Commit(decoder.Room() + 1), Result::BadFrame);
    EXPECT_TRUE(decoder.Failed());
}

// Each case gets its own capture and decoder. In the third case, fragments 1 and 3 hold 4 of the 6
// bytes, which gives the "incomplete" line.
TEST(DecoderLog, HostileLengthsAndHolesAreLogged)
{
    struct LogCase
    {
        Bytes stream;
        const char* line;
    };
    const LogCase cases[] = {
        {Header(-2), "bad frame length -2"},
        {FragmentHead(1, 1, 4, 1, 4, 2), "bad fragment 1/1, channel: 2, total: 4, length: 4"},
        {Join({Fragment(3, 3, 6, 1, "ab", 0), Fragment(3, 3, 6, 3, "ef", 0)}),
         "incomplete message 3 dropped, 4 of 6"},
    };
    for (const LogCase& c : cases) {
        LogCapture log;
        Decoder decoder;
        Decode(decoder, c.stream, Feeding::Whole);
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
}

// The fuzz target's regression inputs: the first byte picks the piece size,
// the rest is the stream. Each must decode the same whole and in pieces and
// end in whole items or a latched failure.
TEST(TcpLinkFuzzCorpus, EveryInputDecodesTheSameInPieces)
{
    const auto dir = SourceDir() / "fuzz" / "corpus" / "tcp_link";
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream file(entry.path(), std::ios::binary);
        // Reads the whole file as bytes.
        const Bytes input((std::istreambuf_iterator<char>(file)), {});
        // An empty file has no piece-size byte and no stream.
        if (input.empty()) {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        // Drops the piece-size byte. The pieces here come from the Feeding modes instead.
        const Bytes stream(input.begin() + 1, input.end());
        Decoder whole;
        // The whole-feeding decode is the reference; bytewise and steps must match its events and
        // whether it failed.
        const Events expected = Decode(whole, stream, Feeding::Whole);
        for (Feeding feeding : {Feeding::Bytewise, Feeding::Steps}) {
            Decoder pieces;
            EXPECT_EQ(Decode(pieces, stream, feeding), expected) << Name(feeding);
            EXPECT_EQ(pieces.Failed(), whole.Failed());
        }
    }
}

} // namespace
