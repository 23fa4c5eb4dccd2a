/*
 * Checks the CNetDVSDeviceOps calls that send a frame without waiting, the per-channel value
 * table, and how concurrent requests share one session. Every test first needs Ready(). Calls go
 * through s.Get() or s->. The frames a call produces are read back with Peer().WaitCommands(n)
 * before Peer().Commands()[n-1] is indexed. Frames from the device go through Peer().Send, and
 * then Sync() makes the getters reflect them.
 */
#include "OpsSession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The operations that send without waiting, the channel value table, and
// how requests share the session.

namespace {

// Concatenates the four bytes Le32 gives for each word, in list order; an empty list gives no
// bytes.
Bytes Words(std::initializer_list<uint32_t> words)
{
    Bytes bytes;
    for (uint32_t word : words) {
        Bytes le = Le32(word);
        bytes.insert(bytes.end(), le.begin(), le.end());
    }
    return bytes;
}

using ChannelTable = uint8_t[CHANNEL_COUNT][CHANNEL_VALUES];

// One row of the send table: the call to make, the command code and payload the device must see,
// and what the same call returns once the link has dropped.
struct Command
{
    const char* name;
    std::function<int(CNetDVSDeviceOps&)> operation;
    uint32_t command;
    Bytes payload;
    int resultOnceLost; // after the link is gone
};

std::vector<Command> Commands()
{
    // Static so the captureless SendChannelValues lambda can name it. Only channel 9 is filled and
    // every other entry stays zero, so refilling it on each call is harmless.
    static ChannelTable table = {};
    // Channel 9 with its values in table order: words 1, 2, 4, 3, unsent.
    table[9][0] = 11;
    table[9][1] = 22;
    table[9][2] = 44;
    table[9][3] = 33;
    table[9][4] = 55;
    static const Bytes PAYLOAD = Text("data");
    // Int results are 0 while the link is up and 4 once it is lost. SendChannelValues returns a
    // bool, folded to 0 for true and 1 for false, so its lost-link 1 means it returned false.
    // SetMediaOption(0x01020304) must send 4, 3, 2, 1, its argument lowest byte first.
    return {
        {"refresh stream",
         [](CNetDVSDeviceOps& s) { return s.RefreshStream(7); },
         0x0203,
         {7, 0, 0, 0},
         4},
        {"send param block",
         [](CNetDVSDeviceOps& s) {
             return s.SendParamBlock(PAYLOAD.data(), uint32_t(PAYLOAD.size()));
         },
         0x0408, PAYLOAD, 4},
        {"end param exchange",
         [](CNetDVSDeviceOps& s) { return s.EndParamExchange(); },
         0x0406,
         {},
         4},
        {"upgrade data, kind 0",
         [](CNetDVSDeviceOps& s) { return s.SendUpgradeData(0, PAYLOAD.data(), 4); }, 0x0A02,
         PAYLOAD, 4},
        {"upgrade data, kind 1",
         [](CNetDVSDeviceOps& s) { return s.SendUpgradeData(1, PAYLOAD.data(), 4); }, 0x0801,
         PAYLOAD, 4},
        {"upgrade data, kind 2",
         [](CNetDVSDeviceOps& s) { return s.SendUpgradeData(2, PAYLOAD.data(), 4); }, 0x0802,
         PAYLOAD, 4},
        {"upgrade data, kind 3",
         [](CNetDVSDeviceOps& s) { return s.SendUpgradeData(3, PAYLOAD.data(), 4); }, 0x0805,
         PAYLOAD, 4},
        {"start upgrade", [](CNetDVSDeviceOps& s) { return s.StartUpgrade(); }, 0x0504, {}, 4},
        {"signal stream service",
         [](CNetDVSDeviceOps& s) { return s.SignalStreamService(); },
         0x0205,
         {},
         4},
        {"signal channel service",
         [](CNetDVSDeviceOps& s) { return s.SignalChannelService(); },
         0x0302,
         {},
         4},
        {"end access", [](CNetDVSDeviceOps& s) { return s.EndAccess(); }, 0x0703, {}, 4},
        {"media option",
         [](CNetDVSDeviceOps& s) { return s.SetMediaOption(0x01020304); },
         0x0C04,
         {4, 3, 2, 1},
         4},
        {"end media exchange",
         [](CNetDVSDeviceOps& s) { return s.EndMediaExchange(); },
         0x0C07,
         {},
         4},
        {"send channel values",
         [](CNetDVSDeviceOps& s) { return s.SendChannelValues(9, table) ? 0 : 1; }, 0x0301,
         Words({11, 22, 33, 44}), 1},
        {"channel value, kind 5",
         [](CNetDVSDeviceOps& s) {
             // Kind 5 sends four bytes: the channel, then the low two bytes of the first field
             // lowest first (0xAABBCCDD gives 0xDD, 0xCC), then a zero. The other two fields are
             // not sent.
             CHANNEL_VALUE v{0xAABBCCDD, 1, 2};
             return s.SetChannelValue(3, 5, &v);
         },
         0x0305,
         {3, 0xDD, 0xCC, 0},
         4},
        {"channel value, kind 6",
         [](CNetDVSDeviceOps& s) {
             // Kind 6 sends all three fields as little-endian words, 12 bytes, without the
             // channel. The next row passes no value and expects 12 zero bytes instead.
             CHANNEL_VALUE v{0x1234, 0x05060708, 0x0A0B0C0D};
             return s.SetChannelValue(3, 6, &v);
         },
         0x0303,
         {0x34, 0, 0, 0, 8, 7, 6, 5, 0x0D, 0x0C, 0x0B, 0x0A},
         4},
        {"channel value, kind 6 without a value",
         [](CNetDVSDeviceOps& s) { return s.SetChannelValue(3, 6, nullptr); }, 0x0303, Bytes(12, 0),
         4},
    };
}

} // namespace

// Rows run in order, so recorded frame i belongs to row i. Afterwards the link is dropped and
// every row runs again to check its lost-link result.
TEST(NetDVSDeviceOpsCommands, EachSendsItsFrameAndGivesTheSendResult)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    const auto commands = Commands();
    for (size_t i = 0; i < commands.size(); ++i) {
        const auto& c = commands[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.operation(*s.Get()), 0);
        // ASSERT ends the test rather than index past what the peer has recorded.
        ASSERT_TRUE(s.Peer().WaitCommands(i + 1));
        const DeviceFrame frame = s.Peer().Commands()[i];
        EXPECT_EQ(frame.command, c.command);
        EXPECT_EQ(frame.param, 0u);
        EXPECT_EQ(frame.length, c.payload.size());
        EXPECT_EQ(frame.payload, c.payload);
    }
    // Waiting for the owner to hear of the loss keeps the second pass from starting while the
    // session still counts itself connected.
    s.Peer().Drop();
    ASSERT_TRUE(s.Owner().WaitLinkLost());
    for (const auto& c : commands) {
        EXPECT_EQ(c.operation(*s.Get()), c.resultOnceLost) << c.name << ", link lost";
    }
}

// Entries 2 and 3 travel in swapped order. Kind 2 writes entry 3 but fills the third word, and
// kind 3 writes entry 2 and fills the fourth. Kind 4 writes entry 4, which is never sent.
TEST(NetDVSDeviceOpsCommands, ChannelValueSetKeepsTheTableInItsOrder)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    ChannelTable table;
    // A fresh session holds 128 in every entry.
    EXPECT_EQ(s->GetChannelValues(table), 0);
    for (const auto& channel : table) {
        for (uint8_t value : channel) {
            ASSERT_EQ(value, 128);
        }
    }
    struct Step
    {
        int kind;
        uint32_t value;
        Bytes entry;   // channel 4's table entry afterwards
        Bytes payload; // the 0x0301 sent
    };
    // Kind 0 with 0x101 keeps only the low byte, 1. Kinds 7 and -1 change nothing but still return
    // 0 and resend the unchanged table, one frame per step.
    const Step steps[] = {
        {0, 0x101, {1, 128, 128, 128, 128}, Words({1, 128, 128, 128})},
        {1, 2, {1, 2, 128, 128, 128}, Words({1, 2, 128, 128})},
        {2, 3, {1, 2, 128, 3, 128}, Words({1, 2, 3, 128})},
        {3, 4, {1, 2, 4, 3, 128}, Words({1, 2, 3, 4})},
        {4, 5, {1, 2, 4, 3, 5}, Words({1, 2, 3, 4})},
        {7, 99, {1, 2, 4, 3, 5}, Words({1, 2, 3, 4})},
        {-1, 99, {1, 2, 4, 3, 5}, Words({1, 2, 3, 4})},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto& step = steps[i];
        SCOPED_TRACE("kind " + std::to_string(step.kind));
        CHANNEL_VALUE value{step.value, 0, 0};
        EXPECT_EQ(s->SetChannelValue(4, step.kind, &value), 0);
        ASSERT_TRUE(s.Peer().WaitCommands(i + 1));
        const DeviceFrame frame = s.Peer().Commands()[i];
        EXPECT_EQ(frame.command, 0x0301u);
        EXPECT_EQ(frame.payload, step.payload);
        EXPECT_EQ(s->GetChannelValues(table), 0);
        EXPECT_EQ(Bytes(table[4], table[4] + CHANNEL_VALUES), step.entry);
        // Channel 5 staying at 128 shows that a set touches only its own channel.
        EXPECT_EQ(Bytes(table[5], table[5] + CHANNEL_VALUES), Bytes(CHANNEL_VALUES, 128));
    }
    // Channels outside the table send nothing.
    CHANNEL_VALUE value{1, 0, 0};
    // Out-of-range channels give 4 with no frame. SendChannelValues returns false for an
    // out-of-range channel or a null table.
    EXPECT_EQ(s->SetChannelValue(64, 0, &value), 4);
    EXPECT_EQ(s->SetChannelValue(-1, 5, &value), 4);
    EXPECT_FALSE(s->SendChannelValues(64, table));
    EXPECT_FALSE(s->SendChannelValues(0, nullptr));
    // Flushes frames in flight so a stray frame would show up in the count, which must equal one
    // per step.
    ASSERT_TRUE(s.SyncCommands());
    EXPECT_EQ(s.Peer().Commands().size(), std::size(steps));
}

// Loading from the device uses the same swapped order as sending. Word 3 goes to entry 3, and word
// 4 (0xFF04, low byte 4) goes to entry 2. The fifth word, 77, is ignored, and entry 4 keeps 128.
TEST(NetDVSDeviceOpsCommands, ChannelZeroValuesFromTheDevice)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    // Words 1 to 4, of which only the low bytes count.
    ASSERT_TRUE(s.Peer().Send(0x01000301, 0, Words({0x101, 2, 3, 0xFF04, 77})));
    ASSERT_TRUE(s.Sync());
    ChannelTable table;
    EXPECT_EQ(s->GetChannelValues(table), 0);
    EXPECT_EQ(Bytes(table[0], table[0] + CHANNEL_VALUES), Bytes({1, 2, 4, 3, 128}));
    EXPECT_EQ(Bytes(table[1], table[1] + CHANNEL_VALUES), Bytes(CHANNEL_VALUES, 128));
}

// A finished request leaves state 2 until EndParamExchange or EndAccess sets it to 0. After
// EndParamExchange the earlier three-byte reply must not reach the next block query, whose own
// answer is empty.
TEST(NetDVSDeviceOpsCommands, EndingAnExchangeSettlesTheRequestAndDropsTheReply)
{
    OpsSession s([](OpsPeer& peer, const DeviceFrame& command) {
        if (command.command == 0x0405) {
            peer.Send(0x01000405, 0, Text("abc"));
        } else if (command.command == 0x0328 || command.command == 0x030D) {
            peer.Send(0x01000507, 0, {}); // done, with nothing to keep
        }
    });
    ASSERT_TRUE(s.Ready());
    uint8_t buffer[8] = {};
    uint32_t length = 0;
    ASSERT_EQ(s->GetReplyBlock(buffer, sizeof(buffer), &length), 0);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(s->GetRequestState(), 2);
    EXPECT_EQ(s->EndParamExchange(), 0);
    EXPECT_EQ(s->GetRequestState(), 0);
    EXPECT_EQ(s->QuerySettingBlock(buffer, sizeof(buffer), &length), 0);
    EXPECT_EQ(length, 0u) << "the reply was dropped";
    uint32_t value = 0;
    ASSERT_EQ(s->QuerySettingValue(&value), 0);
    EXPECT_EQ(s->GetRequestState(), 2);
    EXPECT_EQ(s->EndAccess(), 0);
    EXPECT_EQ(s->GetRequestState(), 0);
}

TEST(NetDVSDeviceOpsCommands, ParamQueriesFromSeveralThreadsTakeTurns)
{
    // The device answers each query with its own payload, a little later;
    // overlapping queries would hand one caller another's answer.
    OpsSession s([](OpsPeer& peer, const DeviceFrame& command) {
        if (command.command == 0x0407) {
            // The delay keeps each query open long enough for another thread to try one.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            peer.Send(0x01000401, 0, command.payload);
        }
    });
    ASSERT_TRUE(s.Ready());
    constexpr int THREADS = 3;
    constexpr int ROUNDS = 5;
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        // Queries are tagged with thread and round, so a reply echoing another caller's query
        // fails the comparison.
        workers.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                const Bytes query = Text("query " + std::to_string(t) + "." + std::to_string(i));
                uint8_t* reply = nullptr;
                uint32_t length = 0;
                ASSERT_EQ(s->QueryParamBlock(query.data(), uint32_t(query.size()), &reply, &length),
                          0);
                EXPECT_EQ(Bytes(reply, reply + length), query);
                // The caller owns the returned buffer and frees it with delete[].
                delete[] reply;
            }
        });
    }
    // Meanwhile the request lock is taken alone, as the receive side does.
    workers.emplace_back([&] {
        CHANNEL_VALUE value{1, 0, 0};
        for (int i = 0; i < ROUNDS * THREADS; ++i) {
            // i % 5 cycles kinds 0 to 4 on channel 0, fifteen sets in all.
            EXPECT_EQ(s->SetChannelValue(0, i % 5, &value), 0);
        }
    });
    for (auto& worker : workers) {
        worker.join();
    }
}
