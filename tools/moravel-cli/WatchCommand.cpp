/*
 * Runs a hands-free station that searches continuously and configures each device as it appears.
 * Search callbacks are parsed into a queued sink, and each one wakes the main loop, which
 * otherwise waits on CQueuedConfigResults. Each pass feeds finished results to the run, recorder
 * and planner, drains newly seen devices into the table, and applies stop rules. It then adds the
 * rows the planner finds due to the run and launches them. Once a stop is requested, the pass
 * retries Close until the run is finished, then ends and flushes the journal before the summary.
 * The exit status follows each device's last attempt.
 */
#include "WatchCommand.h"

#include "CAttemptPlanner.h"
#include "CDeviceRows.h"
#include "CJournalLocation.h"
#include "CMemoryDeviceTable.h"
#include "CQueuedConfigResults.h"
#include "CQueuedSearchSink.h"
#include "CRunRecorder.h"
#include "CRunReport.h"
#include "CSearchLibrary.h"
#include "CStopSignals.h"
#include "CliArguments.h"
#include "CliExitCodes.h"
#include "CliMessages.h"
#include "CliSignalWake.h"
#include "CliStopRules.h"
#include "CliTable.h"
#include "PushJournal.h"
#include "SearchResultParser.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The search library's reports, queued for the watch's own thread, each of
// which wakes it.
struct SEARCH_REPORTS
{
    // The callback parses each report into this sink; Drain in the loop moves the queued devices
    // into the table.
    CQueuedSearchSink sink;
    // Set before the search starts, because every callback dereferences it.
    CQueuedConfigResults* wake = nullptr;
};

void OnSearchReport(const char* mac, int kind, const char* xml, void* user)
{
    // user is the SEARCH_REPORTS passed to Initial. It outlives the search because Quit runs
    // before Watch returns.
    auto* reports = static_cast<SEARCH_REPORTS*>(user);
    // Wake makes the loop's Wait return, so a newly found device is drained without waiting out
    // the recheck interval.
    ParseSearchResult(mac, kind, xml, reports->sink);
    reports->wake->Wake();
}

std::string LocalClock()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct instead of a shared static one.
    localtime_r(&now, &local);
    char text[16];
    // "HH:MM:SS" is 8 characters plus the terminator, within the 16-byte buffer.
    std::strftime(text, sizeof(text), "%H:%M:%S", &local);
    return text;
}

// A cell of a line printed on its own: safe to show, padded to its column.
std::string Cell(const std::string& text, size_t width)
{
    std::string shown = TerminalText(text);
    const size_t cells = DisplayWidth(shown);
    return shown + std::string(cells < width ? width - cells : 0, ' ') + "  ";
}

// One attempt as it happens: a table line, or one JSON object.
void PrintAttempt(const JOURNAL_DEVICE& device, bool json)
{
    if (json) {
        // The row gains the wall-clock time and the attempt number. It is dumped compactly, with
        // invalid UTF-8 replaced instead of throwing.
        nlohmann::json row = CRunReport::DeviceJson(device);
        row["time"] = CJournalLocation::Now();
        row["attempt"] = device.attempt;
        // One line per object, for readers that split on lines.
        std::cout << row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  << std::endl;
        return;
    }
    // The widths fit HH:MM:SS, a dotted IPv4 address and a colon-separated MAC. The reason comes
    // last and is unpadded.
    std::cout << Cell(LocalClock(), 8) << Cell(device.ip, 15) << Cell(device.mac, 17)
              << Cell(device.name, 16) << Cell(device.productType, 12) << Cell(device.result, 12)
              << TerminalText(device.reason) << std::endl;
}

} // namespace

int Watch(const WATCH_OPTIONS& options)
{
    RUN_SETUP setup;
    // A failed setup, such as a profile error, is a usage error.
    if (!PrepareRun(options.setup, setup)) {
        return CLI_EXIT_USAGE;
    }
    CProfile& profile = setup.profile;
    std::set<std::string> done;
    // With --force, done stays empty, so the planner treats every device as new.
    if (!options.force) {
        std::string error;
        // Done devices are keyed by the profile file's SHA-256, so any change to the file makes
        // every device due again.
        if (!ReadDoneMacs(setup.journalUrl, profile.FileSha256(), done, error)) {
            CliError(error);
            return CLI_EXIT_USAGE;
        }
    }

    CQueuedConfigResults results;
    CliSignalWake wake;
    // The signal handler only wakes the wait; the loop itself reacts to the signal count through
    // the stop rules.
    CStopSignals signals([&](int) { wake.Wake(); });
    const CliSignalWake::TARGET woken(wake, results);

    CRunRecorder recorder(setup.journalUrl, "watch", JournalWarning);
    CConfigRun run(results);
    run.SetJobs(options.jobs);
    // Fractional seconds are kept, so 1.5 becomes 1500 ms.
    run.SetDeviceTimeout(
        std::chrono::milliseconds(static_cast<int64_t>(options.deviceTimeout * 1000.0)));
    run.ChooseProductType(setup.productType);
    // The run is opened before StartRun, which records the run's serial.
    run.Open(profile, options.user, setup.password);
    CMemoryDeviceTable table;
    recorder.StartRun(table, run.RunSerial(), options.setup.profile, profile.FileSha256(),
                      profile.CustomerName(), setup.productTypeName, options.user);

    SEARCH_REPORTS reports;
    reports.wake = &results;
    // The probe interval is given in seconds and converted to milliseconds.
    CSearchLibrary search(static_cast<uint32_t>(options.probeEverySeconds * 1000.0));
    search.Initial(&OnSearchReport, &reports, 32);
    search.StartAuto(1, SearchTargets(options.search));

    const auto began = Clock::now();
    // A duration of 0 or less uses time_point::max, so only a stop request ends the watch.
    const auto end = options.durationSeconds > 0
                         ? began + std::chrono::milliseconds(
                                       static_cast<int64_t>(options.durationSeconds * 1000.0))
                         : Clock::time_point::max();
    // The planner takes ownership of the done set and uses it to skip devices and to count
    // retries.
    CAttemptPlanner planner(options.retries, std::move(done));
    // std::map iterates by MAC, so the summary lists devices in MAC order.
    std::map<std::string, JOURNAL_DEVICE> last; // each device's last attempt, by MAC
    CliStopRules stopRules;
    while (true) {
        // Asked again every little while too: the search's reports and the
        // pauses between attempts wake nothing.
        // Once the duration is over, the devices at work are waited for
        // without spinning.
        const auto now = Clock::now();
        // The wait ends no later than the deadline or RECHECK, whichever comes first. After the
        // deadline only RECHECK applies, so the loop never spins with a zero wait. Subtracting now
        // from time_point::max cannot overflow because max is later than now.
        const auto until =
            now + (end > now ? std::min<Clock::duration>(end - now, CQueuedSearchSink::RECHECK)
                             : CQueuedSearchSink::RECHECK);
        // The run updates the table first, then the recorder. Only a result for which the recorder
        // returns a device record is passed to the planner, printed and counted.
        for (auto& result : results.Wait(until)) {
            run.OnConfigResult(table, result);
            const JOURNAL_DEVICE* device = recorder.OnResult(result);
            if (device == nullptr) {
                continue;
            }
            // The planner learns the outcome and end time so it can schedule a retry after the
            // pause, up to the retry limit.
            planner.Ended(device->mac, device->Succeeded(), Clock::now());
            last[device->mac] = *device;
            PrintAttempt(*device, options.search.json);
        }
        // Devices reported since the last pass become table rows before the planner looks for due
        // ones.
        reports.sink.Drain(table);

        stopRules.Apply(run, signals);
        // The deadline requests a stop only once.
        if (Clock::now() >= end && !run.StopRequested()) {
            run.RequestStop();
        }
        // While stopping, nothing new is added. Close is retried every pass because devices still
        // at work keep delivering results above.
        if (run.StopRequested()) {
            if (run.Close()) {
                break;
            }
            continue;
        }

        std::vector<std::string> skipped;
        // The planner names the MACs it leaves out as already done; each is reported once here.
        const std::vector<int> due = planner.Due(table, Clock::now(), skipped);
        for (const std::string& mac : skipped) {
            CliNotice(TerminalText(mac) + " skipped: already configured with this profile");
        }
        if (!due.empty()) {
            // Add returns slots in run.Items(). Each slot's row MAC is given to Started so the
            // planner does not make that device due again while it runs.
            const std::vector<int32_t> slots = run.Add(table, due);
            recorder.AddDevices(table, run, slots);
            for (int32_t slot : slots) {
                planner.Started(
                    table.Text(run.Items().at(size_t(slot))->rowIndex, CDeviceRows::COLUMN_MAC));
            }
            run.Launch();
        }
    }
    // The search is stopped before the run is ended in the journal, so no further reports arrive.
    search.Quit();
    // Whether any signal arrived is passed to the recorder.
    recorder.EndRun(signals.Count() > 0);

    // The journal before the summary.
    FlushJournal(recorder, signals);

    // Each device met by its last attempt; the skipped ones were done before.
    std::vector<JOURNAL_DEVICE> finals;
    // A device counts as unfinished when its last attempt did not succeed. The run was cut short
    // when any device was never started or was abandoned.
    bool notAllDone = false;
    bool cutShort = false;
    for (const auto& [mac, device] : last) {
        finals.push_back(device);
        notAllDone = notAllDone || !device.Succeeded();
        cutShort = cutShort || device.code == CConfigRun::RESULT_NOT_STARTED ||
                   device.reason == CConfigRun::ABANDONED_REASON;
    }
    CliNotice(CRunRecorder::Summary(finals));
    // The signal's exit status is used only when the signal cut a device short. A signal after
    // every device ended falls through to 0 or 1.
    if (signals.Count() > 0 && cutShort) {
        return signals.ExitStatus();
    }
    return notAllDone ? CLI_EXIT_FAILED : CLI_EXIT_OK;
}
