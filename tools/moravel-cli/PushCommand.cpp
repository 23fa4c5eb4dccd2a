#include "PushCommand.h"

#include "CConfigRun.h"
#include "CDeviceRows.h"
#include "CJournalLocation.h"
#include "CProductTypeCheck.h"
#include "CProfile.h"
#include "CQueuedConfigResults.h"
#include "CRunRecorder.h"
#include "CRunReport.h"
#include "CStopSignals.h"
#include "CliArguments.h"
#include "CliDevices.h"
#include "CliExitCodes.h"
#include "CliMessages.h"
#include "CliProfile.h"
#include "CliRunSetup.h"
#include "CliSignalWake.h"
#include "CliStopRules.h"
#include "CliTable.h"
#include "PushJournal.h"
#include "StringTable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

namespace {

// The dialog's message, marked as ours and naming the file it is about.
void ProfileError(const std::string& message, const std::string& file)
{
    SayProfileError(message, file);
}

// When the search has found what push needs: every wanted MAC, or with
// --all the --expect count; nothing (the whole wait) otherwise.
SEARCH_ENOUGH SearchEnds(const PUSH_OPTIONS& options, const std::set<std::string>& wanted)
{
    if (!options.all) {
        return [wanted](const CDeviceTable& table) {
            size_t seen = 0;
            for (int row = 0; row < table.RowCount(); ++row) {
                const std::string shown = table.Text(row, CDeviceRows::COLUMN_MAC);
                seen += wanted.count(CanonicalMac(shown).value_or(shown));
            }
            return seen >= wanted.size();
        };
    }
    if (options.expect > 0) {
        return [expect = options.expect](const CDeviceTable& table) {
            return table.RowCount() >= expect;
        };
    }
    return {};
}

// Takes the results until every device of the run has one, with the stop
// rules: a first signal starts no further device, a second one cuts off the
// devices still being configured.
void RunUntilOver(CConfigRun& run, CMemoryDeviceTable& table, CQueuedConfigResults& results,
                  CRunRecorder& recorder, const CStopSignals& signals, int started)
{
    CPushProgress progress;
    CliStopRules stopRules;
    bool over = started == 0;
    while (!over) {
        // Results wake the wait, and so do signals; the journal's progress
        // is read again every little while.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        for (const auto& result : results.Wait(until)) {
            over = run.OnConfigResult(table, result) || over;
            recorder.OnResult(result);
        }
        if (!over && signals.Count() > 0) {
            progress.Clear();
            stopRules.Apply(run, signals);
        }
        progress.Update(recorder.Stored(), started);
    }
    progress.Clear();
}

} // namespace

int Push(const PUSH_OPTIONS& options)
{
    // Every check that can refuse the run comes before the search.
    RUN_SETUP setup;
    if (!PrepareRun(options.setup, setup)) {
        return CLI_EXIT_USAGE;
    }
    CProfile& profile = setup.profile;
    const std::string& password = setup.password;
    const int32_t productType = setup.productType;
    std::string error;
    if (!options.report.empty() && !CheckReportPath(options.report, error)) {
        CliError(error);
        return CLI_EXIT_USAGE;
    }

    const std::string& journalUrl = setup.journalUrl;
    std::set<std::string> wanted(options.macs.begin(), options.macs.end());
    if (!options.failedIn.empty()) {
        if (!ReadFailedMacs(journalUrl, options.failedIn, wanted, error)) {
            CliError(error);
            return CLI_EXIT_USAGE;
        }
    }

    CMemoryDeviceTable table;
    // From here a signal stops the search, and then the run, instead of
    // ending the program.
    CliSignalWake wake;
    CStopSignals signals([&](int) { wake.Wake(); });
    const SEARCH_ENOUGH enough = SearchEnds(options, wanted);
    DiscoverDevices(options.search, table, [&](const CDeviceTable& found) {
        return signals.Count() > 0 || (enough && enough(found));
    });
    if (signals.Count() > 0) {
        CliError("stopped before any device was chosen");
        return signals.ExitStatus();
    }

    std::set<std::string> found;
    for (int row = 0; row < table.RowCount(); ++row) {
        std::string shown = table.Text(row, CDeviceRows::COLUMN_MAC);
        std::string mac = CanonicalMac(shown).value_or(shown);
        bool tick = options.all || wanted.count(mac) > 0;
        table.SetTicked(row, tick);
        if (tick) {
            found.insert(mac);
        }
    }
    int status = CLI_EXIT_OK;
    for (const auto& mac : wanted) {
        if (!found.count(mac)) {
            CliError("device " + mac + " was not found");
            status = CLI_EXIT_USAGE;
        }
    }
    if (status != CLI_EXIT_OK) {
        return status;
    }
    const bool tooFew = static_cast<int>(found.size()) < options.expect;
    if (found.empty() || tooFew) {
        if (found.empty()) {
            CliError("no device to configure");
        } else {
            CliError(Plural(found.size(), "device", "devices") + " chosen, " +
                     std::to_string(options.expect) + " expected; nothing configured");
        }
        if (options.search.json) {
            std::cout << "[]" << std::endl;
        }
        return CLI_EXIT_FAILED;
    }

    // The devices done before count as chosen: --expect is about the rack.
    if (options.skipDone) {
        std::set<std::string> done;
        if (!ReadDoneMacs(journalUrl, profile.FileSha256(), done, error)) {
            CliError(error);
            return CLI_EXIT_USAGE;
        }
        size_t skipped = 0;
        for (int row = 0; row < table.RowCount(); ++row) {
            std::string shown = table.Text(row, CDeviceRows::COLUMN_MAC);
            std::string mac = CanonicalMac(shown).value_or(shown);
            if (table.IsTicked(row) && done.count(mac)) {
                table.SetTicked(row, false);
                found.erase(mac);
                wanted.erase(mac);
                ++skipped;
            }
        }
        CliNotice(Plural(skipped, "device", "devices") +
                  " skipped: already configured with this profile");
        if (found.empty()) {
            // Everything on the rack was done before: nothing failed.
            if (options.search.json) {
                std::cout << "[]" << std::endl;
            }
            return CLI_EXIT_OK;
        }
    }

    int message = CConfigRun::CheckRun(table, profile, productType);
    if (message != 0) {
        ProfileError(LoadResString(message), options.setup.profile);
        return CLI_EXIT_USAGE;
    }

    CQueuedConfigResults results;
    const CliSignalWake::TARGET woken(wake, results);
    CRunRecorder recorder(journalUrl, "push", JournalWarning);
    CConfigRun run(results);
    run.SetJobs(options.jobs);
    run.SetDeviceTimeout(
        std::chrono::milliseconds(static_cast<int64_t>(options.deviceTimeout * 1000.0)));
    run.ChooseProductType(productType);
    const int cap = CConfigRun::JobsCap();
    if (cap > 0 && (options.jobs == 0 || options.jobs > cap) &&
        cap < static_cast<int>(found.size())) {
        CliWarning("at most " + std::to_string(cap) +
                   " devices at a time: the open-files limit (ulimit -n) allows no more");
    }
    const int started = run.Plan(table, profile, options.user, password);
    // Every device is in the journal, as pending, before the first starts.
    recorder.StartRun(table, run.RunSerial(), options.setup.profile, profile.FileSha256(),
                      profile.CustomerName(), setup.productTypeName, options.user);
    run.Launch();
    RunUntilOver(run, table, results, recorder, signals, started);
    recorder.EndRun(run.StopRequested());

    // The report carries the run's id, which the journal gives: wait for it
    // (bounded: a server that went away is given up on within its grace).
    FlushJournal(recorder, signals);
    const std::vector<JOURNAL_DEVICE> devices = recorder.Devices();
    // A run whose requested report is missing is not a full success.
    bool reported = true;
    if (!options.report.empty()) {
        std::string error;
        reported = CRunReport::Write(options.report, recorder.Run(), devices, error);
        if (!reported) {
            CliError(error);
        }
    }

    // The report, --json and the exit status all read the recorder's rows
    // (table order), so they cannot disagree.
    if (options.search.json) {
        nlohmann::json rows = nlohmann::json::array();
        for (const auto& device : devices) {
            rows.push_back(CRunReport::DeviceJson(device));
        }
        std::cout << CRunReport::JsonText(rows) << std::endl;
    } else {
        PrintDeviceTable(table, true, true);
    }
    CliNotice(CRunRecorder::Summary(devices));
    if (signals.Count() > 0) {
        return signals.ExitStatus();
    }
    const bool allSucceeded =
        std::all_of(devices.begin(), devices.end(),
                    [](const JOURNAL_DEVICE& device) { return device.Succeeded(); });
    return allSucceeded && reported && devices.size() == found.size() ? CLI_EXIT_OK
                                                                      : CLI_EXIT_FAILED;
}
