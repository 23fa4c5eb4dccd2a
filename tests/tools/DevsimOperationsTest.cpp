// The simulator answers the session's device operations after a login: each
// operation of CNetDVSDevice gets the reply it waits for, and the simulator
// records every request and reply in order. Malformed or unknown operations
// are refused.
#include "DevsimClient.h"
#include "DevsimProcess.h"
#include "DevsimProtocol.h"

#include "CNetDVSDeviceOps.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Camera 1 uses the digest login with data encryption and its own password; camera 2 reports
// software 3.4.2 and appears only in the refusal test.
const char* const OPERATIONS_FLEET = R"({"cameras": [
  {"mac": "00:1a:2b:00:03:00", "listen": "127.0.0.1:0"},
  {"mac": "00:1a:2b:00:03:01", "listen": "127.0.0.1:0", "loginEncrypt": 2, "loginNonce": 4711,
   "dataEncryption": 1, "password": "s3cret"},
  {"mac": "00:1a:2b:00:03:02", "listen": "127.0.0.1:0", "softwareVer": "3.4.2"}
]})";

struct CAMERA
{
    const char* mac;
    const char* password;
};
// The two cameras that serve sessions, with the password LogIn sends; the 3.4.2 camera is left
// out.
const CAMERA CAMERAS[] = {{"00:1a:2b:00:03:00", "402817"}, {"00:1a:2b:00:03:01", "s3cret"}};

// Sessions are ended through Release, not delete, so Session calls Release when it goes out of
// scope.
struct ReleaseSession
{
    void operator()(CNetDVSDeviceOps* session) const { session->Release(); }
};
using Session = std::unique_ptr<CNetDVSDeviceOps, ReleaseSession>;

// One operation, the commands it puts on the wire and the replies it gets.
struct OPERATION_CASE
{
    const char* name;
    std::function<void(CNetDVSDeviceOps&, const std::string& mac)> run;
    std::vector<uint32_t> requests;
    std::vector<uint32_t> replies;
};

std::string Text(const uint8_t* data, uint32_t length)
{
    return {reinterpret_cast<const char*>(data), length};
}

// A new[] reply from the session, checked and freed.
void ExpectOwnedBlock(int result, uint8_t* reply, uint32_t length, const std::string& mac)
{
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reply == nullptr ? "" : Text(reply, length), mac);
    delete[] reply;
}

// All operations run in this order on one session per camera, and their code lists are joined in
// the same order. Each block reply is expected to carry the camera's MAC as text.
const OPERATION_CASE OPERATIONS[] = {
    {"reply block",
     [](CNetDVSDeviceOps& s, const std::string& mac) {
         uint8_t buffer[64] = {};
         uint32_t length = 0;
         EXPECT_EQ(s.GetReplyBlock(buffer, sizeof buffer, &length), 0);
         EXPECT_EQ(Text(buffer, length), mac);
     },
     {0x0405},
     {0x01000405}},
    {"device state",
     [](CNetDVSDeviceOps& s, const std::string& mac) {
         uint8_t* reply = nullptr;
         uint32_t length = 0;
         const int result = s.QueryDeviceState(&reply, &length);
         ExpectOwnedBlock(result, reply, length, mac);
     },
     {0x0208},
     {0x01000206}},
    {"device block",
     [](CNetDVSDeviceOps& s, const std::string& mac) {
         uint8_t* reply = nullptr;
         uint32_t length = 0;
         const int result = s.QueryDeviceBlock(&reply, &length);
         ExpectOwnedBlock(result, reply, length, mac);
     },
     {0x020E},
     {0x01000206}},
    {"setting and media blocks",
     [](CNetDVSDeviceOps& s, const std::string& mac) {
         uint8_t buffer[64] = {};
         uint32_t length = 0;
         EXPECT_EQ(s.QuerySettingBlock(buffer, sizeof buffer, &length), 0);
         EXPECT_EQ(Text(buffer, length), mac);
         // Cleared between the two queries so the second check cannot pass on bytes left by the
         // first.
         std::fill(std::begin(buffer), std::end(buffer), 0);
         EXPECT_EQ(s.QueryMediaBlock(buffer, sizeof buffer, &length), 0);
         EXPECT_EQ(Text(buffer, length), mac);
     },
     {0x0328, 0x0C06},
     {0x01000306, 0x01000C08}},
    {"parameter block",
     [](CNetDVSDeviceOps& s, const std::string& mac) {
         uint8_t buffer[64] = {};
         uint32_t length = 0;
         EXPECT_EQ(s.ReadParamBlock(buffer, sizeof buffer, &length), 0);
         EXPECT_EQ(Text(buffer, length), mac);
     },
     {0x0401},
     {0x01000406}},
    {"device record",
     [](CNetDVSDeviceOps& s, const std::string& mac) {
         uint8_t record[DEVICE_RECORD_SIZE] = {};
         EXPECT_EQ(s.QueryDeviceRecord(record), 0);
         std::string expected = mac;
         // The record is the MAC followed by zero bytes up to DEVICE_RECORD_SIZE.
         expected.resize(DEVICE_RECORD_SIZE, '\0');
         EXPECT_EQ(Text(record, DEVICE_RECORD_SIZE), expected);
     },
     {0x0206},
     {0x01000201}},
    {"word queries",
     [](CNetDVSDeviceOps& s, const std::string&) {
         const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         uint32_t value = 0;
         // Each word returned equals the code of the request that asked for it, as the requests
         // list shows.
         EXPECT_EQ(s.QuerySettingValue(&value), 0);
         EXPECT_EQ(value, 0x030Du);
         EXPECT_EQ(s.QuerySettingStatus(&value), 0);
         EXPECT_EQ(value, 0x0326u);
         EXPECT_EQ(s.SubmitStreamRequest(data, sizeof data, &value), 0);
         EXPECT_EQ(value, 0x0212u);
         EXPECT_EQ(s.SubmitNamedStreamRequest("name", data, 3, &value), 0);
         EXPECT_EQ(value, 0x0216u);
         EXPECT_EQ(s.QueryMediaValue(data, sizeof data, &value), 0);
         EXPECT_EQ(value, 0x0C05u);
     },
     {0x030D, 0x0326, 0x0212, 0x0216, 0x0C05},
     {0x01000302, 0x01000304, 0x0100020F, 0x0100020F, 0x01000C07}},
    {"network QR code",
     [](CNetDVSDeviceOps& s, const std::string&) { EXPECT_EQ(s.SetNetworkQRCode("QR-7f3a"), 0); },
     {0x032C},
     {0x01000308}},
    {"stream counted open and close",
     [](CNetDVSDeviceOps& s, const std::string&) {
         // Two opens and two closes put only three requests on the wire: the second open is a
         // refresh and only one close goes out. A third close with nothing open returns 15 and
         // sends nothing.
         EXPECT_EQ(s.OpenStream(1, 0), 0);
         EXPECT_EQ(s.OpenStream(1, 0), 0); // refresh only
         EXPECT_EQ(s.CloseStream(1, 0), 0);
         EXPECT_EQ(s.CloseStream(1, 0), 0);
         EXPECT_EQ(s.CloseStream(1, 0), 15);
     },
     {0x0201, 0x0203, 0x0202},
     {}},
    {"access",
     [](CNetDVSDeviceOps& s, const std::string&) {
         // Only the access request gets a reply; ending access sends a command that gets none.
         EXPECT_EQ(s.RequestAccess(), 0);
         EXPECT_EQ(s.EndAccess(), 0);
     },
     {0x0701, 0x0703},
     {0x01000701}},
    {"one-way commands",
     [](CNetDVSDeviceOps& s, const std::string&) {
         const uint8_t data[5] = {9, 8, 7, 6, 5};
         const CHANNEL_VALUE value{3, 4, 5};
         EXPECT_EQ(s.SignalStreamService(), 0);
         EXPECT_EQ(s.SignalChannelService(), 0);
         // The second argument picks the command: 0, 5 and 6 give three different codes in the
         // list.
         EXPECT_EQ(s.SetChannelValue(2, 0, &value), 0);
         EXPECT_EQ(s.SetChannelValue(2, 5, &value), 0);
         EXPECT_EQ(s.SetChannelValue(2, 6, &value), 0);
         EXPECT_EQ(s.SendParamBlock(data, sizeof data), 0);
         EXPECT_EQ(s.EndParamExchange(), 0);
         EXPECT_EQ(s.SetMediaOption(7), 0);
         EXPECT_EQ(s.EndMediaExchange(), 0);
     },
     {0x0205, 0x0302, 0x0301, 0x0305, 0x0303, 0x0408, 0x0406, 0x0C04, 0x0C07},
     {}},
    {"upgrade to 100 percent",
     [](CNetDVSDeviceOps& s, const std::string&) {
         const std::vector<uint8_t> image(3000, 0xA5); // longer than the kept body
         int percent = -1;
         EXPECT_EQ(s.StartUpgrade(), 0);
         EXPECT_EQ(s.SendUpgradeData(1, image.data(), uint32_t(image.size())), 0);
         // Replies arrive in order: once this one is in, so is the progress.
         EXPECT_EQ(s.FinishUpgrade(), 0);
         // After finishing, progress reads 100; the first poll gives 99 with result 0 and the
         // second returns 3.
         EXPECT_EQ(s.GetUpgradeProgress(), 100);
         EXPECT_EQ(s.PollUpgradeProgress(&percent), 0);
         EXPECT_EQ(percent, 99);
         EXPECT_EQ(s.PollUpgradeProgress(&percent), 3);
         EXPECT_EQ(s.GetUpgradeError(), 0);
     },
     {0x0504, 0x0801, 0x0505},
     {0x01000504, 0x01000506, 0x01000507}},
    // Last: its reply shows that every earlier request was recorded.
    {"closing query",
     [](CNetDVSDeviceOps& s, const std::string&) {
         uint32_t value = 0;
         EXPECT_EQ(s.QuerySettingValue(&value), 0);
     },
     {0x030D},
     {0x01000302}},
};

class DevsimOperations : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>();
        std::ofstream(s_dir->Path() / "fleet.json") << OPERATIONS_FLEET;
        s_sim = std::make_unique<DevsimProcess>(s_dir->Path() / "record");
        if (!s_sim->Start({"--fleet", (s_dir->Path() / "fleet.json").string()}, s_error)) {
            return;
        }
        s_listen = s_sim->ListenByMac();
    }
    static void TearDownTestSuite()
    {
        s_sim.reset();
        s_dir.reset();
    }

protected:
    void SetUp() override { ASSERT_TRUE(s_error.empty()) << s_error; }

    // Takes the port from the text after the last ':' of the host:port address. Returns null if
    // the session could not be created or the login as admin failed; callers assert on it.
    static Session LogIn(const CAMERA& camera)
    {
        const std::string listen = s_listen.at(camera.mac);
        const auto port = uint16_t(std::stoi(listen.substr(listen.rfind(':') + 1)));
        int32_t error = -1;
        Session session(CNetDVSDeviceOps::CreateServerObject(camera.mac, "127.0.0.1", port, nullptr,
                                                             nullptr, &error, 5000));
        EXPECT_EQ(error, 0);
        DEVICE_LOGIN_INFO info;
        // A failed login releases the session through reset, so no half-open session is returned.
        if (session && session->LogIn("admin", camera.password, &info, 0) != 0) {
            session.reset();
        }
        return session;
    }

    // The camera's events of one kind from event number first on, as codes,
    // without the login's.
    static std::vector<uint32_t> Codes(const std::string& mac, const std::string& event,
                                       std::size_t first)
    {
        std::vector<uint32_t> codes;
        const auto events = s_sim->Events();
        for (std::size_t i = first; i < events.size(); ++i) {
            const auto& e = events[i];
            if (e.value("mac", "") != mac || e.value("event", "") != event) {
                continue;
            }
            const auto code = uint32_t(std::stoul(e.value("command", "0"), nullptr, 16));
            if (code != DevsimProtocol::LOGIN && code != DevsimProtocol::LOGIN_OK) {
                codes.push_back(code);
            }
        }
        return codes;
    }

    static std::unique_ptr<TempDir> s_dir;
    static std::unique_ptr<DevsimProcess> s_sim;
    static std::map<std::string, std::string> s_listen;
    static std::string s_error;
};

// Definitions of the static members, shared by every test of the suite.
std::unique_ptr<TempDir> DevsimOperations::s_dir;
std::unique_ptr<DevsimProcess> DevsimOperations::s_sim;
std::map<std::string, std::string> DevsimOperations::s_listen;
std::string DevsimOperations::s_error;

TEST_F(DevsimOperations, SessionOperationsGetTheirRepliesAndAreRecorded)
{
    for (const CAMERA& camera : CAMERAS) {
        SCOPED_TRACE(camera.mac);
        // Taken before logging in, so Codes skips events left by earlier cameras and tests.
        const std::size_t first = s_sim->Events().size();
        Session session = LogIn(camera);
        ASSERT_TRUE(session);
        std::vector<uint32_t> requests;
        std::vector<uint32_t> replies;
        for (const OPERATION_CASE& op : OPERATIONS) {
            SCOPED_TRACE(op.name);
            op.run(*session, camera.mac);
            requests.insert(requests.end(), op.requests.begin(), op.requests.end());
            replies.insert(replies.end(), op.replies.begin(), op.replies.end());
        }
        EXPECT_EQ(Codes(camera.mac, "request", first), requests);
        EXPECT_EQ(Codes(camera.mac, "reply", first), replies);
        bool qrText = false;
        // The QR code reply must be recorded with the text sent and value 1.
        for (const auto& e : s_sim->Events()) {
            qrText |= e.value("mac", "") == camera.mac && e.value("command", "") == "0x01000308" &&
                      e.value("text", "") == "QR-7f3a" && e.value("value", 0) == 1;
        }
        EXPECT_TRUE(qrText);
    }
}

TEST_F(DevsimOperations, MalformedOrUnknownOperationsAreRefused)
{
    struct REFUSAL
    {
        const char* name;
        const char* mac;
        bool logIn;
        uint32_t command;
        std::string payload;
        const char* reason;
    };
    // Each refusal makes the simulator close the connection and record a refused event whose
    // reason holds the given text.
    const REFUSAL cases[] = {
        {"before login", CAMERAS[0].mac, false, 0x0405, "", "before a successful login"},
        {"short stream open", CAMERAS[0].mac, true, 0x0201, std::string(3, '\0'), "3 bytes, not 4"},
        {"long QR code", CAMERAS[0].mac, true, 0x032C, std::string(257, 'q'), "257 bytes, not 256"},
        {"unknown command", CAMERAS[0].mac, true, 0x0407, "", "not served by a v4 camera"},
        {"v3 camera", "00:1a:2b:00:03:02", false, 0x0405, "", "not served by a v3 camera"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimClient client;
        ASSERT_TRUE(client.Connect(s_listen.at(c.mac)));
        // Login reads the hello and logs in; otherwise only the hello is read, so the frame
        // arrives before any login.
        if (c.logIn) {
            ASSERT_TRUE(client.Login("admin", CAMERAS[0].password));
        } else {
            std::string hello;
            ASSERT_TRUE(client.ReadHello(hello));
        }
        ASSERT_TRUE(client.SendFrame(c.command, c.payload));
        EXPECT_TRUE(client.WaitClosed());
        std::string reason;
        // The last refused event of this connection holds the reason checked.
        for (const auto& e : s_sim->ConnectionEvents(client.LocalAddress())) {
            if (e.value("event", "") == "refused") {
                reason = e.value("reason", "");
            }
        }
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

} // namespace
