#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The devices' private protocol: records copied byte for byte from and to
// the wire, where every integer is little-endian.
static_assert(std::endian::native == std::endian::little, "wire records are little-endian");

// Command codes this session sends, and the replies it waits for.
constexpr uint32_t CMD_LOGIN = 0x0101;
constexpr uint32_t CMD_API_REQUEST = 0x0411;
constexpr uint32_t CMD_IMPORT_CONFIG = 0x0D01;
constexpr uint32_t REPLY_LOGIN_SUCCESS = 0x01000101;
constexpr uint32_t REPLY_LOGIN_FAILURE = 0x01000102;
constexpr uint32_t REPLY_API_REQUEST = 0x0100040F;
constexpr uint32_t REPLY_MEDIA_FRAME = 0x01000C01;
constexpr uint32_t REPLY_MEDIA_FRAME_EX = 0x01000C03;

// Owner events with a meaning of their own; the device's notifications pass
// on under their own numbers (4, 6 to 18, 21 to 23).
constexpr int32_t EVENT_MEDIA_FRAME = 0;    // data: MEDIA_FRAME_INFO
constexpr int32_t EVENT_LINK_LOST = 1;      // param -1, no data
constexpr int32_t EVENT_NOTICE_RECORD = 2;  // param 12, data: three 32-bit words
constexpr int32_t EVENT_MEDIA_FRAME_EX = 5; // data: MEDIA_FRAME_INFO

// The per-channel value table: five one-byte values for each of 64 channels,
// in this order: the values sent as words 1, 2, 4 and 3 of a channel-values
// command, then one that is never sent. Every value is 128 until changed.
constexpr int CHANNEL_COUNT = 64;
constexpr int CHANNEL_VALUES = 5;

// What SetChannelValue is given: kinds 0 to 4 take value's low byte, kind 5
// its low two bytes, kind 6 its low byte and the two words.
struct CHANNEL_VALUE
{
    uint32_t value = 0;
    uint32_t word4 = 0;
    uint32_t word8 = 0;
};
static_assert(sizeof(CHANNEL_VALUE) == 12);

// The fixed-size record that QueryDeviceRecord fetches.
constexpr uint32_t DEVICE_RECORD_SIZE = 260;

// A media frame's payload: a 40-byte media header, then the media data.
constexpr uint32_t MEDIA_HEADER_SIZE = 40;
constexpr uint32_t MEDIA_CIPHER_SIZE = 128; // leading data bytes that may be enciphered

// The 64-byte description handed to the owner with events 0 (reply
// 0x01000C01) and 5 (0x01000C03), param -1, extra 0. The pointers lead into
// the received frame and are valid only during the callback.
//   0  code         the reply code
//   4  status       the frame header's param word
//   8  header       the 40-byte media header
//  16  data         the media data after it, deciphered where the session
//                   deciphers (deciphered = 1)
//  24  dataLength   bytes at data
//  28  deciphered   1 when the first 128 data bytes were deciphered, else 0
//  32  loginWord36  media defaults from the last login: reply word 36,
//  36  loginByte24  byte 24,
//  37  loginByte34  byte 34,
//  38  loginByte35  byte 35
//  39  reserved     zero to the end
struct MEDIA_FRAME_INFO
{
    uint32_t code = 0;
    uint32_t status = 0;
    const uint8_t* header = nullptr;
    const uint8_t* data = nullptr;
    uint32_t dataLength = 0;
    uint32_t deciphered = 0;
    uint32_t loginWord36 = 0;
    uint8_t loginByte24 = 0;
    uint8_t loginByte34 = 0;
    uint8_t loginByte35 = 0;
    uint8_t reserved[25] = {};
};
static_assert(sizeof(void*) == 8, "the media frame description holds 64-bit pointers");
static_assert(sizeof(MEDIA_FRAME_INFO) == 64);
static_assert(offsetof(MEDIA_FRAME_INFO, data) == 16);
static_assert(offsetof(MEDIA_FRAME_INFO, loginWord36) == 32);
static_assert(offsetof(MEDIA_FRAME_INFO, loginByte35) == 38);

// The 16 bytes in front of every command and reply frame.
struct CMD_HEADER
{
    uint32_t command; // request code, or 0x01000000 + code for a reply
    uint32_t param;   // 0 in requests; the reply's status word
    uint32_t reserved;
    uint32_t length; // payload bytes that follow
};
static_assert(sizeof(CMD_HEADER) == 16);

// The 64 bytes a device sends first on every connection.
struct DEVICE_HELLO
{
    uint8_t unused0[12];
    uint32_t generation; // only 3 is spoken
    uint8_t unused16[8];
    int32_t encryptType;     // login field cipher; 0 none
    uint8_t encryptParam[4]; // that cipher's key, in this order
    uint8_t unused32[12];
    uint8_t loginEncrypt;  // 0 plain, 1 digest, 2 digest and masked user name
    uint8_t loginNonce[3]; // N = [2] * 65536 + [1] * 256 + [0]
    uint8_t unused48[4];
    uint8_t dataEncrypt; // non-zero: API requests, their replies and media are enciphered
    uint8_t unused53[11];
};
static_assert(sizeof(DEVICE_HELLO) == 64);
static_assert(offsetof(DEVICE_HELLO, generation) == 12);
static_assert(offsetof(DEVICE_HELLO, encryptType) == 24);
static_assert(offsetof(DEVICE_HELLO, encryptParam) == 28);
static_assert(offsetof(DEVICE_HELLO, loginEncrypt) == 44);
static_assert(offsetof(DEVICE_HELLO, loginNonce) == 45);
static_assert(offsetof(DEVICE_HELLO, dataEncrypt) == 52);

inline uint32_t HelloNonce(const DEVICE_HELLO& hello)
{
    return uint32_t(hello.loginNonce[2]) << 16 | uint32_t(hello.loginNonce[1]) << 8 |
           hello.loginNonce[0];
}

// What a successful login reports; the numbers are the byte offsets in the
// success reply's payload that each field comes from.
struct DEVICE_LOGIN_INFO
{
    uint32_t field1 = 0;
    uint8_t field2 = 0;
    uint8_t field3 = 0;   // byte 32 == 1
    uint8_t field4 = 0;   // byte 25 == 1
    uint32_t field5 = 0;  // word 44
    uint32_t field6 = 0;  // word 48
    uint32_t field7 = 0;  // 1
    uint32_t field8 = 0;  // byte 35 when byte 31 is non-zero
    int32_t field9 = 0;   // -1
    uint32_t field10 = 0; // byte 26
    uint32_t field11 = 0; // byte 27
    int32_t field12 = 0;  // -1
    uint32_t field13 = 0; // word 4
    uint32_t field14 = 0; // word 8
    uint32_t field15 = 0; // word 12
    uint32_t field16 = 0; // word 16
    uint32_t field17 = 0; // word 20
    uint32_t field18 = 0; // word 0
    uint32_t field19 = 0; // word 40: 1 -> 15, 2 -> 14, else 12
    uint32_t field20 = 0;
    uint32_t field21 = 0;
    uint32_t field22 = 0;
    uint32_t field23 = 0;
    uint32_t field24 = 0; // byte 96
    uint32_t field25 = 0; // byte 97
    uint32_t field26 = 0; // byte 98
    uint32_t field27 = 0; // byte 99
    uint32_t field28 = 0;
    uint32_t field29 = 0;
    uint32_t field30 = 0;
    uint8_t field31[6] = {};       // bytes 52-57
    uint32_t field32 = 0;          // 15
    uint32_t field33 = 0;          // word 92
    uint8_t field34 = 0;           // byte 24 != 0
    uint8_t field35 = 0;           // byte 29 != 0
    uint8_t field36 = 0;           // byte 109 != 0
    std::vector<uint32_t> field37; // owned by the record; not filled by a login
};

// The session's owner hears of events through this: (user, session, event,
// param, data, extra). Event 1: the link was lost.
class CNetDevice;
using DeviceEventCallback = int32_t (*)(void* user, CNetDevice* session, int32_t event,
                                        int32_t param, const void* data, int32_t extra);

// Reads of a payload that a device sent: a field that does not lie wholly
// inside the bytes that arrived reads as 0.
inline uint32_t PayloadWord(const uint8_t* payload, size_t length, size_t offset)
{
    uint32_t value = 0;
    if (payload && offset <= length && length - offset >= 4) {
        std::memcpy(&value, payload + offset, 4);
    }
    return value;
}

inline uint8_t PayloadByte(const uint8_t* payload, size_t length, size_t offset)
{
    return (payload && offset < length) ? payload[offset] : 0;
}
