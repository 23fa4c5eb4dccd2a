#include "DiscoverCommand.h"

#include "CRunReport.h"
#include "CliDevices.h"
#include "CliExitCodes.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

void AddDiscoverCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<CLI_SEARCH_OPTIONS>();
    CLI::App* command = app.add_subcommand("discover", "search the LAN and list the devices found");
    AddSearchOptions(*command, *options);
    command->callback([options, &exitCode] {
        CMemoryDeviceTable table;
        DiscoverDevices(*options, table);
        if (options->json) {
            nlohmann::json rows = nlohmann::json::array();
            for (int row = 0; row < table.RowCount(); ++row) {
                rows.push_back(DeviceRowJson(table, row));
            }
            std::cout << CRunReport::JsonText(rows) << std::endl;
        } else {
            PrintDeviceTable(table, false, false);
        }
        exitCode = CLI_EXIT_OK;
    });
}
