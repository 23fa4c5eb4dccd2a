/*
 * Writes profile files for tests byte by byte. The body is built from little-endian counts,
 * length-prefixed names and DES-CBC sections enciphered through OpenSSL. File then puts the
 * eight-byte magic in front and scrambles the body. MakeProfile and ConfigText assemble the usual
 * layout and texts, and Plain deciphers a loaded section through CProfile for comparison.
 */
#include "ProfileFileBuilder.h"

#include "CProfile.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

std::string Run(std::string_view input, bool encrypt, bool padding)
{
    static std::once_flag once;
    // DES-CBC lives in OpenSSL's legacy provider. Loading any provider explicitly stops the
    // default one from loading on its own, so both are loaded, once per process. If loading fails,
    // the fetch below fails and throws.
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
    });
    const auto* key = reinterpret_cast<const unsigned char*>("kkkkkkkk");
    const auto* iv = reinterpret_cast<const unsigned char*>("mnopkkkk");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!cipher || !ctx || EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) {
        throw std::runtime_error("DES-CBC is not available");
    }
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    // The 16 spare bytes cover the extra pad block enciphering can add, and the block deciphering
    // may hold back.
    std::string out(input.size() + 16, '\0');
    int a = 0;
    int b = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    bool ok = EVP_CipherUpdate(ctx, o, &a, reinterpret_cast<const unsigned char*>(input.data()),
                               static_cast<int>(input.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, o + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) {
        throw std::runtime_error("DES-CBC failed");
    }
    // Trims the buffer to what Update and Final wrote together.
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

} // namespace

std::string TestEncipher(std::string_view plain, bool padding)
{
    return Run(plain, true, padding);
}

std::string TestDecipher(std::string_view enciphered)
{
    return Run(enciphered, false, true);
}

ProfileFileBuilder& ProfileFileBuilder::U32(uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        m_body += static_cast<char>(value >> (8 * i));
    }
    return *this;
}

ProfileFileBuilder& ProfileFileBuilder::Raw(std::string_view bytes)
{
    m_body += bytes;
    return *this;
}

ProfileFileBuilder& ProfileFileBuilder::Name(std::string_view name)
{
    return U32(static_cast<uint32_t>(name.size())).Raw(name);
}

ProfileFileBuilder& ProfileFileBuilder::Section(std::string_view plain)
{
    std::string enciphered = TestEncipher(plain);
    return U32(static_cast<uint32_t>(enciphered.size())).Raw(enciphered);
}

std::vector<unsigned char> ProfileFileBuilder::File() const
{
    std::vector<unsigned char> file = {'K', 'R', 'V', '_', 'H', 'E', 'A', 'D'};
    for (std::size_t i = 0; i < m_body.size(); ++i) {
        // Indices count from the first body byte, not from the magic, so the magic stays plain and
        // the body's first byte gets 0x3B.
        int shift = (i % 2 == 0) ? 0x3B : 0x5D;
        file.push_back(static_cast<unsigned char>(static_cast<unsigned char>(m_body[i]) + shift));
    }
    return file;
}

std::vector<unsigned char> MakeProfile(std::string_view customer, std::string_view customerText,
                                       const std::vector<TEST_IMAGE>& images,
                                       const std::vector<TEST_TYPE>& types)
{
    ProfileFileBuilder builder;
    // The image count sits between the customer entry and the image entries. Product types follow
    // until the file ends.
    builder.Entry(customer, customerText).U32(static_cast<uint32_t>(images.size()));
    for (const auto& image : images) {
        builder.Entry(image.name, image.data);
    }
    for (const auto& type : types) {
        builder.Entry(type.name, type.text);
    }
    return builder.File();
}

std::string ConfigText(const std::vector<std::string>& lines)
{
    std::string text = "[IPCamera-Config-File]\r\n";
    for (const auto& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

std::string Plain(const CProfile& profile, const PROFILE_SECTION_INFO& section)
{
    std::unique_ptr<unsigned char[]> plain;
    // Takes the returned count as the plain length of the filled buffer.
    int32_t n = profile.DecipherSection(section, plain);
    return std::string(reinterpret_cast<const char*>(plain.get()), static_cast<std::size_t>(n));
}
