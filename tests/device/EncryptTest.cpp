/*
 * Tests EncryptByType, which applies the cipher registered for a type to a byte vector in place,
 * with XOR as the registered cipher. It also tests the message box hook that reports an unknown
 * type. MessageBoxSpy routes message boxes into a list for a test's lifetime so their texts can be
 * compared.
 */
#include "CEncryptFactory.h"
#include "CEncryptXOR.h"
#include "LogCapture.h"
#include "MessageBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Collects message boxes instead of showing them.
class MessageBoxSpy
{
public:
    MessageBoxSpy()
    {
        // Each text is stored; the destructor installs an empty handler, after which texts go to
        // the log, as the last test shows.
        SetMessageBoxHandler([this](const std::string& text) { texts.push_back(text); });
    }
    ~MessageBoxSpy() { SetMessageBoxHandler({}); }
    std::vector<std::string> texts;
};

} // namespace

TEST(EncryptByType, XorCombinesByteIWithKeyByteIModLengthAndIsItsOwnInverse)
{
    const Bytes plain = {'a', 'd', 'm', 'i', 'n', 0, 'x', 'y', 'z'};
    const Bytes key = {0x11, 0x22, 0x33, 0x44};
    Bytes expected = plain;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Byte i is XORed with key byte i mod 4; byte 5, the 0 after "admin", meets key[1] = 0x22
        // and becomes 0x22.
        expected[i] = static_cast<unsigned char>(plain[i] ^ key[i % 4]);
    }
    Bytes data = plain;
    EncryptByType(data, key, ENCRYPT_TYPE_XOR);
    EXPECT_EQ(data, expected);
    EncryptByType(data, key, ENCRYPT_TYPE_XOR);
    EXPECT_EQ(data, plain);

    CEncryptXOR cipher;
    cipher.Encrypt(data, key);
    cipher.Decrypt(data, key);
    EXPECT_EQ(data, plain);
}

TEST(EncryptByType, EmptyKeyOrDataChangesNothing)
{
    MessageBoxSpy spy;
    Bytes data = {1, 2, 3};
    EncryptByType(data, {}, ENCRYPT_TYPE_XOR);
    EXPECT_EQ(data, (Bytes{1, 2, 3}));
    Bytes empty;
    EncryptByType(empty, {9}, ENCRYPT_TYPE_XOR);
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(spy.texts.empty());
}

TEST(EncryptByType, UnknownTypeShowsCEncryptAndLeavesData)
{
    // Several unregistered types, one negative, must each show "CEncrypt" exactly once and leave
    // the data alone; a new spy per type keeps the counts apart.
    const int32_t unknown[] = {0, 1, 0x10001, -0x10000};
    for (int32_t type : unknown) {
        MessageBoxSpy spy;
        Bytes data = {'u', 's', 'e', 'r', 0};
        EXPECT_FALSE(IsEncryptTypeRegistered(type));
        EncryptByType(data, {1, 2, 3, 4}, type);
        EXPECT_EQ(data, (Bytes{'u', 's', 'e', 'r', 0})) << type;
        EXPECT_EQ(spy.texts, std::vector<std::string>{"CEncrypt"}) << type;
    }
    EXPECT_TRUE(IsEncryptTypeRegistered(ENCRYPT_TYPE_XOR));
}

TEST(EncryptByType, BaseDecryptDoesNothing)
{
    MessageBoxSpy spy;
    Bytes data = {5, 6};
    // The object CreateEncrypt gives for type 7 must leave data unchanged on Decrypt and show no
    // message box.
    CreateEncrypt(7)->Decrypt(data, {1});
    EXPECT_EQ(data, (Bytes{5, 6}));
    EXPECT_TRUE(spy.texts.empty());
}

TEST(MessageBox, WithoutHandlerTheTextIsLogged)
{
    LogCapture log;
    ShowMessageBox("CEncrypt");
    // With no handler installed the text must reach the log instead.
    EXPECT_TRUE(log.Contains("CEncrypt"));
}
