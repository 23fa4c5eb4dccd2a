// A hands-free station: watch against cameras that arrive, fail their first
// attempt, leave and come back, or never answer; and push --skip-done asking
// the journal the same question.
#include "CProfileWriter.h"
#include "ChildProcess.h"
#include "CliRun.h"
#include "DevsimProcess.h"
#include "Fleet.h"
#include "JournalReader.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string FileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A fleet file run by the simulator, a profile, the test's own journal, and
// watch started as a child whose JSON lines are read as they come.
class CliWatchTest : public ::testing::Test
{
protected:
    void StartFleet(const json& cameras)
    {
        m_devsim = StartSimulator(cameras, "", m_search);

        CProfileWriter writer;
        writer.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\r\n");
        writer.AddProductType("IPC-A", "[IPCamera-Config-File]\r\nModel=A\r\n");
        std::string error;
        ASSERT_TRUE(writer.WriteFile((m_dir.Path() / "sample.fac").string(), error)) << error;
    }

    // A simulator of its own for the cameras (its search on the first one's
    // address); suffix names its files apart from another's.
    std::unique_ptr<DevsimProcess> StartSimulator(const json& cameras, const std::string& suffix,
                                                  std::string& search)
    {
        const auto fleet = WriteFleet(m_dir.Path() / ("fleet" + suffix + ".json"), cameras);
        const auto record = m_dir.Path() / ("record" + suffix);
        std::filesystem::create_directory(record);
        auto devsim = std::make_unique<DevsimProcess>(record);
        const std::string first = cameras[0]["listen"].get<std::string>();
        std::string error;
        EXPECT_TRUE(devsim->Start(
            {"--fleet", fleet.string(), "--search", first.substr(0, first.find(':')) + ":0"},
            error))
            << error;
        search = devsim->SearchAddress();
        return devsim;
    }

    std::string Environment() const
    {
        return "MORAVEL_STATION=line-9 MORAVEL_JOURNAL=sqlite:" + JournalPath();
    }

    void StartWatch(const std::string& args)
    {
        m_watch = std::make_unique<ChildProcess>();
        const std::string command = CliCommand(
            m_dir.Path(),
            "watch --profile sample.fac --json --probe-every 0.2 --target " + m_search + " " + args,
            Environment());
        ASSERT_TRUE(m_watch->Start({"/bin/sh", "-c", command + " 2>watch.err"}));
    }

    // Reads attempts (JSON lines) until done says so; false after a minute.
    bool ReadAttempts(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            std::string line;
            if (std::chrono::steady_clock::now() > end || !m_watch->ReadLine(line, 60s)) {
                return false;
            }
            const json attempt = json::parse(line, nullptr, false);
            EXPECT_TRUE(attempt.is_object()) << line;
            if (attempt.is_object()) {
                m_attempts[Lower(attempt.value("mac", ""))].push_back(attempt);
            }
        }
        return true;
    }

    bool Succeeded(const std::string& mac) const
    {
        const auto it = m_attempts.find(mac);
        return it != m_attempts.end() && it->second.back().value("code", -1) == 0;
    }

    size_t Attempts(const std::string& mac) const
    {
        const auto it = m_attempts.find(mac);
        return it == m_attempts.end() ? 0 : it->second.size();
    }

    // Cameras that received a payload, with how often.
    std::map<std::string, int> Received() const
    {
        std::map<std::string, int> received;
        for (const auto& event : m_devsim->Events()) {
            if (event.value("event", "") == "received") {
                ++received[event.value("mac", "")];
            }
        }
        return received;
    }

    std::string JournalPath() const { return (m_dir.Path() / "journal.sqlite").string(); }

    std::vector<JOURNAL_RUN> Runs() const { return JournalRuns(JournalPath()); }
    std::vector<JOURNAL_DEVICE> Devices(int64_t run) const
    {
        return JournalDevices(JournalPath(), run);
    }

    TempDir m_dir;
    std::unique_ptr<DevsimProcess> m_devsim;
    std::unique_ptr<ChildProcess> m_watch;
    std::string m_search;
    std::map<std::string, std::vector<json>> m_attempts; // by lower-case MAC
};

const std::string PRESENT = "00:1a:2b:26:00:01";
const std::string ARRIVING = "00:1a:2b:26:00:02"; // 1.5 s after the start
const std::string FAILS_FIRST = "00:1a:2b:26:00:03";
const std::string REFUSES = "00:1a:2b:26:00:04"; // a wrong password, every time

// Each camera is configured as soon as it is seen, a failure is tried again
// (and only as often as --retries says), every attempt is a line and a
// journal record; a second watch with the same profile leaves the done ones
// alone, and --force configures them again.
TEST_F(CliWatchTest, ConfiguresArrivalsOnceRetriesFailuresAndRemembersThem)
{
    StartFleet({{{"mac", PRESENT}, {"listen", "127.3.26.10:0"}},
                {{"mac", ARRIVING}, {"listen", "127.3.26.11:0"}, {"arriveAfterMs", 1500}},
                {{"mac", FAILS_FIRST}, {"listen", "127.3.26.12:0"}, {"fault", "fail-first:1"}},
                {{"mac", REFUSES}, {"listen", "127.3.26.13:0"}, {"fault", "wrong-password"}}});
    StartWatch("--retries 1 --jobs 4");
    ASSERT_TRUE(ReadAttempts([&] {
        return Succeeded(PRESENT) && Succeeded(ARRIVING) && Succeeded(FAILS_FIRST) &&
               Attempts(REFUSES) == 2;
    })) << FileText(m_dir.Path() / "watch.err");
    kill(m_watch->Pid(), SIGINT);
    EXPECT_EQ(m_watch->ReadAll(30s), "") << "no attempt after the stop";
    // Stopped with nothing cut short: the refused camera makes it 1.
    EXPECT_EQ(m_watch->Wait(30s), 1);
    const std::string err = FileText(m_dir.Path() / "watch.err");
    EXPECT_NE(err.find("4 devices: 3 Success!, 1 Username or password wrong!"), std::string::npos)
        << err;

    EXPECT_EQ(Attempts(PRESENT), 1u);
    EXPECT_EQ(Attempts(ARRIVING), 1u);
    ASSERT_EQ(Attempts(FAILS_FIRST), 2u);
    EXPECT_NE(m_attempts[FAILS_FIRST][0].value("code", 0), 0);
    for (const auto& [mac, attempts] : m_attempts) {
        for (size_t i = 0; i < attempts.size(); ++i) {
            EXPECT_EQ(attempts[i].value("attempt", 0), int(i + 1)) << mac;
            EXPECT_FALSE(attempts[i].value("time", "").empty()) << mac;
        }
    }
    EXPECT_EQ(m_attempts[REFUSES][1].value("result", ""), "Username or password wrong!");
    const std::map<std::string, int> once = {{PRESENT, 1}, {ARRIVING, 1}, {FAILS_FIRST, 1}};
    EXPECT_EQ(Received(), once);

    auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].kind, "watch");
    EXPECT_EQ(runs[0].ShownOutcome(), "stopped");
    const auto records = Devices(runs[0].id);
    EXPECT_EQ(records.size(), 6u) << "a record per attempt";
    for (const auto& record : records) {
        EXPECT_FALSE(record.pending) << record.mac;
    }
    // history shows the run as stopped, and each attempt of a device.
    const CLI_RUN history = RunCli(m_dir.Path(), "history", Environment());
    EXPECT_NE(history.out.find(" stopped "), std::string::npos) << history.out;
    const CLI_RUN attempts =
        RunCli(m_dir.Path(), "history --json --mac " + FAILS_FIRST, Environment());
    const json rows = json::parse(attempts.out, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << attempts.out;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value("attempt", 0) + rows[1].value("attempt", 0), 3);

    // Again with the same profile: only the refused camera is tried.
    m_attempts.clear();
    StartWatch("--retries 0 --duration 3");
    ASSERT_TRUE(ReadAttempts([&] { return Attempts(REFUSES) == 1; }));
    EXPECT_EQ(m_watch->ReadAll(30s), "");
    EXPECT_EQ(m_watch->Wait(30s), 1);
    const std::string again = FileText(m_dir.Path() / "watch.err");
    EXPECT_EQ(Occurrences(again, "skipped: already configured with this profile"), 3u) << again;
    EXPECT_EQ(m_attempts.size(), 1u);
    EXPECT_EQ(Received(), once);

    // --force: every camera once more (the refused one too).
    m_attempts.clear();
    StartWatch("--retries 0 --force");
    ASSERT_TRUE(ReadAttempts([&] { return m_attempts.size() == 4; }));
    kill(m_watch->Pid(), SIGTERM);
    EXPECT_EQ(m_watch->Wait(30s), 1);
    const std::map<std::string, int> twice = {{PRESENT, 2}, {ARRIVING, 2}, {FAILS_FIRST, 2}};
    EXPECT_EQ(Received(), twice);
}

// A camera that leaves after a failed attempt and comes back at another
// address is the same device: its next attempt is its second, and it is
// counted once.
TEST_F(CliWatchTest, CameraThatLeavesAndComesBackIsTheSameDevice)
{
    // One simulator plays the camera before it leaves, another after it
    // came back (a simulator has each MAC once).
    const std::string mac = "00:1a:2b:26:00:21";
    ASSERT_NO_FATAL_FAILURE(StartFleet({{{"mac", mac},
                                         {"listen", "127.3.26.30:0"},
                                         {"fault", "fail-first:100"},
                                         {"leaveAfterMs", 2000}}}));
    std::string later;
    auto back = StartSimulator(
        {{{"mac", mac}, {"listen", "127.3.26.31:0"}, {"arriveAfterMs", 2500}}}, "-back", later);
    ASSERT_FALSE(later.empty());
    StartWatch("--target " + later);
    ASSERT_TRUE(ReadAttempts([&] { return Succeeded(mac); }))
        << FileText(m_dir.Path() / "watch.err");
    kill(m_watch->Pid(), SIGINT);
    EXPECT_EQ(m_watch->Wait(30s), 0);
    ASSERT_EQ(Attempts(mac), 2u);
    EXPECT_EQ(m_attempts[mac][0].value("ip", ""), "127.3.26.30");
    EXPECT_EQ(m_attempts[mac][1].value("ip", ""), "127.3.26.31");
    EXPECT_EQ(m_attempts[mac][1].value("attempt", 0), 2);
    const std::string err = FileText(m_dir.Path() / "watch.err");
    EXPECT_NE(err.find("1 device: 1 Success!"), std::string::npos) << err;
}

// The stop rules of a push: the first Ctrl-C starts nothing more, the second
// abandons the camera in flight; every camera met gets its line, and the
// status is 130.
TEST_F(CliWatchTest, TwoInterruptsAbandonTheCameraInFlightAndStartNoOther)
{
    StartFleet(
        {{{"mac", "00:1a:2b:26:00:31"}, {"listen", "127.3.26.40:0"}, {"fault", "slow:30000"}},
         {{"mac", "00:1a:2b:26:00:32"}, {"listen", "127.3.26.41:0"}, {"fault", "slow:30000"}},
         {{"mac", "00:1a:2b:26:00:33"}, {"listen", "127.3.26.42:0"}, {"fault", "slow:30000"}}});
    StartWatch("--jobs 1");
    // The first camera has its hello: the other two wait their turn.
    const auto end = std::chrono::steady_clock::now() + 60s;
    auto connected = [&] {
        for (const auto& event : m_devsim->Events()) {
            if (event.value("event", "") == "request") {
                return true;
            }
        }
        return false;
    };
    while (!connected() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(connected());
    kill(m_watch->Pid(), SIGINT);
    ASSERT_TRUE(ReadAttempts([&] { return m_attempts.size() == 2; }));
    for (const auto& [mac, attempts] : m_attempts) {
        EXPECT_EQ(attempts[0].value("code", -1), 5) << mac;
        EXPECT_EQ(attempts[0].value("reason", ""), "run stopped before this device started");
    }
    kill(m_watch->Pid(), SIGINT);
    ASSERT_TRUE(ReadAttempts([&] { return m_attempts.size() == 3; }));
    EXPECT_EQ(m_watch->Wait(30s), 130);
    const std::string err = FileText(m_dir.Path() / "watch.err");
    EXPECT_NE(err.find("stopping: 1 device still being configured"), std::string::npos) << err;
    int abandoned = 0;
    for (const auto& [mac, attempts] : m_attempts) {
        abandoned += attempts[0].value("reason", "") == "run abandoned during the push" ? 1 : 0;
    }
    EXPECT_EQ(abandoned, 1);
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].ShownOutcome(), "stopped");
}

// push --skip-done leaves out what the journal has done with this profile
// (and only with this one), says how many, and is content when nothing is
// left.
TEST_F(CliWatchTest, PushSkipDoneAsksTheJournalByProfile)
{
    StartFleet(
        {{{"mac", "00:1a:2b:26:00:41"}, {"listen", "127.3.26.50:0"}},
         {{"mac", "00:1a:2b:26:00:42"}, {"listen", "127.3.26.51:0"}, {"fault", "wrong-password"}}});
    const std::string push =
        "push --profile sample.fac --json --wait 10 --expect 2 --all --target " + m_search;
    CLI_RUN first = RunCli(m_dir.Path(), push, Environment());
    ASSERT_EQ(first.status, 1) << first.err;

    CLI_RUN skipping = RunCli(m_dir.Path(), push + " --skip-done", Environment());
    EXPECT_EQ(skipping.status, 1) << skipping.err;
    EXPECT_NE(skipping.err.find("1 device skipped: already configured with this profile"),
              std::string::npos)
        << skipping.err;
    const json rows = json::parse(skipping.out, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << skipping.out;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Lower(rows[0].value("mac", "")), "00:1a:2b:26:00:42");

    // Another profile: the journal has done nothing with it.
    CProfileWriter writer;
    writer.SetCustomer("OTHER", "[IPCamera-Config-File]\r\nLang=de\r\n");
    writer.AddProductType("IPC-A", "[IPCamera-Config-File]\r\nModel=A\r\n");
    std::string error;
    ASSERT_TRUE(writer.WriteFile((m_dir.Path() / "other.fac").string(), error)) << error;
    std::string other = push;
    other.replace(other.find("sample.fac"), 10, "other.fac");
    CLI_RUN fresh = RunCli(m_dir.Path(), other + " --skip-done", Environment());
    EXPECT_NE(fresh.err.find("0 devices skipped"), std::string::npos) << fresh.err;
    EXPECT_EQ(json::parse(fresh.out, nullptr, false).size(), 2u) << fresh.out;

    // Only the done camera asked for: nothing left, and that is no failure.
    CLI_RUN done = RunCli(m_dir.Path(),
                          "push --profile sample.fac --json --wait 10 --mac 00:1A:2B:26:00:41 "
                          "--skip-done --target " +
                              m_search,
                          Environment());
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "[]\n");
}

} // namespace
