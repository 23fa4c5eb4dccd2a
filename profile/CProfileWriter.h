#pragma once

#include <string>
#include <vector>

// Writes profile files that CProfile reads: the magic, then the scrambled body
// of customer entry, image table and product-type entries, every section
// enciphered with the profile cipher (PKCS#5 padding). Texts and images are
// taken as bytes and written unchanged.
class CProfileWriter
{
public:
    void SetCustomer(const std::string& code, const std::string& configText);
    // name is the entry name (a file name such as "title_icon.png"); it must
    // route to an image slot.
    void AddImage(const std::string& name, const std::string& data);
    void AddProductType(const std::string& name, const std::string& configText);

    // false with a reason when a name is too long (63 bytes at most), an image
    // name routes to no slot, the file would be too large, or the cipher fails.
    bool Build(std::vector<unsigned char>& file, std::string& error) const;
    // Builds and writes the file; a failed write leaves no partial file behind.
    bool WriteFile(const std::string& path, std::string& error) const;

private:
    struct ENTRY
    {
        std::string name;
        std::string data;
    };

    ENTRY m_customer;
    std::vector<ENTRY> m_images;
    std::vector<ENTRY> m_productTypes;
};
