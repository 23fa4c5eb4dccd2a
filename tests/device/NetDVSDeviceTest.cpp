/*
 * Tests opening a CNetDVSDevice session against ScriptedDevice, whose callback plays the device's
 * side of one connection. It sends a hello and frames, reads the session's request, and waits for
 * the test's Signal. OpenSession connects a session to it. The checks cover the stored hello, open
 * failures with their error codes and log lines, a refused connection, the config import exchange,
 * the base class's default slot results, and the session parameter triple. Each test signals the
 * device once done, so its script stops waiting and the session can close.
 */
#include "CNetDVSDevice.h"
#include "LogCapture.h"
#include "ScriptedDevice.h"
#include "SessionTestKit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(NetDVSDeviceOpen, HelloIsKeptAndSessionStartsLoggedOut)
{
    HelloFields fields;
    // Every field is set away from its default, so each can be told apart after the open.
    fields.encryptType = 0x10000;
    fields.encryptParam[0] = 0xA1;
    fields.loginEncrypt = 2;
    fields.nonce = 0x030201;
    fields.dataEncrypt = 1;
    CEvent checked(true, false);
    ScriptedDevice device([&](ScriptedDevice::Connection& c) {
        c.SendRaw(MakeHello(fields));
        // Holds the connection open until the test signals.
        c.AwaitSignal();
    });
    LogCapture log;
    int32_t error = -1;
    SessionPtr session = OpenSession(device, nullptr, &error);
    ASSERT_TRUE(session);
    EXPECT_EQ(error, 0);
    const DEVICE_HELLO& hello = session->Hello();
    // The default hello carries generation 3, which the session accepts.
    EXPECT_EQ(hello.generation, 3u);
    EXPECT_EQ(hello.encryptType, 0x10000);
    EXPECT_EQ(hello.encryptParam[0], 0xA1);
    EXPECT_EQ(hello.loginEncrypt, 2);
    EXPECT_EQ(HelloNonce(hello), 0x030201u);
    EXPECT_EQ(hello.dataEncrypt, 1);
    EXPECT_EQ(session->Mac(), TEST_MAC);
    // 4 while not logged in.
    EXPECT_EQ(session->GetLinkStatus(), 4);
    // The connection runs over the loopback adapter, which has a zero address.
    EXPECT_TRUE(log.Contains(std::string("localMac: 00:00:00:00:00:00, mac: ") + TEST_MAC));
    session.reset(); // no request outstanding: returns at once
    device.Signal();
}

TEST(NetDVSDeviceOpen, FailuresLeaveNothingOpen)
{
    struct Case
    {
        const char* name;
        Bytes sent;      // what the device sends before it waits
        bool closeAfter; // the device closes instead of waiting
        int32_t error;
        std::string logged;
    };
    HelloFields old;
    old.generation = 2;
    HelloFields newer;
    newer.generation = 4;
    HelloFields huge;
    huge.generation = 0xFFFFFFFFu;
    // Generation 2 gives 13. Generation 4 and 0xFFFFFFFF give 14, and the latter is logged as -1
    // because it is printed signed. A 10-byte hello gives 15, logged as recv failed 1 if the
    // device stays silent and recv failed 2 if it closes.
    const Case cases[] = {
        {"generation 2", MakeHello(old), false, 13, "unsupported device 2, mac: "},
        {"generation 4", MakeHello(newer), false, 14, "unsupported device 4, mac: "},
        {"generation 2^32-1", MakeHello(huge), false, 14, "unsupported device -1, mac: "},
        {"short hello, then silence", Bytes(10, 3), false, 15, "recv failed 1, mac: "},
        {"short hello, then close", Bytes(10, 3), true, 15, "recv failed 2, mac: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written on the device thread and read after Join.
        std::atomic<bool> closedBySession{false};
        ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
            conn.SendRaw(c.sent);
            if (c.closeAfter) {
                return;
            }
            // Records whether the session closed the socket from its side, which shows a failed
            // open releases it.
            closedBySession = conn.WaitClosed();
        });
        LogCapture log;
        int32_t error = -1;
        SessionPtr session = OpenSession(device, nullptr, &error, 300);
        EXPECT_FALSE(session);
        EXPECT_EQ(error, c.error);
        device.Join();
        if (!c.closeAfter) {
            EXPECT_TRUE(closedBySession) << "the socket stayed open";
        }
        auto lines = log.Matching(c.logged + TEST_MAC);
        ASSERT_EQ(lines.size(), 1u);
        // The 15 failures log at level 3, and the generation refusals at 2.
        EXPECT_EQ(lines[0].level, c.error == 15 ? 3 : 2);
    }
}

TEST(NetDVSDeviceOpen, RefusedConnectionGives15)
{
    LogCapture log;
    int32_t error = -1;
    CNetDVSDevice* session = CNetDVSDevice::CreateServerObject(
        TEST_MAC, "127.0.0.1", ClosedLoopbackPort(), nullptr, nullptr, &error, 500);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(error, 15);
    auto lines = log.Matching("connect failed ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, 3);
    EXPECT_NE(lines.back().message.find(std::string(", mac: ") + TEST_MAC), std::string::npos);
}

TEST(NetDVSDeviceImport, SendsOneFrameAndTakesTheFirstReplyWhateverItsCode)
{
    struct Case
    {
        const char* name;
        Bytes reply;
        uint32_t result;
    };
    // The import takes the first payload word of the first reply, whatever its code. A payload
    // under 4 bytes, a length field claiming 4000 bytes with 2 present, and a bare 4-byte header
    // all give 0.
    const Case cases[] = {
        {"import reply", MakeFrame(0x01000D01, 0, Le32(7)), 7},
        {"any other code", MakeFrame(0x12345678, 9, Le32(0xCAFE)), 0xCAFE},
        {"empty payload", MakeFrame(0x01000D01, 0, {}), 0},
        {"two bytes", MakeFrame(0x01000D01, 0, {1, 2}), 0},
        {"length field lies", MakeFrameWithLength(0x01000D01, 0, 4000, {1, 2}), 0},
        {"bare header shorter than 16", {1, 0, 0, 1}, 0},
    };
    // Holds a zero byte with bytes after it, so the payload check shows the whole buffer went out
    // by its length.
    const Bytes profile = {'[', 'c', 'f', 'g', ']', 0, 1, 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFrame request;
        bool gotRequest = false;
        ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
            conn.SendRaw(MakeHello({}));
            gotRequest = conn.ReadFrame(request);
            conn.SendMessage(c.reply);
            conn.AwaitSignal();
        });
        SessionPtr session = OpenSession(device);
        ASSERT_TRUE(session);
        uint32_t result = 0xFFFFFFFF;
        EXPECT_EQ(session->ImportConfig(profile.data(), uint32_t(profile.size()), &result), 0);
        EXPECT_EQ(result, c.result);
        device.Signal();
        device.Join();
        ASSERT_TRUE(gotRequest);
        // One frame: command 0x0D01, param and reserved 0, and length equal to the profile's size.
        EXPECT_EQ(request.command, 0x0D01u);
        EXPECT_EQ(request.param, 0u);
        EXPECT_EQ(request.reserved, 0u);
        EXPECT_EQ(request.length, profile.size());
        EXPECT_EQ(request.payload, profile);
    }
}

TEST(NetDVSDeviceImport, NoReplyWithinItsWindowGives4)
{
    // The protocol's window; the test waits a shortened one instead.
    EXPECT_EQ(SessionTimeouts{}.import, std::chrono::milliseconds(5000));
    ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
        conn.SendRaw(MakeHello({}));
        // Waits at most 10 s, so the script ends even if no signal comes.
        conn.AwaitSignal(10000);
    });
    SessionPtr session = OpenSession(device);
    ASSERT_TRUE(session);
    SessionTimeouts timeouts = session->Timeouts();
    timeouts.import = std::chrono::milliseconds(1000);
    session->SetTimeouts(timeouts);
    uint32_t result = 0;
    EXPECT_EQ(session->ImportConfig(nullptr, 0, &result), 4);
    // A whole-second window is reported in seconds, while the next test's 300 ms window is
    // reported in milliseconds.
    EXPECT_EQ(session->FailureReason(), "no answer within 1 s");
    device.Signal();
}

TEST(NetDVSDeviceImport, NotificationsAreNotTheAnswer)
{
    // What the device sends after the import request, one message each; the
    // chatter goes on until the test ends it.
    const Bytes notice = MakeFrame(0x01000B01, 0, Join({Le32(1), Le32(0)}));
    const Bytes alarm = MakeFrame(0x01002002, 0, Le32(1));
    const Bytes answer = MakeFrame(0x01000D01, 0, Le32(7));
    struct Case
    {
        const char* name;
        std::vector<Bytes> sent;
        bool chatter; // then a notification every 20 ms
        int expected;
        uint32_t value;
    };
    std::vector<Bytes> everyKind;
    // None of these 14 codes is taken as the answer, unlike the 0x12345678 reply in the first
    // import test. The 0x01000D01 frame after them gives 9.
    for (uint32_t code : {0x01000103u, 0x010002F2u, 0x010002F3u, 0x01000B02u, 0x01000D03u,
                          0x01000D04u, 0x01000D05u, 0x01000FA9u, 0x01000FB1u, 0x01000FB2u,
                          0x01002006u, 0x01002009u, 0x01003000u, 0x01003004u}) {
        everyKind.push_back(MakeFrame(code, 0, Join({Le32(1), Le32(2), Le32(3)})));
    }
    everyKind.push_back(MakeFrame(0x01000D01, 0, Le32(9)));
    const Case cases[] = {
        {"notifications first, then the answer", {notice, alarm, answer}, false, 0, 7},
        {"every kind of notification, then the answer", everyKind, false, 0, 9},
        {"chatter only", {notice, alarm}, true, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
            conn.SendRaw(MakeHello({}));
            DeviceFrame request;
            if (!conn.ReadFrame(request)) {
                return;
            }
            for (const Bytes& frame : c.sent) {
                conn.SendMessage(frame);
            }
            // Bounded: 100 rounds outlast the window below many times.
            for (int i = 0; c.chatter && i < 100; ++i) {
                // Stops when a send fails or when the test signals within the 20 ms pause.
                if (!conn.SendMessage(alarm) || conn.AwaitSignal(20)) {
                    return;
                }
            }
            conn.AwaitSignal();
        });
        SessionPtr session = OpenSession(device);
        ASSERT_TRUE(session);
        SessionTimeouts timeouts = session->Timeouts();
        timeouts.import = std::chrono::milliseconds(300);
        session->SetTimeouts(timeouts);
        uint32_t value = 0xFFFFFFFF;
        // Chatter alone keeps arriving, yet the import still gives 4 at its 300 ms window, so
        // notifications do not restart the wait.
        EXPECT_EQ(session->ImportConfig(nullptr, 0, &value), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(session->FailureReason(), "no answer within 300 ms");
        }
        device.Signal();
    }
}

namespace {

// The base class with only its pure slots filled in.
class BareDevice : public CNetDevice
{
public:
    int LogIn(const char*, const char*, DEVICE_LOGIN_INFO*, uint8_t) override { return 0; }
    int OpenStream(uint8_t, uint8_t) override { return 0; }
    int CloseStream(uint8_t, uint8_t) override { return 0; }
    int RefreshStream(uint8_t) override { return 0; }
};

} // namespace

TEST(NetDVSDeviceClass, BaseDefaults)
{
    BareDevice bare;
    CNetDevice& base = bare;
    // Zero-filled, so every call gets buffers of the declared sizes.
    uint8_t table[CHANNEL_COUNT][CHANNEL_VALUES] = {};
    uint8_t record[DEVICE_RECORD_SIZE] = {};
    uint8_t* reply = nullptr;
    uint32_t length = 0;
    int percent = 0;
    struct Case
    {
        const char* slot;
        int result;
        int expected;
    };
    // Each call runs once, in order, as the array is built. The labels are the slot numbers used
    // in the messages below.
    const Case cases[] = {
        {"1", base.Reserved1(), 0},
        {"5", base.GetReplyBlock(nullptr, 0, &length), 0},
        {"6", base.Reserved6(), 0},
        {"7", base.SendParamBlock(nullptr, 0), 11},
        {"8", base.QueryParamBlock(nullptr, 0, &reply, &length), 11},
        {"9", base.QueryDeviceBlock(&reply, &length), 11},
        {"11", base.EndParamExchange(), 0},
        {"12", base.RefreshParamBlock(), 0},
        {"13", base.ResetUpgrade(), 11},
        {"14", base.Reserved14(), 11},
        {"15", base.SendUpgradeData(0, nullptr, 0), 11},
        {"16", base.GetUpgradeError(), 11},
        {"17", base.GetUpgradeProgress(), 11},
        {"18", base.StartUpgrade(), 11},
        {"19", base.FinishUpgrade(), 11},
        {"20", base.PollUpgradeProgress(&percent), 0},
        {"21", base.Reserved21(), 0},
        {"22", base.SignalStreamService(), 0},
        {"23", base.GetChannelValues(table), 0},
        {"25", base.SetChannelValue(0, 0, nullptr), 0},
        {"26", base.SignalChannelService(), 0},
        {"27", base.Reserved27(), 0},
        {"28", base.RequestAccess(), 0},
        {"29", base.Reserved29(), 0},
        {"30", base.EndAccess(), 0},
        {"31", base.GetLinkStatus(), 4},
        {"33", base.QueryDeviceRecord(record), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << "slot " << c.slot;
    }
    EXPECT_FALSE(base.SendChannelValues(0, table)) << "slot 24";
    // Seeded with non-zero values, so the check shows QueryDeviceState clears both outputs.
    reply = reinterpret_cast<uint8_t*>(1);
    length = 7;
    EXPECT_EQ(base.QueryDeviceState(&reply, &length), 0) << "slot 10";
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(NetDVSDeviceClass, EmptySlotsAndTheSessionTriple)
{
    ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
        conn.SendRaw(MakeHello({}));
        conn.AwaitSignal();
    });
    SessionPtr session = OpenSession(device);
    ASSERT_TRUE(session);
    CNetDevice* base = session.get();
    EXPECT_EQ(base->Reserved1(), 0);
    EXPECT_EQ(base->Reserved6(), 0);
    // The session gives 0 here, where the base class gives 11.
    EXPECT_EQ(base->Reserved14(), 0);
    EXPECT_EQ(base->Reserved21(), 0);
    EXPECT_EQ(base->Reserved27(), 0);
    EXPECT_EQ(base->Reserved29(), 0);
    EXPECT_EQ(base->GetLinkStatus(), 4) << "not logged in";
    int first = 0, second = 0, third = 0;
    // Defaults read back as 34, 8000 and 16.
    EXPECT_EQ(session->GetSessionParams(&first, &second, &third), 0);
    EXPECT_EQ(first, 34);
    EXPECT_EQ(second, 8000);
    EXPECT_EQ(third, 16);
    // Any values are stored, a negative one included, and read back unchanged.
    EXPECT_EQ(session->SetSessionParams(1, -2, 3), 0);
    EXPECT_EQ(session->GetSessionParams(&first, &second, &third), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, -2);
    EXPECT_EQ(third, 3);
    device.Signal();
}
