#include "HistoryCommand.h"

#include "CJournalLocation.h"
#include "CRunReport.h"
#include "CliArguments.h"
#include "CliDevices.h"
#include "CliExitCodes.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <regex>

namespace {

struct HISTORY_OPTIONS
{
    std::string run;
    std::string mac;
    std::string since;
    bool failed = false;
    int limit = 0;
    std::string journal;
    bool json = false;
    bool csv = false;
};

nlohmann::json RunJson(const JOURNAL_RUN& run)
{
    return {{"id", run.id},
            {"station", run.station},
            {"startedAt", run.startedAt},
            {"endedAt", run.endedAt},
            {"profileFile", run.profileFile},
            {"profileSha256", run.profileSha256},
            {"customer", run.customer},
            {"productType", run.productType},
            {"userName", run.userName},
            {"devices", run.deviceCount},
            {"successes", run.successCount}};
}

nlohmann::json DeviceJson(const JOURNAL_DEVICE& device)
{
    nlohmann::json row = {{"runId", device.runId}, {"startedAt", device.startedAt}};
    row.update(CRunReport::DeviceJson(device));
    return row;
}

void PrintText(const nlohmann::json& rows, const std::vector<std::string>& keys)
{
    std::vector<std::vector<std::string>> lines{keys};
    for (const auto& row : nlohmann::json::parse(CRunReport::JsonText(rows))) {
        std::vector<std::string> line;
        for (const auto& key : keys) {
            std::string cell = CRunReport::CellText(row[key]);
            if (key == "profileSha256") {
                cell = cell.substr(0, 12);
            }
            line.push_back(cell);
        }
        lines.push_back(std::move(line));
    }
    PrintAligned(lines);
}

int History(const HISTORY_OPTIONS& options)
{
    JOURNAL_QUERY query;
    query.run = options.run;
    query.station = CJournalLocation::Station();
    query.since = options.since;
    query.failed = options.failed;
    query.limit = options.limit;
    if (!options.mac.empty()) {
        query.mac = CanonicalMac(options.mac).value_or("");
    }
    const std::string url = CJournalLocation::Choose(options.journal);
    std::string error;
    std::unique_ptr<CJournal> journal = CJournalLocation::Create(url, error);
    if (journal == nullptr) {
        std::cerr << "moravel-cli: " << (error.empty() ? "the journal is off" : error) << "\n";
        return CLI_EXIT_USAGE;
    }
    nlohmann::json rows = nlohmann::json::array();
    std::vector<std::string> keys;
    if (options.run.empty() && options.mac.empty()) {
        std::vector<JOURNAL_RUN> runs;
        if (!journal->ListRuns(query, runs, error)) {
            std::cerr << "moravel-cli: " << error << "\n";
            return CLI_EXIT_USAGE;
        }
        for (const auto& run : runs) {
            rows.push_back(RunJson(run));
        }
        keys = {"id",       "station",     "startedAt", "profileFile", "profileSha256",
                "customer", "productType", "devices",   "successes"};
    } else {
        std::vector<JOURNAL_DEVICE> devices;
        if (!journal->ListDevices(query, devices, error)) {
            std::cerr << "moravel-cli: " << error << "\n";
            return CLI_EXIT_USAGE;
        }
        for (const auto& device : devices) {
            rows.push_back(DeviceJson(device));
        }
        keys = {"runId",      "startedAt",   "ip",
                "ip2",        "mac",         "dataPort",
                "name",       "productType", "softwareVersion",
                "generation", "code",        "result",
                "reason",     "durationMs"};
    }
    if (options.json) {
        std::cout << CRunReport::JsonText(rows) << std::endl;
    } else if (options.csv) {
        std::cout << CRunReport::CsvRows(rows, keys);
    } else {
        PrintText(rows, keys);
    }
    return CLI_EXIT_OK;
}

} // namespace

void AddHistoryCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<HISTORY_OPTIONS>();
    CLI::App* command = app.add_subcommand("history", "show the runs recorded in the journal");
    command->add_option("--run", options->run, "one run's device results (an id, or last)")
        ->check([](const std::string& run) {
            return run == "last" || (!run.empty() && std::all_of(run.begin(), run.end(), ::isdigit))
                       ? std::string()
                       : "a run id or last";
        });
    command->add_option("--mac", options->mac, "one device's results")
        ->check([](const std::string& mac) {
            return CanonicalMac(mac) ? std::string() : "not a MAC address";
        });
    command->add_option("--since", options->since, "from this day on (YYYY-MM-DD, UTC)")
        ->check([](const std::string& day) {
            static const std::regex FORM("[0-9]{4}-[0-9]{2}-[0-9]{2}");
            return std::regex_match(day, FORM) ? std::string() : "not YYYY-MM-DD";
        });
    command->add_flag("--failed", options->failed, "only results that are not \"Success!\"");
    command->add_option("--limit", options->limit, "at most N rows")->check(CLI::NonNegativeNumber);
    command
        ->add_option("--journal", options->journal,
                     "sqlite:PATH or postgresql://... (default MORAVEL_JOURNAL, else the "
                     "station's own journal)")
        ->check(JournalValidator);
    auto* json = command->add_flag("--json", options->json, "print the rows as JSON");
    auto* csv = command->add_flag("--csv", options->csv, "print the rows as CSV");
    json->excludes(csv);
    command->callback([options, &exitCode] { exitCode = History(*options); });
}
