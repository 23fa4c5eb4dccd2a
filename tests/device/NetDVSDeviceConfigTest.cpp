/*
 * Tests CNetDVSDevice::ConfigAPISet and ImportConfig against a ScriptedDevice that plays the
 * device side of a real link. In RunScenario the device sends a hello with a nonce and an
 * encryption flag, may accept a login, reads each request and answers as the Scenario says. The
 * test then checks the returned status and the exact request bytes on the wire. A request is a
 * 64-byte header starting with "ImportFacConf", then the data; with encryption on, requests and
 * replies are zero-padded and AES-ciphered with a key from the nonce. Other tests cover frames
 * around the reply, split messages, a lost link, a silent device and a shared payload streamed in
 * chunks.
 */
#include "AllocationProbe.h"
#include "CNetDVSDevice.h"
#include "EvpAesReference.h"
#include "ScriptedDevice.h"
#include "SessionTestKit.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr uint32_t API_REPLY = 0x0100040F;

// AES-128-ECB without padding, keyed like the session: the digit pairs of the
// nonce written with 16 digits, then zeros.
Bytes SessionAes(const Bytes& data, uint32_t nonce, bool encrypt)
{
    // For nonce 4660 the text is "0000000000004660"; each digit pair is joined as two nibbles,
    // giving key bytes 00 00 00 00 00 00 0x46 0x60, and the last eight stay zero.
    char text[17];
    std::snprintf(text, sizeof(text), "%016u", nonce);
    unsigned char key[16] = {};
    for (int i = 0; i < 8; ++i) {
        key[i] = uint8_t((text[2 * i] - '0') << 4 | (text[2 * i + 1] - '0'));
    }
    return EvpAesEcb(data, key, encrypt);
}

Bytes ZeroPadded(Bytes data)
{
    // Rounds up to a multiple of 16, so 97 bytes become 112; an empty vector stays empty.
    data.resize((data.size() + 15) / 16 * 16, 0);
    return data;
}

Bytes Request(const Bytes& data)
{
    // Sized once: growing a vector from 64 bytes trips a false -Warray-bounds in GCC 12.
    Bytes plain(64 + data.size(), 0);
    // The 13 characters without a terminator; the other 51 header bytes stay zero.
    std::memcpy(plain.data(), "ImportFacConf", 13);
    std::copy(data.begin(), data.end(), plain.begin() + 64);
    return plain;
}

// How the device sends its answer after reading the request.
using Answer = std::function<void(ScriptedDevice::Connection&, const Bytes& replyPayload)>;

// One case for RunScenario: status is what ConfigAPISet must return, and answer sends the reply
// payload, already enciphered when enciphered is set and the payload is not empty.
struct Scenario
{
    const char* name;
    bool loggedIn;   // the receive thread runs
    bool enciphered; // hello data-encryption flag
    Bytes replyText; // plain reply payload
    Answer answer;
    int status;
};

void SendPlainReply(ScriptedDevice::Connection& conn, const Bytes& payload)
{
    conn.SendFrame(API_REPLY, 0, payload);
}

const uint32_t NONCE = 4660; // key text 0000000000004660

// repeats runs that many request and reply rounds on one session.
void RunScenario(const Scenario& s, int repeats = 1)
{
    SCOPED_TRACE(std::string(s.name) + (s.loggedIn ? ", logged in" : ", not logged in") +
                 (s.enciphered ? ", enciphered" : ""));
    HelloFields hello;
    hello.nonce = NONCE;
    hello.dataEncrypt = s.enciphered ? 1 : 0;
    // 33 bytes of data, so the plain request is 64 + 33 = 97 bytes.
    const Bytes data = Text("[IPCamera-Config-File]\nkey=value\n");
    std::vector<DeviceFrame> requests;
    ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
        conn.SendRaw(MakeHello(hello));
        if (s.loggedIn && !AcceptLogin(conn)) {
            return;
        }
        for (int i = 0; i < repeats; ++i) {
            DeviceFrame request;
            if (!conn.ReadFrame(request)) {
                return;
            }
            requests.push_back(request);
            Bytes reply = s.replyText;
            // An empty reply is sent as is even with encryption on, so the empty-payload case
            // stays empty.
            if (s.enciphered && !reply.empty()) {
                reply = SessionAes(ZeroPadded(reply), NONCE, true);
            }
            s.answer(conn, reply);
        }
        conn.AwaitSignal();
    });
    SessionOwner owner;
    SessionPtr session = OpenSession(device, &owner);
    ASSERT_TRUE(session);
    if (s.loggedIn) {
        DEVICE_LOGIN_INFO info;
        ASSERT_EQ(session->LogIn("admin", "pw", &info, 0), 0);
    }
    for (int i = 0; i < repeats; ++i) {
        EXPECT_EQ(session->ConfigAPISet(data.data(), uint32_t(data.size()), 3), s.status)
            << "round " << i;
    }
    // Releasing a sound session is not a lost link for its owner (released
    // while the device still holds its end: its close would be one).
    session.reset();
    device.Signal();
    // Join ends the device thread, which fills requests, before requests is read.
    device.Join();
    EXPECT_EQ(owner.linkLost, 0);
    ASSERT_EQ(requests.size(), size_t(repeats));
    const DeviceFrame& request = requests[0];
    EXPECT_EQ(request.command, 0x0411u);
    EXPECT_EQ(request.param, 0u);
    if (s.enciphered) {
        // The wire carries the ciphertext length, not 64 + L.
        EXPECT_EQ(request.length, 112u);
        // 97 plain bytes pad to 112, so deciphering the wire payload must give the request
        // followed by 15 zero bytes.
        EXPECT_EQ(SessionAes(request.payload, NONCE, false), ZeroPadded(Request(data)));
    } else {
        EXPECT_EQ(request.length, 64 + data.size());
        EXPECT_EQ(request.payload, Request(data));
    }
}

} // namespace

TEST(NetDVSDeviceConfig, StatusOfTheReply)
{
    // The status comes from the reply's status line: an empty or non-status payload gives 0, a
    // code too large for an int gives the largest int, 2147483647; every case runs logged in or
    // not and enciphered or not, 20 runs in all.
    const Scenario cases[] = {
        {"200", false, false, Text("HTTP/1.1 200 OK\r\n\r\n"), SendPlainReply, 200},
        {"500", false, false, Text("HTTP/1.1 500 Internal Server Error\r\n"), SendPlainReply, 500},
        {"empty payload", false, false, {}, SendPlainReply, 0},
        {"not a status line", false, false, Text("OK"), SendPlainReply, 0},
        {"status out of range", false, false, Text("HTTP/1.1 99999999999 X"), SendPlainReply,
         2147483647},
    };
    for (bool loggedIn : {false, true}) {
        for (bool enciphered : {false, true}) {
            for (Scenario c : cases) {
                c.loggedIn = loggedIn;
                c.enciphered = enciphered;
                RunScenario(c);
            }
        }
    }
}

TEST(NetDVSDeviceConfig, OtherFramesKeepAlivesAndFragmentsBeforeTheReply)
{
    // Before the real reply come a notification, keep-alives, a reply frame with a non-zero param
    // and an empty frame of another command; only the last frame's status may count.
    auto noisy = [](ScriptedDevice::Connection& conn, const Bytes& reply) {
        conn.SendFrame(0x01000103, 0, Le32(1)); // a notification
        conn.SendKeepAlive();
        conn.SendFrame(API_REPLY, 5, Text("HTTP/1.1 404 ")); // param not 0: skipped
        conn.SendKeepAlive();
        conn.SendFrame(0x01002002, 0, {});
        SendPlainReply(conn, reply);
    };
    auto fragmented = [](ScriptedDevice::Connection& conn, const Bytes& reply) {
        // The reply frame arrives in pieces, which must be joined before the status is read.
        conn.SendFragmented(MakeFrame(API_REPLY, 0, reply), 3, 41, 0);
    };
    auto lying = [](ScriptedDevice::Connection& conn, const Bytes& reply) {
        // The frame's length field claims 100000 bytes, more than the payload carries; the status
        // must still be read from what arrived.
        conn.SendMessage(MakeFrameWithLength(API_REPLY, 0, 100000, reply));
    };
    const Scenario cases[] = {
        {"notifications and keep-alives first", false, false, Text("HTTP/1.1 200 OK"), noisy, 200},
        {"reply in three fragments", false, false, Text("HTTP/1.1 200 OK\r\nlong header"),
         fragmented, 200},
        {"length field past the payload", false, false, Text("HTTP/1.1 201 "), lying, 201},
    };
    for (bool loggedIn : {false, true}) {
        for (bool enciphered : {false, true}) {
            for (Scenario c : cases) {
                c.loggedIn = loggedIn;
                c.enciphered = enciphered;
                RunScenario(c);
            }
        }
    }
}

TEST(NetDVSDeviceConfig, ReceiveThreadNeverTakesTheReplyAway)
{
    // 25 logged-in rounds, so the receive thread runs and a notification precedes each reply;
    // every round must still return 200.
    Scenario busy{"many rounds",
                  true,
                  false,
                  Text("HTTP/1.1 200 OK"),
                  [](ScriptedDevice::Connection& conn, const Bytes& reply) {
                      conn.SendFrame(0x01000103, 0, Le32(1));
                      SendPlainReply(conn, reply);
                  },
                  200};
    RunScenario(busy, 25);
}

TEST(NetDVSDeviceConfig, ReplyBegunBeforeTheRequestReachesTheCaller)
{
    // The device starts each reply's link header before it reads the request,
    // so the receive thread is already inside that message when the request
    // goes out; the reply must still reach ConfigAPISet.
    const int rounds = 10;
    ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
        conn.SendRaw(MakeHello({}));
        if (!AcceptLogin(conn)) {
            return;
        }
        const Bytes reply = Message(MakeFrame(API_REPLY, 0, Text("HTTP/1.1 200 OK")));
        // Splitting after two bytes leaves a message begun but unfinished while the device reads
        // the request.
        const auto split = reply.begin() + 2;
        for (int i = 0; i < rounds; ++i) {
            conn.SendRaw(Bytes(reply.begin(), split));
            DeviceFrame request;
            if (!conn.ReadFrame(request)) {
                return;
            }
            conn.SendRaw(Bytes(split, reply.end()));
        }
        conn.AwaitSignal();
    });
    SessionPtr session = OpenSession(device);
    ASSERT_TRUE(session);
    DEVICE_LOGIN_INFO info;
    ASSERT_EQ(session->LogIn("admin", "pw", &info, 0), 0);
    for (int i = 0; i < rounds; ++i) {
        // A call with no data still sends a request and must still get the status back.
        ASSERT_EQ(session->ConfigAPISet(nullptr, 0), 200) << "round " << i;
    }
    device.Signal();
}

TEST(NetDVSDeviceConfig, LinkLostWhileWaitingEndsWith4AndTellsTheOwnerOnce)
{
    for (bool loggedIn : {false, true}) {
        SCOPED_TRACE(loggedIn ? "logged in" : "not logged in");
        ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
            conn.SendRaw(MakeHello({}));
            if (loggedIn && !AcceptLogin(conn)) {
                return;
            }
            DeviceFrame request;
            conn.ReadFrame(request);
            // Closing right after the request makes the link fail while ConfigAPISet waits for the
            // reply.
            conn.Close();
        });
        SessionOwner owner;
        SessionPtr session = OpenSession(device, &owner);
        ASSERT_TRUE(session);
        if (loggedIn) {
            DEVICE_LOGIN_INFO info;
            ASSERT_EQ(session->LogIn("admin", "pw", &info, 0), 0);
        }
        EXPECT_EQ(session->ConfigAPISet(nullptr, 0), 4);
        if (loggedIn) {
            // The keep-alive thread runs only after a login; it tells the owner.
            ASSERT_TRUE(owner.lost.Wait(5000));
            EXPECT_EQ(session->GetLinkStatus(), 4);
        }
        session.reset();
        // Only the logged-in run tells the owner, exactly once; releasing the session adds no
        // second report.
        EXPECT_EQ(owner.linkLost, loggedIn ? 1 : 0);
    }
}

TEST(NetDVSDeviceConfig, DeviceThatNeverAnswersGives4)
{
    ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
        conn.SendRaw(MakeHello({}));
        if (!AcceptLogin(conn)) {
            return;
        }
        DeviceFrame request;
        conn.ReadFrame(request);
        // The device reads the request and then stays silent for up to 10 s or until signalled.
        conn.AwaitSignal(10000);
    });
    SessionPtr session = OpenSession(device);
    ASSERT_TRUE(session);
    // The protocol's window; the test waits a shortened one instead.
    EXPECT_EQ(session->Timeouts().apiReply, std::chrono::milliseconds(5000));
    SessionTimeouts timeouts = session->Timeouts();
    // The reply window is taken from the session's timeouts; 1000 ms keeps the test short and
    // gives "1 s" in the failure reason.
    timeouts.apiReply = std::chrono::milliseconds(1000);
    session->SetTimeouts(timeouts);
    DEVICE_LOGIN_INFO info;
    ASSERT_EQ(session->LogIn("admin", "pw", &info, 0), 0);
    EXPECT_EQ(session->ConfigAPISet(nullptr, 0), 4);
    EXPECT_EQ(session->FailureReason(), "no answer within 1 s");
    EXPECT_EQ(session->GetLinkStatus(), 0) << "a missing answer is not a lost link";
    device.Signal();
}

TEST(NetDVSDeviceConfig, SharedPayloadGoesOutAsItIsWithoutACopy)
{
    struct Case
    {
        const char* name;
        bool import; // v3, else "ImportFacConf"
        bool enciphered;
        size_t size;
    };
    constexpr size_t CHUNK = CNetDVSDevice::STREAM_CHUNK_SIZE;
    // Sizes around STREAM_CHUNK_SIZE: five chunks plus three bytes, a request that with its
    // 64-byte header ends exactly on two chunks, one a byte short of a chunk, and an empty payload
    // that still sends the header.
    const Case cases[] = {
        {"v3 import", true, false, 5 * CHUNK + 3},
        {"ImportFacConf", false, false, 5 * CHUNK + 3},
        {"ImportFacConf enciphered", false, true, 5 * CHUNK + 3},
        {"enciphered, ending on a chunk", false, true, 2 * CHUNK - 64},
        {"enciphered, a block short", false, true, CHUNK - 64 - 1},
        {"enciphered, empty", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At least one byte is allocated, so the empty case still has storage behind the pointer.
        std::shared_ptr<const unsigned char[]> payload(new unsigned char[c.size ? c.size : 1]);
        Bytes data(c.size);
        for (size_t i = 0; i < c.size; ++i) {
            // i*31 repeats every 256 bytes; adding i/4096 shifts each 4096-byte span, so pieces at
            // different offsets differ.
            data[i] = uint8_t(i * 31 + i / 4096);
        }
        // The buffer is filled once through a cast before the session receives the pointer.
        std::copy(data.begin(), data.end(), const_cast<unsigned char*>(payload.get()));
        // The v3 import sends the data as is, ConfigAPISet puts the 64-byte header in front, and
        // enciphered requests are zero-padded and ciphered as a whole.
        Bytes expected = c.import ? data : Request(data);
        if (c.enciphered) {
            expected = SessionAes(ZeroPadded(expected), NONCE, true);
        }
        HelloFields hello;
        hello.nonce = NONCE;
        hello.dataEncrypt = c.enciphered ? 1 : 0;
        DeviceFrame request;
        ScriptedDevice device([&](ScriptedDevice::Connection& conn) {
            conn.SendRaw(MakeHello(hello));
            if (!conn.ReadFrame(request)) {
                return;
            }
            if (c.import) {
                // The reply carries a 32-bit value, 9 here, that ImportConfig must store through
                // its out pointer.
                conn.SendFrame(0x01000D01, 0, Le32(9));
            } else {
                Bytes reply = Text("HTTP/1.1 200 ");
                SendPlainReply(conn,
                               c.enciphered ? SessionAes(ZeroPadded(reply), NONCE, true) : reply);
            }
            conn.AwaitSignal();
        });
        SessionPtr session = OpenSession(device);
        ASSERT_TRUE(session);
        // Reset just before the call, so only the call's array allocations count toward the
        // largest.
        ResetLargestArrayNew();
        if (c.import) {
            uint32_t value = 0;
            EXPECT_EQ(session->ImportConfig(payload.get(), uint32_t(c.size), &value), 0);
            EXPECT_EQ(value, 9u);
        } else {
            EXPECT_EQ(session->ConfigAPISet(payload.get(), uint32_t(c.size)), 200);
        }
        // A few buffers for the session, never one the payload's size.
        EXPECT_LE(LargestArrayNew(), CHUNK);
        device.Signal();
        device.Join();
        EXPECT_EQ(request.command, c.import ? 0x0D01u : 0x0411u);
        EXPECT_EQ(request.length, expected.size());
        // EXPECT_TRUE on == keeps a mismatch from printing payloads several chunks long.
        EXPECT_TRUE(request.payload == expected) << "the bytes on the wire differ";
    }
}
