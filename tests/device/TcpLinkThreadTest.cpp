// Sending, the keep-alive and receive threads, the break notice and Destroy.
#include "CEvent.h"
#include "CSWL_TCPLink.h"
#include "LoopbackPeer.h"
#include "PUB_Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <linux/sockios.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

namespace {

// What the owner of a link hears through its callback.
struct Owner
{
    std::mutex lock;
    std::vector<std::string> messages;
    std::atomic<int> breaks{0};
    CEvent broken{true, false};
    CEvent gotMessage{false, false};

    static int Callback(void* user, char* buffer, int length)
    {
        auto* owner = static_cast<Owner*>(user);
        if (!buffer) {
            EXPECT_EQ(length, -1);
            ++owner->breaks;
            owner->broken.Set();
            return 0;
        }
        {
            std::lock_guard<std::mutex> guard(owner->lock);
            owner->messages.emplace_back(buffer, static_cast<size_t>(length));
        }
        owner->gotMessage.Set();
        return 0;
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return messages.size();
    }
};

// Reads one link message from the test's end: header, then payload.
bool ReadLinkMessage(int fd, std::string& payload)
{
    std::string header;
    if (!ReadExactly(fd, header, 8) || header.compare(0, 4, "1111") != 0) {
        return false;
    }
    int32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        length |= static_cast<int32_t>(static_cast<unsigned char>(header[4 + i])) << (8 * i);
    }
    return length >= 0 && ReadExactly(fd, payload, static_cast<size_t>(length));
}

} // namespace

class SendBuffFramingTest : public ::testing::TestWithParam<int>
{};

TEST_P(SendBuffFramingTest, PeerReadsHeaderThenTheBytes)
{
    SocketPair pair;
    CSWL_TCPLink* link = CSWL_TCPLink::Create(pair.TakeLinkSide());
    std::string data(static_cast<size_t>(GetParam()), '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7);
    }
    // Large messages outgrow the socket buffers: the test's end reads meanwhile.
    std::string received;
    bool readOk = false;
    std::thread reader([&] { readOk = ReadLinkMessage(pair.peer, received); });
    EXPECT_EQ(link->SendBuff(data.data(), GetParam()), 0);
    reader.join();
    EXPECT_TRUE(readOk);
    EXPECT_TRUE(received == data) << "payload differs, " << received.size() << " bytes";
    link->Destroy();
}

// An empty message, small ones around 1 KiB and one that outgrows the socket
// buffers.
INSTANTIATE_TEST_SUITE_P(Sizes, SendBuffFramingTest,
                         ::testing::Values(0, 16, 1024, 1025, 3 * 1024 * 1024));

// A device that reads slowly must not leave megabytes of the payload queued
// in the kernel for every link: the socket holds back what it cannot send.
TEST(TcpLinkSend, SlowReaderLeavesLittleUnsentInTheKernel)
{
    SocketPair pair;
    CSWL_TCPLink* link = CSWL_TCPLink::Create(pair.TakeLinkSide());
    const std::string data(4 * 1024 * 1024, 'p');
    int mostUnsent = 0;
    size_t left = data.size();
    std::thread reader([&] {
        std::string header;
        if (!ReadExactly(pair.peer, header, 8)) {
            return;
        }
        std::string piece;
        while (left > 0) {
            int unsent = 0;
            if (ioctl(link->GetSocket(), SIOCOUTQNSD, &unsent) == 0) {
                mostUnsent = std::max(mostUnsent, unsent);
            }
            const size_t take = std::min<size_t>(left, 32 * 1024);
            if (!ReadExactly(pair.peer, piece, take)) {
                return;
            }
            left -= take;
            PUB_Sleep(1);
        }
    });
    EXPECT_EQ(link->SendBuff(data.data(), int(data.size())), 0);
    reader.join();
    EXPECT_EQ(left, 0U);
    EXPECT_GT(mostUnsent, 0) << "the sender never had to wait";
    // One segment of up to 64 KiB may go in past the limit.
    EXPECT_LE(mostUnsent, CSWL_TCPLink::UNSENT_LIMIT + 64 * 1024);
    link->Destroy();
}

TEST(TcpLinkSend, RejectsANegativeLength)
{
    SocketPair pair;
    CSWL_TCPLink* link = CSWL_TCPLink::Create(pair.TakeLinkSide());
    EXPECT_EQ(link->SendBuff("x", -1), -1);
    EXPECT_FALSE(link->IsBroken());
    link->Destroy();
}

TEST(TcpLinkCreate, NeedsASocket)
{
    EXPECT_EQ(CSWL_TCPLink::Create(SWL_INVALID_SOCKET), nullptr);
}

TEST(TcpLinkThreads, ReceiveThreadDeliversEveryMessageInOrder)
{
    SocketPair pair;
    Owner owner;
    CSWL_TCPLink* link = CSWL_TCPLink::Create(pair.TakeLinkSide());
    ASSERT_EQ(link->Init(&Owner::Callback, &owner), 0);
    ASSERT_EQ(link->StartAutoRecv(), 0);
    EXPECT_EQ(link->StartAutoRecv(), 1);
    ASSERT_TRUE(WriteAll(pair.peer, Join({Message("one"), KeepAlive(), Fragment(1, 2, 3, 1, "t", 0),
                                          Fragment(1, 2, 3, 2, "wo", 0), Message("three")})));
    for (int i = 0; i < 50 && owner.Count() < 3; ++i) {
        owner.gotMessage.Wait(100);
    }
    link->Destroy();
    EXPECT_EQ(owner.messages, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(TcpLinkThreads, KeepAliveHeaderGoesOutEverySecond)
{
    SocketPair pair;
    Owner owner;
    CSWL_TCPLink* link = CSWL_TCPLink::Create(pair.TakeLinkSide());
    ASSERT_EQ(link->Init(&Owner::Callback, &owner), 0);
    std::string header;
    EXPECT_TRUE(ReadExactly(pair.peer, header, 8));
    EXPECT_EQ(Text(header), KeepAlive());
    link->Destroy();
}

// A rhythm too long for the clock never comes due: no keep-alive goes out,
// yet a break still ends the nap and is reported.
TEST(TcpLinkThreads, KeepAliveRhythmBeyondTheClockSendsNothing)
{
    SocketPair pair;
    Owner owner;
    CSWL_TCPLink* link = CSWL_TCPLink::Create(pair.TakeLinkSide());
    link->SetTimings(std::chrono::milliseconds(20000), std::chrono::milliseconds::max());
    ASSERT_EQ(link->Init(&Owner::Callback, &owner), 0);
    pollfd peer{pair.peer, POLLIN, 0};
    EXPECT_EQ(poll(&peer, 1, 300), 0) << "a keep-alive went out";
    pair.ClosePeer();
    // The peer's reset reaches the link at its next send at the latest.
    for (int i = 0; i < 100 && link->SendBuff("x", 1) == 0; ++i) {
    }
    ASSERT_TRUE(link->IsBroken());
    EXPECT_TRUE(owner.broken.Wait(10000)) << "no break notice";
    link->Destroy();
    EXPECT_EQ(owner.breaks.load(), 1);
}

// How the peer goes away: with the receive thread running (it sees the close)
// or with the keep-alive thread alone (its send fails).
class BreakNoticeTest : public ::testing::TestWithParam<bool>
{};

TEST_P(BreakNoticeTest, ComesExactlyOnceWhenThePeerGoesAway)
{
    const bool autoRecv = GetParam();
    SocketPair pair;
    Owner owner;
    CSWL_TCPLink* link = CSWL_TCPLink::Create(pair.TakeLinkSide());
    ASSERT_EQ(link->Init(&Owner::Callback, &owner), 0);
    if (autoRecv) {
        ASSERT_EQ(link->StartAutoRecv(), 0);
    }
    pair.ClosePeer();
    EXPECT_TRUE(owner.broken.Wait(10000)) << "no break notice";
    EXPECT_TRUE(link->IsBroken());
    EXPECT_EQ(link->SendBuff("x", 1), -1);
    link->Destroy();
    EXPECT_EQ(owner.breaks.load(), 1);
    EXPECT_EQ(owner.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Peer, BreakNoticeTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "ReceiveThread" : "KeepAliveOnly");
                         });

TEST(TcpLinkThreads, DestroyWithoutThreadsClosesTheSocket)
{
    SocketPair pair;
    CSWL_TCPLink* link = CSWL_TCPLink::Create(pair.TakeLinkSide());
    EXPECT_EQ(link->SendBuff("bye", 3), 0);
    EXPECT_EQ(link->Destroy(), 0);
    EXPECT_EQ(Text(ReadToEnd(pair.peer)), Message("bye"));
}

// A callback that is still running while Destroy waits for its thread may
// try to send: the link is already broken, so nothing reaches the socket.
TEST(TcpLinkThreads, SendBuffAfterDestroyBeganFailsAtOnce)
{
    struct Context
    {
        CSWL_TCPLink* link = nullptr;
        CEvent inCallback{true, false};
        std::atomic<int> sendResult{0};
        std::atomic<bool> sawBroken{false};
    } context;

    SocketPair pair;
    context.link = CSWL_TCPLink::Create(pair.TakeLinkSide());
    ASSERT_EQ(context.link->Init(
                  [](void* user, char* buffer, int) -> int {
                      auto* c = static_cast<Context*>(user);
                      if (!buffer || c->inCallback.Wait(0)) {
                          return 0;
                      }
                      c->inCallback.Set();
                      // Ready signal: Destroy has latched the broken flag.
                      for (int i = 0; i < 5000 && !c->link->IsBroken(); ++i) {
                          PUB_Sleep(1);
                      }
                      c->sawBroken = c->link->IsBroken();
                      c->sendResult = c->link->SendBuff("late", 4);
                      return 0;
                  },
                  &context),
              0);
    ASSERT_EQ(context.link->StartAutoRecv(), 0);
    ASSERT_TRUE(WriteAll(pair.peer, Message("ping")));
    ASSERT_TRUE(context.inCallback.Wait(10000));
    context.link->Destroy();

    EXPECT_TRUE(context.sawBroken.load());
    EXPECT_EQ(context.sendResult.load(), -1);
    // Only keep-alives may have gone out; "late" must not.
    std::string rest = ReadToEnd(pair.peer);
    EXPECT_EQ(rest.find("late"), std::string::npos);
    EXPECT_EQ(rest.size() % 8, 0u);
}
