/*
 * Checks the MD5, SHA-1, Base64 and MAC text helpers against known test vectors and fixed inputs.
 * Md5Hex and Sha1Hex wrap the raw digest functions so that every case compares lower-case hex
 * strings. The MAC cases cover FormatMac's separator and letter-case options.
 */
#include "Base64.h"
#include "MD5.h"
#include "MacText.h"
#include "SHA1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Md5Hex(const std::string& text, int upper = 0)
{
    // Room for 32 hex digits plus the terminator that MD5HexDigest writes.
    char out[33];
    MD5HexDigest(text.data(), text.size(), out, upper);
    return out;
}

std::string Sha1Hex(const std::string& text)
{
    unsigned char digest[20];
    SHA1Digest(text.data(), text.size(), digest);
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        // Two lower-case hex digits per byte, giving 40 digits for the 20-byte digest. The 3-byte
        // buffer leaves room for the terminator snprintf writes.
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

struct DigestCase
{
    std::string input;
    const char* hex;
};

} // namespace

TEST(MD5HexDigest, Rfc1321Suite)
{
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Md5Hex(c.input), c.hex) << "input of " << c.input.size() << " bytes";
    }
}

TEST(MD5HexDigest, UpperCaseAndTerminator)
{
    // One spare byte past the 33 the function may write, set to a sentinel so an overrun shows.
    char out[34];
    out[33] = 'x';
    MD5HexDigest("abc", 3, out, 1);
    EXPECT_STREQ(out, "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(out[33], 'x') << "wrote past the 33 bytes";
}

TEST(MD5HexDigest, MillionA)
{
    // A million bytes span many 64-byte blocks, which exercises the running state across repeated
    // block updates.
    EXPECT_EQ(Md5Hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(SHA1Digest, Fips180Suite)
{
    const DigestCase cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sha1Hex(c.input), c.hex) << "input of " << c.input.size() << " bytes";
    }
}

TEST(Base64Encode, Rfc4648Vectors)
{
    // The last two cases check the 62nd and 63rd alphabet characters, and that zero bytes are
    // encoded rather than taken as the end of the input.
    const DigestCase cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff", 2), "+/8="},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.input.data(), c.input.size()), c.hex)
            << "input of " << c.input.size() << " bytes";
    }
}

TEST(FormatMac, SeparatorAndCase)
{
    const unsigned char mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    struct Case
    {
        char separator;
        int lower;
        const char* text;
    };
    // A separator of 0 means no separator at all; lower 1 gives lower-case hex letters and 0 gives
    // upper-case.
    const Case cases[] = {
        {':', 0, "00:1A:2B:3C:4D:5E"}, {':', 1, "00:1a:2b:3c:4d:5e"}, {'-', 0, "00-1A-2B-3C-4D-5E"},
        {0, 0, "001A2B3C4D5E"},        {0, 1, "001a2b3c4d5e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatMac(mac, c.separator, c.lower), c.text)
            << "separator " << int(c.separator) << ", lower " << c.lower;
    }
}
