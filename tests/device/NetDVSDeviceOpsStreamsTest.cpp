/*
 * Tests the per-pair open counting behind OpenStream and CloseStream, and the commands it puts on
 * the wire. Each test calls the session's ops object directly and then runs Barrier. It then
 * compares the frames the peer read, reduced to code and payload, in the order they were sent. The
 * first open of a pair sends 0x0201, and each later open of it sends 0x0203. The close that brings
 * the count to zero sends 0x0202, while earlier closes send nothing. Closing a pair with no count
 * left returns 15.
 */
#include "OpsSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// One command as the peer read it, trimmed to the two fields the matchers compare.
struct Sent
{
    uint32_t command;
    Bytes payload;
};

// The commands the peer read, without their headers' other fields.
std::vector<Sent> SentCommands(OpsSession& s)
{
    std::vector<Sent> sent;
    for (const auto& frame : s.Peer().Commands()) {
        sent.push_back({frame.command, frame.payload});
    }
    return sent;
}

// Waits until the peer has read every command sent so far, so SentCommands sees them all. A failed
// ASSERT here only returns from this helper, so the calling test goes on and its size check then
// reports the shortfall.
void Barrier(OpsSession& s)
{
    ASSERT_TRUE(s.SyncCommands());
}

// Casts both expected values to the frame's types, so an integer literal code and a braced payload
// compare exactly.
MATCHER_P2(IsCommand, command, payload, "")
{
    return arg.command == uint32_t(command) && arg.payload == Bytes(payload);
}

} // namespace

TEST(NetDVSDeviceOpsStreams, OpenTwiceThenCloseTwice)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    EXPECT_EQ(s->OpenStream(2, 1), 0);
    // The second open of (2, 1) raises the count to 2 and sends 0x0203, not another 0x0201.
    EXPECT_EQ(s->OpenStream(2, 1), 0) << "a second open counts and refreshes";
    EXPECT_EQ(s->CloseStream(2, 1), 0) << "still open once";
    // This close takes the count from 1 to 0, so it is the only close that sends 0x0202.
    EXPECT_EQ(s->CloseStream(2, 1), 0);
    EXPECT_EQ(s->CloseStream(2, 1), 15) << "closed for good";
    Barrier(s);
    auto sent = SentCommands(s);
    // The five calls produce three frames: open, refresh and close. The first close left the count
    // at 1 and sent nothing.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_THAT(sent[0], IsCommand(0x0201, Bytes{2, 1, 0, 0}));
    // The refresh payload keeps only the second argument, 1, where open and close carry both.
    EXPECT_THAT(sent[1], IsCommand(0x0203, Bytes{1, 0, 0, 0})) << "the stream only";
    EXPECT_THAT(sent[2], IsCommand(0x0202, Bytes{2, 1, 0, 0}));
}

TEST(NetDVSDeviceOpsStreams, PairsAreCountedApart)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    EXPECT_EQ(s->CloseStream(0, 0), 15) << "never opened";
    EXPECT_EQ(s->OpenStream(1, 0), 0);
    EXPECT_EQ(s->OpenStream(0, 1), 0) << "another pair: opened on the wire too";
    // (1, 1) and (0, 0) each share one value with an open pair but match neither, so each is
    // closed-for-good with 15.
    EXPECT_EQ(s->CloseStream(1, 1), 15);
    EXPECT_EQ(s->CloseStream(0, 0), 15);
    EXPECT_EQ(s->CloseStream(1, 0), 0);
    EXPECT_EQ(s->CloseStream(0, 1), 0);
    Barrier(s);
    auto sent = SentCommands(s);
    // Only the two opens and the two real closes went out; the 15 results sent nothing.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_THAT(sent[0], IsCommand(0x0201, Bytes{1, 0, 0, 0}));
    EXPECT_THAT(sent[1], IsCommand(0x0201, Bytes{0, 1, 0, 0}));
    EXPECT_THAT(sent[2], IsCommand(0x0202, Bytes{1, 0, 0, 0}));
    EXPECT_THAT(sent[3], IsCommand(0x0202, Bytes{0, 1, 0, 0}));
}

TEST(NetDVSDeviceOpsStreams, FailedOpenLeavesThePairClosed)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    EXPECT_EQ(s->OpenStream(3, 0), 0);
    s.Peer().Drop();
    ASSERT_TRUE(s.Owner().WaitLinkLost());
    // With the link gone the open's send fails with 4, and (4, 0) gets no count.
    EXPECT_EQ(s->OpenStream(4, 0), 4);
    EXPECT_EQ(s->CloseStream(4, 0), 15) << "a pair whose open failed is not recorded";
    EXPECT_EQ(s->OpenStream(3, 0), 0) << "an open pair only counts";
    EXPECT_EQ(s->CloseStream(3, 0), 0);
    // The count had reached 1 again, so this close is the one that sends.
    EXPECT_EQ(s->CloseStream(3, 0), 4) << "the last close sends, and the send fails";
    EXPECT_EQ(s->CloseStream(3, 0), 15) << "removed all the same";
}

TEST(NetDVSDeviceOpsStreams, ThreadsSharingOnePairOpenAndCloseItOnce)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 10;
    // Runs operation ROUNDS times on each of THREADS threads at once, and joins them all before
    // returning.
    auto everyone = [&](auto operation) {
        std::vector<std::thread> workers;
        for (int t = 0; t < THREADS; ++t) {
            workers.emplace_back([&] {
                for (int i = 0; i < ROUNDS; ++i) {
                    EXPECT_EQ(operation(), 0);
                }
            });
        }
        for (auto& worker : workers) {
            worker.join();
        }
    };
    everyone([&] { return s->OpenStream(5, 2); });
    everyone([&] { return s->CloseStream(5, 2); });
    // 40 opens and 40 closes leave the count at zero, so one more close gives 15.
    EXPECT_EQ(s->CloseStream(5, 2), 15);
    Barrier(s);
    int opens = 0, refreshes = 0, closes = 0;
    for (const auto& sent : SentCommands(s)) {
        opens += sent.command == 0x0201;
        refreshes += sent.command == 0x0203;
        closes += sent.command == 0x0202;
    }
    EXPECT_EQ(opens, 1);
    // Of the 40 concurrent opens, exactly one finds the count at zero and sends 0x0201; the other
    // 39 send refreshes.
    EXPECT_EQ(refreshes, THREADS * ROUNDS - 1);
    EXPECT_EQ(closes, 1);
}
