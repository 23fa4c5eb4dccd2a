#pragma once

#include "CMemoryDeviceTable.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// What discover and push share: the search options, a search of the given
// length into a table, and the table printed as text or JSON.
struct CLI_SEARCH_OPTIONS
{
    double waitSeconds = 3;
    std::vector<std::string> targets;
    bool json = false;
};

void AddSearchOptions(CLI::App& command, CLI_SEARCH_OPTIONS& options);

// Runs the search library for the wait time and fills the table (newest
// first). --target values replace MORAVEL_SEARCH_TARGETS for this run.
void DiscoverDevices(const CLI_SEARCH_OPTIONS& options, CMemoryDeviceTable& table);

// One row as JSON: ip, ip2, mac, dataPort, name, productType,
// softwareVersion, generation.
nlohmann::json DeviceRowJson(const CMemoryDeviceTable& table, int row);

// Always valid JSON text, whatever bytes the fields hold.
std::string JsonText(const nlohmann::json& value);

// The rows (all, or those ticked) as an aligned text table with the dialog's
// column headers; withResult adds the "Result" column.
void PrintDeviceTable(const CMemoryDeviceTable& table, bool tickedOnly, bool withResult);
