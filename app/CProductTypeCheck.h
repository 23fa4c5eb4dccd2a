#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class CProfile;

// Which of the loaded profile's product types a device gets. A device whose
// own product type names another listed type than the chosen one would be
// given the wrong configuration, so it is refused (result 1) and never
// contacted; with AUTO every device gets the type of its own name. Names are
// compared byte for byte, as the search reports them and the profile lists them.
class CProductTypeCheck
{
public:
    // The chosen product type: each device gets the type named like its own.
    static constexpr int32_t AUTO = -2;
    // Nothing chosen yet: every device gets what the last parse built.
    static constexpr int32_t UNCHECKED = -1;

    struct DECISION
    {
        int32_t productType = UNCHECKED; // the ordinal to use; < 0 when refused
        std::string reason;              // why it was refused, in English

        bool Refused() const { return !reason.empty(); }
    };

    CProductTypeCheck() = default;
    // names: listed product types by ordinal; chosen: an ordinal of them or AUTO.
    CProductTypeCheck(std::map<int32_t, std::string> names, int32_t chosen);
    static CProductTypeCheck FromProfile(const CProfile& profile, int32_t chosen);

    DECISION Decide(std::string_view deviceProductType) const;

    int32_t Chosen() const { return m_chosen; }

private:
    std::map<int32_t, std::string> m_names;
    int32_t m_chosen = UNCHECKED;
};
