#include "PushCommand.h"

#include "CConfigRun.h"
#include "CDeviceRows.h"
#include "CProfile.h"
#include "CQueuedConfigResults.h"
#include "CliDevices.h"
#include "CliExitCodes.h"
#include "StringTable.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>

namespace {

struct PUSH_OPTIONS
{
    CLI_SEARCH_OPTIONS search;
    std::string profile;
    std::string productType;
    std::string user = "admin";
    std::string password = "402817";
    bool all = false;
    std::vector<std::string> macs;
    int jobs = CConfigRun::kDefaultJobs;
    double deviceTimeout = 120;
};

std::string Upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

int Push(const PUSH_OPTIONS& options)
{
    CProfile profile;
    int loaded = profile.LoadProfileFile(options.profile);
    if (loaded == CProfile::LOAD_NOT_OPENED) {
        std::cerr << "moravel-cli: cannot open profile " << options.profile << "\n";
        return CLI_EXIT_USAGE;
    }
    if (loaded != CProfile::LOAD_OK) {
        std::cerr << LoadResString(loaded) << "\n";
        return CLI_EXIT_USAGE;
    }
    int32_t productType = profile.DefaultProductType();
    if (!options.productType.empty()) {
        productType = profile.FindProductType(options.productType);
        if (productType < 0) {
            std::cerr << "moravel-cli: unknown product type " << options.productType << "\n";
            return CLI_EXIT_USAGE;
        }
    }

    CMemoryDeviceTable table;
    DiscoverDevices(options.search, table);

    std::set<std::string> wanted;
    for (const auto& mac : options.macs) {
        wanted.insert(Upper(mac));
    }
    std::set<std::string> found;
    for (int row = 0; row < table.RowCount(); ++row) {
        std::string mac = table.Text(row, CDeviceRows::COLUMN_MAC);
        bool tick = options.all || wanted.count(mac) > 0;
        table.SetTicked(row, tick);
        if (tick) {
            found.insert(mac);
        }
    }
    int status = CLI_EXIT_OK;
    for (const auto& mac : wanted) {
        if (!found.count(mac)) {
            std::cerr << "moravel-cli: device " << mac << " was not found\n";
            status = CLI_EXIT_USAGE;
        }
    }
    if (status != CLI_EXIT_OK) {
        return status;
    }
    if (found.empty()) {
        std::cerr << "moravel-cli: no device to configure\n";
        if (options.search.json) {
            std::cout << "[]" << std::endl;
        }
        return CLI_EXIT_OK;
    }

    int message = CConfigRun::CheckRun(table, profile, productType);
    if (message != 0) {
        std::cerr << LoadResString(message) << "\n";
        return CLI_EXIT_USAGE;
    }

    CQueuedConfigResults results;
    std::map<std::string, CONFIG_RESULT> outcomes; // by MAC as shown
    {
        CConfigRun run(results);
        run.SetJobs(options.jobs);
        run.SetDeviceTimeout(
            std::chrono::milliseconds(static_cast<int64_t>(options.deviceTimeout * 1000.0)));
        if (run.Start(table, profile, options.user, options.password) > 0) {
            // Every device reports, each within its device time-out once it
            // has begun: no other limit is needed.
            bool over = false;
            while (!over) {
                auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
                for (const auto& result : results.Wait(deadline)) {
                    over = run.OnConfigResult(table, result) || over;
                    // The row index is the row at the start; nothing moves here.
                    outcomes[table.Text(result.rowIndex, CDeviceRows::COLUMN_MAC)] = result;
                }
            }
        }
    }

    bool allSucceeded = true;
    if (options.search.json) {
        nlohmann::json rows = nlohmann::json::array();
        for (int row = 0; row < table.RowCount(); ++row) {
            if (!table.IsTicked(row)) {
                continue;
            }
            nlohmann::json item = DeviceRowJson(table, row);
            auto found = outcomes.find(item["mac"].get<std::string>());
            item["code"] = found != outcomes.end() ? found->second.code : -1;
            item["result"] = table.Text(row, CDeviceRows::COLUMN_RESULT);
            item["reason"] = found != outcomes.end() ? found->second.reason : "";
            item["durationMs"] = found != outcomes.end() ? found->second.durationMs : 0;
            rows.push_back(item);
        }
        std::cout << rows.dump(2) << std::endl;
    } else {
        PrintDeviceTable(table, true, true);
    }
    for (const auto& [mac, outcome] : outcomes) {
        allSucceeded = allSucceeded && outcome.code == CConfigRun::RESULT_SUCCESS;
    }
    return allSucceeded && outcomes.size() == found.size() ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}

} // namespace

void AddPushCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<PUSH_OPTIONS>();
    CLI::App* command = app.add_subcommand(
        "push", "configure the chosen devices with a profile, as the dialog does");
    command->add_option("--profile", options->profile, "profile file (*.fac)")->required();
    command->add_option("--product-type", options->productType,
                        "product type by name (default: the alphabetically first)");
    command->add_option("--user", options->user, "login name (default admin)");
    command->add_option("--password", options->password, "password (default the dialog's)");
    auto* all = command->add_flag("--all", options->all, "configure every device found");
    auto* macs = command->add_option("--mac", options->macs, "configure the device with this MAC");
    command
        ->add_option("--jobs", options->jobs,
                     "devices configured at the same time (default 256; 0 = no limit)")
        ->check(CLI::NonNegativeNumber);
    command
        ->add_option("--device-timeout", options->deviceTimeout,
                     "SECONDS a device's whole job may take (default 120)")
        ->check(CLI::PositiveNumber);
    all->excludes(macs);
    macs->excludes(all);
    AddSearchOptions(*command, options->search);
    command->callback([options, command, &exitCode] {
        if (!options->all && options->macs.empty()) {
            throw CLI::RequiredError("--all or --mac");
        }
        exitCode = Push(*options);
    });
}
