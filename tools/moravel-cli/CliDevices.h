#pragma once

#include "CMemoryDeviceTable.h"
#include "SearchTargets.h"

#include <nlohmann/json.hpp>
#include <optional>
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
    // MORAVEL_SEARCH_TARGETS as the program started; --target replaces it.
    std::optional<std::string> environmentTargets;
    bool json = false;
};

void AddSearchOptions(CLI::App& command, CLI_SEARCH_OPTIONS& options);

// The targets the search probes: the --target values if any, otherwise
// MORAVEL_SEARCH_TARGETS, otherwise the group on every interface.
SEARCH_TARGETS SearchTargets(const CLI_SEARCH_OPTIONS& options);

// Runs the search library for the wait time and fills the table (newest
// first).
void DiscoverDevices(const CLI_SEARCH_OPTIONS& options, CMemoryDeviceTable& table);

// One row as JSON: ip, ip2, mac, dataPort, name, productType,
// softwareVersion, generation.
nlohmann::json DeviceRowJson(const CMemoryDeviceTable& table, int row);

// The rows (all, or those ticked) as an aligned text table with the dialog's
// column headers; withResult adds the "Result" column.
void PrintDeviceTable(const CMemoryDeviceTable& table, bool tickedOnly, bool withResult);

// Lines of cells in columns two spaces apart, widths measured as a terminal
// shows UTF-8 (a wide character takes two cells).
void PrintAligned(const std::vector<std::vector<std::string>>& lines);
