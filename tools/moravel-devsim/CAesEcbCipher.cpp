/*
 * Wraps an OpenSSL EVP context for AES-128-ECB with padding turned off. The constructor records in
 * m_ok whether setup worked, and Process runs whole blocks through the context in 1 MiB steps.
 */
#include "CAesEcbCipher.h"

#include <openssl/evp.h>

#include <climits>

CAesEcbCipher::CAesEcbCipher(const std::array<uint8_t, 16>& key, bool encrypt)
    : m_ctx(EVP_CIPHER_CTX_new())
{
    // A failed allocation leaves m_ok false, so Process refuses all input.
    if (m_ctx == nullptr) {
        return;
    }
    // Padding is turned off so each update returns exactly as many bytes as it was given, which
    // Process checks.
    m_ok = EVP_CipherInit_ex(m_ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                             encrypt ? 1 : 0) == 1 &&
           EVP_CIPHER_CTX_set_padding(m_ctx, 0) == 1;
}

CAesEcbCipher::~CAesEcbCipher()
{
    // EVP_CIPHER_CTX_free accepts a null context, so a failed allocation needs no special case
    // here.
    EVP_CIPHER_CTX_free(m_ctx);
}

bool CAesEcbCipher::Process(const uint8_t* in, uint8_t* out, std::size_t length)
{
    // A partial final block is refused before any output is written.
    if (!m_ok || length % BLOCK != 0) {
        return false;
    }
    while (length > 0) {
        // EVP takes an int length; 1 MiB steps stay far below it.
        const std::size_t step = length < (1u << 20) ? length : (1u << 20);
        int written = 0;
        // For 3 MiB plus 32 bytes, this runs three 1 MiB steps and then one of 32 bytes. Each step
        // must return all of its bytes.
        if (EVP_CipherUpdate(m_ctx, out, &written, in, static_cast<int>(step)) != 1 ||
            static_cast<std::size_t>(written) != step) {
            return false;
        }
        in += step;
        out += step;
        length -= step;
    }
    return true;
}
