// The simulator's login: every form and the XOR field cipher accepted with the
// right credentials and refused with wrong ones, and malformed requests refused.
#include "DevsimClient.h"
#include "DevsimProcess.h"
#include "DevsimProtocol.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

namespace {

// Ten cameras, each listening on port 0 so the system picks the port; a camera's index in these
// tests is the last digit of its MAC. Camera 0 keeps every default, and each other entry changes
// the login cipher and nonce, the XOR type and key bytes, the user name, the software version, or
// sets its own user and password.
const char* const LOGIN_FLEET = R"({"cameras": [
  {"mac": "00:1a:2b:00:01:00", "listen": "127.0.0.1:0"},
  {"mac": "00:1a:2b:00:01:01", "listen": "127.0.0.1:0", "loginEncrypt": 1, "loginNonce": 1},
  {"mac": "00:1a:2b:00:01:02", "listen": "127.0.0.1:0", "loginEncrypt": 2, "loginNonce": 4711},
  {"mac": "00:1a:2b:00:01:03", "listen": "127.0.0.1:0", "loginEncrypt": 2, "loginNonce": 0,
   "user": "x0y0"},
  {"mac": "00:1a:2b:00:01:04", "listen": "127.0.0.1:0", "encryptType": 65536,
   "encryptParam": "a5005aff"},
  {"mac": "00:1a:2b:00:01:05", "listen": "127.0.0.1:0", "encryptType": 65536,
   "encryptParam": "0102a0b0", "loginEncrypt": 2, "loginNonce": 99},
  {"mac": "00:1a:2b:00:01:06", "listen": "127.0.0.1:0", "encryptType": 65536,
   "encryptParam": "a5005aff", "user": "abcdefghijklmnopqrstuvwxyz012345"},
  {"mac": "00:1a:2b:00:01:07", "listen": "127.0.0.1:0", "encryptType": 7},
  {"mac": "00:1a:2b:00:01:08", "listen": "127.0.0.1:0", "softwareVer": "3.4.2"},
  {"mac": "00:1a:2b:00:01:09", "listen": "127.0.0.1:0", "user": "operator", "password": "s3cret",
   "dataEncryption": 1, "generation": 4}
]})";

// Appends a single digit, so only cameras 0 to 9 map to a MAC in the fleet.
std::string LoginMac(int camera)
{
    return "00:1a:2b:00:01:0" + std::to_string(camera);
}

class DevsimLogin : public ::testing::Test
{
public:
    // One simulator serves the whole suite. A failed start leaves its message in s_error and
    // s_listen empty, and SetUp then fails every test with that message.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>();
        // The temporary stream is flushed and closed at the end of this statement, so the fleet
        // file is complete before the simulator is started with it.
        std::ofstream(s_dir->Path() / "fleet.json") << LOGIN_FLEET;
        s_sim = std::make_unique<DevsimProcess>(s_dir->Path() / "record");
        if (!s_sim->Start({"--fleet", (s_dir->Path() / "fleet.json").string()}, s_error)) {
            return;
        }
        s_listen = s_sim->ListenByMac();
    }
    // The simulator is destroyed before the temporary directory that holds its fleet file and
    // record path.
    static void TearDownTestSuite()
    {
        s_sim.reset();
        s_dir.reset();
    }

protected:
    void SetUp() override { ASSERT_TRUE(s_error.empty()) << s_error; }

    // Connects to a camera and reads its hello.
    static void Open(int camera, DevsimClient& client, std::string& hello)
    {
        ASSERT_TRUE(client.Connect(s_listen.at(LoginMac(camera))));
        ASSERT_TRUE(client.ReadHello(hello));
    }

    // Sends a login payload and returns the device code (0 accepted), or -1.
    static int LoginWith(DevsimClient& client, const std::string& request)
    {
        // -1 covers every transport or shape problem: a failed send, no full frame, a nonzero
        // param, an accepted reply shorter than 110 bytes, or any other code. Only a refusal with
        // at least 4 bytes yields the device's own code, such as 2 or 3, so the two kinds of
        // failure stay apart.
        DEVSIM_FRAME reply;
        if (!client.SendFrame(DevsimProtocol::LOGIN, request) ||
            client.ReadFrame(reply) != DevsimClient::READ::Frame || reply.param != 0) {
            return -1;
        }
        if (reply.code == DevsimProtocol::LOGIN_OK) {
            return reply.payload.size() >= 110 ? 0 : -1;
        }
        return reply.code == DevsimProtocol::LOGIN_FAILED && reply.payload.size() >= 4
                   ? static_cast<int>(DevsimProtocol::Get32(reply.payload, 0))
                   : -1;
    }

    // Keeps the reason of the last refused or login-refused event for this client's local address,
    // or empty if there was none. An expected reason of "" matches anything, since find of an
    // empty string returns 0.
    static std::string LastReason(const DevsimClient& client)
    {
        std::string reason;
        for (const auto& e : s_sim->ConnectionEvents(client.LocalAddress())) {
            const std::string event = e.value("event", "");
            if (event == "refused" || event == "login-refused") {
                reason = e["reason"];
            }
        }
        return reason;
    }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline std::unique_ptr<DevsimProcess> s_sim;
    static inline std::map<std::string, std::string> s_listen;
    static inline std::string s_error;
};

// One login attempt and the code LoginWith must return: 0 accepted, 3 for credentials that do not
// match.
struct CREDENTIAL_CASE
{
    const char* name;
    int camera;
    const char* user;
    const char* password;
    int code; // 0 accepted
};

// Cameras without their own user and password take admin and 402817; each wrong case differs from
// its right one by one change, such as a letter, its case, a trailing space, a truncation or an
// empty password.
const CREDENTIAL_CASE CREDENTIAL_CASES[] = {
    {"ClearRight", 0, "admin", "402817", 0},
    {"ClearWrongPassword", 0, "admin", "402818", 3},
    {"ClearWrongUser", 0, "root", "402817", 3},
    {"DigestRight", 1, "admin", "402817", 0},
    {"DigestWrongPassword", 1, "admin", "", 3},
    {"MaskedDigestRight", 2, "admin", "402817", 0},
    {"MaskedDigestWrongUser", 2, "admim", "402817", 3},
    {"MaskedDigestWrongPassword", 2, "admin", "402817 ", 3},
    {"MaskZeroNonceRight", 3, "x0y0", "402817", 0},
    // With nonce 0 every "0" of the user name masks to a zero byte.
    {"MaskZeroNonceWrongUser", 3, "x1y0", "402817", 3},
    {"XorRight", 4, "admin", "402817", 0},
    {"XorWrongPassword", 4, "admin", "4028", 3},
    {"XorWrongUser", 4, "Admin", "402817", 3},
    {"XorWinsOverDigestRight", 5, "admin", "402817", 0},
    {"XorWinsOverDigestWrong", 5, "admin", "x", 3},
    {"XorFullUserFieldRight", 6, "abcdefghijklmnopqrstuvwxyz012345", "402817", 0},
    {"XorFullUserFieldWrong", 6, "abcdefghijklmnopqrstuvwxyz01234", "402817", 3},
    {"UnknownCipherInClearRight", 7, "admin", "402817", 0},
    {"OwnCredentialsRight", 9, "operator", "s3cret", 0},
    {"OwnCredentialsDefaultRefused", 9, "admin", "402817", 3},
};

// Lets gtest print a case by its name instead of the raw bytes of the struct.
void PrintTo(const CREDENTIAL_CASE& c, std::ostream* out)
{
    *out << c.name;
}

class DevsimLoginCredentials : public DevsimLogin,
                               public ::testing::WithParamInterface<CREDENTIAL_CASE>
{};

TEST_P(DevsimLoginCredentials, AcceptsOnlyTheCamerasCredentials)
{
    const CREDENTIAL_CASE& c = GetParam();
    DevsimClient client;
    std::string hello;
    Open(c.camera, client, hello);
    EXPECT_EQ(LoginWith(client, DevsimProtocol::LoginRequest(hello, c.user, c.password)), c.code);
    // A refusal must also carry a reason with "not match", tying code 3 to the credential check.
    if (c.code != 0) {
        EXPECT_NE(LastReason(client).find("not match"), std::string::npos) << LastReason(client);
    }
}

// Names each instance after its case, for example
// Forms/DevsimLoginCredentials.AcceptsOnlyTheCamerasCredentials/XorRight.
INSTANTIATE_TEST_SUITE_P(Forms, DevsimLoginCredentials, ::testing::ValuesIn(CREDENTIAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Fields computed apart from any code here (Python hashlib), so a mistake
// shared by the simulator and the test client still shows.
TEST_F(DevsimLogin, AcceptsKnownAnswerFields)
{
    // Field bytes given as hex and sent exactly as written.
    struct KNOWN
    {
        int camera;
        const char* user;
        const char* password;
        uint32_t clientNonce;
    };
    const KNOWN cases[] = {
        // SHA-1(MD5HEX("402817") + "00004711"); "admin" masked with "4711"
        {2, "55535c585a", "a91264e7b1e3a9d45a047c86081228d7fee862e3", 77},
        // XOR with a5 00 5a ff: user and terminator, all 32 password bytes
        {4, "c4643796cb", "913068c794375affa5005affa5005affa5005affa5005affa5005affa5005aff", 0},
    };
    for (const KNOWN& k : cases) {
        SCOPED_TRACE(k.camera);
        DevsimClient client;
        std::string hello;
        Open(k.camera, client, hello);
        const std::string user = DevsimProtocol::FromHex(k.user);
        const std::string password = DevsimProtocol::FromHex(k.password);
        // A zeroed 116-byte request with the user field at offset 4, the password field at 36 and
        // the client nonce at 68; every other byte stays zero, as the malformed-request test
        // requires.
        std::string request(116, '\0');
        request.replace(4, user.size(), user);
        request.replace(36, password.size(), password);
        std::string nonce;
        // Put32 must leave exactly four bytes here; another length would change the request's size
        // in the replace below.
        DevsimProtocol::Put32(nonce, k.clientNonce);
        request.replace(68, 4, nonce);
        EXPECT_EQ(LoginWith(client, request), 0) << LastReason(client);
    }
}

TEST_F(DevsimLogin, AcceptedLoginReplyCarriesTheCamerasMac)
{
    DevsimClient client;
    std::string hello;
    Open(9, client, hello);
    DEVSIM_FRAME reply;
    ASSERT_TRUE(client.SendFrame(DevsimProtocol::LOGIN,
                                 DevsimProtocol::LoginRequest(hello, "operator", "s3cret")));
    ASSERT_EQ(client.ReadFrame(reply), DevsimClient::READ::Frame);
    ASSERT_EQ(reply.code, DevsimProtocol::LOGIN_OK) << LastReason(client);
    ASSERT_GE(reply.payload.size(), 58u);
    // Offsets 52 to 57 hold camera 9's MAC 00:1a:2b:00:01:09 as six raw bytes; the size check
    // above keeps a short payload a plain failure.
    EXPECT_EQ(reply.payload.substr(52, 6), DevsimProtocol::FromHex("001a2b000109"));
}

TEST_F(DevsimLogin, HelloCarriesTheCamerasSettings)
{
    struct HELLO_CASE
    {
        int camera;
        uint32_t generation;
        uint32_t encryptType;
        const char* encryptParam;
        int loginEncrypt;
        uint32_t nonce;
        int dataEncryption;
    };
    const HELLO_CASE cases[] = {
        {0, 3, 0, "00000000", 0, 0, 0},
        {2, 3, 0, "00000000", 2, 4711, 0},
        {4, 3, 0x10000, "a5005aff", 0, 0, 0},
        {9, 4, 0, "00000000", 0, 0, 1},
    };
    for (const HELLO_CASE& c : cases) {
        SCOPED_TRACE(c.camera);
        DevsimClient client;
        std::string hello;
        Open(c.camera, client, hello);
        // Hello layout read here: generation word at 12, cipher type word at 24, four key bytes at
        // 28, login cipher byte at 44, nonce at 45 and data encryption byte at 52.
        EXPECT_EQ(DevsimProtocol::Get32(hello, 12), c.generation);
        EXPECT_EQ(DevsimProtocol::Get32(hello, 24), c.encryptType);
        EXPECT_EQ(hello.substr(28, 4), DevsimProtocol::FromHex(c.encryptParam));
        EXPECT_EQ(static_cast<uint8_t>(hello[44]), c.loginEncrypt);
        // Little-endian three-byte nonce: for 4711, bytes 45 and 46 hold 0x67 and 0x12, and 103 +
        // 256 × 18 = 4711.
        EXPECT_EQ(static_cast<uint8_t>(hello[45]) + 256u * static_cast<uint8_t>(hello[46]) +
                      65536u * static_cast<uint8_t>(hello[47]),
                  c.nonce);
        EXPECT_EQ(static_cast<uint8_t>(hello[52]), c.dataEncryption);
    }
}

struct MALFORMED_CASE
{
    const char* name;
    int camera;
    std::function<void(std::string&)> change;
    int code;
    const char* reason;
};

TEST_F(DevsimLogin, RefusesMalformedRequestsWithCode2)
{
    // Camera 0 uses the clear form, which needs a zero client nonce, and camera 1 the digest form,
    // which needs a nonzero one. In byte 111 only the low bit may be set: 1 is accepted, 2
    // refused.
    const MALFORMED_CASE cases[] = {
        {"leading word", 0, [](std::string& r) { r[0] = 1; }, 2, "reserved bytes"},
        {"gap after nonce", 1, [](std::string& r) { r[80] = 1; }, 2, "reserved bytes"},
        {"mode byte high bits", 0, [](std::string& r) { r[111] = 2; }, 2, "reserved bytes"},
        {"tail", 0, [](std::string& r) { r[115] = 9; }, 2, "reserved bytes"},
        {"digest without client nonce", 1, [](std::string& r) { r.replace(68, 4, 4, '\0'); }, 2,
         "clientNonce is 0"},
        {"client nonce in clear form", 0, [](std::string& r) { r[68] = 5; }, 2,
         "clientNonce is not 0"},
        {"login mode is allowed", 0, [](std::string& r) { r[111] = 1; }, 0, ""},
    };
    for (const MALFORMED_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimClient client;
        std::string hello;
        Open(c.camera, client, hello);
        // Each case starts from the request the client builds from this hello with the right
        // credentials, so only the change can cause a refusal.
        std::string request = DevsimProtocol::LoginRequest(hello, "admin", "402817");
        c.change(request);
        EXPECT_EQ(LoginWith(client, request), c.code);
        EXPECT_NE(LastReason(client).find(c.reason), std::string::npos) << LastReason(client);
    }
}

TEST_F(DevsimLogin, ClosesOnLoginsItDoesNotServe)
{
    // No login reply comes here; the connection is dropped. Camera 8 reports software 3.4.2 and
    // refuses even a full-size request; the others send one byte short or long of 116.
    const struct
    {
        const char* name;
        int camera;
        std::size_t length;
        const char* reason;
    } cases[] = {
        {"v3 camera", 8, 116, "not served by a v3 camera"},
        {"short request", 0, 115, "not 116"},
        {"long request", 0, 117, "not 116"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimClient client;
        std::string hello;
        Open(c.camera, client, hello);
        std::string request = DevsimProtocol::LoginRequest(hello, "admin", "402817");
        // resize drops the last byte for 115 or appends a zero for 117.
        request.resize(c.length, '\0');
        ASSERT_TRUE(client.SendFrame(DevsimProtocol::LOGIN, request));
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_NE(LastReason(client).find(c.reason), std::string::npos) << LastReason(client);
    }
}

} // namespace
