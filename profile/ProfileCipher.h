#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The fixed texts of the profile cipher; only their first 8 bytes count.
inline constexpr const char PROFILE_KEY_TEXT[] = "kkkkkkkkkkkkmnop";
inline constexpr const char PROFILE_IV_TEXT[] = "mnopkkkkkkkkkkkk";

// The magic in front of every profile file, not scrambled, no terminator.
inline constexpr const char PROFILE_MAGIC[] = "KRV_HEAD";
inline constexpr std::size_t PROFILE_MAGIC_SIZE = 8;

// Deciphers inputLength bytes (DES-CBC, PKCS#5 padding) into output, which
// must hold inputLength + 1 bytes. On success outputLength is the plain length,
// output[outputLength] is 0 and output is returned. On failure one trace line
// goes to standard error (Trace.h), outputLength is 0 and null is returned; output may
// then hold the blocks deciphered before the failing one.
unsigned char* DesDecrypt(const char* ivText, const char* keyText, const unsigned char* input,
                          int32_t inputLength, unsigned char* output, int32_t& outputLength);

// Enciphers with padding; false when the cipher is not available.
bool DesEncrypt(const char* ivText, const char* keyText, const unsigned char* input,
                std::size_t inputLength, std::vector<unsigned char>& output);

// Checks that size bytes of enciphered data would decipher (a whole number of
// blocks, valid padding) by deciphering the last block alone, and gives the
// plain length. Writes no trace.
bool DesPlainLength(const char* ivText, const char* keyText, const unsigned char* input,
                    uint32_t size, uint32_t& plainLength);

// The scrambling of a profile body: byte i of the body (file offset 8 + i)
// is shifted by 0x3B when i is even and 0x5D when i is odd.
void ProfileDescramble(unsigned char* body, std::size_t length);
void ProfileScramble(unsigned char* body, std::size_t length);
