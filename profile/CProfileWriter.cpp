/*
 * Assembles a profile in the layout that CProfile::Index reads: the magic, the customer entry, an
 * image count and the image entries, then the product-type entries. Each entry is enciphered with
 * DesEncrypt and framed by little-endian lengths. The setters only record names and texts, and
 * Build does all checking and enciphering. WriteFile passes the finished bytes to
 * WriteFileAtomically. The body after the magic is scrambled last, over the whole framing, which
 * is exactly what Adopt descrambles.
 */
#include "CProfileWriter.h"

#include "AtomicFile.h"
#include "CProfile.h"
#include "ProfileCipher.h"

namespace {

// Little-endian, matching Cursor::U32: 0x01020304 is written as 04 03 02 01.
void PutU32(std::vector<unsigned char>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

bool PutEntry(std::vector<unsigned char>& out, const std::string& name, const std::string& plain,
              std::string& error)
{
    // The limit is the reader's MAX_NAME_LENGTH, which Cursor::Name enforces.
    if (name.size() > CProfile::MAX_NAME_LENGTH) {
        error = "name \"" + name + "\" is longer than 63 bytes";
        return false;
    }
    std::vector<unsigned char> section;
    if (!DesEncrypt(PROFILE_IV_TEXT, PROFILE_KEY_TEXT,
                    reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), section)) {
        error = "cannot encipher \"" + name + "\"";
        return false;
    }
    // The 8 counts the two length fields. The check keeps the file within the size that both
    // loaders accept.
    if (out.size() + 8 + name.size() + section.size() > CProfile::MAX_FILE_SIZE) {
        error = "the profile would exceed 2 GiB";
        return false;
    }
    PutU32(out, static_cast<uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    PutU32(out, static_cast<uint32_t>(section.size()));
    out.insert(out.end(), section.begin(), section.end());
    return true;
}

} // namespace

void CProfileWriter::SetCustomer(const std::string& code, const std::string& configText)
{
    // A later call replaces the customer. Images and product types accumulate in call order, which
    // becomes their file order.
    m_customer = {code, configText};
}

void CProfileWriter::AddImage(const std::string& name, const std::string& data)
{
    m_images.push_back({name, data});
}

void CProfileWriter::AddProductType(const std::string& name, const std::string& configText)
{
    m_productTypes.push_back({name, configText});
}

bool CProfileWriter::Build(std::vector<unsigned char>& file, std::string& error) const
{
    file.assign(PROFILE_MAGIC, PROFILE_MAGIC + PROFILE_MAGIC_SIZE);
    if (!PutEntry(file, m_customer.name, m_customer.data, error)) {
        return false;
    }
    // The count is written before the images are checked, but a refused image fails the whole
    // build anyway.
    PutU32(file, static_cast<uint32_t>(m_images.size()));
    for (const ENTRY& image : m_images) {
        // Images that route to no slot are refused, since the reader would skip them.
        if (CProfile::SlotForName(image.name) == SLOT_NONE) {
            error = "image name \"" + image.name +
                    "\" contains none of title, TabletLogo, start, wallpaper, icon";
            return false;
        }
        if (!PutEntry(file, image.name, image.data, error)) {
            return false;
        }
    }
    // The loader assigns ordinals in this order, passing over empty entries.
    for (const ENTRY& type : m_productTypes) {
        if (!PutEntry(file, type.name, type.data, error)) {
            return false;
        }
    }
    // Scrambling runs once over the finished body. On an earlier failure, file is left holding the
    // partly built, unscrambled bytes.
    ProfileScramble(file.data() + PROFILE_MAGIC_SIZE, file.size() - PROFILE_MAGIC_SIZE);
    return true;
}

bool CProfileWriter::WriteFile(const std::string& path, std::string& error) const
{
    std::vector<unsigned char> file;
    if (!Build(file, error)) {
        return false;
    }
    return WriteFileAtomically(path, file.data(), file.size(), error);
}
