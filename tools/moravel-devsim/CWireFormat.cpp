/*
 * Builds the bytes a simulated camera sends: the fixed-size hello and login reply, with fields at
 * fixed offsets; frames with a 16-byte header; link messages made of a 4-byte magic, a length and
 * a body; fragment runs of one body; and bare HTTP status responses. Every 32-bit field is written
 * byte by byte, so the output is little-endian whatever the host byte order. The functions keep no
 * state and return binary strings that may contain zero bytes.
 */
#include "CWireFormat.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Six groups of one or two hex digits separated by ':'; false otherwise.
bool ParseMac(const std::string& text, uint8_t (&bytes)[6])
{
    // from_chars reads at most two hex digits per group, so "1:2:3:4:5:6" gives bytes 1 to 6,
    // while "123:..." reads 12 and then fails because '3' is not ':'. Text after the sixth group
    // is not checked.
    const char* at = text.data();
    const char* const end = at + text.size();
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (at == end || *at != ':') {
                return false;
            }
            ++at;
        }
        unsigned value = 0;
        const auto [next, error] = std::from_chars(at, std::min(at + 2, end), value, 16);
        if (error != std::errc()) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(value);
        at = next;
    }
    return true;
}

} // namespace

uint32_t CWireFormat::ReadLe32(const uint8_t* p)
{
    // Byte 0 is least significant; bytes 01 02 00 00 read as 0x201, which is 513.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void CWireFormat::WriteLe32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

void CWireFormat::AppendLe32(std::string& out, uint32_t value)
{
    uint8_t bytes[4];
    WriteLe32(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

std::string CWireFormat::Hello(const CAMERA_SETTINGS& camera)
{
    // Zero-filled, so every offset not written below goes out as 0.
    uint8_t hello[HELLO] = {};
    WriteLe32(hello + 12, camera.generation);
    WriteLe32(hello + 24, camera.encryptType);
    std::memcpy(hello + 28, camera.encryptParam, 4);
    // Only the low 24 bits of loginNonce are sent: 0x01123456 gives bytes 45..47 = 56 34 12.
    hello[44] = camera.loginEncrypt;
    // N = byte47 * 65536 + byte46 * 256 + byte45
    hello[45] = static_cast<uint8_t>(camera.loginNonce);
    hello[46] = static_cast<uint8_t>(camera.loginNonce >> 8);
    hello[47] = static_cast<uint8_t>(camera.loginNonce >> 16);
    hello[52] = camera.dataEncryption;
    return std::string(reinterpret_cast<const char*>(hello), HELLO);
}

std::string CWireFormat::Frame(uint32_t code, uint32_t param, std::string_view payload)
{
    std::string frame;
    frame.reserve(FRAME_HEADER + payload.size());
    AppendLe32(frame, code);
    AppendLe32(frame, param);
    // The third header field is always 0. A 5-byte payload gives a 21-byte frame.
    AppendLe32(frame, 0);
    AppendLe32(frame, static_cast<uint32_t>(payload.size()));
    frame.append(payload);
    return frame;
}

std::string CWireFormat::LinkMessage(std::string_view body, std::string_view magic)
{
    // The magic is cut to 4 bytes; a shorter magic gives a shorter header.
    std::string message(magic.substr(0, 4));
    AppendLe32(message, static_cast<uint32_t>(body.size()));
    message.append(body);
    return message;
}

std::string CWireFormat::KeepAlive()
{
    // An empty body: 8 bytes, the magic and a zero length.
    return LinkMessage({});
}

std::string CWireFormat::Fragments(std::string_view body, int count, int32_t messageId)
{
    // No empty fragments: a zero-length piece would read as a closed peer.
    const std::size_t n =
        count < 1 ? 1 : std::min<std::size_t>(count, body.size() ? body.size() : 1);
    std::string out;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The first body.size() % n pieces get one extra byte: a 10-byte body in 3 fragments gives
        // pieces of 4, 3 and 3.
        const std::size_t piece = body.size() / n + (i < body.size() % n ? 1 : 0);
        // Each fragment has a 32-byte header: the magic, length 0xFFFFFFFF, messageId, fragment
        // count, total size, 1-based index, piece length, then 0.
        out += "1111";
        AppendLe32(out, 0xFFFFFFFFu);
        AppendLe32(out, static_cast<uint32_t>(messageId));
        AppendLe32(out, static_cast<uint32_t>(n));
        AppendLe32(out, static_cast<uint32_t>(body.size()));
        AppendLe32(out, static_cast<uint32_t>(i + 1));
        AppendLe32(out, static_cast<uint32_t>(piece));
        AppendLe32(out, 0);
        out.append(body.substr(offset, piece));
        offset += piece;
    }
    return out;
}

std::string CWireFormat::LoginSuccessPayload(const CAMERA_SETTINGS& camera)
{
    uint8_t reply[LOGIN_REPLY] = {};
    WriteLe32(reply + 0, 1); // one video channel
    reply[25] = 1;
    reply[32] = 1;
    WriteLe32(reply + 40, 1);
    uint8_t mac[6] = {};
    // The MAC bytes stay zero when the text does not parse.
    if (ParseMac(camera.mac, mac)) {
        std::memcpy(reply + 52, mac, sizeof mac);
    }
    WriteLe32(reply + 92, static_cast<uint32_t>(camera.build));
    return std::string(reinterpret_cast<const char*>(reply), LOGIN_REPLY);
}

std::string CWireFormat::StatusText(int status)
{
    const char* reason = "Status";
    switch (status) {
    case 200:
        reason = "OK";
        break;
    case 400:
        reason = "Bad Request";
        break;
    case 401:
        reason = "Unauthorized";
        break;
    case 403:
        reason = "Forbidden";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 500:
        reason = "Internal Server Error";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    // Other codes use the reason "Status": 302 gives "HTTP/1.1 302 Status".
    default:
        break;
    }
    char line[64];
    std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", status, reason);
    return std::string(line) + "Content-Length: 0\r\n\r\n";
}

std::string CWireFormat::Hex(uint32_t value)
{
    char text[16];
    // Commands in four digits, reply codes (0x01000000 added) in eight.
    std::snprintf(text, sizeof text, value > 0xFFFF ? "0x%08X" : "0x%04X", value);
    return text;
}
