#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The digests and key rules a camera needs, on OpenSSL EVP (the tool has
// its own code for them, so the two sides check each other).
class CDeviceCrypto
{
public:
    // 32 upper-case hex characters.
    static std::string Md5HexUpper(std::string_view data);
    static std::array<uint8_t, 20> Sha1(std::string_view data);
    // Byte i ^= key[i % keyLength]; an empty key leaves the data unchanged.
    static void XorWithKey(uint8_t* data, std::size_t length, const uint8_t* key,
                           std::size_t keyLength);
    // Hex digit pairs from the start of the text, up to 16 bytes; stops at
    // the end, at a lone last character or at a pair that is not hex.
    static std::array<uint8_t, 16> AesKeyFromText(std::string_view text);
    // The session key text: the login nonce as sixteen zero-padded digits.
    static std::string SessionKeyText(uint32_t nonce);
};
