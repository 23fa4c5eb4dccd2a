#pragma once

#include <cstdint>
#include <memory>

class CProfile;

// Builds what one device receives from a loaded, parsed profile: the v3 layout
// (item table, then login and title logo) or the v4 layout (total length,
// "facConfig", configuration text, then up to five named images). Images are
// deciphered afresh for every payload.
class CPayloadBuilder
{
public:
    // 1 with a new array and its length; 0 without one when the payload would
    // exceed 2 GiB.
    static int Build(const CProfile& profile, bool isV4, std::unique_ptr<unsigned char[]>& payload,
                     int32_t& length);

private:
    static int BuildV4(const CProfile& profile, std::unique_ptr<unsigned char[]>& payload,
                       int32_t& length);
    static int BuildV3(const CProfile& profile, std::unique_ptr<unsigned char[]>& payload,
                       int32_t& length);
};
