#pragma once

#include "CMemoryDeviceTable.h"
#include "SearchTargets.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What discover and push share: the search options, a search into a table
// that ends when it has what it needs, and the table printed as text or JSON.
struct CLI_SEARCH_OPTIONS
{
    double waitSeconds = 3;
    std::vector<std::string> targets;
    // MORAVEL_SEARCH_TARGETS as the program started; --target replaces it.
    std::optional<std::string> environmentTargets;
    bool json = false;
};

// The targets the search probes: the --target values if any, otherwise
// MORAVEL_SEARCH_TARGETS, otherwise the group on every interface.
SEARCH_TARGETS SearchTargets(const CLI_SEARCH_OPTIONS& options);

// Whether the devices found so far are all the search needs.
using SEARCH_ENOUGH = std::function<bool(const CDeviceTable&)>;

// Runs the search library and fills the table (newest first): for the wait
// time, or until enough (when given) says the table holds what is needed.
void DiscoverDevices(const CLI_SEARCH_OPTIONS& options, CMemoryDeviceTable& table,
                     const SEARCH_ENOUGH& enough = {});

// One row as JSON: ip, ip2, mac, dataPort, name, productType,
// softwareVersion, generation.
nlohmann::json DeviceRowJson(const CMemoryDeviceTable& table, int row);

// The rows (all, or those ticked) as an aligned text table with the dialog's
// column headers; withResult adds the "Result" column.
void PrintDeviceTable(const CMemoryDeviceTable& table, bool tickedOnly, bool withResult);
