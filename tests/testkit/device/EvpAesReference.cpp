/*
 * Runs one AES-128-ECB pass through a fresh EVP context, which is freed before returning.
 */
#include "EvpAesReference.h"

#include <openssl/evp.h>

std::vector<unsigned char> EvpAesEcb(const std::vector<unsigned char>& data,
                                     const unsigned char key[16], bool encrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
    // With padding off, the data length must be a multiple of 16, and the output is as long as the
    // input: 32 bytes in, 32 out.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<unsigned char> out(data.size() + 16);
    int n = 0;
    int tail = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}
