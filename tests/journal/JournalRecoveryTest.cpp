// What keeps a run whole when it is cut short: pending records replaced by
// results, writes that can be repeated, journals of the first version
// upgraded in place, and a PostgreSQL server that goes away mid-run.
#include "CJournalLocation.h"
#include "CJournalWriter.h"
#include "CSqliteJournal.h"
#include "PostgresServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

JOURNAL_RUN SampleHeader(const std::string& startedAt, int devices)
{
    JOURNAL_RUN run;
    run.uuid = CJournalWriter::NewUuid();
    run.kind = "push";
    run.station = "line-2";
    run.startedAt = startedAt;
    run.profileFile = "IPC2124.fac";
    run.profileSha256 = std::string(64, 'b');
    run.customer = "ACME";
    run.productType = "IPC2124";
    run.userName = "admin";
    run.deviceCount = devices;
    return run;
}

JOURNAL_DEVICE Pending(int slot)
{
    JOURNAL_DEVICE device;
    device.slot = slot;
    device.pending = true;
    device.mac = "00:1A:2B:20:00:0" + std::to_string(slot);
    device.ip = "127.20.0." + std::to_string(slot + 1);
    device.name = "cam " + std::to_string(slot);
    device.productType = "IPC2124";
    device.softwareVersion = "4.0.0";
    device.generation = 4;
    return device;
}

JOURNAL_DEVICE Result(int slot, int code, const std::string& result)
{
    JOURNAL_DEVICE device = Pending(slot);
    device.pending = false;
    device.code = code;
    device.result = result;
    device.reason = code == 0 ? "" : "connect refused";
    device.startedAt = "2026-12-13T09:00:01.000Z";
    device.durationMs = 40 + slot;
    return device;
}

std::vector<JOURNAL_RUN> Runs(const std::string& url)
{
    std::string error;
    auto journal = CJournalLocation::Create(url, error);
    std::vector<JOURNAL_RUN> runs;
    EXPECT_TRUE(journal && journal->ListRuns({}, runs, error)) << error;
    return runs;
}

std::vector<JOURNAL_DEVICE> Devices(const std::string& url, int64_t run)
{
    std::string error;
    auto journal = CJournalLocation::Create(url, error);
    JOURNAL_QUERY query;
    query.run = std::to_string(run);
    std::vector<JOURNAL_DEVICE> devices;
    EXPECT_TRUE(journal && journal->ListDevices(query, devices, error)) << error;
    return devices;
}

// "slot:code" per record, "slot:pending" while pending.
std::vector<std::string> Shown(const std::vector<JOURNAL_DEVICE>& devices)
{
    std::vector<std::string> shown;
    for (const auto& device : devices) {
        shown.push_back(std::to_string(device.slot) + ":" +
                        (device.pending ? std::string("pending") : std::to_string(device.code)));
    }
    return shown;
}

// Runs statements on a journal as a program of the first version would have.
bool RawSql(const std::string& url, const std::vector<std::string>& statements, std::string& error)
{
    if (url.rfind("sqlite:", 0) == 0) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(url.substr(7).c_str(), &db) == SQLITE_OK;
        for (const auto& sql : statements) {
            char* message = nullptr;
            if (ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
                error = sql + ": " + (message ? message : "?");
                sqlite3_free(message);
                ok = false;
            }
        }
        sqlite3_close(db);
        return ok;
    }
    PGconn* conn = PQconnectdb(url.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    for (const auto& sql : statements) {
        if (!ok) {
            break;
        }
        PGresult* result = PQexec(conn, sql.c_str());
        ok =
            PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        if (!ok) {
            error = sql + ": " + PQresultErrorMessage(result);
        }
        PQclear(result);
    }
    PQfinish(conn);
    return ok;
}

// Each case on a fresh SQLite file and on a fresh database of the shared server.
class JournalRecoveryTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        setenv("XDG_STATE_HOME", (m_dir.Path() / "state").c_str(), 1);
        setenv("MORAVEL_STATION", "line-2", 1);
        if (!GetParam()) {
            m_url = "sqlite:" + (m_dir.Path() / "journal.sqlite").string();
            m_integer = "INTEGER PRIMARY KEY AUTOINCREMENT";
            return;
        }
        std::string why;
        PostgresServer* server = PostgresServer::Shared(why);
        if (server == nullptr) {
            GTEST_SKIP() << "PostgreSQL server cannot start here: " << why;
        }
        static int serial = 0;
        std::string error;
        ASSERT_TRUE(server->CreateDatabase(
            "recovery_" + std::to_string(getpid()) + "_" + std::to_string(++serial), m_url, error))
            << error;
        m_integer = "BIGSERIAL PRIMARY KEY";
    }

    TempDir m_dir;
    std::string m_url;
    std::string m_integer; // the key column of the first version's tables
};

// The header and every device go in before any result; each result replaces
// its device's pending record; the end carries the outcome. Until the end the
// run reads as unfinished, and its pending devices count as not done.
TEST_P(JournalRecoveryTest, PendingRecordsAreReplacedAndTheEndCarriesTheOutcome)
{
    CJournalWriter writer(m_url, [](const std::string& text) { ADD_FAILURE() << text; });
    JOURNAL_RUN run = SampleHeader("2026-12-13T09:00:00.000Z", 3);
    writer.BeginRun(run, {Pending(0), Pending(1), Pending(2)});
    ASSERT_TRUE(writer.WaitTried(30000));
    ASSERT_EQ(Runs(m_url).size(), 1u) << "the header before any result";
    const int64_t id = writer.LastRunId();
    ASSERT_NE(id, 0);
    EXPECT_EQ(Runs(m_url)[0].ShownOutcome(), "unfinished");
    EXPECT_EQ(Shown(Devices(m_url, id)),
              (std::vector<std::string>{"0:pending", "1:pending", "2:pending"}));

    writer.AddDevice(Result(1, 0, "Success!"));
    writer.AddDevice(Result(0, 4, "Disconnected!"));
    ASSERT_TRUE(writer.Flush(30000));
    EXPECT_EQ(writer.StoredResults(), 2);
    EXPECT_EQ(Shown(Devices(m_url, id)), (std::vector<std::string>{"0:4", "1:0", "2:pending"}));
    std::string error;
    auto journal = CJournalLocation::Create(m_url, error);
    JOURNAL_QUERY failed;
    failed.run = std::to_string(id);
    failed.failed = true;
    std::vector<JOURNAL_DEVICE> notDone;
    ASSERT_TRUE(journal->ListDevices(failed, notDone, error)) << error;
    EXPECT_EQ(Shown(notDone), (std::vector<std::string>{"0:4", "2:pending"}));

    writer.AddDevice(Result(2, 5, "Not started!"));
    run.endedAt = "2026-12-13T09:00:05.000Z";
    run.outcome = JOURNAL_STOPPED;
    run.successCount = 1;
    run.failureCount = 2;
    writer.EndRun(run);
    ASSERT_TRUE(writer.Flush(30000));
    const auto runs = Runs(m_url);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].ShownOutcome(), "stopped");
    EXPECT_EQ(runs[0].kind, "push");
    EXPECT_EQ(runs[0].uuid, run.uuid);
    EXPECT_EQ(Shown(Devices(m_url, id)), (std::vector<std::string>{"0:4", "1:0", "2:5"}));
}

// A batch whose commit was lost on the way is written again: the run is found
// by its uuid and each record by its slot, so nothing is doubled.
TEST_P(JournalRecoveryTest, WritingTheSameRecordsAgainDoublesNothing)
{
    std::string error;
    auto journal = CJournalLocation::Create(m_url, error);
    ASSERT_NE(journal, nullptr) << error;
    JOURNAL_RUN run = SampleHeader("2026-12-13T09:10:00.000Z", 2);
    int64_t firstId = 0;
    for (int round = 0; round < 2; ++round) {
        JOURNAL_RUN header = run;
        ASSERT_TRUE(journal->BeginBatch(error)) << error;
        ASSERT_TRUE(journal->BeginRun(header, error)) << error;
        for (int slot = 0; slot < 2; ++slot) {
            JOURNAL_DEVICE device = round == 0 ? Pending(slot) : Result(slot, 0, "Success!");
            device.runId = header.id;
            ASSERT_TRUE(journal->AddDevice(device, error)) << error;
        }
        ASSERT_TRUE(journal->EndBatch(true, error)) << error;
        if (round == 0) {
            firstId = header.id;
        }
        EXPECT_EQ(header.id, firstId) << "the same run";
    }
    EXPECT_EQ(Runs(m_url).size(), 1u);
    EXPECT_EQ(Shown(Devices(m_url, firstId)), (std::vector<std::string>{"0:0", "1:0"}));
}

// A journal of the first version, runs ended and not, is upgraded on first
// use with every record; a journal newer than this program is refused.
TEST_P(JournalRecoveryTest, FirstVersionJournalIsUpgradedInPlaceWithEveryRecord)
{
    const std::string deviceColumns =
        "run_id, mac, ip, ip2, data_port, name, product_type, software_version, generation, code, "
        "result, reason, started_at, duration_ms";
    std::string error;
    ASSERT_TRUE(RawSql(
        m_url,
        {"CREATE TABLE journal_schema (version INTEGER NOT NULL)",
         "CREATE TABLE runs (id " + m_integer +
             ", station TEXT NOT NULL, started_at TEXT NOT NULL, ended_at TEXT NOT NULL "
             "DEFAULT '', profile_file TEXT NOT NULL, profile_sha256 TEXT NOT NULL, customer "
             "TEXT NOT NULL, product_type TEXT NOT NULL, user_name TEXT NOT NULL, device_count "
             "INTEGER NOT NULL, success_count INTEGER NOT NULL DEFAULT 0, failure_count INTEGER "
             "NOT NULL DEFAULT 0)",
         "CREATE TABLE devices (seq " + m_integer +
             ", run_id BIGINT NOT NULL REFERENCES runs(id), mac TEXT NOT NULL, ip TEXT NOT NULL, "
             "ip2 TEXT NOT NULL, data_port INTEGER NOT NULL, name TEXT NOT NULL, product_type "
             "TEXT NOT NULL, software_version TEXT NOT NULL, generation INTEGER NOT NULL, code "
             "INTEGER NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL, started_at TEXT NOT "
             "NULL, duration_ms BIGINT NOT NULL)",
         "CREATE INDEX runs_station ON runs (station, started_at)",
         "CREATE INDEX devices_run ON devices (run_id)",
         "CREATE INDEX devices_mac ON devices (mac)",
         "INSERT INTO journal_schema (version) VALUES (1)",
         "INSERT INTO runs (station, started_at, ended_at, profile_file, profile_sha256, "
         "customer, product_type, user_name, device_count, success_count, failure_count) VALUES "
         "('line-2', '2026-12-01T08:00:00.000Z', '2026-12-01T08:00:09.000Z', 'a.fac', 'aa', "
         "'ACME', 'IPC2124', 'admin', 2, 1, 1)",
         "INSERT INTO runs (station, started_at, profile_file, profile_sha256, customer, "
         "product_type, user_name, device_count) VALUES ('line-2', '2026-12-02T08:00:00.000Z', "
         "'b.fac', 'bb', 'ACME', 'IPC3140', 'admin', 1)",
         "INSERT INTO devices (" + deviceColumns +
             ") VALUES (1, '00:1A:2B:00:00:02', '10.0.0.2', '', 6036, 'second', 'IPC2124', "
             "'4.0.0', 4, 6, 'Username or password wrong!', 'login refused, device code 3', "
             "'2026-12-01T08:00:01.000Z', 120)",
         "INSERT INTO devices (" + deviceColumns +
             ") VALUES (1, '00:1A:2B:00:00:01', '10.0.0.1', '', 6036, 'first', 'IPC2124', "
             "'4.0.0', 4, 0, 'Success!', '', '2026-12-01T08:00:02.000Z', 80)",
         "INSERT INTO devices (" + deviceColumns +
             ") VALUES (2, '00:1A:2B:00:00:03', '10.0.0.3', '', 6036, 'third', 'IPC3140', "
             "'3.4.2', 3, 4, 'Disconnected!', 'connect refused', '2026-12-02T08:00:01.000Z', 5)"},
        error))
        << error;

    auto runs = Runs(m_url);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].ShownOutcome(), "unfinished") << "no end in the old journal";
    EXPECT_EQ(runs[1].ShownOutcome(), "finished");
    EXPECT_EQ(runs[1].successCount, 1);
    EXPECT_EQ(runs[1].profileFile, "a.fac");
    EXPECT_NE(runs[0].uuid, runs[1].uuid);
    auto old = Devices(m_url, runs[1].id);
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[0].mac, "00:1A:2B:00:00:02") << "recorded order kept";
    EXPECT_EQ(old[0].reason, "login refused, device code 3");
    EXPECT_EQ(old[0].attempt, 1);
    EXPECT_FALSE(old[0].pending);
    EXPECT_EQ(old[1].code, 0);
    EXPECT_EQ(old[1].durationMs, 80);
    EXPECT_EQ(Devices(m_url, runs[0].id).size(), 1u);

    // The upgraded journal takes new runs beside the old ones.
    {
        CJournalWriter writer(m_url, [](const std::string& text) { ADD_FAILURE() << text; });
        JOURNAL_RUN run = SampleHeader("2026-12-13T09:20:00.000Z", 1);
        writer.BeginRun(run, {Pending(0)});
        writer.AddDevice(Result(0, 0, "Success!"));
        run.endedAt = "2026-12-13T09:20:01.000Z";
        run.outcome = JOURNAL_FINISHED;
        writer.EndRun(run);
        ASSERT_TRUE(writer.Flush(30000));
    }
    EXPECT_EQ(Runs(m_url).size(), 3u);

    ASSERT_TRUE(RawSql(m_url, {"UPDATE journal_schema SET version = 3"}, error)) << error;
    auto newer = CJournalLocation::Create(m_url, error);
    EXPECT_FALSE(newer->Open(error));
    EXPECT_NE(error.find("newer than this program"), std::string::npos) << error;
    std::vector<JOURNAL_RUN> unread;
    EXPECT_FALSE(newer->ListRuns({}, unread, error));
}

INSTANTIATE_TEST_SUITE_P(Stores, JournalRecoveryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Postgres" : "Sqlite"; });

// A server of its own for each case, so that it can go away.
class JournalServerAwayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("XDG_STATE_HOME", (m_dir.Path() / "state").c_str(), 1);
        setenv("MORAVEL_STATION", "line-2", 1);
        std::string why;
        if (!m_server.Start(why)) {
            GTEST_SKIP() << "PostgreSQL server cannot start here: " << why;
        }
        std::string error;
        ASSERT_TRUE(m_server.CreateDatabase("journal", m_url, error)) << error;
        m_settings.grace = 1500ms;
        m_settings.retry = 100ms;
        m_settings.storeLimit = 1000ms;
    }

    // A run of three devices through the writer; between its start and its
    // results the server goes away (away), and maybe comes back (back).
    JOURNAL_RUN RunAcrossAnOutage(CJournalWriter& writer, const std::function<void()>& away,
                                  const std::function<void()>& back)
    {
        JOURNAL_RUN run = SampleHeader("2026-12-13T10:00:00.000Z", 3);
        writer.BeginRun(run, {Pending(0), Pending(1), Pending(2)});
        EXPECT_TRUE(writer.WaitTried(30000));
        EXPECT_NE(writer.LastRunId(), 0) << "the run's start reached the server";
        away();
        writer.AddDevice(Result(0, 0, "Success!"));
        writer.AddDevice(Result(1, 4, "Disconnected!"));
        EXPECT_TRUE(writer.WaitTried(30000));
        back();
        writer.AddDevice(Result(2, 0, "Success!"));
        run.endedAt = "2026-12-13T10:00:03.000Z";
        run.outcome = JOURNAL_FINISHED;
        run.successCount = 2;
        run.failureCount = 1;
        writer.EndRun(run);
        return run;
    }

    std::string LocalUrl() const { return CJournalLocation::DefaultUrl(); }

    TempDir m_dir;
    PostgresServer m_server;
    std::string m_url;
    CJournalWriter::SETTINGS m_settings;
};

// Restarted mid-run: the writer keeps the records, reconnects, and the whole
// run ends up in PostgreSQL; the local journal is never made.
TEST_F(JournalServerAwayTest, RestartedServerGetsTheWholeRun)
{
    std::vector<std::string> warnings;
    {
        CJournalWriter writer(
            m_url, [&](const std::string& text) { warnings.push_back(text); }, m_settings);
        RunAcrossAnOutage(
            writer, [&] { ASSERT_TRUE(m_server.Shutdown()); },
            [&] {
                std::string why;
                ASSERT_TRUE(m_server.Restart(why)) << why;
            });
        ASSERT_TRUE(writer.Flush(60000));
        EXPECT_FALSE(writer.FellBack());
    }
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    const auto runs = Runs(m_url);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].ShownOutcome(), "finished");
    EXPECT_EQ(Shown(Devices(m_url, runs[0].id)), (std::vector<std::string>{"0:0", "1:4", "2:0"}));
    EXPECT_FALSE(std::filesystem::exists(CJournalLocation::DefaultSqlitePath()));
}

// Stopped for good, or its processes paused with the connection still open:
// a grace after the run's end the whole run goes to the local journal with
// one warning naming it, within bounded time; the part the server holds is
// withdrawn the next time it can be written, so the run is whole in exactly
// one place.
TEST_F(JournalServerAwayTest, ServerAwayForGoodLeavesTheWholeRunInTheLocalJournalOnly)
{
    struct AWAY_CASE
    {
        const char* name;
        std::function<bool(PostgresServer&)> away;
        std::function<bool(PostgresServer&, std::string&)> back;
    };
    const AWAY_CASE cases[] = {
        {"stopped", [](PostgresServer& s) { return s.Shutdown(); },
         [](PostgresServer& s, std::string& why) { return s.Restart(why); }},
        {"paused", [](PostgresServer& s) { return s.Pause(); },
         [](PostgresServer& s, std::string&) { return s.Resume(); }},
    };
    for (const auto& c : cases) {
        // Each case from empty journals (the first finds no tables yet).
        std::remove(CJournalLocation::DefaultSqlitePath().c_str());
        std::string ignored;
        RawSql(m_url, {"DELETE FROM devices", "DELETE FROM runs"}, ignored);
        std::vector<std::string> warnings;
        JOURNAL_RUN run;
        {
            CJournalWriter writer(
                m_url, [&](const std::string& text) { warnings.push_back(text); }, m_settings);
            run = RunAcrossAnOutage(
                writer, [&] { ASSERT_TRUE(c.away(m_server)) << c.name; }, [] {});
            const auto began = std::chrono::steady_clock::now();
            ASSERT_TRUE(writer.Flush(30000)) << c.name;
            // The grace, then at most one more bounded wait on the server.
            EXPECT_LT(std::chrono::steady_clock::now() - began,
                      m_settings.grace + 2 * m_settings.storeLimit + 5s)
                << c.name;
            EXPECT_TRUE(writer.FellBack()) << c.name;
        }
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_NE(warnings[0].find(LocalUrl()), std::string::npos) << warnings[0];
        const auto local = Runs(LocalUrl());
        ASSERT_EQ(local.size(), 1u) << c.name;
        EXPECT_EQ(local[0].uuid, run.uuid);
        EXPECT_EQ(local[0].ShownOutcome(), "finished");
        EXPECT_EQ(Shown(Devices(LocalUrl(), local[0].id)),
                  (std::vector<std::string>{"0:0", "1:4", "2:0"}))
            << c.name;

        std::string why;
        ASSERT_TRUE(c.back(m_server, why)) << c.name << ": " << why;
        // The next run that reaches the server withdraws the part it held.
        {
            CJournalWriter writer(
                m_url, [&](const std::string& text) { ADD_FAILURE() << text; }, m_settings);
            JOURNAL_RUN next = SampleHeader("2026-12-13T11:00:00.000Z", 1);
            writer.BeginRun(next, {Pending(0)});
            ASSERT_TRUE(writer.Flush(30000));
        }
        for (const auto& remote : Runs(m_url)) {
            EXPECT_NE(remote.uuid, run.uuid) << c.name << ": the part is still on the server";
        }
        EXPECT_EQ(Runs(m_url).size(), 1u) << c.name;
    }
}

} // namespace
