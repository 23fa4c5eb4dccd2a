/*
 * Decodes XML character references in a byte range. AppendDecodedEntities copies the bytes up to
 * each '&', then tries a numeric reference (decimal or lowercase-x hex, written out as UTF-8) or
 * one of five named ones. When neither applies it keeps the '&' as text. DecodeEntities wraps this
 * for a C string whose length may be negative to mean strlen.
 */
#include "XmlEntities.h"

#include <cstdint>
#include <cstring>

namespace {

// Returns -1 for a non-digit; letters count only in hex.
int DigitValue(unsigned char c, bool hex)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (hex && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (hex && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void AppendUtf8(std::string& out, uint32_t value)
{
    // Chooses the UTF-8 length by range: U+00E9 gives 0xC3 0xA9.
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

// "&#65;" or "&#x42;" at text (which starts with "&#"). Returns the bytes
// taken; 0 when it is no usable reference, so it is kept as text. A value of
// 0, a surrogate or one past U+10FFFF is not usable: a zero byte would cut
// the text short and the others are no characters.
size_t NumericReference(std::string& out, const unsigned char* text, size_t length)
{
    // Only a lowercase 'x' marks hex, so "&#X41;" fails as decimal and stays text.
    const bool hex = length > 2 && text[2] == 'x';
    const size_t first = hex ? 3 : 2;
    // The ';' comes within 7 bytes of the first digit.
    size_t semicolon = first;
    // At most 7 digits, which also keeps the value inside uint32_t (at most 0xFFFFFFF).
    while (semicolon < length && semicolon <= first + 7 && text[semicolon] != ';') {
        ++semicolon;
    }
    if (semicolon >= length || semicolon > first + 7 || semicolon == first) {
        return 0;
    }
    uint32_t value = 0;
    for (size_t i = first; i < semicolon; ++i) {
        const int digit = DigitValue(text[i], hex);
        if (digit < 0) {
            return 0;
        }
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    AppendUtf8(out, value);
    // Counts '&', '#', any 'x', the digits and ';': "&#65;" takes 5 bytes.
    return semicolon + 1;
}

struct NamedReference
{
    const char* name; // after the '&', with the ';'
    size_t length;
    char value;
};

constexpr NamedReference NAMED[] = {
    {"lt;", 3, '<'}, {"amp;", 4, '&'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"quot;", 5, '"'},
};

} // namespace

void AppendDecodedEntities(std::string& out, const char* text, size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        const void* hit = std::memchr(bytes + i, '&', length - i);
        const size_t amp =
            hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - bytes) : length;
        out.append(text + i, amp - i);
        if (amp == length) {
            break;
        }
        const size_t rest = length - amp;
        size_t taken = 0;
        if (rest > 1 && bytes[amp + 1] == '#') {
            taken = NumericReference(out, bytes + amp, rest);
        } else {
            for (const NamedReference& named : NAMED) {
                // The match includes the ';', so "&ltx" is not decoded.
                if (rest - 1 >= named.length &&
                    std::memcmp(text + amp + 1, named.name, named.length) == 0) {
                    out += named.value;
                    taken = 1 + named.length;
                    break;
                }
            }
        }
        // An unknown reference copies only the '&' and resumes at the next byte.
        if (taken == 0) {
            out += '&';
            taken = 1;
        }
        i = amp + taken;
    }
}

std::string DecodeEntities(const char* text, int length)
{
    std::string out;
    if (!text) {
        return out;
    }
    // A negative length measures the text up to its NUL.
    const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    out.reserve(size);
    AppendDecodedEntities(out, text, size);
    return out;
}
