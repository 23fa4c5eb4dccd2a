/*
 * Builds protocol bytes by concatenation. Every 32-bit field goes through Put32, low byte first. A
 * link message is the magic and a length word before its body, and a command frame is a 16-byte
 * header plus payload that travels as such a body.
 */
#include "WireFrames.h"

#include <cstring>

namespace {

// The caller must already have sized bytes to at least offset + 4. For example, 0x01000101 is
// written as 01 01 00 01.
void Put32(Bytes& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = uint8_t(value >> (8 * i));
    }
}

} // namespace

Bytes Le32(uint32_t value)
{
    Bytes bytes(4);
    Put32(bytes, 0, value);
    return bytes;
}

Bytes Text(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes Header(int32_t length, std::string_view magic)
{
    // The length is reinterpreted as unsigned, so FRAGMENT_LENGTH (-1) goes out as FF FF FF FF.
    return Join({Text(magic), Le32(uint32_t(length))});
}

Bytes Message(const Bytes& body)
{
    return Join({Header(int32_t(body.size())), body});
}

Bytes Message(std::string_view body)
{
    return Message(Text(body));
}

Bytes KeepAlive()
{
    return Header(0);
}

Bytes FragmentHead(int32_t id, int32_t count, int32_t total, int32_t index, int32_t length,
                   int32_t channel)
{
    // A header with length -1, followed by six 4-byte fields, is 8 + 24 = 32 bytes when the magic
    // has four characters.
    Bytes head = Header(FRAGMENT_LENGTH);
    for (int32_t field : {id, count, total, index, length, channel}) {
        Bytes le = Le32(uint32_t(field));
        head.insert(head.end(), le.begin(), le.end());
    }
    return head;
}

Bytes Fragment(int32_t id, int32_t count, int32_t total, int32_t index, const Bytes& bytes,
               int32_t channel)
{
    return Join({FragmentHead(id, count, total, index, int32_t(bytes.size()), channel), bytes});
}

Bytes Fragment(int32_t id, int32_t count, int32_t total, int32_t index, std::string_view bytes,
               int32_t channel)
{
    return Fragment(id, count, total, index, Text(bytes), channel);
}

Bytes MakeFrameWithLength(uint32_t command, uint32_t param, uint32_t lengthField,
                          const Bytes& payload)
{
    // Bytes 8 to 11 (reserved) stay zero. lengthField is written as given, so it may disagree with
    // the payload's real size.
    Bytes frame(FRAME_HEADER_SIZE, 0);
    Put32(frame, 0, command);
    Put32(frame, 4, param);
    Put32(frame, 12, lengthField);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Bytes MakeFrame(uint32_t command, uint32_t param, const Bytes& payload)
{
    return MakeFrameWithLength(command, param, uint32_t(payload.size()), payload);
}

Bytes MakeHello(const HelloFields& fields)
{
    Bytes hello(HELLO_SIZE, 0);
    Put32(hello, 12, fields.generation);
    Put32(hello, 24, uint32_t(fields.encryptType));
    std::memcpy(&hello[28], fields.encryptParam, 4);
    hello[44] = fields.loginEncrypt;
    // Only the low 24 bits of nonce fit in bytes 45 to 47. For example, 0x123456 becomes 56 34 12,
    // and any higher byte is dropped.
    hello[45] = uint8_t(fields.nonce);
    hello[46] = uint8_t(fields.nonce >> 8);
    hello[47] = uint8_t(fields.nonce >> 16);
    hello[52] = fields.dataEncrypt;
    return hello;
}
