/*
 * Computes MD5 for a single buffer in one pass: Start sets the chaining words, Add feeds bytes
 * through a 64-byte block buffer and runs the compression on each full block, and Finish adds the
 * padding and the bit count and then reads out the digest. The bytes waiting in the block are not
 * stored; they are derived from the running bit count. MD5HexDigest calls the three steps in that
 * order and writes the digest in hexadecimal.
 */
#include "MD5.h"

#include <cstdint>
#include <cstring>

namespace {

struct MD5_STATE
{
    uint32_t chain[4];
    uint32_t bits[2]; // low, high half of the 64-bit bit count
    uint8_t block[64];
};

constexpr uint32_t SINE[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Four groups of sixteen rotation amounts, one group for each round of the transform.
constexpr int SHIFT[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t Md5Rotl(uint32_t x, int n)
{
    // n is never 0 here, since SHIFT holds only 4 to 23, so the right shift stays below 32.
    return (x << n) | (x >> (32 - n));
}

void Md5Transform(uint32_t chain[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        // MD5 reads the block as sixteen little-endian words.
        x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
               uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
    }
    uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
    // Each round of sixteen steps has its own mixing function and its own order of message words;
    // for example, step 17 uses word (5 * 17 + 1) % 16 = 6.
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The four working words rotate by one place each step, with only b taking the new value.
        uint32_t next = d;
        d = c;
        c = b;
        b = b + Md5Rotl(a + f + SINE[i] + x[g], SHIFT[i]);
        a = next;
    }
    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
}

void Start(MD5_STATE& state)
{
    state.chain[0] = 0x67452301;
    state.chain[1] = 0xefcdab89;
    state.chain[2] = 0x98badcfe;
    state.chain[3] = 0x10325476;
    state.bits[0] = state.bits[1] = 0;
}

void Add(MD5_STATE& state, const uint8_t* data, size_t length)
{
    // The bytes already waiting in the block are the byte count modulo 64, taken from the bit
    // count before this call adds to it.
    size_t used = (state.bits[0] >> 3) & 63;
    // The count is carried as 64 bits across the two halves, so a carry out of the low half goes
    // into the high half.
    uint64_t bits = (uint64_t(state.bits[1]) << 32 | state.bits[0]) + uint64_t(length) * 8;
    state.bits[0] = uint32_t(bits);
    state.bits[1] = uint32_t(bits >> 32);
    while (length > 0) {
        size_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(state.block + used, data, take);
        used += take;
        data += take;
        length -= take;
        if (used == 64) {
            Md5Transform(state.chain, state.block);
            used = 0;
        }
    }
}

void Finish(MD5_STATE& state, uint8_t digest[16])
{
    // The bit count is taken before the padding is added, because adding the padding advances the
    // count.
    uint8_t count[8];
    for (int i = 0; i < 4; ++i) {
        count[i] = uint8_t(state.bits[0] >> (8 * i));
        count[i + 4] = uint8_t(state.bits[1] >> (8 * i));
    }
    // 0x80, then zeros up to 56 bytes modulo 64, then the 8-byte bit count.
    size_t used = (state.bits[0] >> 3) & 63;
    // With 55 bytes waiting, one pad byte reaches 56; with 56 waiting, 64 pad bytes reach 120, and
    // the count then completes a second block.
    size_t pad = used < 56 ? 56 - used : 120 - used;
    static const uint8_t PADDING[64] = {0x80};
    Add(state, PADDING, pad);
    Add(state, count, 8);
    for (int i = 0; i < 16; ++i) {
        // The digest bytes are the chaining words written out little-endian.
        digest[i] = uint8_t(state.chain[i / 4] >> (8 * (i % 4)));
    }
    // The state is cleared once the digest has been taken out of it.
    std::memset(&state, 0, sizeof(state));
}

} // namespace

void MD5HexDigest(const void* data, size_t length, char* out, int upper)
{
    MD5_STATE state;
    Start(state);
    Add(state, static_cast<const uint8_t*>(data), length);
    uint8_t digest[16];
    Finish(state, digest);
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // High nibble first, so byte 0xA7 becomes "a7", or "A7" when upper is non-zero.
        out[i * 2] = digits[digest[i] >> 4];
        out[i * 2 + 1] = digits[digest[i] & 15];
    }
    out[32] = '\0';
}
