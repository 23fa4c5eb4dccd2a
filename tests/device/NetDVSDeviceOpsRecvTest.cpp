/*
 * Feeds the session frames the device sends unasked and checks what becomes of them: owner events,
 * stored reply values, the name text, the channel table and the request state. Each frame goes out
 * through Peer().Send or SendMessage, and Sync() waits until it is handled. Observe snapshots
 * everything the session exposes, so comparing snapshots before and after proves that ignored
 * frames changed nothing. SessionEncrypt makes the ciphertext an enciphered session must undo.
 */
#include "LogCapture.h"
#include "OpsSession.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// What the session does with the frames a device sends on its own.

namespace {

// Byte i is seed + 13 * i kept to eight bits, so seed 3 gives 3, 16, 29 and so on; size 0 gives an
// empty payload.
Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t(seed + i * 13);
    }
    return bytes;
}

// AES-128-ECB, keyed like a session whose hello carries nonce.
Bytes SessionEncrypt(const Bytes& data, uint32_t nonce)
{
    // The nonce is written as 16 zero-padded decimal digits, and each digit pair is packed into
    // one byte, high digit first. That fills the first eight key bytes; the last eight stay zero.
    // Nonce 12 gives 0000000000000012 and key bytes 00 00 00 00 00 00 00 12.
    char text[17];
    std::snprintf(text, sizeof(text), "%016u", nonce);
    unsigned char key[16] = {};
    for (int i = 0; i < 8; ++i) {
        key[i] = uint8_t((text[2 * i] - '0') << 4 | (text[2 * i + 1] - '0'));
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    // With padding off, data must be whole 16-byte blocks; the tests pass exactly 128. The update
    // call then writes every block, leaving nothing for a final call.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(data.size());
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Every single-value reply code and where its value lies.
struct ValueCode
{
    uint32_t code;
    // Bytes in the payload ahead of the four-byte value.
    uint32_t offset;
    bool settles; // sets the request state to 2
};
// Only 0x01000213 puts its value after a 16-byte lead.
constexpr ValueCode VALUE_CODES[] = {
    {0x01000209, 0, false},  {0x0100020A, 0, false}, {0x0100020C, 0, false}, {0x01000211, 0, false},
    {0x01000213, 16, false}, {0x0100020F, 0, true},  {0x01000214, 0, true},  {0x01000302, 0, true},
    {0x01000304, 0, true},   {0x01000C07, 0, true},
};

// All that the session shows of what it was told.
struct Observed
{
    std::vector<uint32_t> values;
    std::string name;
    int32_t requestState = -1;
    Bytes channels;
    int progress = 0;
    int error = 0;
    int32_t upgradeMode = 0;
    size_t events = 0;
    size_t logLines = 0;

    // Defaulted equality compares every field, so any visible change makes two snapshots differ.
    bool operator==(const Observed&) const = default;
};

// Reads values in VALUE_CODES order and flattens the table channel by channel, so equal snapshots
// mean no value, entry, event count or matching log line moved.
Observed Observe(OpsSession& s, const LogCapture& log)
{
    Observed o;
    for (const auto& v : VALUE_CODES) {
        o.values.push_back(s->GetReplyValue(v.code));
    }
    o.name = s->GetNameText();
    o.requestState = s->GetRequestState();
    uint8_t table[CHANNEL_COUNT][CHANNEL_VALUES];
    s->GetChannelValues(table);
    o.channels.assign(&table[0][0], &table[0][0] + sizeof(table));
    o.progress = s->GetUpgradeProgress();
    o.error = s->GetUpgradeError();
    o.upgradeMode = s->GetUpgradeModeResult();
    o.events = s.Owner().Events().size();
    o.logLines = log.Matching("mac: ").size();
    return o;
}

} // namespace

// Each code goes out with payload length i * 3 and status word 100 + i, so the first payload is
// empty. The owner must get one event per frame, in order, with the length as param, the payload
// as data and the status word as extra.
TEST(NetDVSDeviceOpsRecv, NotificationsReachTheOwnerUnderTheirNumbers)
{
    struct Case
    {
        uint32_t code;
        int32_t event;
    };
    const Case cases[] = {
        {0x01000103, 4},  {0x010002F2, 16}, {0x010002F3, 17}, {0x01000D03, 14}, {0x01000D04, 15},
        {0x01000D05, 18}, {0x01000FA9, 21}, {0x01000FB1, 22}, {0x01000FB2, 23}, {0x01002002, 6},
        {0x01002006, 7},  {0x01002007, 8},  {0x01002008, 9},  {0x01002009, 10}, {0x01003000, 11},
        {0x01003003, 12}, {0x01003004, 13},
    };
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A payload and a status word of its own for each; the first one empty.
        ASSERT_TRUE(s.Peer().Send(cases[i].code, uint32_t(100 + i), Pattern(i * 3, uint8_t(i))));
    }
    ASSERT_TRUE(s.Sync());
    auto events = s.Owner().Events();
    ASSERT_EQ(events.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::to_string(cases[i].code));
        EXPECT_EQ(events[i].event, cases[i].event);
        EXPECT_EQ(events[i].param, int32_t(i * 3)) << "the payload length";
        EXPECT_EQ(events[i].data, Pattern(i * 3, uint8_t(i)));
        EXPECT_EQ(events[i].extra, int32_t(100 + i)) << "the header's status word";
    }
    EXPECT_EQ(s->GetRequestState(), 0) << "notifications settle no request";
}

// Both codes become event 2 with a 12-byte record: a leading 128 for 0x01000B01 or 64 for
// 0x01000B02, then the first two payload words. The third word, 99, is dropped, and the status
// word 9 does not reach extra.
TEST(NetDVSDeviceOpsRecv, NoticeRecordsStartWith128Or64)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    ASSERT_TRUE(s.Peer().Send(0x01000B01, 9, Join({Le32(7), Le32(8), Le32(99)})));
    ASSERT_TRUE(s.Peer().Send(0x01000B02, 9, Join({Le32(0xFFFFFFFF), Le32(1)})));
    ASSERT_TRUE(s.Sync());
    auto events = s.Owner().Events();
    ASSERT_EQ(events.size(), 2u);
    const Bytes expected[] = {Join({Le32(128), Le32(7), Le32(8)}),
                              Join({Le32(64), Le32(0xFFFFFFFF), Le32(1)})};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].event, 2);
        EXPECT_EQ(events[i].param, 12);
        EXPECT_EQ(events[i].data, expected[i]);
        EXPECT_EQ(events[i].extra, 0);
    }
}

// Each value code gets filler up to its offset, the value 1000 + i and one spare byte. Codes that
// settle leave state 2, and EndAccess clears it before the next code.
TEST(NetDVSDeviceOpsRecv, ValuesNamesAndUnknownCodes)
{
    OpsSession s;
    ASSERT_TRUE(s.Ready());
    for (size_t i = 0; i < std::size(VALUE_CODES); ++i) {
        const auto& v = VALUE_CODES[i];
        SCOPED_TRACE(std::to_string(v.code));
        Bytes payload(v.offset, 0xAA);
        Bytes value = Le32(uint32_t(1000 + i));
        payload.insert(payload.end(), value.begin(), value.end());
        payload.push_back(0xBB); // more than the handler reads
        ASSERT_TRUE(s.Peer().Send(v.code, 0, payload));
        ASSERT_TRUE(s.Sync());
        EXPECT_EQ(s->GetReplyValue(v.code), 1000 + i);
        EXPECT_EQ(s->GetRequestState(), v.settles ? 2 : 0);
        if (v.settles) {
            s->EndAccess(); // settle it back to idle
        }
    }
    // Both codes share one slot, so each reads the value from 0x01000214, the later of the two
    // sent.
    EXPECT_EQ(s->GetReplyValue(0x0100020F), s->GetReplyValue(0x01000214)) << "one shared value";
    EXPECT_EQ(s->GetReplyValue(0x01000103), 0u) << "a code without a value";

    struct NameCase
    {
        const char* name;
        Bytes payload;
        std::string text;
    };
    // The name keeps the smaller of the length word and the bytes present. A length of 2 over
    // abcdef gives ab, while 1000 or 0xFFFFFFFF over shorter text keeps all of it.
    const NameCase names[] = {
        {"length inside", Join({Le32(2), Text("abcdef")}), "ab"},
        {"length past the payload", Join({Le32(1000), Text("abc")}), "abc"},
        {"length 2^32-1", Join({Le32(0xFFFFFFFF), Text("xy")}), "xy"},
        {"empty", Le32(0), ""},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        ASSERT_TRUE(s.Peer().Send(0x01000212, 0, n.payload));
        ASSERT_TRUE(s.Sync());
        EXPECT_EQ(s->GetNameText(), n.text);
    }

    // Codes nobody handles: no event, nothing kept.
    LogCapture log;
    const Observed before = Observe(s, log);
    // Each carries 300 bytes; the snapshot, log lines included, must not move.
    for (uint32_t code : {0x01000102u, 0x01000999u, 0x0100040Eu, 0x00000301u, 0xFFFFFFFFu}) {
        ASSERT_TRUE(s.Peer().Send(code, 0, Pattern(300, 1)));
    }
    ASSERT_TRUE(s.Sync());
    EXPECT_EQ(Observe(s, log), before);
}

TEST(NetDVSDeviceOpsRecv, PayloadsShorterThanWhatACodeReadsAreIgnored)
{
    // Each code with the bytes its handling reads; one byte less is ignored.
    struct Case
    {
        uint32_t code;
        uint32_t reads;
    };
    // reads is the smallest payload each code's handling accepts, from 4 bytes up to 260 for
    // 0x01000201.
    const Case cases[] = {
        {0x01000209, 4}, {0x0100020A, 4},  {0x0100020C, 4},  {0x0100020F, 4},  {0x01000211, 4},
        {0x01000212, 4}, {0x01000213, 20}, {0x01000214, 4},  {0x01000301, 16}, {0x01000302, 4},
        {0x01000304, 4}, {0x01000308, 4},  {0x01000402, 12}, {0x01000506, 4},  {0x01000801, 4},
        {0x01000802, 4}, {0x01000A03, 4},  {0x01000A04, 4},  {0x01000A06, 4},  {0x01000B01, 8},
        {0x01000B02, 8}, {0x01000C01, 40}, {0x01000C03, 40}, {0x01000C07, 4},  {0x01000201, 260},
    };
    // Both session kinds run because an enciphered session handles media frames by another path.
    for (bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered session" : "plain session");
        HelloFields hello;
        hello.dataEncrypt = enciphered ? 1 : 0;
        OpsSession s(nullptr, hello);
        ASSERT_TRUE(s.Ready());
        LogCapture log;
        const Observed before = Observe(s, log);
        for (const auto& c : cases) {
            // Sizes 0 to 7 one at a time, then steps of reads / 4. With reads 20 that sends 0 to
            // 7, 8, 13 and 18; with reads 4 it sends 0 to 3.
            for (uint32_t size = 0; size < c.reads; size += (size < 8 ? 1 : c.reads / 4)) {
                ASSERT_TRUE(s.Peer().Send(c.code, 0, Bytes(size, 0x01)));
            }
            Bytes last(c.reads - 1, 0x01);
            ASSERT_TRUE(s.Peer().Send(c.code, 0, last));
            // A length field that promises more than came.
            ASSERT_TRUE(s.Peer().SendMessage(MakeFrameWithLength(c.code, 0, c.reads + 100, last)));
        }
        ASSERT_TRUE(s.Sync());
        EXPECT_EQ(Observe(s, log), before);
    }
}

// In an enciphered session, 0x01000C01 is deciphered when header byte 0 is 1, or when byte 0 is 0
// and byte 3 is 1. 0x01000C03 is deciphered whatever its header. Neither is deciphered with under
// 128 data bytes or in a plain session. Only the first 128 bytes are enciphered, and the owner
// must always receive the plain data.
TEST(NetDVSDeviceOpsRecv, MediaFramesAreDescribedAndDecipheredByTheRule)
{
    const uint32_t nonce = 0x0A0B0C;
    struct Case
    {
        const char* name;
        bool enciphered; // the hello's flag
        uint32_t code;
        uint8_t byte0, byte3; // of the media header
        size_t dataLength;
        bool deciphered;
    };
    const Case cases[] = {
        {"plain session", false, 0x01000C01, 1, 0, 300, false},
        {"0x01000C01, byte 0 is 1", true, 0x01000C01, 1, 0, 300, true},
        {"0x01000C01, byte 0 is 0, byte 3 is 1", true, 0x01000C01, 0, 1, 128, true},
        {"0x01000C01, byte 0 is 0, byte 3 is 0", true, 0x01000C01, 0, 0, 300, false},
        {"0x01000C01, byte 0 is 2, byte 3 is 1", true, 0x01000C01, 2, 1, 300, false},
        {"0x01000C03, always", true, 0x01000C03, 7, 7, 200, true},
        {"0x01000C03, plain session", false, 0x01000C03, 1, 1, 200, false},
        {"0x01000C03, less than 128 data bytes", true, 0x01000C03, 1, 1, 127, false},
        {"header only", true, 0x01000C01, 1, 0, 0, false},
    };
    // Bytes 24, 34, 35 and the word at 36 of the login reply travel along.
    Bytes loginReply(110, 0);
    loginReply[24] = 0x24;
    loginReply[34] = 0x34;
    loginReply[35] = 0x35;
    std::memcpy(&loginReply[36], Le32(0x36363636).data(), 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelloFields hello;
        hello.nonce = nonce;
        hello.dataEncrypt = c.enciphered ? 1 : 0;
        // The login reply is passed in so that its marked bytes can be checked on the media event.
        OpsSession s(nullptr, hello, true, loginReply);
        ASSERT_TRUE(s.Ready());
        Bytes header = Pattern(MEDIA_HEADER_SIZE, 3);
        header[0] = c.byte0;
        header[3] = c.byte3;
        const Bytes plain = Pattern(c.dataLength, 9);
        Bytes sent = plain;
        if (c.deciphered) {
            // Enciphers the first 128 bytes with the session key and leaves the rest as sent.
            Bytes head = SessionEncrypt(Bytes(plain.begin(), plain.begin() + 128), nonce);
            std::copy(head.begin(), head.end(), sent.begin());
        }
        ASSERT_TRUE(s.Peer().Send(c.code, 0x51, Join({header, sent})));
        ASSERT_TRUE(s.Sync());
        auto events = s.Owner().Events();
        ASSERT_EQ(events.size(), 1u);
        const OwnerEvent& e = events[0];
        // 0x01000C01 gives event 0 and 0x01000C03 gives event 5. The status word 0x51 lands in the
        // media record, not in extra.
        EXPECT_EQ(e.event, c.code == 0x01000C01 ? 0 : 5);
        EXPECT_EQ(e.param, -1);
        EXPECT_EQ(e.extra, 0);
        EXPECT_EQ(e.media.code, c.code);
        EXPECT_EQ(e.media.status, 0x51u);
        EXPECT_EQ(e.mediaHeader, header);
        EXPECT_EQ(e.media.dataLength, c.dataLength);
        EXPECT_EQ(e.mediaData, plain);
        EXPECT_EQ(e.media.deciphered, c.deciphered ? 1u : 0u);
        EXPECT_EQ(e.media.loginWord36, 0x36363636u);
        EXPECT_EQ(e.media.loginByte24, 0x24);
        EXPECT_EQ(e.media.loginByte34, 0x34);
        EXPECT_EQ(e.media.loginByte35, 0x35);
    }
}

// ConfigAPISet must return the number from the 0x0100040F reply to its own 0x0411 request. Every
// handled frame kind arrives around that reply and from a side thread. The status changes each
// round, so a result taken from a stray frame or an earlier round would not match.
TEST(NetDVSDeviceOpsRecv, ConfigurationStatusHoldsWithNotificationsThroughout)
{
    const Bytes record = Pattern(DEVICE_RECORD_SIZE, 5);
    // Every kind of frame the receive side handles, and an API reply that
    // must be skipped for its status word.
    const std::vector<Bytes> noise = {
        MakeFrame(0x01000103, 0, Text("n")),
        MakeFrame(0x01000B02, 0, Join({Le32(1), Le32(2)})),
        MakeFrame(0x01000209, 0, Le32(3)),
        MakeFrame(0x01000212, 0, Join({Le32(2), Text("nm")})),
        MakeFrame(0x01000201, 0, record),
        MakeFrame(0x01000406, 0, Text("block")),
        MakeFrame(0x01000405, 0, Text("reply")),
        MakeFrame(0x01000507, 0, {}),
        MakeFrame(0x01000308, 0, Le32(1)),
        MakeFrame(0x01000A06, 0, Le32(1)),
        MakeFrame(0x01000506, 0, Le32(42)),
        MakeFrame(0x01000C01, 0, Bytes(MEDIA_HEADER_SIZE + 64, 1)),
        MakeFrame(0x0100040F, 7, Text("HTTP/1.1 404 Not Found")),
        MakeFrame(0x01000999, 0, {}),
    };
    // Atomic because the handler runs on the peer's thread.
    std::atomic<int> round{0};
    const int statuses[] = {200, 500, 201, 200, 403, 200};
    auto sendNoise = [&](OpsPeer& peer) {
        for (const auto& frame : noise) {
            peer.SendMessage(frame);
        }
    };
    OpsSession s([&](OpsPeer& peer, const DeviceFrame& command) {
        if (command.command != 0x0411) {
            return;
        }
        sendNoise(peer);
        const int status = statuses[round++ % std::size(statuses)];
        peer.Send(0x0100040F, 0, Text("HTTP/1.1 " + std::to_string(status) + " X\r\n"));
        sendNoise(peer);
    });
    ASSERT_TRUE(s.Ready());
    // And more from the side while the requests run.
    std::atomic<bool> done{false};
    // Resends all the noise every 2 ms until the requests finish or 2000 rounds pass.
    std::thread side([&] {
        for (int i = 0; i < 2000 && !done; ++i) {
            sendNoise(s.Peer());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const Bytes data = Text("[IPCamera-Config-File]\n");
    for (size_t i = 0; i < std::size(statuses); ++i) {
        EXPECT_EQ(s->ConfigAPISet(data.data(), uint32_t(data.size())), statuses[i])
            << "round " << i;
    }
    done = true;
    side.join();
    // After all of it, the link status must still read 0.
    EXPECT_EQ(s->GetLinkStatus(), 0);
}
