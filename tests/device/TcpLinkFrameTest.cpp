// Reading frames from a socket: waiting and polling through keep-alives and
// fragments, what the link takes from its socket, breaks and raw reads. What
// the bytes mean is the decoder's (TcpLinkDecoderTest).
#include "AllocationProbe.h"
#include "CSWL_TCPLink.h"
#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "PUB_Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <vector>

namespace {

// LinkPtr releases the link through Destroy rather than delete.
struct LinkDestroyer
{
    void operator()(CSWL_TCPLink* link) const { link->Destroy(); }
};
using LinkPtr = std::unique_ptr<CSWL_TCPLink, LinkDestroyer>;

// result stays -1 until RecvFrame sets it. bytes holds a copy of a received message.
struct Frame
{
    int result = -1;
    std::string bytes;
};

// On result 0 the message is copied and its buffer is freed with FreeBuffer. Any other result must
// leave the buffer null. In these tests 1 is nothing complete or a time-out, 2 is the peer closed
// and 3 is a broken link.
Frame Receive(CSWL_TCPLink& link, bool wait, uint32_t timeoutMs)
{
    char* buffer = nullptr;
    int length = 0;
    Frame frame;
    frame.result = link.RecvFrame(&buffer, &length, wait, timeoutMs);
    if (frame.result == 0) {
        frame.bytes.assign(buffer, static_cast<size_t>(length));
        CSWL_TCPLink::FreeBuffer(buffer);
    } else {
        EXPECT_EQ(buffer, nullptr);
    }
    return frame;
}

// Polls without waiting until a message is complete, counting the passes
// that gave "nothing complete" on the way.
Frame PollUntilComplete(CSWL_TCPLink& link, int* nothingPasses = nullptr)
{
    // Up to 5000 non-waiting passes about 1 ms apart. Returns the first result other than 1, or
    // {1, empty} if every pass gave 1.
    for (int pass = 0; pass < 5000; ++pass) {
        Frame frame = Receive(link, false, 0);
        if (frame.result != 1) {
            return frame;
        }
        if (nothingPasses) {
            ++*nothingPasses;
        }
        PUB_Sleep(1);
    }
    return Frame{1, {}};
}

class TcpLinkFrameTest : public ::testing::Test
{
protected:
    // The link gets its side of the socket pair. pair.peer stays with the test for writing.
    void SetUp() override { link.reset(CSWL_TCPLink::Create(pair.TakeLinkSide())); }

    void Send(const Bytes& bytes) { ASSERT_TRUE(WriteAll(pair.peer, bytes)); }

    // Nothing further is handed up: the next wait runs out.
    void ExpectNothingMore()
    {
        // A 200 ms wait that ends with result 1 means nothing further was handed up.
        Frame frame = Receive(*link, true, 200);
        EXPECT_EQ(frame.result, 1) << "unexpected message: " << frame.bytes;
    }

    SocketPair pair;
    LinkPtr link;
};

} // namespace

TEST_F(TcpLinkFrameTest, WholeMessageIsHandedUpWithItsLength)
{
    Send(Message("hello device"));
    Frame frame = Receive(*link, true, 5000);
    EXPECT_EQ(frame.result, 0);
    EXPECT_EQ(frame.bytes, "hello device");
}

TEST_F(TcpLinkFrameTest, ThreeFragmentsAreHandedUpOnceWithTheTotalLength)
{
    Send(Join({Fragment(7, 3, 9, 1, "abc", 0), Fragment(7, 3, 9, 2, "def", 0),
               Fragment(7, 3, 9, 3, "ghi", 0)}));
    int nothing = 0;
    Frame frame = PollUntilComplete(*link, &nothing);
    EXPECT_EQ(frame.result, 0);
    EXPECT_EQ(frame.bytes, "abcdefghi");
    // The first two fragments each end in result 1. Passes made before the bytes arrived also
    // count, so this is only a lower bound.
    EXPECT_GE(nothing, 2) << "the first two fragments must not be handed up";
    ExpectNothingMore();
}

TEST_F(TcpLinkFrameTest, WaitingCallerReadsOnThroughFragmentsAndKeepAlives)
{
    Send(Join({Fragment(1, 3, 6, 1, "ab", 0), KeepAlive(), Fragment(1, 3, 6, 2, "cd", 0),
               KeepAlive(), Fragment(1, 3, 6, 3, "ef", 0)}));
    Frame frame = Receive(*link, true, 5000);
    EXPECT_EQ(frame.result, 0);
    EXPECT_EQ(frame.bytes, "abcdef");
    ExpectNothingMore();
}

TEST_F(TcpLinkFrameTest, WaitingCallerGetsFragmentsThatArriveLater)
{
    // The peer sends the rest only once the first fragment has been taken.
    Send(Fragment(2, 2, 4, 1, "wx", 0));
    struct Later
    {
        int peer;
        SWL_SOCKET linkSide;
        Bytes bytes;
    } later{pair.peer, link->GetSocket(), Fragment(2, 2, 4, 2, "yz", 0)};
    // The thread waits until FIONREAD shows the link's side empty, meaning the first fragment was
    // read, and only then writes the second. A "wxyz" result shows that a waiting RecvFrame reads
    // on past the first fragment rather than returning.
    PUB_RUNNING_FLAG running{false};
    PUB_THREAD thread = PUB_CreateThread(
        [](void* param) -> PUB_THREAD_RESULT {
            auto* job = static_cast<Later*>(param);
            // Ready signal: nothing left unread on the link's side.
            for (int i = 0; i < 5000; ++i) {
                int unread = -1;
                if (ioctl(job->linkSide, FIONREAD, &unread) == 0 && unread == 0) {
                    break;
                }
                PUB_Sleep(1);
            }
            WriteAll(job->peer, job->bytes);
            return 0;
        },
        &later, &running);
    ASSERT_NE(thread, nullptr);
    Frame frame = Receive(*link, true, 5000);
    // The thread is stopped before the checks, so it never outlives `later`.
    PUB_StopThread(thread, &running);
    EXPECT_EQ(frame.result, 0);
    EXPECT_EQ(frame.bytes, "wxyz");
}

TEST_F(TcpLinkFrameTest, KeepAliveAloneIsNothingComplete)
{
    Send(KeepAlive());
    // Waits until the keep-alive is readable, so the non-waiting receive has something to consume.
    // FIONREAD 0 then shows it was read, yet result 1 shows nothing was handed up.
    ASSERT_EQ(SWL_Select(link->GetSocket(), true, false, 5000), 1);
    EXPECT_EQ(Receive(*link, false, 0).result, 1);
    int unread = -1;
    EXPECT_EQ(ioctl(link->GetSocket(), FIONREAD, &unread), 0);
    EXPECT_EQ(unread, 0) << "the keep-alive was not consumed";
    EXPECT_EQ(Receive(*link, true, 200).result, 1);
    EXPECT_FALSE(link->IsBroken());
}

TEST_F(TcpLinkFrameTest, NothingPastAMessageIsTakenFromTheSocket)
{
    const Bytes second = Message("second");
    Send(Join({Message("first"), second, Text("raw")}));
    ASSERT_EQ(Receive(*link, true, 5000).bytes, "first");
    int unread = -1;
    EXPECT_EQ(ioctl(link->GetSocket(), FIONREAD, &unread), 0);
    // Exactly the second message and the 3 raw bytes remain, so the link read no further than the
    // first message's end.
    EXPECT_EQ(unread, int(second.size() + 3));
    EXPECT_EQ(Receive(*link, true, 5000).bytes, "second");
    // What follows a message is still there for a raw read.
    char raw[3] = {};
    EXPECT_EQ(link->RecvRawData(raw, sizeof(raw), 5000), 0);
    EXPECT_EQ(std::string(raw, sizeof(raw)), "raw");
}

TEST_F(TcpLinkFrameTest, KeepAlivesAreConsumedWhileWaiting)
{
    Send(Join({KeepAlive(), KeepAlive(), KeepAlive(), Message("reply")}));
    Frame frame = Receive(*link, true, 5000);
    EXPECT_EQ(frame.result, 0);
    EXPECT_EQ(frame.bytes, "reply");
}

TEST_F(TcpLinkFrameTest, BadMagicBreaksTheLinkLikeAnyFramingError)
{
    Send(Join({Header(4, "1112"), Message("good")}));
    // The good message after the bad magic is never delivered. Once the boundary is lost the link
    // is broken with cause BadFrame.
    EXPECT_EQ(Receive(*link, true, 5000).result, 3);
    EXPECT_TRUE(link->IsBroken());
    EXPECT_EQ(link->Cause(), CSWL_TCPLink::BreakCause::BadFrame);
    // Nothing after a lost frame boundary is handed up as a message.
    EXPECT_EQ(Receive(*link, true, 5000).result, 3);
}

TEST_F(TcpLinkFrameTest, PeerClosingGivesTwoAndBreaksTheLink)
{
    // Header(10) announces 10 bytes but only 4 follow. The close mid-body gives 2. After that the
    // link is broken: 3 on receive and -1 on send.
    Send(Join({Header(10), Text("part")}));
    pair.ClosePeer();
    EXPECT_EQ(Receive(*link, true, 5000).result, 2);
    EXPECT_TRUE(link->IsBroken());
    EXPECT_EQ(Receive(*link, true, 5000).result, 3);
    EXPECT_EQ(link->SendBuff("x", 1), -1);
}

struct LinkHostileCase
{
    const char* name;
    Bytes bytes;
};

void PrintTo(const LinkHostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileInputTest : public TcpLinkFrameTest,
                         public ::testing::WithParamInterface<LinkHostileCase>
{};

TEST_P(HostileInputTest, BreaksTheLinkWithoutALargeAllocation)
{
    // The peer stays open and sends nothing more: a link that believed the
    // length would allocate it and then wait for the bytes.
    Send(GetParam().bytes);
    // Reset after the send, so only allocations made while receiving are measured.
    ResetLargestArrayNew();
    EXPECT_EQ(Receive(*link, true, 5000).result, 3);
    EXPECT_LT(LargestArrayNew(), size_t{1} << 20);
    EXPECT_TRUE(link->IsBroken());
    EXPECT_EQ(link->Cause(), CSWL_TCPLink::BreakCause::BadFrame);
    EXPECT_EQ(Receive(*link, false, 0).result, 3);
}

constexpr int32_t LINK_OVER_LIMIT = CSWL_TCPLink::MAX_MESSAGE_SIZE + 1;

INSTANTIATE_TEST_SUITE_P(
    Lengths, HostileInputTest,
    // One of each kind the decoder refuses (its own tests hold the whole
    // table): a message length, a descriptor field, fragments past a total.
    ::testing::Values(
        LinkHostileCase{"MessageOver64MiB", Header(LINK_OVER_LIMIT)},
        LinkHostileCase{"LengthMinusTwo", Header(-2)},
        LinkHostileCase{"TotalOver64MiB", FragmentHead(1, 1, LINK_OVER_LIMIT, 1, 4, 0)},
        LinkHostileCase{"FragmentsAddUpPastTotal",
                        Join({Fragment(1, 3, 6, 1, "abcd", 0), FragmentHead(1, 3, 6, 2, 4, 0)})}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes 0 to 63, split over writes of 20 and 44 with a message behind them. The raw read gathers
// all 64, and the message still decodes, so it took no more than that.
TEST_F(TcpLinkFrameTest, RecvRawDataReadsExactlyTheSizeAcrossWrites)
{
    std::string hello(64, '\0');
    for (size_t i = 0; i < hello.size(); ++i) {
        hello[i] = static_cast<char>(i);
    }
    Send(Text(hello.substr(0, 20)));
    Send(Join({Text(hello.substr(20)), Message("after")}));
    std::string got(64, '\xff');
    EXPECT_EQ(link->RecvRawData(got.data(), 64, 5000), 0);
    EXPECT_EQ(got, hello);
    Frame frame = Receive(*link, true, 5000);
    EXPECT_EQ(frame.bytes, "after");
}

TEST_F(TcpLinkFrameTest, RecvRawDataResults)
{
    char buffer[64];
    Send(Bytes(10, 'h'));
    // Only 10 of 64 bytes arrive within 100 ms. The time-out gives 1 and breaks the link, so the
    // next raw read gives 3.
    EXPECT_EQ(link->RecvRawData(buffer, sizeof(buffer), 100), 1) << "time-out";
    EXPECT_TRUE(link->IsBroken());
    EXPECT_EQ(link->RecvRawData(buffer, sizeof(buffer), 100), 3) << "broken";
}

TEST_F(TcpLinkFrameTest, RecvRawDataEndsByItsDeadlineBeforeTheQuietLimit)
{
    char buffer[64];
    Send(Bytes(10, 'h'));
    const auto deadline = CSWL_TCPLink::Clock::now() + std::chrono::milliseconds(100);
    // The deadline, 100 ms away, falls long before the 60000 ms quiet limit. The read ends on it
    // with cause Deadline.
    EXPECT_EQ(link->RecvRawData(buffer, sizeof(buffer), 60000, deadline), 1);
    EXPECT_EQ(link->Cause(), CSWL_TCPLink::BreakCause::Deadline);
}

TEST_F(TcpLinkFrameTest, RecvRawDataSeesThePeerClose)
{
    LogCapture log;
    char buffer[64];
    Send(Bytes(10, 'h'));
    pair.ClosePeer();
    // The peer closes after 10 of 64 bytes. The raw read gives 2 and logs the failed receive.
    EXPECT_EQ(link->RecvRawData(buffer, sizeof(buffer), 5000), 2);
    EXPECT_TRUE(log.Contains("SWL_Recv failed"));
}
