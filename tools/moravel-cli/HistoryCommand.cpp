/*
 * Answers history queries from this station's journal. History fills a JOURNAL_QUERY from the
 * options, opens the journal chosen from --journal, and lists either runs or, with --run or --mac,
 * per-device results. RunJson or DeviceJson build each row as a JSON object, and the rows are then
 * printed as JSON, as CSV, or as an aligned text table whose columns follow the same key list. A
 * --run id is first checked with a query of its own, so an unknown run is an error rather than an
 * empty list.
 */
#include "HistoryCommand.h"

#include "CJournalLocation.h"
#include "CRunReport.h"
#include "CliExitCodes.h"
#include "CliMessages.h"
#include "CliTable.h"
#include "PushJournal.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

namespace {

nlohmann::json RunJson(const JOURNAL_RUN& run)
{
    return {{"id", run.id},
            {"kind", run.kind},
            {"station", run.station},
            {"startedAt", run.startedAt},
            {"endedAt", run.endedAt},
            {"outcome", run.ShownOutcome()},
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
    // runId and startedAt come first. CRunReport's device fields are merged in with update, which
    // overwrites any key that repeats, and attempt is set last.
    nlohmann::json row = {{"runId", device.runId}, {"startedAt", device.startedAt}};
    row.update(CRunReport::DeviceJson(device));
    row["attempt"] = device.attempt;
    return row;
}

void PrintText(const nlohmann::json& rows, const std::vector<std::string>& keys)
{
    // The first line is the key list itself, which serves as the header.
    std::vector<std::vector<std::string>> lines{keys};
    // Rows are serialized by JsonText and parsed back, so the cells are read from the same form
    // that --json prints.
    for (const auto& row : nlohmann::json::parse(CRunReport::JsonText(rows))) {
        std::vector<std::string> line;
        for (const auto& key : keys) {
            std::string cell = CRunReport::CellText(row[key]);
            // Only the first 12 characters of the hash are shown; JSON and CSV keep it whole.
            if (key == "profileSha256") {
                cell = cell.substr(0, 12);
            }
            line.push_back(cell);
        }
        lines.push_back(std::move(line));
    }
    PrintAligned(lines);
}

} // namespace

int History(const HISTORY_OPTIONS& options)
{
    JOURNAL_QUERY query;
    query.run = options.run;
    // Every query is limited to this station.
    query.station = CJournalLocation::Station();
    query.since = options.since;
    query.failed = options.failed;
    query.limit = options.limit;
    query.mac = options.mac;
    // With neither --run nor --mac, runs are listed; otherwise device results are listed, with the
    // device keys as columns.
    const bool runs = options.run.empty() && options.mac.empty();
    const std::vector<std::string> keys =
        runs ? std::vector<std::string>{"id",          "station",       "startedAt", "outcome",
                                        "profileFile", "profileSha256", "customer",  "productType",
                                        "devices",     "successes"}
             : std::vector<std::string>{"runId",      "startedAt",   "ip",
                                        "ip2",        "mac",         "dataPort",
                                        "name",       "productType", "softwareVersion",
                                        "generation", "code",        "result",
                                        "reason",     "durationMs"};
    nlohmann::json rows = nlohmann::json::array();
    const std::string url = CJournalLocation::Choose(options.journal);
    // A station that never recorded a run has no journal file yet: no rows.
    if (JournalMayExist(url)) {
        std::string error;
        // Create may fail with an empty error, hence the fallback message.
        std::unique_ptr<CJournal> journal = CJournalLocation::Create(url, error);
        if (journal == nullptr) {
            CliError(error.empty() ? "the journal is off" : error);
            return CLI_EXIT_USAGE;
        }
        if (!options.run.empty()) {
            std::vector<JOURNAL_RUN> found;
            // This separate query carries only the run and the station, so --since, --failed,
            // --limit or --mac cannot hide a run that exists.
            JOURNAL_QUERY one;
            one.run = options.run;
            one.station = query.station;
            if (!journal->ListRuns(one, found, error)) {
                CliError(error);
                return CLI_EXIT_USAGE;
            }
            if (found.empty()) {
                CliError(NoSuchRun(options.run));
                return CLI_EXIT_USAGE;
            }
        }
        if (runs) {
            std::vector<JOURNAL_RUN> list;
            if (!journal->ListRuns(query, list, error)) {
                CliError(error);
                return CLI_EXIT_USAGE;
            }
            for (const auto& run : list) {
                rows.push_back(RunJson(run));
            }
        } else {
            std::vector<JOURNAL_DEVICE> devices;
            if (!journal->ListDevices(query, devices, error)) {
                CliError(error);
                return CLI_EXIT_USAGE;
            }
            for (const auto& device : devices) {
                rows.push_back(DeviceJson(device));
            }
        }
    } else if (!options.run.empty()) {
        CliError(NoSuchRun(options.run));
        return CLI_EXIT_USAGE;
    }
    if (options.json) {
        std::cout << CRunReport::JsonText(rows) << std::endl;
    } else if (options.csv) {
        // With no rows, CSV and text output print nothing, not even a header, while JSON prints an
        // empty array. The exit status is still 0.
        if (!rows.empty()) {
            std::cout << CRunReport::CsvRows(rows, keys);
        }
    } else if (!rows.empty()) {
        PrintText(rows, keys);
    }
    return CLI_EXIT_OK;
}
