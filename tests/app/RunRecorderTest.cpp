// What the run hands the journal: the ticked rows at the start, each result
// once and only of its own run, and the summary line's counts.
#include "CDeviceRows.h"
#include "CMemoryDeviceTable.h"
#include "CRunRecorder.h"
#include "CSqliteJournal.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

// Appends a row at the end. Its IP is derived from the row index, so row 0 gets 127.5.0.1. A row
// without a record is left out of any run.
void AddRow(CMemoryDeviceTable& table, const std::string& mac, bool ticked, bool record = true)
{
    table.InsertRow(table.RowCount());
    const int row = table.RowCount() - 1;
    table.SetText(row, CDeviceRows::COLUMN_MAC, mac);
    table.SetText(row, CDeviceRows::COLUMN_IP, "127.5.0." + std::to_string(row + 1));
    if (record) {
        table.SetRecord(row, new DEVICE_SEARCH_INFO());
    }
    table.SetTicked(row, ticked);
}

// The reason text and duration are derived from the row, so row 0 gives "reason 0" and 10 ms, the
// values checked after the second run starts.
CONFIG_RESULT Result(int row, int code, uint32_t run)
{
    CONFIG_RESULT result;
    result.rowIndex = row;
    result.code = static_cast<RunResult::Code>(code);
    result.run = run;
    result.reason = "reason " + std::to_string(row);
    result.durationMs = 10 * (row + 1);
    return result;
}

TEST(RunRecorder, EachResultOnceAndOnlyOfItsOwnRun)
{
    TempDir dir;
    const std::string path = (dir.Path() / "journal.sqlite").string();
    CMemoryDeviceTable table;
    AddRow(table, "00:1A:2B:50:00:01", true);
    AddRow(table, "00:1A:2B:50:00:02", false); // not in the run
    AddRow(table, "00:1A:2B:50:00:03", true);
    AddRow(table, "00:1A:2B:50:00:04", true, false); // no record: the run leaves it out
    {
        CRunRecorder recorder("sqlite:" + path);
        recorder.StartRun(table, 7, "/profiles/a.fac", std::string(64, 'a'), "ACME", "IPC",
                          "admin");
        // Of the four rows, only rows 0 and 2 are both ticked and have a record.
        EXPECT_EQ(recorder.Total(), 2);
        // OnResult returns the journal entry for a result it accepts and null for one it rejects.
        EXPECT_NE(recorder.OnResult(Result(0, 0, 7)), nullptr);
        EXPECT_EQ(recorder.OnResult(Result(0, 6, 7)), nullptr) << "a second result of a row";
        EXPECT_EQ(recorder.OnResult(Result(1, 0, 7)), nullptr) << "a row outside the run";
        EXPECT_EQ(recorder.OnResult(Result(2, 0, 6)), nullptr) << "another run's serial";
        EXPECT_EQ(recorder.OnResult(Result(3, 0, 7)), nullptr) << "a row without a record";
        EXPECT_NE(recorder.OnResult(Result(2, 4, 7)), nullptr);
        recorder.EndRun();
        // Done counts only the two accepted results: row 0 with code 0 and row 2 with code 4.
        EXPECT_EQ(recorder.Done(), 2);

        // The next run: a late result of the run before comes first.
        recorder.StartRun(table, 8, "/profiles/a.fac", std::string(64, 'a'), "ACME", "IPC",
                          "admin");
        EXPECT_EQ(recorder.OnResult(Result(0, 6, 7)), nullptr) << "late result of the run before";
        const JOURNAL_DEVICE* device = recorder.OnResult(Result(0, 6, 8));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->mac, "00:1A:2B:50:00:01");
        EXPECT_EQ(device->reason, "reason 0");
        EXPECT_EQ(device->durationMs, 10);
        EXPECT_NE(recorder.OnResult(Result(2, 0, 8)), nullptr);
        recorder.EndRun();
        // Flush is waited on with a limit of 30000, so the journal holds both runs before the
        // recorder is destroyed and the file is reopened.
        ASSERT_TRUE(recorder.Flush(30000));
        EXPECT_GT(recorder.Run().id, 0);
    }
    CSqliteJournal journal(path);
    std::string error;
    std::vector<JOURNAL_RUN> runs;
    ASSERT_TRUE(journal.ListRuns({}, runs, error)) << error;
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& run : runs) {
        // Each run ends with one code-0 result and one other. Run 7 has codes 0 and 4, and run 8
        // has codes 6 and 0, so each counts as one success and one failure.
        EXPECT_EQ(run.deviceCount, 2);
        EXPECT_EQ(run.successCount, 1);
        EXPECT_EQ(run.failureCount, 1);
        EXPECT_EQ(run.profileFile, "a.fac") << "the name without its folder";
    }
}

TEST(RunRecorder, SummaryCountsMostFrequentFirst)
{
    auto device = [](int code, const char* text) {
        JOURNAL_DEVICE d;
        d.code = code;
        d.result = text;
        return d;
    };
    struct SUMMARY_CASE
    {
        std::vector<JOURNAL_DEVICE> devices;
        std::string line;
    };
    // An empty list gives just "0 devices", and a single device takes the singular "device".
    const SUMMARY_CASE cases[] = {
        {{}, "0 devices"},
        {{device(0, "Success!")}, "1 device: 1 Success!"},
        {{device(4, "Disconnected!"), device(0, "Success!"), device(6, "Wrong!"),
          device(0, "Success!"), device(6, "Wrong!"), device(0, "Success!")},
         "6 devices: 3 Success!, 2 Wrong!, 1 Disconnected!"},
        {{device(6, "Wrong!"), device(-1, "Failed!")}, "2 devices: 1 Failed!, 1 Wrong!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CRunRecorder::Summary(c.devices), c.line);
    }
    // The second argument replaces the whole count-and-noun prefix; the per-result counts follow
    // it after a colon.
    EXPECT_EQ(CRunRecorder::Summary({device(0, "配置成功。")}, "1 台设备"),
              "1 台设备: 1 配置成功。");
}

} // namespace
