/*
 * Tests the login step of a device session against a scripted device that sends a hello with
 * chosen fields and captures the login request the session sends back. The cases check the
 * request's byte layout, how the user and password fields are sent (in clear, as a salted digest,
 * with a masked user, or under a four-byte xor cipher), refusals made before anything is sent, how
 * device refusal codes map to results, how the success reply is parsed, what the log line shows,
 * and the no-answer window. The helpers at the top rebuild expected fields byte for byte. RunLogin
 * drives one login and returns the captured request.
 */
#include "Base64.h"
#include "CNetDVSDevice.h"
#include "LogCapture.h"
#include "MessageBox.h"
#include "ScriptedDevice.h"
#include "SessionTestKit.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// Hashes text with the given OpenSSL digest; the result is as long as the call reports, so 16
// bytes for MD5 and 20 for SHA-1.
Bytes Digest(const EVP_MD* md, const std::string& text)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out, &length, md, nullptr);
    return Bytes(out, out + length);
}

// Two uppercase hex digits per byte; pair holds both digits plus the terminator, so each snprintf
// fits exactly.
std::string UpperHex(const Bytes& bytes)
{
    std::string hex;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof(pair), "%02X", b);
        hex += pair;
    }
    return hex;
}

// The 32-byte field starting at offset; the caller must make sure the payload holds offset + 32
// bytes.
Bytes Field(const Bytes& payload, size_t offset)
{
    return Bytes(payload.begin() + long(offset), payload.begin() + long(offset) + 32);
}

// Expected form of a field: the text followed by zeros up to 32 bytes, so a 32-byte text gets no
// terminator.
Bytes Padded(const std::string& text)
{
    Bytes field(text.begin(), text.end());
    field.resize(32, 0);
    return field;
}

// Reads a 32-bit word at any offset in host byte order; memcpy avoids an unaligned access.
uint32_t Word(const Bytes& payload, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, payload.data() + offset, 4);
    return value;
}

// Logs in to a device with the given hello; the device accepts and hands
// the request to the test.
struct LoginRun
{
    // Stays -1 when no session could be opened.
    int result = -1;
    DeviceFrame request;
    // True only when AcceptLogin received and stored the login request.
    bool gotRequest = false;
};

// The device sends the hello, accepts the login, then keeps the connection open until signalled.
// Signal followed by Join makes sure the device thread has finished writing run.request before the
// caller reads it.
LoginRun RunLogin(const HelloFields& hello, const char* user, const char* password,
                  uint8_t loginMode = 0)
{
    LoginRun run;
    ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
        conn.SendRaw(MakeHello(hello));
        run.gotRequest = AcceptLogin(conn, &run.request);
        conn.AwaitSignal();
    });
    SessionPtr session = OpenSession(device);
    if (!session) {
        ADD_FAILURE() << "no session";
        return run;
    }
    DEVICE_LOGIN_INFO info;
    run.result = session->LogIn(user, password, &info, loginMode);
    device.Signal();
    device.Join();
    return run;
}

} // namespace

// With a default hello, both fields go in clear. Word 0 is zero, the user is at 4, the password at
// 36, clientNonce at 68, zeros fill 72 to 104, the MAC is at 104 to 110, and byte 111 carries the
// mode.
TEST(NetDVSDeviceLogin, ClearFieldsAndRequestLayout)
{
    struct Case
    {
        uint8_t mode;
        std::string user;
    };
    const Case cases[] = {{0, "admin"}, {1, "admin"}, {7, "admin"}, {0, std::string(32, 'u')}};
    for (const auto& c : cases) {
        const uint8_t mode = c.mode;
        SCOPED_TRACE(std::to_string(mode) + " " + c.user);
        LoginRun run = RunLogin({}, c.user.c_str(), "secret", mode);
        EXPECT_EQ(run.result, 0);
        ASSERT_TRUE(run.gotRequest);
        EXPECT_EQ(run.request.param, 0u);
        ASSERT_EQ(run.request.payload.size(), 116u);
        const Bytes& p = run.request.payload;
        EXPECT_EQ(Word(p, 0), 0u);
        EXPECT_EQ(Field(p, 4), Padded(c.user)) << "a full field has no terminator";
        EXPECT_EQ(Field(p, 36), Padded("secret"));
        EXPECT_EQ(Word(p, 68), 0u) << "clientNonce";
        EXPECT_EQ(Bytes(p.begin() + 104, p.begin() + 110), Bytes(6, 0)) << "loopback MAC";
        // Byte 111 is only a flag: modes 1 and 7 both give 1.
        EXPECT_EQ(p[111], mode ? 1 : 0);
        Bytes rest(p.begin() + 72, p.begin() + 104);
        EXPECT_EQ(rest, Bytes(32, 0));
    }
}

// The password field is expected to be SHA-1 over the uppercase hex MD5 of the password followed
// by the nonce as eight decimal digits. The 20-byte digest is zero-padded to 32. With loginEncrypt
// 2, the user is also masked with the nonce's decimal text.
TEST(NetDVSDeviceLogin, DigestOfPasswordSaltedWithNonce)
{
    struct Case
    {
        uint8_t loginEncrypt;
        uint32_t nonce;
        const char* user;
        std::string maskedUser; // expected user field text
    };
    const Case cases[] = {
        {1, 1, "admin", "admin"},
        {1, 0, "admin", "admin"},
        // T = "0": every non-zero byte ^ '0'; a '0' byte becomes 0.
        {2, 0, "a0b", std::string{char('a' ^ '0'), 0, char('b' ^ '0')}},
        // T = "16777215" (largest nonce), cycled over the field.
        {2, 0xFFFFFF, "administrator",
         [] {
             // None of these letters equals a digit of the mask, so a plain cycled xor gives the
             // expected text. For example, 'a' ^ '1' is 0x61 ^ 0x31, which is 0x50, or 'P'.
             std::string user = "administrator", mask = "16777215", out;
             for (size_t i = 0; i < user.size(); ++i) {
                 out += char(user[i] ^ mask[i % mask.size()]);
             }
             return out;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("loginEncrypt " + std::to_string(c.loginEncrypt) + ", nonce " +
                     std::to_string(c.nonce));
        HelloFields hello;
        hello.loginEncrypt = c.loginEncrypt;
        hello.nonce = c.nonce;
        LoginRun run = RunLogin(hello, c.user, "pass word");
        EXPECT_EQ(run.result, 0);
        ASSERT_TRUE(run.gotRequest);
        char salt[9];
        // %08u zero-pads the nonce, so nonce 1 gives "00000001". The largest nonce, 16777215,
        // fills all eight digits, and the ninth byte takes the terminator.
        std::snprintf(salt, sizeof(salt), "%08u", c.nonce);
        Bytes expected = Digest(EVP_sha1(), UpperHex(Digest(EVP_md5(), "pass word")) + salt);
        expected.resize(32, 0);
        EXPECT_EQ(Field(run.request.payload, 36), expected);
        Bytes user = Padded(c.maskedUser);
        EXPECT_EQ(Field(run.request.payload, 4), user);
        // Digest logins carry a non-zero client nonce, expected from 1 to 32768.
        uint32_t clientNonce = Word(run.request.payload, 68);
        EXPECT_GE(clientNonce, 1u);
        EXPECT_LE(clientNonce, 32768u);
    }
}

// An encryptType of 0x10000 selects a xor cipher keyed by the first four bytes of encryptParam.
// loginEncrypt is set too, but the cipher takes over: the password is not digested and clientNonce
// stays 0.
TEST(NetDVSDeviceLogin, XorFieldCipherWinsOverDigest)
{
    HelloFields hello;
    hello.encryptType = 0x10000;
    const uint8_t key[4] = {0x5A, 0x01, 0xFF, 0x80};
    std::memcpy(hello.encryptParam, key, 4);
    hello.loginEncrypt = 1;
    struct Case
    {
        std::string user;
        size_t ciphered; // user bytes that pass through the cipher
    };
    const Case cases[] = {
        {"admin", 6},               // the text and its terminator
        {std::string(32, 'u'), 32}, // a full field has no terminator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        LoginRun run = RunLogin(hello, c.user.c_str(), "pw");
        EXPECT_EQ(run.result, 0);
        ASSERT_TRUE(run.gotRequest);
        Bytes user = Padded(c.user);
        // The user is ciphered only over its text and terminator, so its zero padding stays zero.
        for (size_t i = 0; i < c.ciphered; ++i) {
            user[i] ^= key[i % 4];
        }
        EXPECT_EQ(Field(run.request.payload, 4), user);
        Bytes password = Padded("pw");
        // The password is ciphered over all 32 bytes, so its trailing zeros come out as the key
        // bytes.
        for (size_t i = 0; i < 32; ++i) {
            password[i] ^= key[i % 4];
        }
        EXPECT_EQ(Field(run.request.payload, 36), password);
        EXPECT_EQ(Word(run.request.payload, 68), 0u) << "no clientNonce with the field cipher";
    }
}

// A user or password of 33 bytes returns 6 without a message. An unknown encryptType returns 11
// and shows one "CEncrypt" box. The device answers only an import request, and the import
// succeeding as the first frame it reads shows that no login frame went out.
TEST(NetDVSDeviceLogin, RefusedBeforeSendingWhenTooLongOrCipherUnknown)
{
    struct Case
    {
        const char* name;
        int32_t encryptType;
        std::string user;
        std::string password;
        int result;
        bool message;
    };
    const Case cases[] = {
        {"user of 33 bytes", 0, std::string(33, 'u'), "pw", 6, false},
        {"password of 33 bytes", 0, "admin", std::string(33, 'p'), 6, false},
        {"unknown encryptType", 0x20000, "admin", "pw", 11, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> boxes;
        // Collects message boxes in this iteration's vector; the handler is cleared at the end so
        // later code cannot push into it after it goes out of scope.
        SetMessageBoxHandler([&](const std::string& text) { boxes.push_back(text); });
        HelloFields hello;
        hello.encryptType = c.encryptType;
        DeviceFrame first;
        bool got = false;
        ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
            conn.SendRaw(MakeHello(hello));
            got = conn.ReadFrame(first);
            conn.SendFrame(0x01000D01, 0, Le32(0));
        });
        SessionPtr session = OpenSession(device);
        ASSERT_TRUE(session);
        DEVICE_LOGIN_INFO info;
        EXPECT_EQ(session->LogIn(c.user.c_str(), c.password.c_str(), &info, 0), c.result);
        // The import frame is the first thing the device sees.
        uint32_t value = 1;
        EXPECT_EQ(session->ImportConfig(nullptr, 0, &value), 0);
        device.Join();
        ASSERT_TRUE(got);
        EXPECT_EQ(first.command, 0x0D01u);
        EXPECT_EQ(boxes,
                  c.message ? std::vector<std::string>{"CEncrypt"} : std::vector<std::string>{});
        SetMessageBoxHandler({});
    }
}

// The device refuses with reply command 0x01000102 carrying a code. The result is mapped: 2 gives
// 1, 13 gives 5, and 22 and 30 pass through, while the rest give 6. The log line shows the raw
// code, or 0 when the payload is empty or too short. The link reads 4 after every refusal.
TEST(NetDVSDeviceLogin, RefusalCodesAreMapped)
{
    struct Case
    {
        Bytes payload;
        int result;
        int logged;
    };
    const Case cases[] = {
        {Le32(2), 1, 2},
        {Le32(3), 6, 3},
        {Le32(4), 6, 4},
        {Le32(13), 5, 13},
        {Le32(30), 30, 30},
        {Le32(22), 22, 22},
        {Le32(0), 6, 0},
        {{}, 6, 0},     // no code at all: a refusal, not a success
        {{3, 0}, 6, 0}, // too short for a code
        // A device's code that is also one of the session's own numbers
        // would pass for it: 11 for a cipher nobody knows, 15 for giving up.
        {Le32(11), 6, 11},
        {Le32(15), 6, 15},
        {Le32(1), 6, 1},
        {Le32(5), 6, 5},
        {Le32(65535), 6, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
            conn.SendRaw(MakeHello({}));
            DeviceFrame request;
            if (conn.ReadFrame(request)) {
                conn.SendFrame(0x01000102, 0, c.payload);
            }
            conn.AwaitSignal();
        });
        SessionPtr session = OpenSession(device);
        ASSERT_TRUE(session);
        LogCapture log;
        DEVICE_LOGIN_INFO info;
        EXPECT_EQ(session->LogIn("admin", "bad", &info, 0), c.result);
        EXPECT_EQ(session->GetLinkStatus(), 4);
        auto lines =
            log.Matching("login failed " + std::to_string(c.logged) + ", mac: " + TEST_MAC);
        // Exactly one warning-level line per refusal.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 2);
        device.Signal();
    }
}

// Sweeps every code from 0 to 70000 plus boundary values, and checks that LoginRefusal never
// returns a number the session uses for its own outcomes.
TEST(NetDVSDeviceLogin, NoDeviceCodeComesOutAsOneOfTheSessionsOwn)
{
    // What a login gives back without any refusal by the device.
    const std::set<int> own = {NetDVS::OK,
                               NetDVS::NO_ANSWER,
                               NetDVS::UNSUPPORTED,
                               NetDVS::UPGRADE_FAILED,
                               NetDVS::ACCESS_REFUSED,
                               NetDVS::GENERATION_TOO_OLD,
                               NetDVS::GENERATION_TOO_NEW,
                               NetDVS::NO_SESSION,
                               NetDVS::NO_QR_CODE_ANSWER,
                               NetDVS::NO_MEMORY};
    std::vector<uint32_t> codes = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x10000u, 0x1000Bu};
    for (uint32_t code = 0; code <= 70000; ++code) {
        codes.push_back(code);
    }
    for (uint32_t code : codes) {
        EXPECT_EQ(own.count(NetDVS::LoginRefusal(code)), 0u) << "device code " << code;
    }
}

// Before the success reply, the device sends a 0x01000103 frame, a keep-alive and a 0x01002002
// frame; the login must pass over them and still parse the reply. The word at 40 holds 2 and comes
// out as field19 = 14, while a zero word gives 12 in the next test.
TEST(NetDVSDeviceLogin, NotificationsBeforeTheReplyAreSkipped)
{
    Bytes success(110, 0);
    success[24] = 5;                              // field 34
    success[25] = 1;                              // field 4
    success[31] = 1;                              // selects field 8
    success[35] = 9;                              // field 8
    success[32] = 1;                              // field 3
    std::memcpy(&success[40], Le32(2).data(), 4); // field 19 -> 14
    std::memcpy(&success[44], Le32(0x11223344).data(), 4);
    std::memcpy(&success[92], Le32(77).data(), 4);
    for (int i = 0; i < 6; ++i) {
        success[52 + i] = uint8_t(0xA0 + i);
    }
    success[109] = 1;
    ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
        conn.SendRaw(MakeHello({}));
        DeviceFrame request;
        conn.ReadFrame(request);
        conn.SendFrame(0x01000103, 0, Le32(1));
        conn.SendKeepAlive();
        conn.SendFrame(0x01002002, 0, {});
        conn.SendFrame(0x01000101, 0, success);
        conn.AwaitSignal();
    });
    SessionOwner owner;
    SessionPtr session = OpenSession(device, &owner);
    ASSERT_TRUE(session);
    DEVICE_LOGIN_INFO info;
    ASSERT_EQ(session->LogIn("admin", "123456", &info, 0), 0);
    EXPECT_EQ(session->GetLinkStatus(), 0);
    EXPECT_EQ(info.field3, 1);
    EXPECT_EQ(info.field4, 1);
    EXPECT_EQ(info.field5, 0x11223344u);
    EXPECT_EQ(info.field7, 1u);
    EXPECT_EQ(info.field8, 9u);
    // field9 and field32 take values that nothing in this payload sets.
    EXPECT_EQ(info.field9, -1);
    EXPECT_EQ(info.field19, 14u);
    EXPECT_EQ(info.field31[0], 0xA0);
    EXPECT_EQ(info.field31[5], 0xA5);
    EXPECT_EQ(info.field32, 15u);
    EXPECT_EQ(info.field33, 77u);
    EXPECT_EQ(info.field34, 1);
    EXPECT_EQ(info.field36, 1);
    device.Signal();
}

// Replies shorter than the 110-byte layout, whether the header states the true length or claims
// 110, still log in. Every field past the bytes actually received reads as zero; the 0xEE fill
// covers only the first 30 bytes.
TEST(NetDVSDeviceLogin, ShortOrLyingSuccessReplyReadsMissingFieldsAsZero)
{
    struct Case
    {
        const char* name;
        Bytes frame;
    };
    Bytes partial(30, 0xEE);
    const Case cases[] = {
        {"30 bytes", MakeFrame(0x01000101, 0, partial)},
        {"30 bytes claiming 110", MakeFrameWithLength(0x01000101, 0, 110, partial)},
        {"header only claiming 110", MakeFrameWithLength(0x01000101, 0, 110, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
            conn.SendRaw(MakeHello({}));
            DeviceFrame request;
            conn.ReadFrame(request);
            conn.SendMessage(c.frame);
            conn.AwaitSignal();
        });
        SessionPtr session = OpenSession(device);
        ASSERT_TRUE(session);
        DEVICE_LOGIN_INFO info;
        ASSERT_EQ(session->LogIn("admin", "x", &info, 0), 0);
        EXPECT_EQ(info.field5, 0u) << "word 44 lies past the payload";
        EXPECT_EQ(info.field33, 0u);
        EXPECT_EQ(info.field36, 0);
        EXPECT_EQ(info.field19, 12u);
        device.Signal();
    }
}

// Exactly one info-level "loginEncrypt: " line per login. It must show neither the password nor
// the Base64 of the password field as sent. The parenthesis after the user holds "***" only when
// the user field was masked or ciphered. Nonce 0x000102 gives the salt "00000258".
TEST(NetDVSDeviceLogin, LogLineShowsNoFormOfThePassword)
{
    struct Case
    {
        const char* name;
        HelloFields hello;
        bool userShown; // the user field goes in clear
    };
    HelloFields clear;
    HelloFields digest;
    digest.loginEncrypt = 1;
    digest.nonce = 0x000102;
    HelloFields masked = digest;
    masked.loginEncrypt = 2;
    HelloFields xorCipher;
    xorCipher.encryptType = 0x10000;
    xorCipher.encryptParam[0] = 0x42;
    const Case cases[] = {{"clear", clear, true},
                          {"digest", digest, true},
                          {"digest and masked user", masked, false},
                          {"xor", xorCipher, false}};
    const std::string password = "Sup3rSecret";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        LoginRun run = RunLogin(c.hello, "admin", password.c_str());
        ASSERT_TRUE(run.gotRequest);
        auto lines = log.Matching("loginEncrypt: ");
        ASSERT_EQ(lines.size(), 1u);
        const std::string& line = lines[0].message;
        EXPECT_EQ(lines[0].level, 1);
        EXPECT_EQ(line.find(password), std::string::npos) << line;
        // The field as sent (digest, cipher text or clear) in the line's own encoding.
        const Bytes sent = Field(run.request.payload, 36);
        const std::string sentText = Base64Encode(sent.data(), sent.size());
        EXPECT_EQ(line.find(sentText), std::string::npos) << line;
        EXPECT_NE(line.find("password: ***(***)"), std::string::npos) << line;
        EXPECT_NE(line.find("username: admin("), std::string::npos) << line;
        EXPECT_EQ(line.find("username: admin(***)") == std::string::npos, c.userShown) << line;
        EXPECT_NE(line.find(std::string(", mac: ") + TEST_MAC), std::string::npos);
    }
}

TEST(NetDVSDeviceLogin, NoAnswerGives4AfterItsWindowAndTheSessionStaysOpen)
{
    // The protocol's window; the test waits a shortened one instead.
    EXPECT_EQ(SessionTimeouts{}.login, std::chrono::milliseconds(20000));
    // Set on the device thread: true when a keep-alive still arrives after the failed login.
    std::atomic<bool> keptAlive{false};
    ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
        conn.SendRaw(MakeHello({}));
        DeviceFrame request;
        conn.ReadFrame(request);
        // The device stays silent for far longer than the shortened window.
        conn.AwaitSignal(30000);
        keptAlive = conn.ReadKeepAlive(3000);
    });
    SessionOwner owner;
    SessionPtr session = OpenSession(device, &owner);
    ASSERT_TRUE(session);
    SessionTimeouts timeouts = session->Timeouts();
    // The window is cut from the default 20000 ms to 1000 ms so the test stays fast.
    timeouts.login = std::chrono::milliseconds(1000);
    session->SetTimeouts(timeouts);
    auto start = std::chrono::steady_clock::now();
    DEVICE_LOGIN_INFO info;
    EXPECT_EQ(session->LogIn("admin", "pw", &info, 0), 4);
    // At least the window has passed; 10 ms of slack allows for clock rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
    EXPECT_EQ(session->FailureReason(), "no answer within 1 s");
    EXPECT_EQ(session->GetLinkStatus(), 4);
    device.Signal();
    device.Join();
    EXPECT_TRUE(keptAlive) << "the keep-alive stopped with the failed login";
    // A login that times out leaves the session open, so the owner never hears of a lost link.
    EXPECT_EQ(owner.linkLost, 0);
}
