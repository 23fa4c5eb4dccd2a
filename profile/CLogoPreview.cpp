/*
 * Decides whether the profile's title logo can be previewed and decodes it into a QImage.
 */
#include "CLogoPreview.h"

#include "CProfile.h"

#include <cstring>
#include <memory>

bool CLogoPreview::IsPreviewableName(std::string_view name)
{
    for (const char* extension : {".jpg", ".png", ".JPG", ".PNG"}) {
        // This is a substring test, not a suffix test: "a.png.bak" passes, while mixed case such
        // as ".Png" does not.
        if (name.find(extension) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool CLogoPreview::DecodeTitleLogo(const CProfile& profile, QImage& image)
{
    const PROFILE_SECTION_INFO& slot = profile.ImageSlot(SLOT_TITLE_LOGO);
    // The slot name may fill its field without a terminator, so its length is bounded by the field
    // size.
    std::string_view name(slot.name, strnlen(slot.name, sizeof(slot.name)));
    if (!IsPreviewableName(name)) {
        return false;
    }
    std::unique_ptr<unsigned char[]> plain;
    int32_t length = profile.DecipherSection(slot, plain);
    // The result is true once the name passes, even when deciphering or decoding fails; the image
    // is then null.
    image = QImage();
    if (length > 0 && plain) {
        // The decoder recognises JPEG and PNG by their content.
        image.loadFromData(plain.get(), length);
    }
    return true;
}
