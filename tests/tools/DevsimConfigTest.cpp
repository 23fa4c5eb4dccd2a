// Configuration requests: the v3 import and "ImportFacConf" recorded exactly
// as sent (deciphered where the camera deciphers), and requests that do not
// validate refused and reported.
#include "DevsimClient.h"
#include "DevsimProcess.h"
#include "DevsimProtocol.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace {

// Seven cameras, each at index N of ConfigMac(N). Each listens on port 0, so the tests look up the
// bound address through s_listen. Camera 0 answers v3 imports with importReply 7. Cameras 2 and 5
// encipher, and 3 answers with status 500. Camera 6, on software 3.0.1, is the one the tests treat
// as a v3 camera, and camera 4 as a v4 one. Each test reads back only recordings on cameras it
// writes itself.
const char* const CONFIG_FLEET = R"({"cameras": [
  {"mac": "00:1a:2b:00:02:00", "listen": "127.0.0.1:0", "softwareVer": "3.4.2",
   "importReply": 7},
  {"mac": "00:1a:2b:00:02:01", "listen": "127.0.0.1:0"},
  {"mac": "00:1a:2b:00:02:02", "listen": "127.0.0.1:0", "dataEncryption": 1,
   "loginEncrypt": 2, "loginNonce": 4711},
  {"mac": "00:1a:2b:00:02:03", "listen": "127.0.0.1:0", "apiStatus": 500},
  {"mac": "00:1a:2b:00:02:04", "listen": "127.0.0.1:0"},
  {"mac": "00:1a:2b:00:02:05", "listen": "127.0.0.1:0", "dataEncryption": 1,
   "loginNonce": 4711},
  {"mac": "00:1a:2b:00:02:06", "listen": "127.0.0.1:0", "softwareVer": "3.0.1"}
]})";

std::string ConfigMac(int camera)
{
    // Appends one decimal digit, so it holds for cameras 0 through 9; ConfigMac(5) gives
    // "00:1a:2b:00:02:05".
    return "00:1a:2b:00:02:0" + std::to_string(camera);
}

std::string Bytes(std::size_t n, int seed)
{
    std::string data;
    for (std::size_t i = 0; i < n; ++i) {
        // 131 is odd, so it is coprime with 256 and each run of 256 bytes holds every byte value
        // once; the seed shifts the pattern. Bytes(3, 1) is 1, 132, 7 (263 mod 256).
        data += static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) % 256);
    }
    return data;
}

std::string ApiName(const std::string& name = "ImportFacConf")
{
    std::string field = name;
    // The API body opens with a fixed 64-byte name field. Shorter names are padded with NULs, so
    // "ImportFacConf" is followed by 51 NULs; longer names are cut to 64 bytes.
    field.resize(64, '\0');
    return field;
}

// The whole suite shares one simulator process. A failed start is kept in s_error rather than
// asserted here, so SetUp fails each test with the message.
class DevsimConfig : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>();
        // The temporary stream is flushed and closed at the end of this statement, so the fleet
        // file is complete before Start reads it.
        std::ofstream(s_dir->Path() / "fleet.json") << CONFIG_FLEET;
        s_sim = std::make_unique<DevsimProcess>(s_dir->Path() / "record");
        if (s_sim->Start({"--fleet", (s_dir->Path() / "fleet.json").string()}, s_error)) {
            // Only filled on a successful start. It maps each MAC to the address its camera
            // actually bound.
            s_listen = s_sim->ListenByMac();
        }
    }
    static void TearDownTestSuite()
    {
        // The simulator is released before the directory that holds its fleet file and recordings.
        s_sim.reset();
        s_dir.reset();
    }

protected:
    void SetUp() override { ASSERT_TRUE(s_error.empty()) << s_error; }

    static std::string Recorded(int camera)
    {
        // One file per camera. Later requests to the same camera replace it, which is why the loop
        // below checks it after every case. A camera with no file gives an empty string.
        std::ifstream in(s_dir->Path() / "record" / (ConfigMac(camera) + ".payload"),
                         std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool HasRecording(int camera)
    {
        return std::filesystem::exists(s_dir->Path() / "record" / (ConfigMac(camera) + ".payload"));
    }

    static std::string RefusalReason(const DevsimClient& client)
    {
        // Events are looked up by this client's local address, so other connections to the same
        // camera are not mixed in. With no "refused" event the empty string is returned, and a
        // non-empty expected reason then fails to match.
        for (const auto& e : s_sim->ConnectionEvents(client.LocalAddress())) {
            if (e.value("event", "") == "refused") {
                return e.value("reason", "");
            }
        }
        return "";
    }

    // Sends one 0x0411 body and returns the reply text, deciphered when the
    // camera enciphers.
    static std::string SendApi(DevsimClient& client, const std::string& hello,
                               const std::string& body)
    {
        // A non-zero byte at offset 52 of the hello marks a camera that enciphers. The hello must
        // be at least 53 bytes long.
        const bool enciphered = hello[52] != 0;
        if (!client.SendFrame(DevsimProtocol::API, body)) {
            // Failures come back as text rather than assertions, so callers compare them to the
            // expected status line and the mismatch shows the cause.
            return "send failed";
        }
        DEVSIM_FRAME reply;
        if (client.ReadFrame(reply) != DevsimClient::READ::Frame ||
            reply.code != DevsimProtocol::API_REPLY || reply.param != 0) {
            return "no reply";
        }
        if (enciphered) {
            // Deciphering works on whole 16-byte blocks, so a ragged reply is reported before any
            // key is used.
            if (reply.payload.size() % 16 != 0) {
                return "reply not in cipher blocks";
            }
            // The false flag deciphers, and the true flag used by the tests enciphers. The key
            // comes from the same hello the login returned.
            return DevsimProtocol::Aes(reply.payload, DevsimProtocol::SessionKeyText(hello), false);
        }
        return reply.payload;
    }

    // Keeps the status line only. Text with no '\r', such as "no reply", passes through whole,
    // because find gives npos and substr then copies everything.
    static std::string Status(const std::string& text) { return text.substr(0, text.find('\r')); }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline std::unique_ptr<DevsimProcess> s_sim;
    static inline std::map<std::string, std::string> s_listen;
    static inline std::string s_error;
};

TEST_F(DevsimConfig, V3ImportIsRecordedByteForByte)
{
    // The recording must equal these exact bytes, so the whole V3Payload layout, keys and image
    // blobs alike, is checked end to end.
    const std::string payload = DevsimProtocol::V3Payload(
        {{"DeviceName", "Gate"}, {"Language", "English"}, {std::string(32, 'k'), "v"}},
        {{"title_icon.png", Bytes(3000, 1)}, {"login_logo_extra_long_name.png", Bytes(17, 2)}});
    DevsimClient client;
    std::string hello;
    ASSERT_TRUE(client.Connect(s_listen.at(ConfigMac(0))));
    // No login comes first: the v3 import is sent straight after the hello.
    ASSERT_TRUE(client.ReadHello(hello));
    ASSERT_TRUE(client.SendFrame(DevsimProtocol::IMPORT, payload));
    DEVSIM_FRAME reply;
    ASSERT_EQ(client.ReadFrame(reply), DevsimClient::READ::Frame);
    EXPECT_EQ(reply.code, DevsimProtocol::IMPORT_REPLY);
    ASSERT_GE(reply.payload.size(), 4u);
    // 7 is the importReply given to camera 0 in the fleet.
    EXPECT_EQ(DevsimProtocol::Get32(reply.payload, 0), 7u);
    EXPECT_EQ(Recorded(0), payload);
}

TEST_F(DevsimConfig, ImportFacConfIsRecordedDeciphered)
{
    const struct
    {
        const char* name;
        int camera;
        std::string payload;
    } cases[] = {
        {"clear, no lines", 1, DevsimProtocol::V4Payload({}, {})},
        {"clear, images", 1,
         DevsimProtocol::V4Payload({"DeviceName=Gate"},
                                   {{"titleLogo", Bytes(1000, 3)}, {"wallpaper", Bytes(1001, 4)}})},
        {"enciphered, padded", 2,
         DevsimProtocol::V4Payload({"DeviceName=Gate", "Ntp=1"}, {{"loginLogo", Bytes(777, 5)}})},
        // 48 + 64 = 112 = 7 blocks: nothing to pad
        {"enciphered, whole blocks", 2, DevsimProtocol::V4Payload({}, {})},
        {"enciphered, large", 2, DevsimProtocol::V4Payload({"A=1"}, {{"start", Bytes(300000, 6)}})},
    };
    // Camera 1 answers in clear and camera 2 enciphers. Each case opens its own connection and
    // login and overwrites that camera's recording.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimClient client;
        std::string hello;
        ASSERT_TRUE(client.Connect(s_listen.at(ConfigMac(c.camera))));
        ASSERT_TRUE(client.Login("admin", "402817", &hello));
        // The 64-byte name is enciphered together with the payload, not sent ahead of it.
        std::string body = ApiName() + c.payload;
        if (hello[52] != 0) {
            body = DevsimProtocol::Aes(body, DevsimProtocol::SessionKeyText(hello), true);
            // openssl enc -aes-128-ecb -K 00000000000047110000000000000000 -nopad
            EXPECT_EQ(body.substr(0, 16),
                      DevsimProtocol::FromHex("7d78f268aa5b8c36e2dc4408b66cd409"));
        }
        EXPECT_EQ(Status(SendApi(client, hello, body)), "HTTP/1.1 200 OK");
        // The recording holds only the payload. The name field is stripped and the body
        // deciphered, and any zero padding added by enciphering is dropped, as the "enciphered,
        // padded" case shows.
        EXPECT_EQ(Recorded(c.camera), c.payload);
    }
}

TEST_F(DevsimConfig, ApiStatusIsTheCamerasSetting)
{
    DevsimClient client;
    std::string hello;
    ASSERT_TRUE(client.Connect(s_listen.at(ConfigMac(3))));
    ASSERT_TRUE(client.Login("admin", "402817", &hello));
    // Camera 3 answers every API request with status 500, yet a request that validates is still
    // recorded.
    const std::string payload = DevsimProtocol::V4Payload({"X=1"}, {});
    EXPECT_EQ(Status(SendApi(client, hello, ApiName() + payload)),
              "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(Recorded(3), payload);
}

// The body is built from the hello so that enciphering cases can derive the session key. The
// reason is matched as a substring of the simulator's refusal event.
struct API_REFUSAL
{
    const char* name;
    int camera;
    bool login;
    std::function<std::string(const std::string& hello)> body;
    const char* status;
    const char* reason;
};

TEST_F(DevsimConfig, RefusesApiRequestsThatDoNotValidate)
{
    // A valid payload; each case below breaks exactly one thing in it.
    const std::string good = DevsimProtocol::V4Payload({"A=1"}, {{"titleLogo", Bytes(50, 7)}});
    const auto key = [](const std::string& hello) { return DevsimProtocol::SessionKeyText(hello); };
    const API_REFUSAL cases[] = {
        {"before login", 4, false, [&](const std::string&) { return ApiName() + good; },
         "HTTP/1.1 401 Unauthorized", "before a successful login"},
        {"unknown API", 4, true,
         [&](const std::string&) { return ApiName("ExportFacConf") + good; },
         "HTTP/1.1 404 Not Found", "unknown API name \"ExportFacConf\""},
        {"empty payload", 4, true, [&](const std::string&) { return ApiName(); },
         "HTTP/1.1 400 Bad Request", "shorter than a v4 block head"},
        {"length field", 4, true,
         [&](const std::string&) {
             std::string p = good;
             // Offset 0 holds the payload length field, as the load test's Get32(payload, 0)
             // shows. Adding one to its first byte makes it disagree with the size sent.
             p[0] = static_cast<char>(p[0] + 1);
             return ApiName() + p;
         },
         "HTTP/1.1 400 Bad Request", "payload length field"},
        {"block name", 4, true,
         [&](const std::string&) {
             std::string p = good;
             // The block name starts at offset 4; the load test expects "facConfig" there, so this
             // turns its 'f' into 'F'.
             p[4] = 'F';
             return ApiName() + p;
         },
         "HTTP/1.1 400 Bad Request", "block name"},
        {"marker", 4, true,
         [&](const std::string&) {
             std::string p = good;
             // Overwrites one byte inside the v4 block head; the simulator reports this as a
             // section that does not begin with its expected text.
             p[25] = 'X';
             return ApiName() + p;
         },
         "HTTP/1.1 400 Bad Request", "does not begin with"},
        {"cipher blocks", 5, true,
         [&](const std::string& hello) {
             std::string c = DevsimProtocol::Aes(ApiName() + good, key(hello), true);
             // Dropping the last byte leaves a length that is not a whole number of 16-byte
             // blocks.
             c.pop_back();
             return c;
         },
         "HTTP/1.1 400 Bad Request", "not a multiple of 16"},
        {"padding", 5, true,
         [&](const std::string& hello) {
             // The three extra bytes are enciphered with the body and land where the camera
             // accepts only zero padding.
             return DevsimProtocol::Aes(ApiName() + good + "xyz", key(hello), true);
         },
         "HTTP/1.1 400 Bad Request", "not zero padding"},
        {"wrong key", 5, true,
         [&](const std::string&) {
             // Any key text other than the session key deciphers to noise. That noise fails as an
             // unknown name, with a 404, not as a cipher error.
             return DevsimProtocol::Aes(ApiName() + good, "0000000000004712", true);
         },
         "HTTP/1.1 404 Not Found", "unknown API name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimClient client;
        std::string hello;
        ASSERT_TRUE(client.Connect(s_listen.at(ConfigMac(c.camera))));
        if (c.login) {
            ASSERT_TRUE(client.Login("admin", "402817", &hello));
        } else {
            // Only the hello is read, so the API request arrives before any login.
            ASSERT_TRUE(client.ReadHello(hello));
        }
        EXPECT_EQ(Status(SendApi(client, hello, c.body(hello))), c.status);
        EXPECT_NE(RefusalReason(client).find(c.reason), std::string::npos) << RefusalReason(client);
        // Cameras 4 and 5 take only refused requests, so neither may have a recording afterwards.
        EXPECT_FALSE(HasRecording(c.camera));
    }
}

// Raw bytes instead of a body, so that the framing itself can be broken.
struct LINK_REFUSAL
{
    const char* name;
    int camera;
    std::function<std::string(const std::string& hello)> bytes;
    const char* reason;
};

TEST_F(DevsimConfig, ClosesOnMessagesThatBreakTheFraming)
{
    const auto login = [](const std::string& hello, uint32_t param, uint32_t reserved) {
        std::string m = DevsimProtocol::Message(
            DevsimProtocol::LOGIN, DevsimProtocol::LoginRequest(hello, "admin", "402817"), param);
        // Only the low byte of reserved is written, at offset 16; 0 and 1 are the only values used
        // here.
        m[16] = static_cast<char>(reserved);
        return m;
    };
    const LINK_REFUSAL cases[] = {
        {"magic", 4,
         [&](const std::string& hello) { return "2111" + login(hello, 0, 0).substr(4); },
         "magic is not \"1111\""},
        {"link length below a frame", 4,
         [](const std::string&) { return std::string("1111\x08\0\0\0", 8) + std::string(8, 'x'); },
         "is not a frame"},
        {"fragment from the tool", 4,
         [](const std::string&) { return std::string("1111\xff\xff\xff\xff", 8); },
         "fragmented message"},
        {"frame length", 4,
         [&](const std::string& hello) {
             std::string m = login(hello, 0, 0);
             // Offset 20 holds the frame's payload length, as the fault test's Get32(header, 20)
             // shows. Any other value breaks agreement with the link length.
             m[20] = 115;
             return m;
         },
         "does not match link length"},
        {"param", 4, [&](const std::string& hello) { return login(hello, 1, 0); },
         "param and reserved"},
        {"reserved", 4, [&](const std::string& hello) { return login(hello, 0, 1); },
         "param and reserved"},
        {"v3 import to a v4 camera", 4,
         [](const std::string&) {
             // Camera 4 runs the default software, which the simulator treats as v4.
             return DevsimProtocol::Message(DevsimProtocol::IMPORT, std::string(4, '\0'));
         },
         "not served by a v4 camera"},
        {"API request to a v3 camera", 6,
         [](const std::string&) { return DevsimProtocol::Message(DevsimProtocol::API, ApiName()); },
         "not served by a v3 camera"},
        {"unknown command", 6,
         [](const std::string&) { return DevsimProtocol::Message(0x0405, ""); }, "command 0x0405"},
        {"v3 item count", 6,
         [](const std::string&) {
             std::string p;
             // Claims two items but supplies only 64 bytes after the count, too few to hold them.
             DevsimProtocol::Put32(p, 2);
             return DevsimProtocol::Message(DevsimProtocol::IMPORT, p + std::string(64, 'i'));
         },
         "item count 2 does not fit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimClient client;
        std::string hello;
        ASSERT_TRUE(client.Connect(s_listen.at(ConfigMac(c.camera))));
        ASSERT_TRUE(client.ReadHello(hello));
        // Each case uses a fresh connection, since the camera is expected to close it.
        ASSERT_TRUE(client.Send(c.bytes(hello)));
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_NE(RefusalReason(client).find(c.reason), std::string::npos) << RefusalReason(client);
    }
    // Camera 6 is given only v3 messages that are refused, so nothing is recorded for it.
    EXPECT_FALSE(HasRecording(6));
}

TEST_F(DevsimConfig, KeepAlivesFromTheToolAreTakenQuietly)
{
    DevsimClient client;
    std::string hello;
    ASSERT_TRUE(client.Connect(s_listen.at(ConfigMac(1))));
    ASSERT_TRUE(client.ReadHello(hello));
    // Magic followed by a zero link length. Two are sent back to back to check that the camera
    // takes them without a reply and still reads the login that follows in step.
    const std::string keepAlive("1111\0\0\0\0", 8);
    ASSERT_TRUE(client.Send(keepAlive + keepAlive));
    DEVSIM_FRAME reply;
    ASSERT_TRUE(client.SendFrame(DevsimProtocol::LOGIN,
                                 DevsimProtocol::LoginRequest(hello, "admin", "402817")));
    ASSERT_EQ(client.ReadFrame(reply), DevsimClient::READ::Frame);
    EXPECT_EQ(reply.code, DevsimProtocol::LOGIN_OK);
}

} // namespace
