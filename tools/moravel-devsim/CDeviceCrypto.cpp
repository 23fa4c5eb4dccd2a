/*
 * Hashing, XOR and key-text helpers for the simulated camera. The two digests each use a one-shot
 * OpenSSL EVP_Digest call into a stack buffer. AesKeyFromText and SessionKeyText turn text into
 * key material and back.
 */
#include "CDeviceCrypto.h"

#include <openssl/evp.h>

#include <cstdio>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Returning -1 makes AesKeyFromText stop at the first non-hex pair, leaving the rest of the
    // key zero.
    return -1;
}

} // namespace

std::string CDeviceCrypto::Md5HexUpper(std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    static const char HEX[] = "0123456789ABCDEF";
    std::string text;
    // High nibble first, so a digest byte 0x3C becomes "3C".
    for (unsigned int i = 0; i < size; ++i) {
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0x0F];
    }
    return text;
}

std::array<uint8_t, 20> CDeviceCrypto::Sha1(std::string_view data)
{
    std::array<uint8_t, 20> out{};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr);
    for (unsigned int i = 0; i < size && i < out.size(); ++i) {
        out[i] = digest[i];
    }
    return out;
}

void CDeviceCrypto::XorWithKey(uint8_t* data, std::size_t length, const uint8_t* key,
                               std::size_t keyLength)
{
    if (keyLength == 0) {
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        data[i] ^= key[i % keyLength];
    }
}

std::array<uint8_t, 16> CDeviceCrypto::AesKeyFromText(std::string_view text)
{
    std::array<uint8_t, 16> key{};
    // Example: "0a1B" gives key bytes 0x0A and 0x1B with the other 14 zero. "0a1" stops after one
    // byte because the last character has no partner.
    for (std::size_t i = 0; i < key.size() && 2 * i + 1 < text.size(); ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            break;
        }
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return key;
}

std::string CDeviceCrypto::SessionKeyText(uint32_t nonce)
{
    char text[24];
    // A uint32 has at most 10 digits, so the 16-wide zero-padded text always fits. For example,
    // nonce 42 becomes "0000000000000042".
    std::snprintf(text, sizeof text, "%016u", nonce);
    return text;
}
