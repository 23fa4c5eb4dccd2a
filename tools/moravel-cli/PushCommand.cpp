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
#include "PushJournal.h"
#include "StringTable.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace {

struct PUSH_OPTIONS
{
    CLI_SEARCH_OPTIONS search;
    std::string profile;
    std::string productType;
    std::string user = "admin";
    std::optional<std::string> password;
    std::string passwordFile;
    bool all = false;
    std::vector<std::string> macs;
    int expect = 0;
    std::string failedIn;
    std::string journal;
    std::string report;
    int jobs = CConfigRun::DEFAULT_JOBS;
    double deviceTimeout = 120;
};

constexpr const char* DEFAULT_PASSWORD = "402817";

// The dialog's message, marked as ours and naming the file it is about.
void ProfileError(const std::string& message, const std::string& file)
{
    std::cerr << "moravel-cli: " << message << " " << file << "\n";
}

// How long the end of a run waits for the journal: a server that went away
// gets its grace after the run, then the local journal takes the run.
constexpr int FINAL_JOURNAL_LIMIT_MS = 14000;

// Takes the results until every device of the run has one, with the stop
// rules: a first signal starts no further device, a second one cuts off the
// devices still being configured.
void RunUntilOver(CConfigRun& run, CMemoryDeviceTable& table, CQueuedConfigResults& results,
                  CRunRecorder& recorder, const CStopSignals& signals, int started)
{
    CPushProgress progress;
    int handledSignals = 0;
    bool over = started == 0;
    while (!over) {
        // Results wake the wait, and so do signals; the journal's progress
        // is read again every little while.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        for (const auto& result : results.Wait(until)) {
            over = run.OnConfigResult(table, result) || over;
            recorder.OnResult(result);
        }
        for (; handledSignals < signals.Count() && !over; ++handledSignals) {
            progress.Clear();
            if (handledSignals == 0) {
                const int inFlight = run.RequestStop();
                std::cerr << "stopping: " << inFlight << (inFlight == 1 ? " device" : " devices")
                          << " still being configured; press Ctrl-C again to abandon them"
                          << std::endl;
            } else if (handledSignals == 1) {
                run.Abandon();
            }
        }
        progress.Update(recorder.Stored(), started);
    }
    progress.Clear();
}

int Push(const PUSH_OPTIONS& options)
{
    // From here a signal stops the run instead of ending the program.
    CQueuedConfigResults* wake = nullptr;
    std::mutex wakeLock;
    CStopSignals signals([&](int) {
        std::lock_guard<std::mutex> guard(wakeLock);
        if (wake != nullptr) {
            wake->Wake();
        }
    });

    CProfile profile;
    int loaded = profile.LoadProfileFile(options.profile);
    if (loaded == CProfile::LOAD_NOT_OPENED) {
        ProfileError("cannot open profile", options.profile);
        return CLI_EXIT_USAGE;
    }
    if (loaded != CProfile::LOAD_OK) {
        ProfileError(LoadResString(loaded), options.profile);
        return CLI_EXIT_USAGE;
    }
    std::string password;
    std::string error;
    if (!ResolvePassword(options.password, options.passwordFile, DEFAULT_PASSWORD, password,
                         error)) {
        std::cerr << "moravel-cli: " << error << "\n";
        return CLI_EXIT_USAGE;
    }
    int32_t productType = profile.DefaultProductType();
    if (options.productType == "auto") {
        productType = CProductTypeCheck::AUTO;
    } else if (!options.productType.empty()) {
        productType = profile.FindProductType(options.productType);
        if (productType < 0) {
            std::cerr << "moravel-cli: unknown product type " << options.productType << "\n";
            return CLI_EXIT_USAGE;
        }
    }

    const std::string journalUrl = CJournalLocation::Choose(options.journal);
    std::set<std::string> wanted;
    for (const auto& mac : options.macs) {
        wanted.insert(CanonicalMac(mac).value_or(mac)); // checked while parsing
    }
    if (!options.failedIn.empty()) {
        std::string error;
        if (!ReadFailedMacs(journalUrl, options.failedIn, wanted, error)) {
            std::cerr << "moravel-cli: " << error << "\n";
            return CLI_EXIT_USAGE;
        }
    }

    CMemoryDeviceTable table;
    DiscoverDevices(options.search, table);
    if (signals.Count() > 0) {
        std::cerr << "moravel-cli: stopped before any device was chosen\n";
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
            std::cerr << "moravel-cli: device " << mac << " was not found\n";
            status = CLI_EXIT_USAGE;
        }
    }
    if (status != CLI_EXIT_OK) {
        return status;
    }
    const bool tooFew = static_cast<int>(found.size()) < options.expect;
    if (found.empty() || tooFew) {
        if (found.empty()) {
            std::cerr << "moravel-cli: no device to configure\n";
        } else {
            std::cerr << "moravel-cli: " << found.size() << " devices chosen, " << options.expect
                      << " expected; nothing configured\n";
        }
        if (options.search.json) {
            std::cout << "[]" << std::endl;
        }
        return CLI_EXIT_FAILED;
    }

    int message = CConfigRun::CheckRun(table, profile, productType);
    if (message != 0) {
        ProfileError(LoadResString(message), options.profile);
        return CLI_EXIT_USAGE;
    }

    CQueuedConfigResults results;
    {
        std::lock_guard<std::mutex> guard(wakeLock);
        wake = &results;
    }
    // Before the results go: the signal thread may still wake them.
    struct FORGET
    {
        std::mutex& lock;
        CQueuedConfigResults*& wake;
        ~FORGET()
        {
            std::lock_guard<std::mutex> guard(lock);
            wake = nullptr;
        }
    } forget{wakeLock, wake};
    CRunRecorder recorder(journalUrl, "push");
    CConfigRun run(results);
    run.SetJobs(options.jobs);
    run.SetDeviceTimeout(
        std::chrono::milliseconds(static_cast<int64_t>(options.deviceTimeout * 1000.0)));
    run.ChooseProductType(productType);
    const int cap = CConfigRun::JobsCap();
    if (cap > 0 && (options.jobs == 0 || options.jobs > cap) &&
        cap < static_cast<int>(found.size())) {
        std::cerr << "moravel-cli: warning: at most " << cap
                  << " devices at a time: the open-files limit (ulimit -n) allows no more\n";
    }
    const int started = run.Plan(table, profile, options.user, password);
    // Every device is in the journal, as pending, before the first starts.
    recorder.StartRun(
        table, run.RunSerial(), options.profile, profile.FileSha256(), profile.CustomerName(),
        productType == CProductTypeCheck::AUTO ? std::string("auto")
                                               : profile.ProductTypes().at(productType).name,
        options.user);
    run.Launch();
    RunUntilOver(run, table, results, recorder, signals, started);
    recorder.EndRun(run.StopRequested());

    // The report carries the run's id, which the journal gives: wait for it
    // (bounded: a server that went away is given up on within its grace).
    if (!recorder.Flush(0)) {
        // Another Ctrl-C ends the wait: the local journal then takes the run.
        std::cerr << "moravel-cli: waiting for the journal\n";
        const int signalsBefore = signals.Count();
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(FINAL_JOURNAL_LIMIT_MS);
        while (!recorder.Flush(100) && signals.Count() == signalsBefore &&
               std::chrono::steady_clock::now() < end) {
        }
    }
    const std::vector<JOURNAL_DEVICE> devices = recorder.Devices();
    // A run whose requested report is missing is not a full success.
    bool reported = true;
    if (!options.report.empty()) {
        std::string error;
        reported = CRunReport::Write(options.report, recorder.Run(), devices, error);
        if (!reported) {
            std::cerr << "moravel-cli: " << error << "\n";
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
    std::cerr << CRunRecorder::Summary(devices) << std::endl;
    if (signals.Count() > 0) {
        return signals.ExitStatus();
    }
    const bool allSucceeded =
        std::all_of(devices.begin(), devices.end(),
                    [](const JOURNAL_DEVICE& device) { return device.Succeeded(); });
    return allSucceeded && reported && devices.size() == found.size() ? CLI_EXIT_OK
                                                                      : CLI_EXIT_FAILED;
}

} // namespace

void AddPushCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<PUSH_OPTIONS>();
    CLI::App* command = app.add_subcommand(
        "push", "configure the chosen devices with a profile, as the dialog does");
    command->add_option("--profile", options->profile, "profile file (*.fac)")->required();
    command->add_option("--product-type", options->productType,
                        "product type by name (default: the alphabetically first), or auto: "
                        "each device its own");
    command->add_option("--user", options->user, "login name (default admin)");
    auto* password = command->add_option(
        "--password", options->password,
        "password (else --password-file, else MORAVEL_PASSWORD, else the dialog's)");
    auto* passwordFile =
        command->add_option("--password-file", options->passwordFile,
                            "read the password from the first line of FILE (- for standard input)");
    password->excludes(passwordFile);
    passwordFile->excludes(password);
    auto* all = command->add_flag("--all", options->all, "configure every device found");
    auto* macs = command->add_option("--mac", options->macs,
                                     "configure the device with this MAC (aa:bb:.., aa-bb-.., "
                                     "aabb..)");
    macs->check(CLI::Validator(
        [](std::string& value) {
            return CanonicalMac(value) ? std::string() : "not a MAC address: " + value;
        },
        "MAC"));
    auto* failedIn = command->add_option(
        "--failed-in", options->failedIn,
        "configure the devices that did not succeed in that run of the journal (or last)");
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
    failedIn->excludes(all)->excludes(macs);
    command
        ->add_option("--expect", options->expect,
                     "configure nothing (status 1) when fewer devices are chosen")
        ->check(CLI::NonNegativeNumber);
    command
        ->add_option("--journal", options->journal,
                     "sqlite:PATH, postgresql://... or off (default MORAVEL_JOURNAL, else the "
                     "station's own journal)")
        ->check(JournalValidator);
    command
        ->add_option("--report", options->report, "write the run's report (FILE.csv or FILE.json)")
        ->check([](const std::string& path) {
            return CRunReport::IsReportPath(path) ? std::string() : "must end in .csv or .json";
        });
    AddSearchOptions(*command, options->search);
    command->callback([options, command, &exitCode] {
        if (!options->all && options->macs.empty() && options->failedIn.empty()) {
            throw CLI::RequiredError("--all, --mac or --failed-in");
        }
        exitCode = Push(*options);
    });
}
