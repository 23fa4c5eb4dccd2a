/*
 * Maps a device's reported product name to one of the profile's product type ordinals. FromProfile
 * collects the listed names by ordinal, and Decide returns UNCHECKED without any check, the first
 * name match under AUTO, or the chosen ordinal unless the device names a different listed type, in
 * which case it refuses with an English reason.
 */
#include "CProductTypeCheck.h"

#include "CProfile.h"
#include "ProfileText.h"

#include <algorithm>
#include <utility>

CProductTypeCheck::CProductTypeCheck(std::map<int32_t, std::string> names, int32_t chosen)
    : m_names(std::move(names)), m_chosen(chosen)
{}

CProductTypeCheck CProductTypeCheck::FromProfile(const CProfile& profile, int32_t chosen)
{
    std::map<int32_t, std::string> names;
    for (const auto& [ordinal, section] : profile.ProductTypes()) {
        names.emplace(ordinal, FieldText(section.name, sizeof(section.name)));
    }
    return CProductTypeCheck(std::move(names), chosen);
}

CProductTypeCheck::DECISION CProductTypeCheck::Decide(std::string_view deviceProductType) const
{
    if (m_chosen == UNCHECKED) {
        return {UNCHECKED, {}};
    }
    const std::string device(deviceProductType);
    if (m_chosen == AUTO) {
        // The first listed type of that name, as the search by name finds it.
        for (const auto& [ordinal, name] : m_names) {
            if (name == device) {
                return {ordinal, {}};
            }
        }
        return {UNCHECKED, "product type " + device + " is not in the profile"};
    }
    auto chosen = m_names.find(m_chosen);
    // A chosen ordinal missing from the profile is compared by an empty name. Example: with chosen
    // 3 named "A", device "A" gets 3, a listed "B" is refused, and an unlisted "C" still gets 3.
    const std::string chosenName = chosen != m_names.end() ? chosen->second : std::string();
    if (device == chosenName) {
        return {m_chosen, {}};
    }
    const bool listed = std::any_of(m_names.begin(), m_names.end(), [&device](const auto& entry) {
        return entry.second == device;
    });
    if (listed) {
        return {UNCHECKED, "product type " + device + " is not the chosen " + chosenName};
    }
    // A model the profile does not list: the operator's choice stands.
    return {m_chosen, {}};
}
