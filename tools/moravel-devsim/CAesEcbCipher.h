#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// AES-128-ECB without padding over whole 16-byte blocks, so a long body can
// be deciphered piece by piece as it arrives.
class CAesEcbCipher
{
public:
    static constexpr std::size_t BLOCK = 16;

    CAesEcbCipher(const std::array<uint8_t, 16>& key, bool encrypt);
    ~CAesEcbCipher();
    CAesEcbCipher(const CAesEcbCipher&) = delete;
    CAesEcbCipher& operator=(const CAesEcbCipher&) = delete;

    bool Ok() const { return m_ok; }
    // length: a multiple of BLOCK; out may be in.
    bool Process(const uint8_t* in, uint8_t* out, std::size_t length);

private:
    EVP_CIPHER_CTX* m_ctx;
    bool m_ok = false;
};
