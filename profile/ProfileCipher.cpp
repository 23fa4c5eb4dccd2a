/*
 * Wraps the OpenSSL DES-CBC cipher used for profile sections, and adds the byte shift applied to a
 * profile body. Every cipher call shares one cipher object that is fetched once, whatever the
 * thread, and builds its own context, which frees itself on every return path. DesPlainLength
 * checks a section's size and padding without deciphering the whole section, and ProfileScramble
 * and ProfileDescramble undo each other.
 */
#include "ProfileCipher.h"

#include "Trace.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <mutex>

namespace {

constexpr int DES_BLOCK = 8;

// OpenSSL 3 keeps single DES in the "legacy" provider; loading a provider
// explicitly stops the implicit "default" one, so both are loaded, once.
const EVP_CIPHER* DesCbc()
{
    // The flag and the fetched cipher are static, so every call in the process gets the same
    // object; when the fetch fails, each later call sees null and fails.
    static std::once_flag once;
    static const EVP_CIPHER* cipher = nullptr;
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        cipher = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    });
    return cipher;
}

struct CtxDeleter
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

const unsigned char* Bytes(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

} // namespace

unsigned char* DesDecrypt(const char* ivText, const char* keyText, const unsigned char* input,
                          int32_t inputLength, unsigned char* output, int32_t& outputLength)
{
    // Zeroed first, so every failure path leaves outputLength at 0.
    outputLength = 0;
    const EVP_CIPHER* cipher = DesCbc();
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx || inputLength < 0 ||
        EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, Bytes(keyText), Bytes(ivText)) != 1) {
        TracePrintf("ERROR in EVP_DecryptInit_ex \n");
        return nullptr;
    }
    int updateLength = 0;
    if (EVP_DecryptUpdate(ctx.get(), output, &updateLength, input, inputLength) != 1) {
        TracePrintf("ERROR in EVP_DecryptUpdate\n");
        return nullptr;
    }
    int finalLength = 0;
    // With padding on, the final step checks the padding and strips it, so a wrong key or a
    // damaged last block fails here.
    if (EVP_DecryptFinal_ex(ctx.get(), output + updateLength, &finalLength) != 1) {
        TracePrintf("ERROR in EVP_DecryptFinal_ex\n");
        return nullptr;
    }
    outputLength = updateLength + finalLength;
    // The terminator goes just past the plain bytes; this is why output must hold inputLength + 1
    // bytes.
    output[outputLength] = 0;
    return output;
}

bool DesEncrypt(const char* ivText, const char* keyText, const unsigned char* input,
                std::size_t inputLength, std::vector<unsigned char>& output)
{
    output.clear();
    const EVP_CIPHER* cipher = DesCbc();
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    // The cap keeps inputLength + DES_BLOCK within the int lengths that OpenSSL takes.
    if (!cipher || !ctx || inputLength > static_cast<std::size_t>(INT32_MAX - DES_BLOCK) ||
        EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, Bytes(keyText), Bytes(ivText)) != 1) {
        return false;
    }
    // Padding adds at most one block: 16 plain bytes become 24 enciphered bytes, because a whole
    // block of padding is added.
    output.resize(inputLength + DES_BLOCK);
    int updateLength = 0;
    int finalLength = 0;
    if (EVP_EncryptUpdate(ctx.get(), output.data(), &updateLength, input,
                          static_cast<int>(inputLength)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), output.data() + updateLength, &finalLength) != 1) {
        output.clear();
        return false;
    }
    // Trims the spare room down to what was actually written.
    output.resize(static_cast<std::size_t>(updateLength) + static_cast<std::size_t>(finalLength));
    return true;
}

bool DesPlainLength(const char* ivText, const char* keyText, const unsigned char* input,
                    uint32_t size, uint32_t& plainLength)
{
    plainLength = 0;
    // Enciphered data is always whole blocks, so a size of 0 or 12 is rejected before any cipher
    // work.
    if (size == 0 || size % DES_BLOCK != 0) {
        return false;
    }
    const EVP_CIPHER* cipher = DesCbc();
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    // In CBC the last block deciphers with the block before it as its IV.
    const unsigned char* iv = size > DES_BLOCK ? input + size - 2 * DES_BLOCK : Bytes(ivText);
    if (!cipher || !ctx ||
        EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, Bytes(keyText), iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return false;
    }
    unsigned char last[2 * DES_BLOCK] = {};
    int length = 0;
    if (EVP_DecryptUpdate(ctx.get(), last, &length, input + size - DES_BLOCK, DES_BLOCK) != 1 ||
        length != DES_BLOCK) {
        return false;
    }
    // The last byte gives the pad length, from 1 to 8; for example, a block ending in 03 03 03
    // with size 24 gives a plain length of 21.
    unsigned pad = last[DES_BLOCK - 1];
    if (pad == 0 || pad > DES_BLOCK) {
        return false;
    }
    for (unsigned i = 1; i <= pad; ++i) {
        if (last[DES_BLOCK - i] != pad) {
            return false;
        }
    }
    plainLength = size - pad;
    return true;
}

void ProfileDescramble(unsigned char* body, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        // The cast wraps modulo 256, so ProfileScramble's sum is exactly undone here; for example,
        // 0xF0 at an even index scrambles to 0x2B and descrambles back to 0xF0.
        body[i] = static_cast<unsigned char>(body[i] - ((i & 1) ? 0x5D : 0x3B));
    }
}

void ProfileScramble(unsigned char* body, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        body[i] = static_cast<unsigned char>(body[i] + ((i & 1) ? 0x5D : 0x3B));
    }
}
