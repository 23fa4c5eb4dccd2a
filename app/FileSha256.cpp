/*
 * Streams a file through OpenSSL's SHA-256 in 64 KiB pieces and returns the digest as lower-case
 * hex; failing to open, set up, hash, read or finish yields an empty string.
 */
#include "FileSha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>

std::string FileSha256Hex(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "";
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return "";
    }
    char buffer[64 * 1024];
    while (in) {
        in.read(buffer, sizeof(buffer));
        // The last read is usually short and sets eof, so gcount, not the buffer size, gives the
        // bytes to hash.
        if (in.gcount() > 0 && EVP_DigestUpdate(context.get(), buffer, size_t(in.gcount())) != 1) {
            return "";
        }
    }
    // Only bad marks a read error; eof and fail alone are the normal end of the loop.
    if (in.bad()) {
        return "";
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return "";
    }
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}
