#pragma once

#include "CProductTypeCheck.h"
#include "ConfigResult.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CProfile;
struct DEVICE_SEARCH_INFO;

// What a run does with each of its devices, decided before any is
// contacted: the product type it gets, or why it is turned away, and its
// payload. The payload depends only on the product type and the generation,
// so each pair is built once over the plan's life and shared: a large profile
// is deciphered once per pair, not per device. No threads, no sockets.
class CRunPlan
{
public:
    // productType: an ordinal of the profile's product types,
    // CProductTypeCheck::AUTO, or CProductTypeCheck::UNCHECKED (every device
    // gets what the profile's last parse built). The profile must outlive
    // the plan.
    CRunPlan(CProfile& profile, int32_t productType);

    enum class REFUSAL
    {
        NONE,
        PRODUCT_TYPE, // a device of another listed product type
        CONTENT,      // its product type does not parse, or its payload cannot be built
    };
    struct DEVICE
    {
        std::shared_ptr<_file_cfg_info> item; // its payload set when it is to be configured
        REFUSAL refusal = REFUSAL::NONE;
        std::string reason; // why it was turned away, in English
    };

    // Plans for devices given by their row and record, in that order; every
    // product type they need is parsed once however they lie.
    std::vector<DEVICE>
    PlanDevices(const std::vector<std::pair<int32_t, const DEVICE_SEARCH_INFO*>>& devices);

private:
    struct BUILT
    {
        std::shared_ptr<const unsigned char[]> payload;
        int32_t length = 0;
        std::string reason; // why there is no payload
    };
    // Builds every pair in keys not built yet, by product type: one parse each.
    void Build(const std::vector<std::pair<int32_t, bool>>& keys);

    CProfile& m_profile;
    CProductTypeCheck m_check;
    std::map<std::pair<int32_t, bool>, BUILT> m_built; // by product type and isV4
};
