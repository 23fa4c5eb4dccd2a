/*
 * Encodes the client side of the camera protocol in std::string byte buffers: little-endian words,
 * the link and frame headers, the login request in the form the hello selects, the session
 * cipher's key and AES-128-ECB, and the v3 and v4 import payloads. Get32 uses at(), so a read past
 * the end throws std::out_of_range. LoginRequest and SessionKeyText index the hello with
 * operator[] at fixed offsets up to 47, so they need the full 64-byte hello.
 */
#include "DevsimProtocol.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

std::string Digest(const EVP_MD* md, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
    return std::string(reinterpret_cast<const char*>(out), size);
}

// Truncates to width and pads with NULs: "admin" at width 32 is 5 letters and 27 zeros; a text of
// exactly width bytes gets no terminating NUL.
std::string Field(const std::string& text, std::size_t width)
{
    std::string field = text.substr(0, width);
    field.resize(width, '\0');
    return field;
}

} // namespace

// Little-endian: bytes 01 02 03 04 at offset read as 0x04030201, the loop starting at the highest
// byte and shifting it up.
uint32_t DevsimProtocol::Get32(const std::string& bytes, std::size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>(bytes.at(offset + i));
    }
    return value;
}

void DevsimProtocol::Put32(std::string& out, uint32_t value)
{
    // Appends the low byte first, the order Get32 reads back.
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>(value >> (8 * i));
    }
}

std::string DevsimProtocol::Message(uint32_t command, const std::string& payload, uint32_t param)
{
    return Header(command, payload.size(), param) + payload;
}

std::string DevsimProtocol::Header(uint32_t command, std::size_t payloadLength, uint32_t param)
{
    // Magic, link length (16 frame-header bytes plus payload), command, param, a zero word and the
    // payload length; a 100-byte payload gives a link length of 116.
    std::string m = "1111";
    Put32(m, static_cast<uint32_t>(16 + payloadLength));
    Put32(m, command);
    Put32(m, param);
    Put32(m, 0);
    Put32(m, static_cast<uint32_t>(payloadLength));
    return m;
}

std::string DevsimProtocol::LoginRequest(const std::string& hello, const std::string& user,
                                         const std::string& password, uint32_t clientNonce,
                                         bool loginMode)
{
    // User at 4, password at 36, nonce at 68, single bytes at 104 and 111; every other byte stays
    // zero.
    std::string request(116, '\0');
    std::string userField = Field(user, 32);
    std::string passwordField = Field(password, 32);
    const uint32_t encryptType = Get32(hello, 24);
    const auto loginEncrypt = static_cast<uint8_t>(hello[44]);
    // Three little-endian bytes at 45..47, so the nonce is at most 16777215 and fits the 8 digits
    // of "%08u".
    const uint32_t nonce = static_cast<uint8_t>(hello[45]) | static_cast<uint8_t>(hello[46]) << 8 |
                           static_cast<uint8_t>(hello[47]) << 16;
    uint32_t sentNonce = 0;
    // XORs with the 4 hello bytes at 28, byte i using key[i % 4]; the user is masked through its
    // terminating NUL only, capped at 32, the password over all 32 bytes including padding.
    if (encryptType == 0x10000) {
        const std::string key = hello.substr(28, 4);
        const std::size_t userBytes = std::min<std::size_t>(user.size() + 1, 32);
        for (std::size_t i = 0; i < userBytes; ++i) {
            userField[i] = static_cast<char>(userField[i] ^ key[i % 4]);
        }
        for (std::size_t i = 0; i < 32; ++i) {
            passwordField[i] = static_cast<char>(passwordField[i] ^ key[i % 4]);
        }
    } else if (encryptType == 0 && loginEncrypt != 0) {
        std::string hex;
        // SHA-1 over the uppercase hex MD5 of the password followed by the nonce as 8 zero-padded
        // digits; the 20-byte result is padded with 12 NULs, and the client nonce is sent only in
        // this form.
        for (unsigned char c : Digest(EVP_md5(), password)) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", c);
            hex += pair;
        }
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08u", nonce);
        passwordField = Field(Digest(EVP_sha1(), hex + digits), 32);
        sentNonce = clientNonce;
        // Mode 2 also XORs the user with the nonce's unpadded digits: nonce 4660 gives "4660",
        // byte i using digits[i % 4]; NUL bytes are left as they are.
        if (loginEncrypt == 2) {
            std::snprintf(digits, sizeof digits, "%u", nonce);
            const std::size_t n = std::strlen(digits);
            for (std::size_t i = 0; i < 32; ++i) {
                if (userField[i] != 0) {
                    userField[i] = static_cast<char>(userField[i] ^ digits[i % n]);
                }
            }
        }
    }
    request.replace(4, 32, userField);
    request.replace(36, 32, passwordField);
    std::string nonceBytes;
    Put32(nonceBytes, sentNonce);
    request.replace(68, 4, nonceBytes);
    request[104] = 0x02; // a local adapter MAC; the camera does not check it
    request[111] = loginMode ? 1 : 0;
    return request;
}

std::string DevsimProtocol::SessionKeyText(const std::string& hello)
{
    const uint32_t nonce = static_cast<uint8_t>(hello[45]) | static_cast<uint8_t>(hello[46]) << 8 |
                           static_cast<uint8_t>(hello[47]) << 16;
    char text[24];
    // Nonce 4660 becomes "0000000000004660".
    std::snprintf(text, sizeof text, "%016u", nonce);
    return text;
}

void DevsimProtocol::AesKey(const std::string& keyText, unsigned char (&key)[16])
{
    std::fill(std::begin(key), std::end(key), 0);
    // Each hex pair from the start becomes a key byte: "0000000000004660" gives 00 00 00 00 00 00
    // 46 60 and eight zero bytes; a non-hex pair stops the parse and leaves the rest zero.
    for (std::size_t i = 0; i < 16 && 2 * i + 1 < keyText.size(); ++i) {
        unsigned value = 0;
        const char* pair = keyText.data() + 2 * i;
        if (std::from_chars(pair, pair + 2, value, 16).ptr != pair + 2) {
            break;
        }
        key[i] = static_cast<unsigned char>(value);
    }
}

std::string DevsimProtocol::Aes(const std::string& data, const std::string& keyText, bool encrypt)
{
    unsigned char key[16];
    AesKey(keyText, key);
    std::string out = data;
    // Rounds up to whole blocks with zero bytes, so 20 bytes become 32; decryption also returns
    // the padded length.
    out.resize((data.size() + 15) / 16 * 16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
    // With padding off, one EVP_CipherUpdate over whole blocks transforms the buffer in place.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int written = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    EVP_CipherUpdate(ctx, bytes, &written, bytes, static_cast<int>(out.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

std::string
DevsimProtocol::V4Payload(const std::vector<std::string>& lines,
                          const std::vector<std::pair<std::string, std::string>>& images)
{
    std::string text = "[IPCamera-Config-File]\r\n";
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    // Each entry is a 16-byte NUL-padded name, a 4-byte length and the bytes: the text first under
    // "facConfig", then each image.
    std::string body = Field("facConfig", 16);
    Put32(body, static_cast<uint32_t>(text.size()));
    body += text;
    for (const auto& [name, data] : images) {
        body += Field(name, 16);
        Put32(body, static_cast<uint32_t>(data.size()));
        body += data;
    }
    std::string payload;
    // The leading length counts itself: a 100-byte body gives 104.
    Put32(payload, static_cast<uint32_t>(4 + body.size()));
    return payload + body;
}

std::string
DevsimProtocol::V3Payload(const std::vector<std::pair<std::string, std::string>>& items,
                          const std::vector<std::pair<std::string, std::string>>& images)
{
    std::string payload;
    // Starts with the item count, not a byte length; 3 items of two 32-byte fields take 4 + 192
    // bytes before the images.
    Put32(payload, static_cast<uint32_t>(items.size()));
    for (const auto& [key, value] : items) {
        payload += Field(key, 32) + Field(value, 32);
    }
    for (const auto& [name, data] : images) {
        payload += Field(name, 16);
        Put32(payload, static_cast<uint32_t>(data.size()));
        payload += data;
    }
    return payload;
}

std::string DevsimProtocol::FromHex(const std::string& hex)
{
    std::string out;
    // Two hex digits per byte; an odd last digit is dropped, and a pair not starting with a hex
    // digit makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}
