/*
 * Runs one device search, which ends early once --expect devices have answered, and prints the
 * table as JSON rows or as text. It returns status 0 whatever the search finds.
 */
#include "DiscoverCommand.h"

#include "CRunReport.h"
#include "CliExitCodes.h"

#include <nlohmann/json.hpp>

#include <iostream>

int Discover(const DISCOVER_OPTIONS& options)
{
    CMemoryDeviceTable table;
    SEARCH_ENOUGH enough;
    if (options.expect > 0) {
        enough = [expect = options.expect](const CDeviceTable& found) {
            return found.RowCount() >= expect;
        };
    }
    DiscoverDevices(options.search, table, enough);
    if (options.search.json) {
        nlohmann::json rows = nlohmann::json::array();
        for (int row = 0; row < table.RowCount(); ++row) {
            rows.push_back(DeviceRowJson(table, row));
        }
        std::cout << CRunReport::JsonText(rows) << std::endl;
    } else {
        PrintDeviceTable(table, false, false);
    }
    return CLI_EXIT_OK;
}
