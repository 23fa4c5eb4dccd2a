// Which devices of a growing run are due, on a clock the test turns: each
// MAC once, a failure again after the pause and only as often as allowed,
// the done ones skipped (and said once), a device that leaves and returns
// kept by its MAC; and the journal's answer to "done with this profile".
#include "CAttemptPlanner.h"
#include "CDeviceRows.h"
#include "CMemoryDeviceTable.h"
#include "CSqliteJournal.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Clock = CAttemptPlanner::Clock;
using namespace std::chrono_literals;

// Rows in the order given (the table shows MACs upper case).
void Show(CMemoryDeviceTable& table, const std::vector<std::string>& macs)
{
    while (table.RowCount() > 0) {
        table.DeleteRow(0);
    }
    for (const auto& mac : macs) {
        const int row = table.RowCount();
        table.InsertRow(row);
        table.SetText(row, CDeviceRows::COLUMN_MAC, mac);
    }
}

std::vector<std::string> DueMacs(CAttemptPlanner& planner, const CMemoryDeviceTable& table,
                                 Clock::time_point now, std::vector<std::string>* skipped = nullptr)
{
    std::vector<std::string> ignored;
    std::vector<std::string> macs;
    for (int row : planner.Due(table, now, skipped ? *skipped : ignored)) {
        macs.push_back(table.Text(row, CDeviceRows::COLUMN_MAC));
    }
    return macs;
}

const std::string A = "00:1A:2B:00:00:0A";
const std::string B = "00:1A:2B:00:00:0B";
const std::string C = "00:1A:2B:00:00:0C";

TEST(AttemptPlanner, EachDeviceOnceAndAFailureAgainAfterThePauseAsOftenAsAllowed)
{
    CMemoryDeviceTable table;
    CAttemptPlanner planner(1, {});
    const Clock::time_point t0{};
    Show(table, {A, B, A}); // a MAC twice in the table is one device
    ASSERT_EQ(DueMacs(planner, table, t0), (std::vector<std::string>{A, B}));
    planner.Started(A);
    planner.Started(B);
    EXPECT_TRUE(DueMacs(planner, table, t0 + 1h).empty()) << "nothing while at work";

    planner.Ended(A, true, t0 + 1s);
    planner.Ended(B, false, t0 + 1s);
    EXPECT_TRUE(DueMacs(planner, table, t0 + 1s + CAttemptPlanner::RETRY_PAUSE - 1ms).empty());
    ASSERT_EQ(DueMacs(planner, table, t0 + 1s + CAttemptPlanner::RETRY_PAUSE),
              (std::vector<std::string>{B}));
    planner.Started(B);
    planner.Ended(B, false, t0 + 10s);
    EXPECT_TRUE(DueMacs(planner, table, t0 + 1h).empty()) << "one retry only";
    EXPECT_EQ(planner.Attempts(B), 2);
    EXPECT_EQ(planner.Attempts(A), 1);
}

TEST(AttemptPlanner, DoneDevicesAreSkippedAndSaidOnceAndLeavingKeepsTheDevice)
{
    CMemoryDeviceTable table;
    CAttemptPlanner planner(2, {A});
    const Clock::time_point t0{};
    std::vector<std::string> skipped;
    Show(table, {A, B});
    EXPECT_EQ(DueMacs(planner, table, t0, &skipped), (std::vector<std::string>{B}));
    EXPECT_EQ(DueMacs(planner, table, t0, &skipped), (std::vector<std::string>{B}));
    EXPECT_EQ(skipped, (std::vector<std::string>{A}));

    planner.Started(B);
    planner.Ended(B, false, t0);
    Show(table, {C}); // B left
    EXPECT_EQ(DueMacs(planner, table, t0 + 1h), (std::vector<std::string>{C}));
    // B comes back, in lower case from another search: the same device.
    Show(table, {"00:1a:2b:00:00:0b"});
    EXPECT_EQ(DueMacs(planner, table, t0 + 1h).size(), 1u);
    planner.Started("00:1a:2b:00:00:0b");
    EXPECT_EQ(planner.Attempts(B), 2);
}

// The latest record with this profile decides, whichever run it is in; a
// success with another profile or a record still pending does not count.
TEST(AttemptPlanner, DoneMeansTheLatestRecordWithThisProfileIsASuccess)
{
    TempDir dir;
    CSqliteJournal journal((dir.Path() / "journal.sqlite").string());
    std::string error;
    ASSERT_TRUE(journal.Open(error)) << error;
    int64_t stamp = 0;
    auto run = [&](const std::string& sha,
                   const std::vector<std::tuple<std::string, int32_t, bool>>& devices) {
        JOURNAL_RUN header;
        header.uuid = "run-" + std::to_string(++stamp);
        header.startedAt = "2026-12-13T10:00:0" + std::to_string(stamp);
        header.profileSha256 = sha;
        ASSERT_TRUE(journal.BeginRun(header, error)) << error;
        int32_t slot = 0;
        for (const auto& [mac, code, pending] : devices) {
            JOURNAL_DEVICE device;
            device.runId = header.id;
            device.slot = slot++;
            device.mac = mac;
            device.code = code;
            device.pending = pending;
            ASSERT_TRUE(journal.AddDevice(device, error)) << error;
        }
    };
    run("sha-1", {{A, 0, false}, {B, 0, false}, {C, 4, false}});
    // Later: B fails, then succeeds in the same run; A fails; C only pending.
    run("sha-1", {{B, 4, false}, {B, 0, false}, {A, 4, false}, {C, 0, true}});
    run("sha-2", {{C, 0, false}});
    std::set<std::string> done;
    ASSERT_TRUE(CAttemptPlanner::ReadDone(journal, "sha-1", done, error)) << error;
    EXPECT_EQ(done, (std::set<std::string>{B}));
}

} // namespace
