/*
 * Tests the upgrade state that the session builds from device reports. The peer sends a report
 * frame with a code, param 0 and a 32-bit little-endian value, and Sync waits until the session
 * has handled it. The test then reads the state through PollUpgradeProgress, GetUpgradeProgress,
 * GetUpgradeError and GetUpgradeModeResult. LogCapture collects what the report handler logs, so
 * its text, level and function can be matched. The last two tests check that polling returns 4,
 * and leaves the percentage unwritten, when the link is lost or the session never logged in.
 */
#include "LogCapture.h"
#include "OpsSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace {

// Stored into percent before each poll, so a value still equal to it afterwards shows the poll did
// not write percent.
constexpr int UNSET_VALUE = -77;

// One look at the progress: what the device reported before it (a code and
// its value; code 0 for nothing), then the poll's result and percentage.
struct Poll
{
    const char* name;
    uint32_t code;
    uint32_t value;
    int result;
    int percent;
};

} // namespace

TEST(NetDVSDeviceOpsUpgrade, ProgressPollHandsOutEachNewValueOnce)
{
    // The rows run in order on one session, and each relies on what the earlier rows left. A fresh
    // value v in 1..100 gives result 0 and percent v - 1: 51 gives 50 and 100 gives 99. A repeat,
    // or no report at all, gives 3. A reported 0 gives 8. 150 and -5 give 0 without touching
    // percent. After the 0, 100 counts as new again.
    const Poll polls[] = {
        {"no report yet", 0, 0, 3, UNSET_VALUE},
        {"begun: 0x01000504", 0x01000504, 0, 8, UNSET_VALUE},
        {"1 percent", 0x01000506, 1, 0, 0},
        {"1 again", 0, 0, 3, UNSET_VALUE},
        {"51 by 0x01000802", 0x01000802, 51, 0, 50},
        {"51 again", 0, 0, 3, UNSET_VALUE},
        {"100 after 50 by 0x01000A04", 0x01000A04, 100, 0, 99},
        {"100 after 99", 0, 0, 3, UNSET_VALUE},
        {"out of range", 0x01000506, 150, 0, UNSET_VALUE},
        {"back to 0 by 0x01000505", 0x01000505, 0, 8, UNSET_VALUE},
        {"100 after a 0 is new again", 0x01000506, 100, 0, 99},
        {"negative", 0x01000506, uint32_t(-5), 0, UNSET_VALUE},
    };
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    for (const auto& poll : polls) {
        SCOPED_TRACE(poll.name);
        // Rows with code 0 send nothing, so the poll sees the value the previous row left.
        if (poll.code) {
            ASSERT_TRUE(s.Peer().Send(poll.code, 0, Le32(poll.value)));
            ASSERT_TRUE(s.Sync());
        }
        int percent = UNSET_VALUE;
        EXPECT_EQ(s->PollUpgradeProgress(&percent), poll.result);
        EXPECT_EQ(percent, poll.percent);
    }
}

TEST(NetDVSDeviceOpsUpgrade, StartResetAndProgressValues)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    // -1 before any progress report has arrived.
    EXPECT_EQ(s->GetUpgradeProgress(), -1);
    ASSERT_TRUE(s.Peer().Send(0x01000506, 0, Le32(40)));
    ASSERT_TRUE(s.Sync());
    EXPECT_EQ(s->GetUpgradeProgress(), 40);
    EXPECT_EQ(s->StartUpgrade(), 0);
    EXPECT_EQ(s->GetUpgradeProgress(), -1) << "cleared before the start goes out";
    int percent = UNSET_VALUE;
    // With progress back at -1 the poll answers 3, as it does before any report.
    EXPECT_EQ(s->PollUpgradeProgress(&percent), 3);
    ASSERT_TRUE(s.Peer().Send(0x01000801, 0, Le32(5)));
    ASSERT_TRUE(s.Sync());
    // Error report 5 on 0x01000801 is kept as 8.
    EXPECT_EQ(s->GetUpgradeError(), 8);
    EXPECT_EQ(s->ResetUpgrade(), 0);
    // ResetUpgrade sets progress and error to 0. The poll then gives 8, as a reported 0 does in
    // the table test.
    EXPECT_EQ(s->GetUpgradeProgress(), 0);
    EXPECT_EQ(s->GetUpgradeError(), 0);
    EXPECT_EQ(s->PollUpgradeProgress(&percent), 8);
}

TEST(NetDVSDeviceOpsUpgrade, UpgradeErrorsAreMappedAndLogged)
{
    struct Case
    {
        uint32_t code;
        uint32_t error;
        int mapped;
    };
    // Both codes map the same way. Error 1 becomes 20, 22 stays 22, and 7 and 0xFFFFFFFF become 8.
    // The final 0 clears the error back to 0.
    const Case cases[] = {
        {0x01000801, 1, 20},         {0x01000A03, 22, 22}, {0x01000801, 7, 8},
        {0x01000A03, 0xFFFFFFFF, 8}, {0x01000801, 0, 0},
    };
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    EXPECT_EQ(s->GetUpgradeError(), 0);
    for (const auto& c : cases) {
        const std::string text =
            "upgrade failed " + std::to_string(int32_t(c.error)) + ", mac: " + TEST_MAC;
        SCOPED_TRACE(text);
        // A fresh capture per case, so Matching sees only that case's lines.
        LogCapture log;
        ASSERT_TRUE(s.Peer().Send(c.code, 0, Le32(c.error)));
        ASSERT_TRUE(s.Sync());
        EXPECT_EQ(s->GetUpgradeError(), c.mapped);
        auto lines = log.Matching(text);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 2);
        EXPECT_EQ(lines[0].function, "CNetDVSDevice::ProcRecvCmd");
    }
}

TEST(NetDVSDeviceOpsUpgrade, UpgradeModeResultIsKeptAndLogged)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    // 255 until a mode result has been reported.
    EXPECT_EQ(s->GetUpgradeModeResult(), 255);
    LogCapture log;
    ASSERT_TRUE(s.Peer().Send(0x01000A06, 0, Le32(3)));
    ASSERT_TRUE(s.Sync());
    EXPECT_EQ(s->GetUpgradeModeResult(), 3);
    // The mode result report also moves the request state to 2.
    EXPECT_EQ(s->GetRequestState(), 2);
    auto lines = log.Matching(std::string("set upgrade mode result 3, mac: ") + TEST_MAC);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].function, "CNetDVSDevice::ProcRecvCmd");
}

TEST(NetDVSDeviceOpsUpgrade, QrCodeAnswerIsLogged)
{
    // The scripted peer answers every command it reads with 0x01000308 carrying 1; that reply is
    // what gets logged.
    OpsSession s([](OpsPeer& peer, const DeviceFrame&) { peer.Send(0x01000308, 0, Le32(1)); });
    ASSERT_TRUE(s.Ready());
    LogCapture log;
    EXPECT_EQ(s->SetNetworkQRCode("q"), 0);
    auto lines = log.Matching(std::string("set network qrcode result 1, mac: ") + TEST_MAC);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].function, "CNetDVSDevice::ProcRecvCmd");
}

TEST(NetDVSDeviceOpsUpgrade, ProgressPollWithTheLinkLostGives4AndFreesTheLock)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    ASSERT_TRUE(s.Peer().Send(0x01000506, 0, Le32(60)));
    ASSERT_TRUE(s.Sync());
    int percent = UNSET_VALUE;
    ASSERT_EQ(s->PollUpgradeProgress(&percent), 0);
    // A reported 60 comes out as 59, as in the table test.
    EXPECT_EQ(percent, 59);
    s.Peer().Drop();
    ASSERT_TRUE(s.Owner().WaitLinkLost());
    percent = UNSET_VALUE;
    EXPECT_EQ(s->PollUpgradeProgress(&percent), 4);
    EXPECT_EQ(percent, UNSET_VALUE);
    // The status lock is re-entrant: only another thread shows it was left free.
    auto other = std::async(std::launch::async, [&] {
        int seen = UNSET_VALUE;
        return std::make_pair(s->PollUpgradeProgress(&seen), s->GetLinkStatus());
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(other.get(), std::make_pair(4, 4));
    // The last reported progress survives the link loss.
    EXPECT_EQ(s->GetUpgradeProgress(), 60);
}

TEST(NetDVSDeviceOpsUpgrade, ProgressPollBeforeLoginGives4)
{
    // Built with false as its third argument, the session is never logged in, as the test's name
    // says.
    OpsSession s(nullptr, {}, false);
    ASSERT_TRUE(s.Ready());
    int percent = UNSET_VALUE;
    EXPECT_EQ(s->PollUpgradeProgress(&percent), 4);
    EXPECT_EQ(percent, UNSET_VALUE);
}
