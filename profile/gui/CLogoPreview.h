#pragma once

#include <QImage>
#include <string_view>

class CProfile;

// The title logo of a loaded profile, deciphered and decoded in memory.
class CLogoPreview
{
public:
    // Only names containing ".jpg", ".png", ".JPG" or ".PNG" are previewed
    // (mixed case such as ".Jpg" is not).
    static bool IsPreviewableName(std::string_view name);

    // false when the title entry's name is not previewable: the caller keeps
    // the old preview. Otherwise true, with image null when the data does not
    // decipher or decode (the caller then blanks the area).
    static bool DecodeTitleLogo(const CProfile& profile, QImage& image);
};
