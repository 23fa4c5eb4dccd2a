#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

// The bytes a camera and the link put on the wire, little-endian. Every
// field is written as given, so a test can also send what no honest peer
// would: lengths that lie, bad magic, fragments past their total.

using Bytes = std::vector<uint8_t>;

constexpr std::string_view LINK_MAGIC = "1111";
// The link length that announces a fragment descriptor instead of a message.
constexpr int32_t FRAGMENT_LENGTH = -1;
// 16 = command + param + reserved + payload length
constexpr size_t FRAME_HEADER_SIZE = 16;
constexpr size_t HELLO_SIZE = 64;

Bytes Le32(uint32_t value);
Bytes Text(std::string_view text);
Bytes Join(std::initializer_list<Bytes> parts);

// Link level: magic and length, whatever follows.
Bytes Header(int32_t length, std::string_view magic = LINK_MAGIC);
Bytes Message(const Bytes& body);
Bytes Message(std::string_view body);
Bytes KeepAlive();
// A fragment descriptor whose length field need not match the bytes sent.
Bytes FragmentHead(int32_t id, int32_t count, int32_t total, int32_t index, int32_t length,
                   int32_t channel);
Bytes Fragment(int32_t id, int32_t count, int32_t total, int32_t index, const Bytes& bytes,
               int32_t channel);
Bytes Fragment(int32_t id, int32_t count, int32_t total, int32_t index, std::string_view bytes,
               int32_t channel);

// A command frame: the header (lengthField as given) and the payload; it
// travels as a link message's body.
Bytes MakeFrame(uint32_t command, uint32_t param, const Bytes& payload);
Bytes MakeFrameWithLength(uint32_t command, uint32_t param, uint32_t lengthField,
                          const Bytes& payload);

// What a camera puts in its hello, written at the protocol's offsets.
struct HelloFields
{
    uint32_t generation = 3;
    int32_t encryptType = 0;
    uint8_t encryptParam[4] = {};
    uint8_t loginEncrypt = 0;
    uint32_t nonce = 0; // bytes 45, 46, 47, low first
    uint8_t dataEncrypt = 0;
};
Bytes MakeHello(const HelloFields& fields);
