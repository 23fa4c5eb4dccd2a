/*
 * Turns rows of found devices into configuration items. Each record is copied into a fresh item,
 * CProductTypeCheck decides its product type, and Build parses each needed product type once and
 * asks the profile for the payload of each (type, generation) pair. Built pairs stay in m_built
 * for the plan's life, so a later PlanDevices reuses them, and refused devices keep an item
 * without a payload.
 */
#include "CRunPlan.h"

#include "CDeviceRows.h"
#include "CLogger.h"
#include "CProfile.h"
#include "DeviceSearchInfo.h"
#include "ProfileText.h"

#include <cstring>
#include <optional>
#include <set>

namespace {

// Copies the whole fixed-size field and forces a terminator into its last byte, so a source that
// filled every byte still ends as a C string.
template <size_t N>
void CopyText(char (&to)[N], const char (&from)[N])
{
    std::memcpy(to, from, N);
    to[N - 1] = '\0';
}

} // namespace

CRunPlan::CRunPlan(CProfile& profile, int32_t productType)
    : m_profile(profile), m_check(CProductTypeCheck::FromProfile(profile, productType))
{}

std::vector<CRunPlan::DEVICE>
CRunPlan::PlanDevices(const std::vector<std::pair<int32_t, const DEVICE_SEARCH_INFO*>>& devices)
{
    // Every device's decision first, so that each product type is parsed
    // once however its devices lie in the table.
    std::vector<DEVICE> planned;
    std::vector<std::pair<int32_t, bool>> needed;
    // One entry per device, in the same order as planned: empty for a device refused by product
    // type, otherwise its (product type, isV4) key.
    std::vector<std::optional<std::pair<int32_t, bool>>> keys;
    for (const auto& [row, record] : devices) {
        auto item = std::make_shared<_file_cfg_info>();
        item->rowIndex = row;
        CopyText(item->ip, record->ip);
        CopyText(item->ip2, record->ip2);
        item->dataPort = record->dataPort;
        item->httpPort = record->httpPort;
        CopyText(item->mac, record->mac);
        CopyText(item->softwareVer, record->softwareVer);
        const auto decision =
            m_check.Decide(FieldText(record->productModel, sizeof(record->productModel)));
        DEVICE device{item, REFUSAL::NONE, {}};
        if (decision.Refused()) {
            device.refusal = REFUSAL::PRODUCT_TYPE;
            device.reason = decision.reason;
            keys.emplace_back();
        } else {
            keys.emplace_back(
                std::make_pair(decision.productType, !CDeviceRows::IsV3Device(*record)));
            needed.push_back(*keys.back());
        }
        planned.push_back(std::move(device));
    }
    Build(needed);
    for (size_t i = 0; i < planned.size(); ++i) {
        if (!keys[i]) {
            continue;
        }
        // at() cannot miss here: Build has just made an entry for every key in needed.
        const BUILT& made = m_built.at(*keys[i]);
        if (made.payload) {
            planned[i].item->payload = made.payload;
            planned[i].item->payloadLength = made.length;
        } else {
            planned[i].refusal = REFUSAL::CONTENT;
            planned[i].reason = made.reason;
        }
    }
    return planned;
}

void CRunPlan::Build(const std::vector<std::pair<int32_t, bool>>& keys)
{
    // std::set sorts by product type, then isV4, and drops duplicates. Example: (5,true),
    // (2,false), (5,false) become (2,false), (5,false), (5,true), which is two parses.
    std::set<std::pair<int32_t, bool>> missing;
    for (const auto& key : keys) {
        if (!m_built.count(key)) {
            missing.insert(key);
        }
    }
    // By product type, then generation: one parse per type. Without a
    // chosen type the lists of the last parse stand.
    std::optional<int32_t> parsedType;
    bool parsed = false;
    for (const auto& key : missing) {
        const auto [productType, isV4] = key;
        // The entry is made even when building fails, so a failed pair keeps its reason and is not
        // tried again on later calls.
        BUILT& made = m_built[key];
        // Only a change of product type triggers a parse; the second generation of the same type
        // reuses that parse's outcome.
        if (parsedType != productType) {
            parsedType = productType;
            // UNCHECKED skips parsing and builds from whatever the profile parsed last.
            parsed = productType == CProductTypeCheck::UNCHECKED ||
                     m_profile.ParseProfileConfig(productType);
        }
        std::unique_ptr<unsigned char[]> payload;
        if (!parsed) {
            // The reason names the type by its profile name when it is listed, otherwise by its
            // number.
            const auto section = m_profile.ProductTypes().find(productType);
            made.reason = "product type " +
                          (section == m_profile.ProductTypes().end()
                               ? std::to_string(productType)
                               : FieldText(section->second.name, sizeof(section->second.name))) +
                          " does not parse";
        } else if (!m_profile.GetSendData(isV4, payload, made.length)) {
            made.reason = "payload too large";
        } else {
            made.payload = std::move(payload);
        }
    }
}
