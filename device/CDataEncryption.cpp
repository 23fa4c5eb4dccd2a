/*
 * Encrypts and decrypts command data in place with AES-128 in ECB mode, the key given as hex text.
 * EncryptCmdData and DecryptCmdData first pad the input with zeros to whole blocks, in a fresh
 * buffer when needed. They then turn the hex key into 16 bytes and hand the blocks to
 * EncryptBlocks or DecryptBlocks. Those try one EVP pass and finish any whole blocks it left with
 * the AES block functions; bytes past the last whole block are never touched. Decryption does not
 * remove the zero padding. GetDataEncryption hands out one shared instance.
 */
#include "CDataEncryption.h"

#include "Trace.h"

#include <openssl/aes.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>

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
    return -1;
}

// The key is zero-filled first, so a short or malformed hex text leaves the bytes it did not fill
// at zero.
void KeyFromText(const char* text, unsigned char key[16])
{
    std::memset(key, 0, 16);
    CDataEncryption::HexToBytes(text, key, 16);
}

// Each byte gives two lowercase digits, high nibble first; 0xA5 gives "a5".
std::string LowerHex(const unsigned char* data, uint32_t length)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size_t(length) * 2);
    for (uint32_t i = 0; i < length; ++i) {
        hex += DIGITS[data[i] >> 4];
        hex += DIGITS[data[i] & 15];
    }
    return hex;
}

// Text up to its first zero byte, never past length bytes.
int TextWidth(uint32_t length)
{
    // Precision in %.*s is an int, so lengths above INT_MAX are clamped.
    return length > 0x7FFFFFFFu ? 0x7FFFFFFF : int(length);
}

} // namespace

size_t CDataEncryption::HexToBytes(const char* text, unsigned char* out, size_t outSize)
{
    if (!text || !out) {
        return 0;
    }
    size_t written = 0;
    // Hex digits are read in pairs. Reading stops at outSize bytes, at an odd trailing digit, or
    // at the first non-hex pair, so "0a1" yields one byte, 0x0a.
    for (const char* p = text; written < outSize && p[0] != '\0' && p[1] != '\0'; p += 2) {
        int high = HexValue(p[0]);
        int low = HexValue(p[1]);
        if (high < 0 || low < 0) {
            break;
        }
        out[written++] = static_cast<unsigned char>(high << 4 | low);
    }
    return written;
}

// A buffer the caller already set is reused as is, without any size check. Otherwise a zero-filled
// one is allocated, and on failure pbufout stays null.
unsigned char* CDataEncryption::NewBufout(unsigned char*& pbufout, uint32_t iLen)
{
    if (!pbufout) {
        pbufout = new (std::nothrow) unsigned char[iLen]();
    }
    DataTracePrintf("NewBufout iLen:%d,pbufout=%p\n", int(iLen), static_cast<void*>(pbufout));
    return pbufout;
}

bool CDataEncryption::PadToBlock(unsigned char* pDataIn, int datalen, unsigned char*& pDataOut,
                                 uint32_t& dwOutLen)
{
    // A null input or a length of zero or less counts as empty, so dwOutLen becomes 0.
    uint32_t length = (datalen > 0 && pDataIn) ? uint32_t(datalen) : 0;
    dwOutLen = (length + BLOCK_SIZE - 1) / BLOCK_SIZE * BLOCK_SIZE;
    // With a block size of 16, 20 bytes become 32 and are copied, while 32 bytes stay in place.
    // True means the output is a separate buffer that the caller handles.
    if (dwOutLen == length) {
        pDataOut = pDataIn;
        return false;
    }
    if (!NewBufout(pDataOut, dwOutLen)) {
        dwOutLen = 0;
        return false;
    }
    std::memset(pDataOut, 0, dwOutLen);
    std::memcpy(pDataOut, pDataIn, length);
    return true;
}

bool CDataEncryption::EncryptCmdData(unsigned char* pDataIn, int datalen, const char* key,
                                     unsigned char*& pDataOut, uint32_t& dwOutLen) const
{
    bool bRet = PadToBlock(pDataIn, datalen, pDataOut, dwOutLen);
    // This trace shows the padded plain text, before encryption overwrites it.
    DataTracePrintf("EncryptCmdData:datalen:%d,dwOutLen:%d,pDataOut:%.*s\n", datalen, int(dwOutLen),
                    TextWidth(dwOutLen), pDataOut ? reinterpret_cast<const char*>(pDataOut) : "");
    unsigned char aesKey[16];
    KeyFromText(key, aesKey);
    EncryptBlocks(pDataOut, dwOutLen, aesKey);
    if (DataTraceEnabled()) {
        TracePrintf("strEncryptPasswd=[%s] \n", LowerHex(pDataOut, dwOutLen).c_str());
    }
    return bRet;
}

bool CDataEncryption::DecryptCmdData(unsigned char* pDataIn, int datalen, const char* key,
                                     unsigned char*& pDataOut, uint32_t& dwOutLen) const
{
    bool bRet = PadToBlock(pDataIn, datalen, pDataOut, dwOutLen);
    DataTracePrintf("DecryptCmdData bRet:%d:datalen:%d,dwOutLen:%d,pDataOut:%.*s\n", bRet ? 1 : 0,
                    datalen, int(dwOutLen), TextWidth(dwOutLen),
                    pDataOut ? reinterpret_cast<const char*>(pDataOut) : "");
    unsigned char aesKey[16];
    KeyFromText(key, aesKey);
    // Decryption runs on pDataOut, which may be pDataIn itself, so the input can be overwritten.
    DecryptBlocks(pDataOut, dwOutLen, aesKey);
    DataTracePrintf("DecryptCmdData:pDataOut:%.*s\n", TextWidth(dwOutLen),
                    pDataOut ? reinterpret_cast<const char*>(pDataOut) : "");
    return bRet;
}

void CDataEncryption::EncryptBlocksInPlace(unsigned char* data, uint32_t length,
                                           const char* key) const
{
    unsigned char aesKey[16];
    KeyFromText(key, aesKey);
    EncryptBlocks(data, length, aesKey);
}

namespace {

// Every command's data and every chunk of a streamed payload goes through
// here: EVP's ECB uses the processor's AES instructions, the block functions
// do one block a call. The bytes it processed from the start: every whole
// block, or fewer when EVP failed (the rest is left to the block functions).
size_t EvpBlocks(unsigned char* data, uint32_t length, const unsigned char key[16], bool encrypt)
{
    // Bytes past the last whole block are left out. EVP is not even created for less than one
    // block.
    const size_t whole = length - length % CDataEncryption::BLOCK_SIZE;
    EVP_CIPHER_CTX* context = whole > 0 ? EVP_CIPHER_CTX_new() : nullptr;
    if (context == nullptr) {
        return 0;
    }
    bool done = EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr, key, nullptr,
                                  encrypt ? 1 : 0) == 1 &&
                EVP_CIPHER_CTX_set_padding(context, 0) == 1;
    // EVP counts in int: past 2 GiB the blocks go in steps of whole blocks.
    constexpr size_t STEP_MAX = INT_MAX - INT_MAX % CDataEncryption::BLOCK_SIZE;
    size_t offset = 0;
    while (done && offset < whole) {
        // With STEP_MAX just under 2 GiB, a 3 GiB buffer is processed in two steps.
        const int step = int(whole - offset < STEP_MAX ? whole - offset : STEP_MAX);
        int written = 0;
        // A step that wrote fewer bytes than it was given stops EVP. Only steps that completed
        // advance offset, so the fallback resumes there.
        done = EVP_CipherUpdate(context, data + offset, &written, data + offset, step) == 1 &&
               written == step;
        if (done) {
            offset += size_t(step);
        }
    }
    EVP_CIPHER_CTX_free(context);
    return offset;
}

} // namespace

// The AES block functions are deprecated in OpenSSL 3; they stay as the
// fall-back when EVP cannot be had (no memory for a context).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void CDataEncryption::EncryptBlocks(unsigned char* data, uint32_t length,
                                    const unsigned char key[16])
{
    const size_t done = EvpBlocks(data, length, key, true);
    // Nothing is left when EVP handled every whole block, or when there is less than one block.
    if (done + BLOCK_SIZE > length) {
        return;
    }
    AES_KEY expanded;
    AES_set_encrypt_key(key, 128, &expanded);
    for (size_t offset = done; offset + BLOCK_SIZE <= length; offset += BLOCK_SIZE) {
        AES_ecb_encrypt(data + offset, data + offset, &expanded, AES_ENCRYPT);
    }
}

void CDataEncryption::DecryptBlocks(unsigned char* data, uint32_t length,
                                    const unsigned char key[16])
{
    const size_t done = EvpBlocks(data, length, key, false);
    if (done + BLOCK_SIZE > length) {
        return;
    }
    AES_KEY expanded;
    AES_set_decrypt_key(key, 128, &expanded);
    for (size_t offset = done; offset + BLOCK_SIZE <= length; offset += BLOCK_SIZE) {
        AES_ecb_encrypt(data + offset, data + offset, &expanded, AES_DECRYPT);
    }
}

#pragma GCC diagnostic pop

void SHARESDK_CreateSingleton(void*, const char*) {}

CDataEncryption* GetDataEncryption()
{
    // A function-local static is created exactly once even when the first
    // calls come from several threads.
    static CDataEncryption instance;
    // The registration lambda also runs once, on the first call, after the instance exists.
    static const bool REGISTERED = [] {
        SHARESDK_CreateSingleton(&instance, typeid(CDataEncryption).name());
        return true;
    }();
    (void)REGISTERED;
    return &instance;
}
