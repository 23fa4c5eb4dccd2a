/*
 * Gets the title logo of a loaded profile ready for the dialog. The name in the title slot decides
 * whether a preview is tried at all; the deciphered bytes are then handed to Qt's decoder in
 * memory.
 */
#include "CLogoPreview.h"

#include "CProfile.h"

#include <cstring>
#include <vector>

bool CLogoPreview::IsPreviewableName(std::string_view name)
{
    // The extension can match anywhere in the name, so "a.png.bak" also counts as previewable.
    for (const char* extension : {".jpg", ".png", ".JPG", ".PNG"}) {
        if (name.find(extension) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool CLogoPreview::DecodeTitleLogo(const CProfile& profile, QImage& image)
{
    const PROFILE_SECTION_INFO& slot = profile.ImageSlot(SLOT_TITLE_LOGO);
    std::string_view name(slot.name, strnlen(slot.name, sizeof(slot.name)));
    if (!IsPreviewableName(name)) {
        return false;
    }
    const std::vector<unsigned char>& plain = profile.PlainImage(SLOT_TITLE_LOGO);
    // Reset before decoding so that data which fails to decode leaves a null image, not the
    // previous logo.
    image = QImage();
    // The last byte of the plain data is not passed to the decoder, so a size of 0 or 1 leaves the
    // image null.
    if (plain.size() > 1) {
        // The decoder recognises JPEG and PNG by their content.
        image.loadFromData(plain.data(), static_cast<int>(plain.size() - 1));
    }
    return true;
}
