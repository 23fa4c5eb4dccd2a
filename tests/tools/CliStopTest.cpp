// A push cut short, as an operator or the station cuts it: Ctrl-C once and
// twice (real signals to the real program), SIGKILL at several moments, too
// few file descriptors, and a reader of its output that goes away. Whatever
// happens, the journal holds the run, and --failed-in configures exactly the
// devices that were not done.
#include "CJournalLocation.h"
#include "CProfileWriter.h"
#include "CSqliteJournal.h"
#include "ChildProcess.h"
#include "CliRun.h"
#include "DevsimProcess.h"
#include "JournalReader.h"
#include "PostgresServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fleet of slow v4 cameras in its own range, a profile, and a station
// journal in the test's folder; moravel-cli started as a child whose
// standard output and error land in files.
class CliStopTest : public ::testing::Test
{
protected:
    void StartFleet(int count, const std::string& firstIp, const std::string& fault)
    {
        std::filesystem::create_directory(m_dir.Path() / "record");
        m_devsim = std::make_unique<DevsimProcess>(m_dir.Path() / "record");
        std::vector<std::string> args = {
            "--count",  std::to_string(count), "--first-ip", firstIp, "--port", "0",
            "--search", firstIp + ":0"};
        if (!fault.empty()) {
            args.insert(args.end(), {"--fault", fault});
        }
        std::string error;
        ASSERT_TRUE(m_devsim->Start(args, error)) << error;
        m_search = m_devsim->SearchAddress();
        ASSERT_FALSE(m_search.empty());
        m_count = count;

        CProfileWriter writer;
        writer.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\r\n");
        writer.AddProductType("IPC-A", "[IPCamera-Config-File]\r\nModel=A\r\n");
        ASSERT_TRUE(writer.WriteFile((m_dir.Path() / "sample.fac").string(), error)) << error;
    }

    std::string JournalPath() const { return (m_dir.Path() / "journal.sqlite").string(); }

    // "push --profile ... --target ... ARGS" with the test's journal.
    std::string PushArguments(const std::string& args) const
    {
        return "push --profile sample.fac --json --wait 3 --expect " + std::to_string(m_count) +
               " --target " + m_search + " " + args;
    }

    std::string Environment() const
    {
        const std::string journal = m_journalUrl.empty() ? "sqlite:" + JournalPath() : m_journalUrl;
        return "MORAVEL_STATION=line-9 XDG_STATE_HOME=" +
               ShellQuoted((m_dir.Path() / "state").string()) +
               " MORAVEL_JOURNAL=" + ShellQuoted(journal);
    }

    std::string PushCommand(const std::string& args) const
    {
        return CliCommand(m_dir.Path(), PushArguments(args), Environment());
    }

    // The push as a child of its own (its pid is the program's).
    void Start(const std::string& args)
    {
        m_cli = std::make_unique<ChildProcess>();
        ASSERT_TRUE(m_cli->Start({"/bin/sh", "-c", PushCommand(args) + " >push.out 2>push.err"}));
    }

    // A push run to its end: status, stdout, stderr; prefix runs before it in
    // the same shell (a ulimit).
    int RunPush(const std::string& args, std::string& out, std::string& err,
                const std::string& prefix = "")
    {
        CLI_RUN run = RunCli(m_dir.Path(), PushArguments(args), Environment(), "", prefix);
        out = std::move(run.out);
        err = std::move(run.err);
        return run.status;
    }

    // Cameras that received their whole payload, by the simulator's records
    // from its event number since on.
    std::set<std::string> Received(size_t since = 0) const
    {
        std::set<std::string> macs;
        const auto events = m_devsim->Events();
        for (size_t i = since; i < events.size(); ++i) {
            if (events[i].value("event", "") == "received") {
                macs.insert(events[i].value("mac", ""));
            }
        }
        return macs;
    }

    size_t EventCount() const { return m_devsim->Events().size(); }

    // Waits (bounded) until at least count cameras received their payload.
    bool WaitForReceived(size_t count, size_t since = 0)
    {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (Received(since).size() < count) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    std::vector<JOURNAL_RUN> Runs() const { return JournalRuns(JournalPath()); }
    std::vector<JOURNAL_DEVICE> Devices(int64_t run) const
    {
        return JournalDevices(JournalPath(), run);
    }

    // MAC (lower case, as the fleet writes it) -> code, from --json rows.
    static std::map<std::string, int> Codes(const std::string& out)
    {
        std::map<std::string, int> codes;
        const json rows = json::parse(out, nullptr, false);
        EXPECT_TRUE(rows.is_array()) << out;
        for (const auto& row : rows.is_array() ? rows : json::array()) {
            std::string mac = row.value("mac", "");
            for (char& c : mac) {
                c = char(std::tolower(static_cast<unsigned char>(c)));
            }
            codes[mac] = row.value("code", -99);
        }
        return codes;
    }

    static std::string Lower(std::string text)
    {
        for (char& c : text) {
            c = char(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    }

    TempDir m_dir;
    std::unique_ptr<DevsimProcess> m_devsim;
    std::unique_ptr<ChildProcess> m_cli;
    std::string m_search;
    std::string m_journalUrl; // empty: the test's SQLite file
    int m_count = 0;
};

// One Ctrl-C: the devices in flight finish, the others are "Not started!";
// table, report and journal say so, the exit status is 130, and the retry
// configures exactly the rest.
TEST_F(CliStopTest, OneInterruptFinishesTheDevicesInFlightAndStartsNoOther)
{
    StartFleet(12, "127.3.9.1", "slow:300");
    Start("--all --jobs 3 --report report.json");
    ASSERT_TRUE(WaitForReceived(3));
    kill(m_cli->Pid(), SIGINT);
    const int status = m_cli->Wait(60s);
    const std::string out = ReadFile(m_dir.Path() / "push.out");
    const std::string err = ReadFile(m_dir.Path() / "push.err");
    ASSERT_EQ(status, 130) << err;
    EXPECT_NE(err.find(" still being configured; press Ctrl-C again to abandon them"),
              std::string::npos)
        << err;

    const auto codes = Codes(out);
    ASSERT_EQ(codes.size(), 12u) << out;
    std::set<std::string> done;
    std::set<std::string> notStarted;
    for (const auto& [mac, code] : codes) {
        ASSERT_TRUE(code == 0 || code == 5) << mac << " got " << code;
        (code == 0 ? done : notStarted).insert(mac);
    }
    EXPECT_GE(done.size(), 3u);
    EXPECT_FALSE(notStarted.empty());
    EXPECT_EQ(done, Received()) << "the devices in flight finished; no other started";
    const json rows = json::parse(out);
    for (const auto& row : rows) {
        if (row["code"] == 5) {
            EXPECT_EQ(row["result"], "Not started!");
            EXPECT_EQ(row["reason"], "run stopped before this device started");
        }
    }
    const json report = json::parse(ReadFile(m_dir.Path() / "report.json"), nullptr, false);
    ASSERT_TRUE(report.is_array());
    EXPECT_EQ(report.size(), 12u);
    EXPECT_EQ(report[0].value("runOutcome", ""), "stopped");

    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].ShownOutcome(), "stopped");
    EXPECT_EQ(runs[0].successCount, int(done.size()));
    const auto devices = Devices(runs[0].id);
    ASSERT_EQ(devices.size(), 12u);
    for (const auto& device : devices) {
        EXPECT_FALSE(device.pending) << device.mac;
        EXPECT_EQ(device.code, codes.at(Lower(device.mac))) << device.mac;
    }

    std::string retryErr;
    std::string retryOut;
    // Only the rest answer the question of the retry's size.
    m_count = int(notStarted.size());
    ASSERT_EQ(RunPush("--failed-in last --jobs 0", retryOut, retryErr), 0) << retryErr;
    std::set<std::string> retried;
    for (const auto& [mac, code] : Codes(retryOut)) {
        EXPECT_EQ(code, 0) << mac;
        retried.insert(mac);
    }
    EXPECT_EQ(retried, notStarted);
}

// A second Ctrl-C cuts off the devices still being configured: each is
// "Failed!" as abandoned, and the program ends long before those devices
// would have answered.
TEST_F(CliStopTest, SecondInterruptAbandonsTheDevicesInFlight)
{
    StartFleet(6, "127.3.9.101", "slow:30000");
    Start("--all --jobs 2");
    // The two in flight have their hello; their login answers would take 30 s.
    const auto end = std::chrono::steady_clock::now() + 60s;
    auto connected = [&] {
        std::set<std::string> macs;
        for (const auto& event : m_devsim->Events()) {
            if (event.value("event", "") == "request") {
                macs.insert(event.value("mac", ""));
            }
        }
        return macs.size();
    };
    while (connected() < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(connected(), 2u);
    kill(m_cli->Pid(), SIGINT);
    // The first request is taken before the second comes.
    const auto stopping = std::chrono::steady_clock::now() + 30s;
    while (ReadFile(m_dir.Path() / "push.err").find("stopping:") == std::string::npos &&
           std::chrono::steady_clock::now() < stopping) {
        std::this_thread::sleep_for(20ms);
    }
    const auto second = std::chrono::steady_clock::now();
    kill(m_cli->Pid(), SIGINT);
    const int status = m_cli->Wait(60s);
    const auto took = std::chrono::steady_clock::now() - second;
    const std::string err = ReadFile(m_dir.Path() / "push.err");
    ASSERT_EQ(status, 130) << err;
    // Well under the 30 s the devices would have taken.
    EXPECT_LT(took, 15s);

    const json rows = json::parse(ReadFile(m_dir.Path() / "push.out"), nullptr, false);
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.size(), 6u);
    int abandoned = 0;
    for (const auto& row : rows) {
        if (row["code"] == 3) {
            ++abandoned;
            EXPECT_EQ(row["result"], "Failed!");
            EXPECT_EQ(row["reason"], "run abandoned during the push");
        } else {
            EXPECT_EQ(row["code"], 5) << row.dump();
        }
    }
    EXPECT_EQ(abandoned, 2);
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].ShownOutcome(), "stopped");
    for (const auto& device : Devices(runs[0].id)) {
        EXPECT_FALSE(device.pending);
    }
}

// SIGKILL at several moments of one kind of run (seeded): the journal opens,
// the run is unfinished, every result it holds is true to the cameras, and
// --failed-in configures every camera that has no "Success!".
TEST_F(CliStopTest, KilledAtAnyMomentTheJournalHoldsWhatWasDoneAndTheRetryTheRest)
{
    StartFleet(8, "127.3.9.201", "slow:150");
    const unsigned seed = 20261213;
    std::mt19937 random(seed);
    // Moments: before any camera has its payload, then after k payloads.
    std::vector<size_t> moments = {0};
    for (int i = 0; i < 3; ++i) {
        moments.push_back(1 + random() % 7);
    }
    for (size_t moment : moments) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " + std::to_string(moment) +
                     " payloads");
        std::filesystem::remove(JournalPath());
        const size_t since = EventCount();
        m_count = 8;
        Start("--all --jobs 2");
        if (moment == 0) {
            // As soon as the run is in the journal.
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!std::filesystem::exists(JournalPath()) &&
                   std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(5ms);
            }
        } else {
            ASSERT_TRUE(WaitForReceived(moment, since));
        }
        kill(m_cli->Pid(), SIGKILL);
        m_cli->Wait(30s);

        const auto runs = Runs();
        ASSERT_LE(runs.size(), 1u);
        std::set<std::string> succeeded;
        if (!runs.empty()) {
            EXPECT_EQ(runs[0].ShownOutcome(), "unfinished");
            for (const auto& device : Devices(runs[0].id)) {
                if (device.Succeeded()) {
                    succeeded.insert(Lower(device.mac));
                }
            }
            EXPECT_EQ(Devices(runs[0].id).size(), 8u) << "every device, pending or done";
        }
        for (const auto& mac : succeeded) {
            EXPECT_TRUE(Received(since).count(mac)) << mac << " recorded done without its payload";
        }
        if (runs.empty()) {
            continue; // killed before the run began: nothing to retry
        }
        std::string out;
        std::string err;
        m_count = 8 - int(succeeded.size());
        ASSERT_EQ(RunPush("--failed-in last --jobs 0", out, err), 0) << err;
        std::set<std::string> retried;
        for (const auto& [mac, code] : Codes(out)) {
            EXPECT_EQ(code, 0);
            retried.insert(mac);
        }
        std::set<std::string> all = retried;
        all.insert(succeeded.begin(), succeeded.end());
        EXPECT_EQ(all.size(), 8u) << "every camera done after the retry";
        for (const auto& mac : retried) {
            EXPECT_FALSE(succeeded.count(mac)) << mac << " configured again after its success";
        }
    }
}

// Few file descriptors (ulimit -n 128) for 300 cameras: the jobs are capped
// (and standard error says so), the shortage is the station's, never a
// device's result, and the run is recorded.
TEST_F(CliStopTest, LowOpenFilesLimitConfiguresEveryCameraAndRecordsTheRun)
{
    StartFleet(300, "127.3.10.1", "");
    std::string out;
    std::string err;
    const int status = RunPush("--all", out, err, "ulimit -n 128 &&");
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(err.find("the open-files limit"), std::string::npos) << err;
    const auto codes = Codes(out);
    EXPECT_EQ(codes.size(), 300u);
    for (const auto& [mac, code] : codes) {
        EXPECT_EQ(code, 0) << mac;
    }
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].successCount, 300);
    EXPECT_EQ(runs[0].ShownOutcome(), "finished");
}

// A reader that goes away (`push ... 2>&1 | true`) never stops the run: every
// device is configured and recorded, and the program is not killed by it.
TEST_F(CliStopTest, ClosedOutputNeverStopsTheRun)
{
    StartFleet(20, "127.3.10.201", "slow:50");
    const std::string command = "(" + PushCommand("--all --jobs 4") +
                                ") 2>&1 | true; echo ${PIPESTATUS[0]} >" +
                                ShellQuoted((m_dir.Path() / "status").string());
    std::system(("bash -c " + ShellQuoted(command)).c_str());
    const std::string status = ReadFile(m_dir.Path() / "status");
    EXPECT_EQ(status, "0\n") << "neither killed by SIGPIPE (141) nor failed";
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].successCount, 20);
    EXPECT_EQ(runs[0].ShownOutcome(), "finished");
}

// The factory's PostgreSQL server stops answering mid-run while its
// connections stay up (its processes paused): the push still ends, within
// the journal's grace and one bounded wait of its last result, and the whole
// run is in the station's own journal, named by one warning.
TEST_F(CliStopTest, PausedPostgresServerNeitherHoldsThePushNorSplitsTheRun)
{
    PostgresServer server;
    std::string why;
    if (!server.Start(why)) {
        GTEST_SKIP() << "PostgreSQL server cannot start here: " << why;
    }
    std::string error;
    ASSERT_TRUE(server.CreateDatabase("paused", m_journalUrl, error)) << error;
    StartFleet(6, "127.3.10.101", "slow:300");
    Start("--all --jobs 2");
    ASSERT_TRUE(WaitForReceived(2));
    ASSERT_TRUE(server.Pause());
    ASSERT_TRUE(WaitForReceived(6));
    const auto lastPayload = std::chrono::steady_clock::now();
    const int status = m_cli->Wait(120s);
    const auto took = std::chrono::steady_clock::now() - lastPayload;
    server.Resume();
    const std::string err = ReadFile(m_dir.Path() / "push.err");
    EXPECT_EQ(status, 0) << err;
    // 10 s of grace after the run, then at most one 5 s wait on the server.
    EXPECT_LT(took, 25s) << err;

    const std::string local = (m_dir.Path() / "state" / "moravel" / "journal.sqlite").string();
    size_t warnings = 0;
    for (size_t at = err.find("recording to"); at != std::string::npos;
         at = err.find("recording to", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << err;
    EXPECT_NE(err.find(local), std::string::npos) << err;
    CSqliteJournal journal(local);
    std::vector<JOURNAL_RUN> runs;
    ASSERT_TRUE(journal.ListRuns({}, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].ShownOutcome(), "finished");
    EXPECT_EQ(runs[0].successCount, 6);
    JOURNAL_QUERY query;
    query.run = std::to_string(runs[0].id);
    std::vector<JOURNAL_DEVICE> devices;
    ASSERT_TRUE(journal.ListDevices(query, devices, error)) << error;
    EXPECT_EQ(devices.size(), 6u);
}

} // namespace
