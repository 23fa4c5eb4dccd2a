/*
 * Tests the single CDataEncryption from GetDataEncryption, whose EncryptCmdData and DecryptCmdData
 * zero-pad data to whole 16-byte blocks. They apply AES-128-ECB with a key parsed from hex text,
 * checked against an EVP reference. When padding is needed they work on a new buffer, return true,
 * and the caller frees it with delete[], unless the caller supplied the output buffer. Whole
 * blocks are ciphered in place and they return false. Other tests cover the hex key parser's
 * limits, traces on standard error only when MORAVEL_TRACE is set, and one instance for all
 * threads.
 */
#include "CDataEncryption.h"
#include "EvpAesReference.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The reference: AES-128-ECB without padding through EVP.
Bytes EvpAes(const Bytes& data, const unsigned char key[16], bool encrypt)
{
    return EvpAesEcb(data, key, encrypt);
}

// Each byte is i*7+1 cut to 8 bits, giving the same varied data every run; byte 37, for example,
// is 260 stored as 4.
Bytes Pattern(size_t length)
{
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) {
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    return data;
}

// The session key text of nonce 1234567: digits pairs 00 00 00 00 01 23 45 67.
const char* const KEY_TEXT = "0000000001234567";
// The eight bytes that KEY_TEXT's sixteen digits give as hex pairs; the other eight stay zero, as
// for any key text shorter than 32 digits.
const unsigned char KEY[16] = {0, 0, 0, 0, 0x01, 0x23, 0x45, 0x67};

class ScopedEnv
{
public:
    // Saves the old value if the variable exists, then sets it, or removes it when value is null;
    // the destructor puts back whichever state was there.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_old = old;
            m_had = true;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        if (m_had) {
            setenv(m_name.c_str(), m_old.c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

} // namespace

TEST(DataEncryption, PaddingOwnershipAndCipherAgainstEvp)
{
    struct Case
    {
        int datalen;
        uint32_t outLen;
        bool allocated;
    };
    // Each case gives the input length, the padded length and whether a new buffer was allocated;
    // lengths round up to a multiple of 16, so 17 gives (17+15)/16*16 = 32, while 0, 16 and 128
    // need no padding and are ciphered in place.
    const Case cases[] = {
        {0, 0, false},  {1, 16, true},    {15, 16, true},    {16, 16, false},
        {17, 32, true}, {100, 112, true}, {128, 128, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("datalen " + std::to_string(c.datalen));
        Bytes plain = Pattern(size_t(c.datalen));
        Bytes input = plain;
        input.reserve(1); // a valid pointer even for 0 bytes
        unsigned char* out = nullptr;
        // A non-zero start value shows that outLen is written in every case, also for 0 bytes.
        uint32_t outLen = 12345;
        bool result =
            GetDataEncryption()->EncryptCmdData(input.data(), c.datalen, KEY_TEXT, out, outLen);
        EXPECT_EQ(result, c.allocated);
        EXPECT_EQ(outLen, c.outLen);
        if (c.allocated) {
            EXPECT_NE(out, input.data());
            EXPECT_EQ(input, plain) << "the caller's buffer changed although a copy was made";
        } else {
            EXPECT_EQ(out, input.data());
        }
        Bytes padded = plain;
        padded.resize(c.outLen, 0);
        // The expected cipher is the plain data zero-padded to outLen and run through EVP with the
        // same key.
        Bytes expected = EvpAes(padded, KEY, true);
        EXPECT_EQ(Bytes(out, out + outLen), expected);

        unsigned char* back = nullptr;
        uint32_t backLen = 0;
        bool backAllocated =
            GetDataEncryption()->DecryptCmdData(out, int(outLen), KEY_TEXT, back, backLen);
        EXPECT_FALSE(backAllocated) << "a whole number of blocks is deciphered in place";
        EXPECT_EQ(backLen, c.outLen);
        EXPECT_EQ(Bytes(back, back + backLen), padded) << "plain bytes and zero padding";
        // Only an allocated buffer is freed; an in-place result is the vector's own storage.
        if (result) {
            delete[] out;
        }
    }
}

TEST(DataEncryption, DecryptPadsAShortInputFirst)
{
    // 20 cipher bytes are zero-padded to 32 before deciphering, so the result is the EVP
    // decryption of the padded bytes, in a new buffer that must be freed.
    Bytes cipher = Pattern(20);
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_TRUE(GetDataEncryption()->DecryptCmdData(cipher.data(), 20, KEY_TEXT, out, outLen));
    Bytes padded = cipher;
    padded.resize(32, 0);
    EXPECT_EQ(outLen, 32u);
    EXPECT_EQ(Bytes(out, out + outLen), EvpAes(padded, KEY, false));
    delete[] out;
}

TEST(DataEncryption, CallerBufferReceivesThePaddedCopy)
{
    Bytes plain = Pattern(5);
    Bytes target(16, 0xEE);
    // With a non-null out on entry, the padded copy is written into that buffer and out keeps
    // pointing at it while the function still returns true; 16 bytes hold 5 bytes padded to one
    // block.
    unsigned char* out = target.data();
    uint32_t outLen = 0;
    EXPECT_TRUE(GetDataEncryption()->EncryptCmdData(plain.data(), 5, KEY_TEXT, out, outLen));
    EXPECT_EQ(out, target.data());
    Bytes padded = plain;
    padded.resize(16, 0);
    EXPECT_EQ(target, EvpAes(padded, KEY, true));
}

TEST(DataEncryption, NegativeLengthOrNullDataIsEmpty)
{
    unsigned char byte = 0x42;
    unsigned char* out = nullptr;
    uint32_t outLen = 99;
    // A negative length counts as empty: outLen becomes 0, nothing is allocated and the byte is
    // untouched; null data with a positive length is treated the same.
    EXPECT_FALSE(GetDataEncryption()->EncryptCmdData(&byte, -5, KEY_TEXT, out, outLen));
    EXPECT_EQ(outLen, 0u);
    EXPECT_EQ(byte, 0x42);
    out = nullptr;
    EXPECT_FALSE(GetDataEncryption()->DecryptCmdData(nullptr, 40, KEY_TEXT, out, outLen));
    EXPECT_EQ(outLen, 0u);
}

TEST(DataEncryption, KeyTextRules)
{
    struct Case
    {
        const char* text;
        Bytes bytes;
    };
    // Each case pairs a key text with the bytes HexToBytes yields: digit pairs in either case,
    // stopping at the first pair with a non-hex digit (so "12G4" and "123G" both give one byte),
    // dropping a lone trailing digit ("abc" gives 0xAB) and never exceeding 16 bytes.
    const Case cases[] = {
        {"0000000001234567", {0, 0, 0, 0, 0x01, 0x23, 0x45, 0x67}},
        {"12G4567890123456", {0x12}},
        {"123G567890123456", {0x12}},
        {"aBcD", {0xAB, 0xCD}},
        {"abc", {0xAB}},
        {"", {}},
        {"g0", {}},
        {"000102030405060708090a0b0c0d0e0f1011",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // One byte past the 16-byte limit, prefilled, to catch a write beyond the maximum.
        unsigned char out[17];
        std::memset(out, 0xAA, sizeof(out));
        EXPECT_EQ(CDataEncryption::HexToBytes(c.text, out, 16), c.bytes.size());
        EXPECT_EQ(Bytes(out, out + c.bytes.size()), c.bytes);
        EXPECT_EQ(out[16], 0xAA) << "wrote past the key";

        // Key bytes that the text does not give stay zero.
        unsigned char key[16] = {};
        std::copy(c.bytes.begin(), c.bytes.end(), key);
        Bytes block = Pattern(16);
        unsigned char* cipher = nullptr;
        uint32_t cipherLen = 0;
        // Exactly 16 bytes are ciphered in place, so block itself holds the cipher; the key is the
        // parsed bytes followed by zeros.
        GetDataEncryption()->EncryptCmdData(block.data(), 16, c.text, cipher, cipherLen);
        EXPECT_EQ(block, EvpAes(Pattern(16), key, true));
    }
}

TEST(DataEncryption, TracesGoToStandardErrorOnlyOnRequest)
{
    // Plain text that may appear in the trace only while tracing is on.
    const std::string secret = "ImportFacConf-secret-text";
    auto run = [&] {
        Bytes data(secret.begin(), secret.end());
        unsigned char* out = nullptr;
        uint32_t outLen = 0;
        // Capturing both streams around the encrypt and decrypt pair shows that nothing goes to
        // standard output in either mode.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool allocated = GetDataEncryption()->EncryptCmdData(data.data(), int(data.size()),
                                                             KEY_TEXT, out, outLen);
        unsigned char* back = nullptr;
        uint32_t backLen = 0;
        GetDataEncryption()->DecryptCmdData(out, int(outLen), KEY_TEXT, back, backLen);
        std::string err = testing::internal::GetCapturedStderr();
        std::string std = testing::internal::GetCapturedStdout();
        if (allocated) {
            delete[] out;
        }
        return std::make_pair(std, err);
    };
    {
        ScopedEnv quiet("MORAVEL_TRACE", nullptr);
        auto [out, err] = run();
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "") << "no trace at all without MORAVEL_TRACE";
        EXPECT_EQ(err.find(secret), std::string::npos) << "plain data without MORAVEL_TRACE";
        EXPECT_EQ(err.find("strEncryptPasswd"), std::string::npos);
        EXPECT_EQ(err.find("DecryptCmdData"), std::string::npos);
    }
    {
        ScopedEnv loud("MORAVEL_TRACE", "1");
        auto [out, err] = run();
        EXPECT_EQ(out, "");
        // 25 is the length of the text and 32 its padded length; the trace prints the plain data
        // as text.
        EXPECT_NE(err.find("EncryptCmdData:datalen:25,dwOutLen:32,pDataOut:" + secret + "\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("strEncryptPasswd=["), std::string::npos);
        EXPECT_NE(err.find("NewBufout iLen:32,pbufout="), std::string::npos) << err;
        EXPECT_NE(err.find("DecryptCmdData bRet:0:datalen:32,dwOutLen:32,pDataOut:"),
                  std::string::npos);
        EXPECT_NE(err.find("DecryptCmdData:pDataOut:" + secret + "\n"), std::string::npos);
    }
}

TEST(DataEncryption, OneInstanceForEveryThread)
{
    std::vector<std::thread> threads;
    std::vector<CDataEncryption*> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i) {
        // Eight threads fetch the instance at once; one distinct pointer, equal to the main
        // thread's, shows a single shared object.
        threads.emplace_back([&seen, i] { seen[i] = GetDataEncryption(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(std::set<CDataEncryption*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0], GetDataEncryption());
}
