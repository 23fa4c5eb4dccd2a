// Each fault of the simulator, as a client of the camera sees it.
#include "DevsimClient.h"
#include "DevsimProcess.h"
#include "DevsimProtocol.h"
#include "Fleet.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

namespace {

// Nothing listens at the refusing camera's address.
const char* const REFUSED_AT = "127.0.83.200:6036";

// Fault N belongs to camera N, whose MAC is FaultMac(N). The cases in the test below must follow
// the same order, which it checks. Camera 0 is the only one with a fixed address.
const char* const FAULTS[] = {
    "refuse",         "close-on-connect", "short-hello",  "no-reply",         "no-api-reply",
    "wrong-password", "login-code:30",    "status:500",   "drop-after-login", "slow:300",
    "fragment:3",     "keepalive-noise",  "notify-first", "bad-magic",        "drip:5",
    "chatty:40",      "fail-first:2",
};

std::string FaultMac(std::size_t camera)
{
    char text[32];
    // Two lowercase hex digits, so the last camera, index 16, gets "00:1a:2b:00:03:10".
    std::snprintf(text, sizeof text, "00:1a:2b:00:03:%02zx", camera);
    return text;
}

class DevsimFault : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        nlohmann::json cameras = nlohmann::json::array();
        for (std::size_t i = 0; i < std::size(FAULTS); ++i) {
            // Camera 0 is given REFUSED_AT; every other camera takes a free loopback port.
            cameras.push_back({{"mac", FaultMac(i)},
                               {"listen", i == 0 ? REFUSED_AT : "127.0.0.1:0"},
                               {"fault", FAULTS[i]}});
        }
        s_dir = std::make_unique<TempDir>();
        const auto fleet = WriteFleet(s_dir->Path() / "fleet.json", cameras);
        s_sim = std::make_unique<DevsimProcess>(s_dir->Path() / "record");
        if (s_sim->Start({"--fleet", fleet.string()}, s_error)) {
            s_listen = s_sim->ListenByMac();
            // Camera 0's entry is set to the fixed address, so looking it up by MAC yields
            // REFUSED_AT whatever ListenByMac reports for it.
            s_listen[FaultMac(0)] = REFUSED_AT;
        }
    }
    static void TearDownTestSuite()
    {
        s_sim.reset();
        s_dir.reset();
    }

protected:
    void SetUp() override { ASSERT_TRUE(s_error.empty()) << s_error; }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline std::unique_ptr<DevsimProcess> s_sim;
    static inline std::map<std::string, std::string> s_listen;
    static inline std::string s_error;
};

std::string FaultApiName()
{
    std::string name = "ImportFacConf";
    name.resize(64, '\0');
    return name;
}

// Sends the right login after the hello and reads one frame.
DevsimClient::READ SendLogin(DevsimClient& client, DEVSIM_FRAME& reply, int timeoutMs = 5000)
{
    std::string hello;
    // A failed hello or send returns Error, so callers can tell it apart from a camera that stays
    // silent (Timeout).
    if (!client.ReadHello(hello) ||
        !client.SendFrame(DevsimProtocol::LOGIN,
                          DevsimProtocol::LoginRequest(hello, "admin", "402817"))) {
        return DevsimClient::READ::Error;
    }
    return client.ReadFrame(reply, timeoutMs);
}

struct FAULT_CASE
{
    const char* fault;
    std::function<void(DevsimClient& client)> observe;
};

TEST_F(DevsimFault, EachFaultIsVisibleToTheClient)
{
    const FAULT_CASE cases[] = {
        {"refuse",
         [](DevsimClient& client) {
             int error = 0;
             // The client is not connected beforehand for this case (see the loop), so the refused
             // connect is what gets observed.
             EXPECT_FALSE(client.Connect(REFUSED_AT, &error));
             EXPECT_EQ(error, ECONNREFUSED);
         }},
        {"close-on-connect",
         [](DevsimClient& client) {
             bool closed = false;
             // Nothing arrives, and the closed flag proves the camera hung up rather than going
             // quiet.
             EXPECT_EQ(client.ReadRaw(64, 5000, &closed), "");
             EXPECT_TRUE(closed);
         }},
        {"short-hello",
         [](DevsimClient& client) {
             bool closed = false;
             // A 32-byte hello arrives while the connection stays open, so the camera cuts the
             // hello short but does not close.
             EXPECT_EQ(client.ReadRaw(64, 500, &closed).size(), 32u);
             EXPECT_FALSE(closed);
         }},
        {"no-reply",
         [](DevsimClient& client) {
             DEVSIM_FRAME reply;
             // The 500 ms limit keeps the test short; the camera sends nothing at all after the
             // login.
             EXPECT_EQ(SendLogin(client, reply, 500), DevsimClient::READ::Timeout);
         }},
        {"no-api-reply",
         [](DevsimClient& client) {
             DEVSIM_FRAME reply;
             ASSERT_EQ(SendLogin(client, reply), DevsimClient::READ::Frame);
             EXPECT_EQ(reply.code, DevsimProtocol::LOGIN_OK);
             ASSERT_TRUE(client.SendFrame(DevsimProtocol::API,
                                          FaultApiName() + DevsimProtocol::V4Payload({}, {})));
             // The login succeeded, so the silence belongs to the API request alone.
             EXPECT_EQ(client.ReadFrame(reply, 500), DevsimClient::READ::Timeout);
         }},
        {"wrong-password",
         [](DevsimClient& client) {
             DEVSIM_FRAME reply;
             ASSERT_EQ(SendLogin(client, reply), DevsimClient::READ::Frame);
             EXPECT_EQ(reply.code, DevsimProtocol::LOGIN_FAILED);
             EXPECT_EQ(DevsimProtocol::Get32(reply.payload, 0), 3u);
         }},
        {"login-code:30",
         [](DevsimClient& client) {
             DEVSIM_FRAME reply;
             ASSERT_EQ(SendLogin(client, reply), DevsimClient::READ::Frame);
             EXPECT_EQ(reply.code, DevsimProtocol::LOGIN_FAILED);
             // The number in the fault name comes back as the failure code of the login reply.
             EXPECT_EQ(DevsimProtocol::Get32(reply.payload, 0), 30u);
         }},
        {"status:500",
         [](DevsimClient& client) {
             DEVSIM_FRAME reply;
             ASSERT_EQ(SendLogin(client, reply), DevsimClient::READ::Frame);
             ASSERT_TRUE(client.SendFrame(DevsimProtocol::API,
                                          FaultApiName() + DevsimProtocol::V4Payload({}, {})));
             ASSERT_EQ(client.ReadFrame(reply), DevsimClient::READ::Frame);
             // rfind at position 0 is a starts-with test on the status line.
             EXPECT_EQ(reply.payload.rfind("HTTP/1.1 500 ", 0), 0u) << reply.payload;
         }},
        {"drop-after-login",
         [](DevsimClient& client) {
             DEVSIM_FRAME reply;
             ASSERT_EQ(SendLogin(client, reply), DevsimClient::READ::Frame);
             EXPECT_EQ(reply.code, DevsimProtocol::LOGIN_OK);
             EXPECT_TRUE(client.WaitClosed());
         }},
        {"slow:300",
         [](DevsimClient& client) {
             std::string hello;
             ASSERT_TRUE(client.ReadHello(hello));
             // Timing starts at the request, so the hello's own delivery is not counted in the 300
             // ms.
             const auto sent = std::chrono::steady_clock::now();
             ASSERT_TRUE(client.SendFrame(DevsimProtocol::LOGIN,
                                          DevsimProtocol::LoginRequest(hello, "admin", "402817")));
             DEVSIM_FRAME reply;
             ASSERT_EQ(client.ReadFrame(reply), DevsimClient::READ::Frame);
             EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
             EXPECT_EQ(reply.code, DevsimProtocol::LOGIN_OK);
         }},
        {"fragment:3",
         [](DevsimClient& client) {
             DEVSIM_FRAME reply;
             ASSERT_EQ(SendLogin(client, reply), DevsimClient::READ::Frame);
             EXPECT_EQ(reply.code, DevsimProtocol::LOGIN_OK);
             // The client counts how many pieces the login reply arrived in; the fault sets that
             // count.
             EXPECT_EQ(client.Fragments(), 3);
         }},
        {"keepalive-noise",
         [](DevsimClient& client) {
             DEVSIM_FRAME reply;
             ASSERT_EQ(SendLogin(client, reply), DevsimClient::READ::Frame);
             EXPECT_EQ(reply.code, DevsimProtocol::LOGIN_OK);
             EXPECT_GE(client.KeepAlives(), 2);
         }},
        {"notify-first",
         [](DevsimClient& client) {
             DEVSIM_FRAME reply;
             ASSERT_EQ(SendLogin(client, reply), DevsimClient::READ::Frame);
             // Two notifications come before the login reply, which still arrives as the third
             // frame.
             EXPECT_EQ(reply.code, 0x01000B01u);
             ASSERT_EQ(client.ReadFrame(reply), DevsimClient::READ::Frame);
             EXPECT_EQ(reply.code, 0x01002002u);
             ASSERT_EQ(client.ReadFrame(reply), DevsimClient::READ::Frame);
             EXPECT_EQ(reply.code, DevsimProtocol::LOGIN_OK);
         }},
        {"bad-magic",
         [](DevsimClient& client) {
             DEVSIM_FRAME reply;
             EXPECT_EQ(SendLogin(client, reply), DevsimClient::READ::BadMagic);
             // The client keeps the bad magic it saw, so the check is on the exact bytes and not
             // just on a failed read.
             EXPECT_EQ(client.LastMagic(), "2222");
         }},
        {"drip:5",
         [](DevsimClient& client) {
             std::string hello;
             ASSERT_TRUE(client.ReadHello(hello, 500)); // the hello is not a reply
             const auto sent = std::chrono::steady_clock::now();
             ASSERT_TRUE(client.SendFrame(DevsimProtocol::LOGIN,
                                          DevsimProtocol::LoginRequest(hello, "admin", "402817")));
             // One byte every 5 ms: the 24 header bytes are 23 pauses apart.
             const std::string first = client.ReadRaw(24, 60);
             // 24 bytes at 5 ms each need about 115 ms, so a 60 ms read must come up short.
             EXPECT_LT(first.size(), 24u);
             // 8 + 16 is the 24-byte header; only what the first read did not get is asked for.
             std::string rest = client.ReadRaw(8 + 16 - first.size(), 5000);
             EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(23 * 5));
             const std::string header = first + rest;
             ASSERT_EQ(header.size(), 24u);
             EXPECT_EQ(header.substr(0, 4), "1111");
             EXPECT_EQ(DevsimProtocol::Get32(header, 8), DevsimProtocol::LOGIN_OK);
             // A slow camera, not a broken one: the whole reply comes, however
             // many bytes it has, and the camera answers the next request.
             const std::size_t payload = DevsimProtocol::Get32(header, 20);
             EXPECT_GT(payload, 64u);
             // The payload length from the header is read in full, proving that the drip slows the
             // reply but does not truncate it.
             EXPECT_EQ(client.ReadRaw(payload, 5000).size(), payload);
             ASSERT_TRUE(client.SendFrame(DevsimProtocol::API,
                                          FaultApiName() + DevsimProtocol::V4Payload({}, {})));
             DEVSIM_FRAME reply;
             ASSERT_EQ(client.ReadFrame(reply, 5000), DevsimClient::READ::Frame);
             // The same connection then serves an API request, so the camera is still in step
             // after dripping.
             EXPECT_EQ(reply.payload.rfind("HTTP/1.1 200 ", 0), 0u) << reply.payload;
         }},
        {"chatty:40",
         [](DevsimClient& client) {
             DEVSIM_FRAME reply;
             ASSERT_EQ(SendLogin(client, reply), DevsimClient::READ::Frame);
             EXPECT_EQ(reply.code, DevsimProtocol::LOGIN_OK);
             ASSERT_TRUE(client.SendFrame(DevsimProtocol::API,
                                          FaultApiName() + DevsimProtocol::V4Payload({}, {})));
             // Notifications keep coming, the answer never does.
             for (int i = 0; i < 4; ++i) {
                 // Each wait is limited to a second, so four notifications in a row show the
                 // chatter and keep the test bounded.
                 ASSERT_EQ(client.ReadFrame(reply, 1000), DevsimClient::READ::Frame);
                 EXPECT_EQ(reply.code, 0x01002002u);
             }
         }},
        {"fail-first:2",
         [](DevsimClient& client) {
             // A camera that fails its first attempts on a line: the hello,
             // then the close, twice; then it behaves.
             const std::string at = s_listen.at(FaultMac(std::size(FAULTS) - 1));
             std::string hello;
             ASSERT_TRUE(client.ReadHello(hello));
             // The loop already connected to this camera; that first attempt gets a hello and then
             // the close.
             EXPECT_TRUE(client.WaitClosed());
             DevsimClient second;
             ASSERT_TRUE(second.Connect(at));
             ASSERT_TRUE(second.ReadHello(hello));
             EXPECT_TRUE(second.WaitClosed());
             DevsimClient third;
             ASSERT_TRUE(third.Connect(at));
             // The third attempt behaves, so only the first two attempts on this camera fail.
             EXPECT_TRUE(third.Login("admin", "402817"));
         }},
    };
    // The two lists must line up one to one, because camera i is chosen by index below.
    ASSERT_EQ(std::size(cases), std::size(FAULTS));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].fault);
        ASSERT_STREQ(cases[i].fault, FAULTS[i]);
        DevsimClient client;
        // Camera 0 has nothing listening, so its case makes the connect attempt itself.
        if (i != 0) {
            ASSERT_TRUE(client.Connect(s_listen.at(FaultMac(i))));
        }
        cases[i].observe(client);
    }
}

} // namespace
