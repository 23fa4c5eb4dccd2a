/*
 * Turns 8-bit profile texts into UTF-8 for display. Bytes that are already valid UTF-8 are kept as
 * they are; anything else is converted from GBK through iconv, and each byte that cannot be
 * converted becomes one U+FFFD. FieldText reads fixed-size fields that may have no terminator.
 */
#include "ProfileText.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD"; // U+FFFD

// Bytes of a well-formed UTF-8 sequence starting at text[i], 0 when none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Lead bytes C0, C1 and F5 to FF are never valid, since they would only start overlong forms
    // or code points beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // For example, E0 followed by 9F would encode a character that has a shorter form, so the
        // second byte must be A0 to BF.
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, not as short.
    if (i + length > text.size()) {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string FromGbk(std::string_view bytes)
{
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    // Without a GBK converter, ASCII is kept and each other byte becomes one replacement mark.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80) {
                out += c;
            } else {
                out += REPLACEMENT;
            }
        }
        return out;
    }
    // The input is copied because iconv moves a non-const input pointer.
    std::string input(bytes);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char buffer[256];
    // Every pass consumes input or converts into an emptied buffer.
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof(buffer);
        std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        // E2BIG only means the buffer filled up; the loop flushes the buffer and goes on from
        // where the conversion stopped.
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // An undecodable or cut-off sequence: show one mark and step one byte.
            out += REPLACEMENT;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

bool IsValidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = Utf8SequenceLength(bytes, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string ProfileDisplayText(std::string_view bytes)
{
    if (IsValidUtf8(bytes)) {
        return std::string(bytes);
    }
    return FromGbk(bytes);
}

std::string FieldText(const char* field, std::size_t fieldSize)
{
    // strnlen stops at fieldSize, so a field filled to its end with no terminator yields all of
    // its bytes.
    return std::string(field, strnlen(field, fieldSize));
}
