// Both stores behind the same cases: a run of mixed results read back whole,
// the filters history uses, several writers at once, and the fall-back to the
// station's own journal when the chosen one cannot be written.
#include "CJournalLocation.h"
#include "CJournalWriter.h"
#include "CSqliteJournal.h"
#include "PostgresServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <utility>

namespace {

enum class STORE
{
    SQLITE,
    POSTGRES,
};

// A journal URL for one test: a fresh SQLite file or a fresh database.
class JournalStoreTest : public ::testing::TestWithParam<STORE>
{
protected:
    void SetUp() override
    {
        // The fall-back journal of every case lands in the test's folder.
        setenv("XDG_STATE_HOME", (m_dir.Path() / "state").c_str(), 1);
        setenv("MORAVEL_STATION", "line-7", 1);
        if (GetParam() == STORE::SQLITE) {
            m_url = "sqlite:" + (m_dir.Path() / "journal.sqlite").string();
            return;
        }
        std::string why;
        PostgresServer* server = PostgresServer::Shared(why);
        if (server == nullptr) {
            GTEST_SKIP() << "PostgreSQL server cannot start here: " << why;
        }
        static int serial = 0;
        const std::string name =
            "journal_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
        std::string error;
        ASSERT_TRUE(server->CreateDatabase(name, m_url, error)) << error;
    }

    std::unique_ptr<CJournal> Open()
    {
        std::string error;
        auto journal = CJournalLocation::Create(m_url, error);
        EXPECT_NE(journal, nullptr) << error;
        if (journal) {
            EXPECT_TRUE(journal->Open(error)) << error;
        }
        return journal;
    }

    TempDir m_dir;
    std::string m_url;
};

JOURNAL_RUN SampleRun(const std::string& startedAt, int devices)
{
    JOURNAL_RUN run;
    run.station = "line-7";
    run.startedAt = startedAt;
    run.profileFile = "IPC2124.fac";
    run.profileSha256 = std::string(64, 'a');
    run.customer = "ACME";
    run.productType = "IPC2124";
    run.userName = "admin";
    run.deviceCount = devices;
    return run;
}

JOURNAL_DEVICE Device(const std::string& mac, int code, const std::string& result,
                      const std::string& reason, const std::string& startedAt)
{
    JOURNAL_DEVICE device;
    device.mac = mac;
    device.ip = "127.4.0." + mac.substr(mac.size() - 1);
    device.ip2 = "192.168.1.9";
    device.dataPort = 6036;
    device.name = "Camera \"front\", 名";
    device.productType = "IPC2124";
    device.softwareVersion = "4.0.0 build 100";
    device.generation = 4;
    device.code = code;
    device.result = result;
    device.reason = reason;
    device.startedAt = startedAt;
    device.durationMs = 1200 + code;
    return device;
}

// The devices as the records of one run, slot by slot.
std::vector<JOURNAL_DEVICE> Slotted(std::vector<JOURNAL_DEVICE> devices)
{
    for (size_t i = 0; i < devices.size(); ++i) {
        devices[i].slot = int32_t(i);
    }
    return devices;
}

// Two runs through the writer: yesterday's with one device, today's with four.
void WriteTwoRuns(const std::string& url, const std::vector<JOURNAL_DEVICE>& today)
{
    CJournalWriter writer(url, [](const std::string& warning) { ADD_FAILURE() << warning; });
    JOURNAL_RUN first = SampleRun("2026-12-12T08:00:00.000Z", 1);
    writer.BeginRun(first);
    writer.AddDevice(
        Device("00:1A:2B:00:00:01", 0, "Success!", "configured", "2026-12-12T08:00:00.100Z"));
    first.endedAt = "2026-12-12T08:00:05.000Z";
    first.successCount = 1;
    writer.EndRun(first);

    JOURNAL_RUN second = SampleRun("2026-12-13T09:00:00.000Z", int(today.size()));
    writer.BeginRun(second);
    for (const auto& device : Slotted(today)) {
        writer.AddDevice(device);
    }
    second.endedAt = "2026-12-13T09:00:09.000Z";
    second.successCount = 2;
    second.failureCount = int(today.size()) - 2;
    writer.EndRun(second);
    ASSERT_TRUE(writer.Flush(60000));
    EXPECT_FALSE(writer.FellBack());
}

const std::vector<JOURNAL_DEVICE> TODAY = {
    Device("00:1A:2B:00:00:01", 6, "Username or password wrong!", "login refused, device code 3",
           "2026-12-13T09:00:00.100Z"),
    Device("00:1A:2B:00:00:02", 0, "Success!", "configured", "2026-12-13T09:00:00.200Z"),
    Device("00:1A:2B:00:00:03", 4, "Disconnected!", "connect 127.4.0.3:6036 refused",
           "2026-12-13T09:00:00.300Z"),
    Device("00:1A:2B:00:00:04", 0, "Success!", "configured", "2026-12-13T09:00:00.400Z"),
};

std::vector<std::string> Macs(const std::vector<JOURNAL_DEVICE>& devices)
{
    std::vector<std::string> macs;
    for (const auto& device : devices) {
        macs.push_back(device.mac + "/" + std::to_string(device.code));
    }
    return macs;
}

TEST_P(JournalStoreTest, MixedRunIsReadBackWholeAndFiltered)
{
    WriteTwoRuns(m_url, TODAY);
    auto journal = Open();
    ASSERT_NE(journal, nullptr);
    std::string error;

    std::vector<JOURNAL_RUN> runs;
    ASSERT_TRUE(journal->ListRuns({}, runs, error)) << error;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].startedAt, "2026-12-13T09:00:00.000Z") << "newest first";
    EXPECT_EQ(runs[0].endedAt, "2026-12-13T09:00:09.000Z");
    EXPECT_EQ(runs[0].deviceCount, 4);
    EXPECT_EQ(runs[0].successCount, 2);
    EXPECT_EQ(runs[0].failureCount, 2);
    EXPECT_EQ(runs[0].station, "line-7");
    EXPECT_EQ(runs[0].profileFile, "IPC2124.fac");
    EXPECT_EQ(runs[0].profileSha256, std::string(64, 'a'));
    EXPECT_EQ(runs[0].customer, "ACME");
    EXPECT_EQ(runs[0].productType, "IPC2124");
    EXPECT_EQ(runs[0].userName, "admin");
    EXPECT_NE(runs[0].id, runs[1].id);

    std::vector<JOURNAL_DEVICE> devices;
    JOURNAL_QUERY last;
    last.run = "last";
    last.station = "line-7";
    ASSERT_TRUE(journal->ListDevices(last, devices, error)) << error;
    ASSERT_EQ(devices.size(), TODAY.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        const auto& got = devices[i];
        const auto& want = TODAY[i];
        EXPECT_EQ(got.runId, runs[0].id);
        EXPECT_EQ(got.mac, want.mac);
        EXPECT_EQ(got.ip, want.ip);
        EXPECT_EQ(got.ip2, want.ip2);
        EXPECT_EQ(got.dataPort, want.dataPort);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.productType, want.productType);
        EXPECT_EQ(got.softwareVersion, want.softwareVersion);
        EXPECT_EQ(got.generation, want.generation);
        EXPECT_EQ(got.code, want.code);
        EXPECT_EQ(got.result, want.result);
        EXPECT_EQ(got.reason, want.reason);
        EXPECT_EQ(got.startedAt, want.startedAt);
        EXPECT_EQ(got.durationMs, want.durationMs);
    }

    struct FILTER_CASE
    {
        const char* name;
        JOURNAL_QUERY query;
        std::vector<std::string> rows; // MAC/code, in order
    };
    auto query = [](std::string run, std::string mac, std::string since, bool failed, int limit) {
        JOURNAL_QUERY q;
        q.run = std::move(run);
        q.mac = std::move(mac);
        q.since = std::move(since);
        q.failed = failed;
        q.limit = limit;
        q.station = "line-7";
        return q;
    };
    const FILTER_CASE cases[] = {
        {"failed of the last run",
         query("last", "", "", true, 0),
         {"00:1A:2B:00:00:01/6", "00:1A:2B:00:00:03/4"}},
        {"one MAC over every run, newest first",
         query("", "00:1A:2B:00:00:01", "", false, 0),
         {"00:1A:2B:00:00:01/6", "00:1A:2B:00:00:01/0"}},
        {"since today",
         query("", "00:1A:2B:00:00:01", "2026-12-13", false, 0),
         {"00:1A:2B:00:00:01/6"}},
        {"since tomorrow", query("last", "", "2026-12-14", false, 0), {}},
        {"limit", query("last", "", "", false, 2), {"00:1A:2B:00:00:01/6", "00:1A:2B:00:00:02/0"}},
        {"the first run by id",
         query(std::to_string(runs[1].id), "", "", false, 0),
         {"00:1A:2B:00:00:01/0"}},
        {"a run id that is not there", query("999999", "", "", false, 0), {}},
        {"another station has no last run",
         [&] {
             auto q = query("last", "", "", false, 0);
             q.station = "line-8";
             return q;
         }(),
         {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(journal->ListDevices(c.query, devices, error)) << c.name << ": " << error;
        EXPECT_EQ(Macs(devices), c.rows) << c.name;
    }

    JOURNAL_QUERY failedRuns;
    failedRuns.failed = true;
    ASSERT_TRUE(journal->ListRuns(failedRuns, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u) << "only the run with failures";
    EXPECT_EQ(runs[0].deviceCount, 4);
    JOURNAL_QUERY sinceToday;
    sinceToday.since = "2026-12-13";
    ASSERT_TRUE(journal->ListRuns(sinceToday, runs, error)) << error;
    EXPECT_EQ(runs.size(), 1u);
}

TEST_P(JournalStoreTest, SeveralProcessesWritingAtOnceLoseNothing)
{
    constexpr int WRITERS = 3;
    constexpr int RUNS = 10;
    constexpr int DEVICES = 20;
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child: its own connection and schema check, at the same time
            // as the others.
            std::atomic<int> warnings{0};
            {
                CJournalWriter writer(m_url, [&](const std::string& text) {
                    std::fprintf(stderr, "writer %d: %s\n", w, text.c_str());
                    ++warnings;
                });
                for (int r = 0; r < RUNS; ++r) {
                    JOURNAL_RUN run = SampleRun("2026-12-13T10:00:00.000Z", DEVICES);
                    run.station = "writer-" + std::to_string(w);
                    writer.BeginRun(run);
                    for (int d = 0; d < DEVICES; ++d) {
                        char mac[32];
                        std::snprintf(mac, sizeof(mac), "00:1A:2B:%02X:%02X:%02X", w, r, d);
                        JOURNAL_DEVICE device = Device(mac, d % 3, "x", "y", run.startedAt);
                        device.slot = d;
                        writer.AddDevice(device);
                    }
                    run.endedAt = "2026-12-13T10:00:01.000Z";
                    writer.EndRun(run);
                }
                writer.Flush(120000);
            }
            _exit(warnings == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer had to fall back";
    }
    auto journal = Open();
    ASSERT_NE(journal, nullptr);
    std::string error;
    std::vector<JOURNAL_RUN> runs;
    ASSERT_TRUE(journal->ListRuns({}, runs, error)) << error;
    EXPECT_EQ(runs.size(), size_t(WRITERS * RUNS));
    std::map<int64_t, int> perRun;
    std::set<std::string> macs;
    std::vector<JOURNAL_DEVICE> devices;
    ASSERT_TRUE(journal->ListDevices({}, devices, error)) << error;
    for (const auto& device : devices) {
        ++perRun[device.runId];
        macs.insert(device.mac);
    }
    EXPECT_EQ(devices.size(), size_t(WRITERS * RUNS * DEVICES));
    EXPECT_EQ(macs.size(), devices.size()) << "every device once";
    for (const auto& run : runs) {
        EXPECT_EQ(perRun[run.id], DEVICES) << "run " << run.id;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, JournalStoreTest,
                         ::testing::Values(STORE::SQLITE, STORE::POSTGRES), [](const auto& info) {
                             return info.param == STORE::SQLITE ? "Sqlite" : "Postgres";
                         });

// A journal that cannot be written: one warning, and the run whole in the
// station's own journal.
TEST(JournalFallback, UnwritableJournalGoesToTheLocalOneWithOneWarning)
{
    TempDir dir;
    setenv("XDG_STATE_HOME", (dir.Path() / "state").c_str(), 1);
    // A file where the journal's folder would be.
    std::ofstream(dir.Path() / "blocker") << "x";
    struct FALLBACK_CASE
    {
        const char* name;
        std::string url;
    };
    const int deadPort = 1; // nothing listens there on loopback
    const FALLBACK_CASE cases[] = {
        {"no PostgreSQL server",
         "postgresql://moravel@127.0.0.1:" + std::to_string(deadPort) + "/x"},
        {"an SQLite file that cannot be created",
         "sqlite:" + (dir.Path() / "blocker" / "j.sqlite").string()},
    };
    for (const auto& c : cases) {
        std::remove((dir.Path() / "state" / "moravel" / "journal.sqlite").c_str());
        std::vector<std::string> warnings;
        {
            CJournalWriter writer(c.url,
                                  [&](const std::string& text) { warnings.push_back(text); });
            JOURNAL_RUN run = SampleRun("2026-12-13T11:00:00.000Z", int(TODAY.size()));
            writer.BeginRun(run);
            for (const auto& device : Slotted(TODAY)) {
                writer.AddDevice(device);
            }
            run.endedAt = "2026-12-13T11:00:02.000Z";
            run.successCount = 2;
            run.failureCount = 2;
            writer.EndRun(run);
            ASSERT_TRUE(writer.Flush(60000)) << c.name;
            EXPECT_TRUE(writer.FellBack()) << c.name;
        }
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_NE(warnings[0].find(CJournalLocation::DefaultSqlitePath()), std::string::npos)
            << warnings[0];

        CSqliteJournal local(CJournalLocation::DefaultSqlitePath());
        std::string error;
        std::vector<JOURNAL_RUN> runs;
        ASSERT_TRUE(local.ListRuns({}, runs, error)) << error;
        ASSERT_EQ(runs.size(), 1u) << c.name;
        EXPECT_EQ(runs[0].successCount, 2);
        EXPECT_EQ(runs[0].endedAt, "2026-12-13T11:00:02.000Z");
        std::vector<JOURNAL_DEVICE> devices;
        ASSERT_TRUE(local.ListDevices({}, devices, error)) << error;
        EXPECT_EQ(Macs(devices), Macs(TODAY)) << c.name;
    }
}

// Neither the chosen nor the local journal can be written: the run is lost
// with one warning, and the next run of the same writer (the dialog's) is
// recorded once the local journal can be written again.
TEST(JournalFallback, LaterRunIsRecordedAfterBothJournalsFailed)
{
    TempDir dir;
    // A file where each journal's folder would be.
    std::ofstream(dir.Path() / "blocker") << "x";
    std::ofstream(dir.Path() / "state") << "x";
    setenv("XDG_STATE_HOME", (dir.Path() / "state").c_str(), 1);
    std::vector<std::string> warnings;
    auto oneRun = [](CJournalWriter& writer, const std::string& startedAt) {
        JOURNAL_RUN run = SampleRun(startedAt, 1);
        writer.BeginRun(run);
        writer.AddDevice(TODAY[1]);
        run.endedAt = startedAt;
        run.successCount = 1;
        writer.EndRun(run);
        return writer.Flush(60000);
    };
    // Both failing, the run is given up a moment after its end.
    CJournalWriter::SETTINGS quick;
    quick.grace = std::chrono::milliseconds(100);
    quick.retry = std::chrono::milliseconds(20);
    CJournalWriter writer(
        "sqlite:" + (dir.Path() / "blocker" / "j.sqlite").string(),
        [&](const std::string& text) { warnings.push_back(text); }, quick);
    ASSERT_TRUE(oneRun(writer, "2026-12-13T12:00:00.000Z"));
    EXPECT_FALSE(writer.FellBack());
    EXPECT_EQ(writer.LastRunId(), 0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("not recorded"), std::string::npos) << warnings[0];

    std::remove((dir.Path() / "state").c_str());
    ASSERT_TRUE(oneRun(writer, "2026-12-13T12:01:00.000Z"));
    EXPECT_TRUE(writer.FellBack());
    EXPECT_NE(writer.LastRunId(), 0);
    EXPECT_EQ(warnings.size(), 2u) << "one warning per run";

    CSqliteJournal local(CJournalLocation::DefaultSqlitePath());
    std::string error;
    std::vector<JOURNAL_RUN> runs;
    ASSERT_TRUE(local.ListRuns({}, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, writer.LastRunId());
    EXPECT_EQ(runs[0].startedAt, "2026-12-13T12:01:00.000Z");
}

TEST(JournalLocation, ChoiceStationAndForms)
{
    setenv("XDG_STATE_HOME", "/var/state-x", 1);
    EXPECT_EQ(CJournalLocation::DefaultUrl(), "sqlite:/var/state-x/moravel/journal.sqlite");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/op", 1);
    EXPECT_EQ(CJournalLocation::DefaultSqlitePath(),
              "/home/op/.local/state/moravel/journal.sqlite");

    unsetenv("MORAVEL_JOURNAL");
    EXPECT_EQ(CJournalLocation::Choose(""), CJournalLocation::DefaultUrl());
    setenv("MORAVEL_JOURNAL", "off", 1);
    EXPECT_EQ(CJournalLocation::Choose(""), "off");
    EXPECT_EQ(CJournalLocation::Choose("sqlite:/j"), "sqlite:/j") << "the option wins";
    unsetenv("MORAVEL_JOURNAL");

    setenv("MORAVEL_STATION", "line-3", 1);
    EXPECT_EQ(CJournalLocation::Station(), "line-3");
    unsetenv("MORAVEL_STATION");
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    EXPECT_EQ(CJournalLocation::Station(), host);

    for (const char* valid : {"off", "sqlite:/a/b", "postgresql://u@h/db", "postgres://h/db"}) {
        EXPECT_TRUE(CJournalLocation::IsValid(valid)) << valid;
    }
    for (const char* invalid : {"", "sqlite:", "mysql://h/db", "/a/b.sqlite"}) {
        EXPECT_FALSE(CJournalLocation::IsValid(invalid)) << invalid;
    }
    const std::pair<const char*, const char*> shown[] = {
        {"postgresql://op:s3cret@db.example/j", "postgresql://op@db.example/j"},
        {"postgresql://op@db.example/j?password=s3cret", "postgresql://op@db.example/j"},
        {"postgres://db.example?sslmode=require&password=s3cret&user=op",
         "postgres://db.example?sslmode=require&user=op"},
        {"postgresql://op:s3cret@db.example:5432/j?password=x&connect_timeout=3",
         "postgresql://op@db.example:5432/j?connect_timeout=3"},
        {"postgresql://db.example/j?user=a:b@c", "postgresql://db.example/j?user=a:b@c"},
        {"sqlite:/var/j.sqlite", "sqlite:/var/j.sqlite"},
    };
    for (const auto& [url, without] : shown) {
        EXPECT_EQ(CJournalLocation::Shown(url), without) << url;
    }
}

} // namespace
