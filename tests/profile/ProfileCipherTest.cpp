/*
 * Exercises the profile cipher helpers against sections enciphered by OpenSSL directly. DesDecrypt
 * and DesPlainLength read TestEncipher output, and DesEncrypt output is checked with TestDecipher.
 * The body scramble is checked in both directions. Decipher captures stderr around each DesDecrypt
 * call, so the tests can require silence on success and exactly one trace line on failure.
 */
#include "ProfileCipher.h"
#include "ProfileFileBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct DECIPHERED
{
    unsigned char* result;
    int32_t length;
    std::vector<unsigned char> output;
    std::string trace;
};

DECIPHERED Decipher(const std::string& input)
{
    DECIPHERED d{};
    // One byte more than the input, so the test can check that a zero follows the deciphered text.
    d.output.assign(input.size() + 1, 0);
    // Starts at -1 so that both success and failure must visibly overwrite the length.
    d.length = -1;
    testing::internal::CaptureStderr();
    d.result = DesDecrypt(PROFILE_IV_TEXT, PROFILE_KEY_TEXT,
                          reinterpret_cast<const unsigned char*>(input.data()),
                          static_cast<int32_t>(input.size()), d.output.data(), d.length);
    d.trace = testing::internal::GetCapturedStderr();
    return d;
}

} // namespace

TEST(DesDecrypt, DeciphersWholeSectionsOfEveryPaddingLength)
{
    // These lengths give PKCS#5 pads of 8, 7, 1, 8, 7, 1, 8 and 8 bytes, covering a whole pad
    // block and both ends of the range.
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 1000u}) {
        std::string plain;
        for (std::size_t i = 0; i < length; ++i) {
            plain += static_cast<char>('a' + i % 26);
        }
        DECIPHERED d = Decipher(TestEncipher(plain));
        ASSERT_EQ(d.result, d.output.data()) << length;
        ASSERT_EQ(d.length, static_cast<int32_t>(length));
        EXPECT_EQ(std::string(d.output.begin(), d.output.begin() + d.length), plain);
        EXPECT_EQ(d.output[static_cast<std::size_t>(d.length)], 0);
        EXPECT_EQ(d.trace, "");
    }
}

TEST(DesDecrypt, DamagedSectionsFailWithTraceAndZeroLength)
{
    const std::string blocks = "ABCDEFGHIJKLMNOP"; // two whole blocks
    struct Case
    {
        const char* what;
        std::string input;
        std::size_t deciphered; // leading bytes already in the output on failure
    };
    // deciphered counts the output bytes written before the final check fails. With 20 bytes, both
    // whole blocks are already out. With a bad pad, the decryptor holds back the last block, so
    // only 8 bytes are out. A valid pad byte lies between 1 and 8 and is repeated that many times,
    // which 0, 9 and differing bytes break.
    const Case cases[] = {
        {"empty section", "", 0},
        {"length not a multiple of 8", TestEncipher(blocks, false) + "1234", 16},
        {"pad byte 0", TestEncipher(std::string("ABCDEFGHIJKLMNO") + '\0', false), 8},
        {"pad byte 9", TestEncipher(std::string("ABCDEFGHIJKLMNO") + '\x09', false), 8},
        {"pad bytes differ", TestEncipher(std::string("ABCDEFGHIJKLMN\x01\x02"), false), 8},
    };
    for (const auto& c : cases) {
        DECIPHERED d = Decipher(c.input);
        EXPECT_EQ(d.result, nullptr) << c.what;
        EXPECT_EQ(d.length, 0) << c.what;
        EXPECT_EQ(d.trace, "ERROR in EVP_DecryptFinal_ex\n") << c.what;
        EXPECT_EQ(std::memcmp(d.output.data(), blocks.data(), c.deciphered), 0) << c.what;

        // Seeded with 99 to show that a failure also resets the length to zero.
        uint32_t plainLength = 99;
        EXPECT_FALSE(DesPlainLength(PROFILE_IV_TEXT, PROFILE_KEY_TEXT,
                                    reinterpret_cast<const unsigned char*>(c.input.data()),
                                    static_cast<uint32_t>(c.input.size()), plainLength))
            << c.what;
        EXPECT_EQ(plainLength, 0u) << c.what;
    }
}

TEST(DesPlainLength, AgreesWithFullDecipheringFromTheLastBlockAlone)
{
    for (std::size_t length : {0u, 1u, 8u, 17u, 300u}) {
        std::string enciphered = TestEncipher(std::string(length, 'x'));
        uint32_t plainLength = 0;
        // DesPlainLength must reach the same length as full deciphering using only the final
        // block.
        ASSERT_TRUE(DesPlainLength(PROFILE_IV_TEXT, PROFILE_KEY_TEXT,
                                   reinterpret_cast<const unsigned char*>(enciphered.data()),
                                   static_cast<uint32_t>(enciphered.size()), plainLength));
        EXPECT_EQ(plainLength, length);
    }
}

TEST(DesEncrypt, IsDeciphereableByOpenSsl)
{
    const std::string plain = "[IPCamera-Config-File]\r\nA=1\r\n";
    std::vector<unsigned char> enciphered;
    ASSERT_TRUE(DesEncrypt(PROFILE_IV_TEXT, PROFILE_KEY_TEXT,
                           reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                           enciphered));
    EXPECT_EQ(enciphered.size() % 8, 0u);
    EXPECT_EQ(TestDecipher(std::string(enciphered.begin(), enciphered.end())), plain);
}

TEST(ProfileScramble, ShiftsEvenAndOddBodyBytesDifferently)
{
    // Descrambling subtracts 0x3B from bytes at even index and 0x5D from bytes at odd index,
    // modulo 256. For example, 0x00 - 0x3B is 0xC5, 0x00 - 0x5D is 0xA3, and 0xFF - 0x3B is 0xC4.
    // Scrambling adds the same amounts back.
    unsigned char body[] = {0x3B, 0x5D, 0x00, 0x00, 0xFF};
    ProfileDescramble(body, sizeof(body));
    const unsigned char plain[] = {0x00, 0x00, 0xC5, 0xA3, 0xC4};
    EXPECT_EQ(std::memcmp(body, plain, sizeof(body)), 0);
    ProfileScramble(body, sizeof(body));
    const unsigned char back[] = {0x3B, 0x5D, 0x00, 0x00, 0xFF};
    EXPECT_EQ(std::memcmp(body, back, sizeof(body)), 0);
}
