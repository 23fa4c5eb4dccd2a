#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Profile files for tests, written field by field. Sections are enciphered with
// OpenSSL directly, not with the code under test.
class ProfileFileBuilder
{
public:
    ProfileFileBuilder& U32(uint32_t value);
    ProfileFileBuilder& Raw(std::string_view bytes);
    // Name length and name bytes.
    ProfileFileBuilder& Name(std::string_view name);
    // Size and the enciphered text (PKCS#5 padding).
    ProfileFileBuilder& Section(std::string_view plain);
    ProfileFileBuilder& Entry(std::string_view name, std::string_view plain)
    {
        return Name(name).Section(plain);
    }

    // Descrambled body length so far (file offset = 8 + this).
    std::size_t BodySize() const { return m_body.size(); }
    // Magic plus the scrambled body.
    std::vector<unsigned char> File() const;

private:
    std::string m_body;
};

// DES-CBC with the profile's key and IV; padding on or off.
std::string TestEncipher(std::string_view plain, bool padding = true);
std::string TestDecipher(std::string_view enciphered);

// A customer entry, an image table and product types, in this order.
struct TEST_IMAGE
{
    std::string name;
    std::string data;
};
struct TEST_TYPE
{
    std::string name;
    std::string text;
};
std::vector<unsigned char> MakeProfile(std::string_view customer, std::string_view customerText,
                                       const std::vector<TEST_IMAGE>& images,
                                       const std::vector<TEST_TYPE>& types);

// "[IPCamera-Config-File]\r\n" followed by every line with "\r\n".
std::string ConfigText(const std::vector<std::string>& lines);

class CProfile;
struct PROFILE_SECTION_INFO;
// A section of a loaded profile, deciphered.
std::string Plain(const CProfile& profile, const PROFILE_SECTION_INFO& section);
