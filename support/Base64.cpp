/*
 * Encodes bytes as Base64 three at a time, then encodes the one or two bytes left over, with
 * padding.
 */
#include "Base64.h"

#include <cstdint>

std::string Base64Encode(const void* data, size_t length)
{
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string text;
    // Reserves exactly the output length: 5 bytes give (7 / 3) * 4 = 8 characters.
    text.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        text += ALPHABET[group >> 18];
        text += ALPHABET[(group >> 12) & 63];
        text += ALPHABET[(group >> 6) & 63];
        text += ALPHABET[group & 63];
    }
    size_t rest = length - i;
    if (rest > 0) {
        // The missing low bytes are taken as zero; a single byte 0x4D yields the indices 19 and
        // 16, which gives "TQ==".
        uint32_t group = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        text += ALPHABET[group >> 18];
        text += ALPHABET[(group >> 12) & 63];
        text += rest == 2 ? ALPHABET[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}
