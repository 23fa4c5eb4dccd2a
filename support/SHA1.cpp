/*
 * Computes SHA-1 for a single buffer in one pass: Start sets the five chaining words, Add fills a
 * 64-byte block and compresses each full block, and Finish appends the padding and the big-endian
 * bit count. Unlike the MD5 code, the state counts whole blocks and waiting bytes rather than
 * bits.
 */
#include "SHA1.h"

#include <cstdint>
#include <cstring>

namespace {

struct SHA1_STATE
{
    uint32_t chain[5];
    uint64_t blocks; // whole 64-byte blocks done
    size_t waiting;  // bytes in block
    uint8_t block[64];
};

uint32_t Sha1Rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

void Sha1Transform(uint32_t chain[5], const uint8_t block[64])
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        // SHA-1 reads the block as big-endian words, the opposite byte order to MD5.
        w[i] = uint32_t(block[i * 4]) << 24 | uint32_t(block[i * 4 + 1]) << 16 |
               uint32_t(block[i * 4 + 2]) << 8 | uint32_t(block[i * 4 + 3]);
    }
    for (int i = 16; i < 80; ++i) {
        // Expands the 16 message words into the 80 used by the steps.
        w[i] = Sha1Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            // The majority function of steps 40 to 59: each bit is set when at least two of b, c
            // and d have it set.
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = Sha1Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Sha1Rotl(b, 30);
        b = a;
        a = t;
    }
    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
    chain[4] += e;
}

void Start(SHA1_STATE& state)
{
    state.chain[0] = 0x67452301;
    state.chain[1] = 0xEFCDAB89;
    state.chain[2] = 0x98BADCFE;
    state.chain[3] = 0x10325476;
    state.chain[4] = 0xC3D2E1F0;
    state.blocks = 0;
    state.waiting = 0;
}

void Add(SHA1_STATE& state, const uint8_t* data, size_t length)
{
    while (length > 0) {
        size_t take = 64 - state.waiting < length ? 64 - state.waiting : length;
        std::memcpy(state.block + state.waiting, data, take);
        state.waiting += take;
        data += take;
        length -= take;
        if (state.waiting == 64) {
            Sha1Transform(state.chain, state.block);
            ++state.blocks;
            state.waiting = 0;
        }
    }
}

void Finish(SHA1_STATE& state, uint8_t digest[20])
{
    // Computed before the padding is added, because the padding Adds below advance blocks and
    // waiting.
    uint64_t bits = (state.blocks * 64 + state.waiting) * 8;
    uint8_t count[8];
    for (int i = 0; i < 8; ++i) {
        // The count is stored with its most significant byte first.
        count[i] = uint8_t(bits >> (56 - 8 * i));
    }
    // 0x80, then zeros up to 56 bytes modulo 64, then the 8-byte bit count.
    size_t pad = state.waiting < 56 ? 56 - state.waiting : 120 - state.waiting;
    static const uint8_t PADDING[64] = {0x80};
    Add(state, PADDING, pad);
    Add(state, count, 8);
    for (int i = 0; i < 20; ++i) {
        // Each chaining word is written out big-endian.
        digest[i] = uint8_t(state.chain[i / 4] >> (24 - 8 * (i % 4)));
    }
}

} // namespace

void SHA1Digest(const void* data, size_t length, unsigned char out[20])
{
    SHA1_STATE state;
    Start(state);
    Add(state, static_cast<const uint8_t*>(data), length);
    Finish(state, out);
}
