/*
 * Tests CNetDVSDeviceOps calls that wait for a device answer that never comes. Each Operation from
 * OpsOperations wraps one call with fixed arguments, so one table can drive every call, and
 * returns an Outcome whose result is checked. Each case runs on its own OpsSession. In some, a
 * peer hook drops the link on the first command; in others the session is not logged in or the
 * arguments are refused. The checks cover the result code, the link status, the owner's link-lost
 * count and the commands the peer received. The last test shortens the session's timeouts and runs
 * every case on its own thread at once, bounding each elapsed time.
 */
#include "OpsOperations.h"
#include "OpsSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// The operations that wait for the device, when the answer does not come:
// a lost link, no login yet, arguments that do not fit, no answer at all.

TEST(NetDVSDeviceOpsWaits, LinkLostWhileWaitingGives4AndTellsTheOwnerOnce)
{
    struct Case
    {
        const char* name;
        Operation operation;
    };
    const Case cases[] = {
        {"reply block", ReplyBlock(4)},
        {"param query", QueryParam({1})},
        {"device block", DeviceBlock()},
        {"device state", DeviceState()},
        {"finish upgrade", Plain(&CNetDVSDeviceOps::FinishUpgrade)},
        {"request access", Plain(&CNetDVSDeviceOps::RequestAccess)},
        {"device record", DeviceRecord()},
        {"param block", ParamBlock(4)},
        {"setting value", Value(&CNetDVSDeviceOps::QuerySettingValue)},
        {"setting status", Value(&CNetDVSDeviceOps::QuerySettingStatus)},
        {"setting block", SettingBlock(4)},
        {"stream request", StreamRequest({})},
        {"named stream request", NamedStreamRequest("n", {})},
        {"QR code", QrCode("q")},
        {"media value", MediaValue({})},
        {"media block", MediaBlock(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Any command the peer reads makes it drop the connection, so the wait ends by link loss
        // rather than by a timeout.
        OpsSession s([](OpsPeer& peer, const DeviceFrame&) { peer.Drop(); });
        ASSERT_TRUE(s.Ready());
        EXPECT_EQ(c.operation(*s.Get()).result, 4);
        ASSERT_TRUE(s.Owner().WaitLinkLost());
        EXPECT_EQ(s->GetLinkStatus(), 4);
        // Once the status is 4, the call fails at once with 4 again.
        EXPECT_EQ(c.operation(*s.Get()).result, 4) << "and again once it is known";
        s.Release();
        // Two failed calls and the release still told the owner of the loss only once.
        EXPECT_EQ(s.Owner().LinkLost(), 1);
    }
}

TEST(NetDVSDeviceOpsWaits, BeforeLoginNothingIsSentAndNothingWaits)
{
    const Operation operations[] = {
        ReplyBlock(4),
        QueryParam({1}),
        DeviceBlock(),
        DeviceState(),
        Plain(&CNetDVSDeviceOps::FinishUpgrade),
        Plain(&CNetDVSDeviceOps::RequestAccess),
        DeviceRecord(),
        ParamBlock(4),
        Plain(&CNetDVSDeviceOps::RefreshParamBlock),
        Value(&CNetDVSDeviceOps::QuerySettingValue),
        Value(&CNetDVSDeviceOps::QuerySettingStatus),
        SettingBlock(4),
        StreamRequest({}),
        NamedStreamRequest("n", {}),
        QrCode("q"),
        MediaValue({}),
        MediaBlock(4),
    };
    OpsSession s(nullptr, {}, false);
    ASSERT_TRUE(s.Ready());
    for (const auto& operation : operations) {
        EXPECT_EQ(operation(*s.Get()).result, 4);
    }
    // The peer has read everything sent, and nothing was, so each refusal happened before any
    // send.
    ASSERT_TRUE(s.SyncCommands());
    EXPECT_TRUE(s.Peer().Commands().empty());
}

TEST(NetDVSDeviceOpsWaits, ArgumentsThatDoNotFitAreRefusedUnsent)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    uint32_t value = 0;
    // Each of these sizes is refused with 15 and each of these lengths with 11, before anything is
    // sent.
    const Bytes data(197, 1);
    EXPECT_EQ(s->SubmitNamedStreamRequest(std::string(60, 'n').c_str(), nullptr, 0, &value), 15);
    EXPECT_EQ(s->SubmitNamedStreamRequest("n", data.data(), uint32_t(data.size()), &value), 15);
    EXPECT_EQ(s->SetNetworkQRCode(std::string(256, 'q').c_str()), 15);
    EXPECT_EQ(s->SendUpgradeData(4, nullptr, 0), 11);
    EXPECT_EQ(s->SendUpgradeData(-1, nullptr, 0), 11);
    ASSERT_TRUE(s.SyncCommands());
    EXPECT_TRUE(s.Peer().Commands().empty());
}

TEST(NetDVSDeviceOpsWaits, UnansweredBoundedWaitsGiveUpAfterTheirLimit)
{
    struct Case
    {
        const char* name;
        Operation operation;
        int limitMs; // polls of the poll interval, or the reply window
        int result;
    };
    // The protocol's windows (polls of 100 ms, replies of 5 s, the device
    // record's 10 s) shortened twenty times.
    SessionTimeouts shortened;
    // Worked numbers: 30 polls of 5 ms give the 150 ms limit, 60 give 300 ms and 100 give 500 ms.
    // The reply and record windows become 250 ms and 500 ms.
    shortened.poll = std::chrono::milliseconds(5);
    shortened.reply = std::chrono::milliseconds(250);
    shortened.record = std::chrono::milliseconds(500);
    // Pins the defaults, so the shortened values stay one twentieth of them.
    EXPECT_EQ(SessionTimeouts{}.poll, std::chrono::milliseconds(100));
    EXPECT_EQ(SessionTimeouts{}.reply, std::chrono::milliseconds(5000));
    EXPECT_EQ(SessionTimeouts{}.record, std::chrono::milliseconds(10000));
    // Each on a session of its own, all at once.
    const Case cases[] = {
        {"device block, 30 polls", DeviceBlock(), 150, 15},
        {"setting value, 100 polls", Value(&CNetDVSDeviceOps::QuerySettingValue), 500, 15},
        {"setting block, 30 polls", SettingBlock(4), 150, 15},
        {"stream request, 60 polls", StreamRequest({}), 300, 15},
        {"named stream request, 60 polls", NamedStreamRequest("n", {}), 300, 15},
        {"media value, 100 polls", MediaValue({}), 500, 15},
        {"media block, 30 polls", MediaBlock(4), 150, 15},
        {"device record", DeviceRecord(), 500, 4},
        {"param block", ParamBlock(4), 250, 4},
        {"QR code", QrCode("q"), 250, 18},
    };
    struct Run
    {
        Outcome outcome;
        long long elapsedMs = -1;
        int linkStatus = -1;
        bool ready = false;
    };
    // One slot per case. Each thread writes only its own slot, and the main thread reads the slots
    // after every join.
    std::vector<Run> runs(std::size(cases));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(cases); ++i) {
        threads.emplace_back([&, i] {
            OpsSession s;
            // Readiness is stored and asserted on the main thread, where a failed ASSERT stops the
            // test.
            runs[i].ready = s.Ready();
            if (!runs[i].ready) {
                return;
            }
            // Starts from the session's current timeouts so any field not shortened keeps its
            // value.
            SessionTimeouts timeouts = s->Timeouts();
            timeouts.poll = shortened.poll;
            timeouts.reply = shortened.reply;
            timeouts.record = shortened.record;
            s->SetTimeouts(timeouts);
            auto start = std::chrono::steady_clock::now();
            runs[i].outcome = cases[i].operation(*s.Get());
            runs[i].elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
            runs[i].linkStatus = s->GetLinkStatus();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(runs[i].ready);
        EXPECT_EQ(runs[i].outcome.result, cases[i].result);
        // The elapsed time may fall up to 20 ms short of its limit, and no more.
        EXPECT_GE(runs[i].elapsedMs, cases[i].limitMs - 20);
        // Far beyond its limit would be a wait with another limit, or none.
        EXPECT_LT(runs[i].elapsedMs, cases[i].limitMs * 3 + 2000);
        EXPECT_EQ(runs[i].linkStatus, 0) << "a missing answer is not a lost link";
    }
}
