#include "CNetDVSDeviceOps.h"
#include "ScriptedDevice.h"
#include "SessionTestKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

// Deadlines that hold whatever the device sends: a reply that drips in a
// byte at a time, notifications that never stop, a frame boundary lost
// while the owner waits. Short injected time-outs stand for the protocol's
// seconds; the device keeps each behaviour up well past them, so a wait
// that restarted on every byte or frame would see the answer instead.

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr uint32_t DEADLINE_API_REPLY = 0x0100040F;
constexpr uint32_t UNKNOWN_NOTICE = 0x01007777; // handled by nobody
const Bytes LOGIN_SUCCESS = MakeFrame(0x01000101, 0, Bytes(110, 0));
const Bytes IMPORT_REPLY = MakeFrame(0x01000D01, 0, Le32(7));

// Sends the message a byte every intervalMs. False when it stopped early:
// the session has gone, or the test signalled the end.
bool Drip(ScriptedDevice::Connection& conn, const Bytes& message, int intervalMs)
{
    for (uint8_t byte : message) {
        if (!conn.SendRaw({byte}) || conn.AwaitSignal(intervalMs)) {
            return false;
        }
    }
    return true;
}

// A notification every intervalMs for count rounds, then the answer; false
// when it stopped early.
bool ChatThenAnswer(ScriptedDevice::Connection& conn, int count, int intervalMs,
                    const Bytes& answer)
{
    for (int i = 0; i < count; ++i) {
        if (!conn.SendFrame(UNKNOWN_NOTICE, 0, Le32(uint32_t(i))) || conn.AwaitSignal(intervalMs)) {
            return false;
        }
    }
    return conn.SendRaw(answer);
}

} // namespace

TEST(NetDVSDeviceDeadline, AReplyThatDripsStopsOrNeverComesEndsAtItsDeadline)
{
    enum class Step
    {
        Import,
        Login
    };
    enum class Device
    {
        Silent,
        Dripping,
        Halfway // half the reply, then nothing
    };
    struct Case
    {
        const char* name;
        Step step;
        Device device;
        milliseconds window;  // for the reply
        milliseconds jobLeft; // the job's deadline, from the step's start
        const char* reason;
    };
    const milliseconds shortly(300), later(60000);
    const Case cases[] = {
        {"import reply dripping", Step::Import, Device::Dripping, shortly, later,
         "no answer within 300 ms"},
        {"login reply dripping", Step::Login, Device::Dripping, shortly, later,
         "no answer within 300 ms"},
        {"login never answered", Step::Login, Device::Silent, shortly, later,
         "no answer within 300 ms"},
        {"import reply dripping past the job", Step::Import, Device::Dripping, shortly,
         milliseconds(200), "no answer within the device time-out"},
        {"login never answered past the job", Step::Login, Device::Silent, shortly,
         milliseconds(200), "no answer within the device time-out"},
        // The stall limit (injected: 300 ms) breaks a reply that stops.
        {"import reply stopping halfway", Step::Import, Device::Halfway, later, later,
         "no progress within 300 ms"},
        {"login reply stopping halfway", Step::Login, Device::Halfway, later, later,
         "no progress within 300 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
            conn.SendRaw(MakeHello({}));
            DeviceFrame request;
            if (!conn.ReadFrame(request)) {
                return;
            }
            const Bytes reply = Message(c.step == Step::Import ? IMPORT_REPLY : LOGIN_SUCCESS);
            if (c.device == Device::Halfway) {
                conn.SendRaw(Bytes(reply.begin(), reply.begin() + long(reply.size() / 2)));
            }
            // Whole in about 3 s: ten times the window.
            if (c.device != Device::Dripping || Drip(conn, reply, 3000 / int(reply.size()) + 1)) {
                conn.AwaitSignal();
            }
        });
        SessionTimeouts timeouts;
        timeouts.login = timeouts.import = c.window;
        timeouts.stall = shortly;
        SessionPtr session(CNetDVSDeviceOps::CreateServerObject(
            TEST_MAC, "127.0.0.1", device.Port(), nullptr, nullptr, nullptr, timeouts,
            Clock::time_point::max()));
        ASSERT_TRUE(session);
        // Counted from here, so that a slow connect cannot use the job up.
        session->SetJobDeadline(Clock::now() + c.jobLeft);
        if (c.step == Step::Import) {
            uint32_t value = 0;
            EXPECT_EQ(session->ImportConfig(nullptr, 0, &value), 4);
        } else {
            DEVICE_LOGIN_INFO info{};
            EXPECT_EQ(session->LogIn("admin", "pw", &info, 0), 4);
            EXPECT_EQ(session->GetLinkStatus(), 4);
        }
        EXPECT_EQ(session->FailureReason(), c.reason);
        session.reset();
        device.Signal();
    }
}

TEST(NetDVSDeviceDeadline, NotificationsDoNotExtendTheApiAnswerWindow)
{
    struct Case
    {
        const char* name;
        bool loggedIn;        // the receive thread takes the frames
        milliseconds window;  // for the answer
        milliseconds jobLeft; // after the login
        int expected;
        const char* reason;
    };
    // The device chats every 50 ms for 1.5 s, then answers "200": each
    // frame comes well inside the window, the answer long after it.
    const Case cases[] = {
        {"logged in", true, milliseconds(300), milliseconds(60000), 4, "no answer within 300 ms"},
        {"reading itself", false, milliseconds(300), milliseconds(60000), 4,
         "no answer within 300 ms"},
        {"job ends first", true, milliseconds(60000), milliseconds(300), 4,
         "no answer within the device time-out"},
        {"answer inside the window", true, milliseconds(10000), milliseconds(60000), 200, ""},
    };
    const Bytes answer = Message(MakeFrame(
        DEADLINE_API_REPLY, 0, {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '2', '0', '0', ' '}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
            conn.SendRaw(MakeHello({}));
            if (c.loggedIn && !AcceptLogin(conn)) {
                return;
            }
            DeviceFrame request;
            if (!conn.ReadFrame(request)) {
                return;
            }
            if (ChatThenAnswer(conn, 30, 50, answer)) {
                conn.AwaitSignal();
            }
        });
        SessionTimeouts timeouts;
        timeouts.apiReply = c.window;
        SessionPtr session(CNetDVSDeviceOps::CreateServerObject(
            TEST_MAC, "127.0.0.1", device.Port(), nullptr, nullptr, nullptr, timeouts,
            Clock::time_point::max()));
        ASSERT_TRUE(session);
        if (c.loggedIn) {
            DEVICE_LOGIN_INFO info{};
            ASSERT_EQ(session->LogIn("admin", "pw", &info, 0), 0);
        }
        session->SetJobDeadline(Clock::now() + c.jobLeft);
        EXPECT_EQ(session->ConfigAPISet(nullptr, 0), c.expected);
        EXPECT_EQ(session->FailureReason(), c.reason);
        session.reset();
        device.Signal();
    }
}

TEST(NetDVSDeviceDeadline, BadMagicAfterLoginWakesTheWaitingOperation)
{
    struct Case
    {
        const char* name;
        std::function<int(CNetDVSDeviceOps&)> operation;
    };
    // Each would otherwise wait for a minute: without limit, for the
    // answer window, for a parameter block.
    const Case cases[] = {
        {"reply block",
         [](CNetDVSDeviceOps& s) {
             uint8_t buffer[8];
             uint32_t length = 0;
             return s.GetReplyBlock(buffer, sizeof(buffer), &length);
         }},
        {"ImportFacConf", [](CNetDVSDeviceOps& s) { return s.ConfigAPISet(nullptr, 0); }},
        {"param block",
         [](CNetDVSDeviceOps& s) {
             uint32_t length = 0;
             return s.ReadParamBlock(nullptr, 0, &length);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
            conn.SendRaw(MakeHello({}));
            DeviceFrame request;
            if (!AcceptLogin(conn) || !conn.ReadFrame(request)) {
                return;
            }
            Bytes bad = Message(MakeFrame(DEADLINE_API_REPLY, 0, {}));
            bad[3] = '2';
            conn.SendRaw(bad);
            conn.AwaitSignal();
        });
        SessionOwner owner;
        SessionTimeouts timeouts;
        timeouts.apiReply = milliseconds(60000);
        SessionPtr session(CNetDVSDeviceOps::CreateServerObject(
            TEST_MAC, "127.0.0.1", device.Port(), &SessionOwner::Callback, &owner, nullptr,
            timeouts, Clock::time_point::max()));
        ASSERT_TRUE(session);
        DEVICE_LOGIN_INFO info{};
        ASSERT_EQ(session->LogIn("admin", "pw", &info, 0), 0);
        // Only a safety net for a wait that nothing wakes.
        session->SetJobDeadline(Clock::now() + milliseconds(60000));
        EXPECT_EQ(c.operation(*session), 4);
        EXPECT_EQ(session->FailureReason(), "bad frame from device");
        EXPECT_TRUE(owner.lost.Wait(5000));
        EXPECT_EQ(session->GetLinkStatus(), 4);
        session.reset();
        EXPECT_EQ(owner.linkLost, 1);
        device.Signal();
    }
}

TEST(NetDVSDeviceDeadline, OpeningEndsByTheHelloTimeOutAndTheJobsDeadline)
{
    struct Case
    {
        const char* name;
        bool dripHello;       // else the hello comes at once
        milliseconds jobLeft; // the job's deadline, from the step's start
        std::string reason;   // with PORT for the device's port
    };
    const Case cases[] = {
        {"hello dripping", true, milliseconds(60000), "no hello"},
        {"job over before the connect", false, milliseconds(-1),
         "connect 127.0.0.1:PORT timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
            // 64 bytes in about 3 s: ten times the hello's time-out.
            if (!c.dripHello || Drip(conn, MakeHello({}), 47)) {
                conn.AwaitSignal();
            }
        });
        SessionTimeouts timeouts;
        timeouts.connect = milliseconds(300);
        int32_t error = 0;
        std::string reason;
        SessionPtr session(CNetDVSDeviceOps::CreateServerObject(
            TEST_MAC, "127.0.0.1", device.Port(), nullptr, nullptr, &error, timeouts,
            Clock::now() + c.jobLeft, &reason));
        EXPECT_FALSE(session);
        EXPECT_EQ(error, 15);
        std::string expected = c.reason;
        if (auto at = expected.find("PORT"); at != std::string::npos) {
            expected.replace(at, 4, std::to_string(device.Port()));
        }
        EXPECT_EQ(reason, expected);
        device.Signal();
    }
}
