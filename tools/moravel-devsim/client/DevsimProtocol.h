#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The client side of the camera protocol for devsim-load and the tools
// tests, written apart from device/ (OpenSSL EVP for the digests and AES), so
// that the simulator is checked against a third reading of the protocol.
class DevsimProtocol
{
public:
    static constexpr uint32_t LOGIN = 0x0101;
    static constexpr uint32_t API = 0x0411;
    static constexpr uint32_t IMPORT = 0x0D01;
    static constexpr uint32_t LOGIN_OK = 0x01000101;
    static constexpr uint32_t LOGIN_FAILED = 0x01000102;
    static constexpr uint32_t API_REPLY = 0x0100040F;
    static constexpr uint32_t IMPORT_REPLY = 0x01000D01;

    static uint32_t Get32(const std::string& bytes, std::size_t offset);
    static void Put32(std::string& out, uint32_t value);

    // Link header "1111" + length, then the 16-byte frame header and payload.
    static std::string Message(uint32_t command, const std::string& payload, uint32_t param = 0);
    // The 24 bytes of Message in front of a payload of payloadLength bytes,
    // for a caller that streams the payload itself.
    static std::string Header(uint32_t command, std::size_t payloadLength, uint32_t param = 0);

    // The 116-byte login request in the form the hello selects.
    static std::string LoginRequest(const std::string& hello, const std::string& user,
                                    const std::string& password, uint32_t clientNonce = 0x1234,
                                    bool loginMode = false);
    // The hello's login nonce as "%016u", the key text of the data cipher.
    static std::string SessionKeyText(const std::string& hello);
    // AES-128-ECB with the key from the text's hex pairs; zero-pads to 16.
    static std::string Aes(const std::string& data, const std::string& keyText, bool encrypt);
    // The 16 key bytes Aes uses for a key text.
    static void AesKey(const std::string& keyText, unsigned char (&key)[16]);

    // A v4 payload: total length, "facConfig", text, then named images.
    static std::string V4Payload(const std::vector<std::string>& lines,
                                 const std::vector<std::pair<std::string, std::string>>& images);
    // A v3 payload: count, 64-byte key/value items, then named images.
    static std::string V3Payload(const std::vector<std::pair<std::string, std::string>>& items,
                                 const std::vector<std::pair<std::string, std::string>>& images);

    static std::string FromHex(const std::string& hex);
};
