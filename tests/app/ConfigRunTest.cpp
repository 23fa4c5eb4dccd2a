#include "CConfigRun.h"
#include "CMemoryDeviceTable.h"
#include "CProductTypeCheck.h"
#include "CProfile.h"
#include "CProfileWriter.h"
#include "CQueuedConfigResults.h"
#include "LoopbackListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>

namespace {

using namespace std::chrono_literals;

// One ticked v4 row at the top; by default its address refuses (nothing
// listens on port 1). Without an address it fails without a connection.
void AddUnreachableRow(CMemoryDeviceTable& table, const char* mac, int port = 1,
                       const char* ip = "127.0.0.1")
{
    auto* info = new DEVICE_SEARCH_INFO();
    std::strncpy(info->mac, mac, sizeof(info->mac) - 1);
    std::strncpy(info->ip, ip, sizeof(info->ip) - 1);
    std::strncpy(info->softwareVer, "4.0.0", sizeof(info->softwareVer) - 1);
    info->dataPort = port;
    table.InsertRow(0);
    table.SetText(0, 2, mac);
    table.SetRecord(0, info);
    table.SetTicked(0, true);
}

// Customer "C" and the product type "IPC", and with withBadType a second type
// "BAD" whose section lacks the marker.
void LoadSample(CProfile& profile, bool withBadType)
{
    CProfileWriter writer;
    writer.SetCustomer("C", "[IPCamera-Config-File]\r\na=1\r\n");
    writer.AddProductType("IPC", "[IPCamera-Config-File]\r\nb=2\r\n");
    if (withBadType) {
        writer.AddProductType("BAD", "not a configuration");
    }
    std::vector<unsigned char> bytes;
    std::string error;
    ASSERT_TRUE(writer.Build(bytes, error)) << error;
    ASSERT_EQ(profile.LoadProfileBytes(bytes.data(), bytes.size()), CProfile::LOAD_OK);
}

void LoadProfile(CProfile& profile)
{
    ASSERT_NO_FATAL_FAILURE(LoadSample(profile, false));
    ASSERT_TRUE(profile.ParseProfileConfig(profile.DefaultProductType()));
}

// A device that never sends its hello: the kernel accepts its connections and
// nobody answers them.
using SilentListener = LoopbackListener;

std::vector<CONFIG_RESULT> TakeResults(CQueuedConfigResults& results, std::size_t count)
{
    std::vector<CONFIG_RESULT> taken;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (taken.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (auto& result : results.Wait(deadline)) {
            taken.push_back(std::move(result));
        }
    }
    return taken;
}

// Throws out of the first post of a worker, as a full queue would.
class ThrowingOnceSink : public CQueuedConfigResults
{
public:
    void PostConfigResult(const CONFIG_RESULT& result) override
    {
        if (!m_thrown.exchange(true)) {
            throw std::runtime_error("queue full");
        }
        CQueuedConfigResults::PostConfigResult(result);
    }

private:
    std::atomic<bool> m_thrown{false};
};

} // namespace

TEST(ConfigRun, ResultOfAnEarlierRunChangesNothing)
{
    CProfile profile;
    LoadProfile(profile);
    CMemoryDeviceTable table;
    AddUnreachableRow(table, "00:1a:2b:00:00:01");
    CQueuedConfigResults results;
    CConfigRun run(results);

    ASSERT_EQ(run.Start(table, profile, "admin", "402817"), 1);
    auto first = results.Wait(std::chrono::steady_clock::now() + 60s);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].code, CConfigRun::RESULT_DISCONNECTED);
    EXPECT_TRUE(run.OnConfigResult(table, first[0]));
    EXPECT_EQ(table.Text(0, 6), "Disconnected!");

    // The next run clears the row; the first run's result, late, must not land.
    ASSERT_EQ(run.Start(table, profile, "admin", "402817"), 1);
    EXPECT_EQ(table.Text(0, 6), "");
    CONFIG_RESULT stale = first[0];
    stale.code = CConfigRun::RESULT_SUCCESS;
    EXPECT_FALSE(run.OnConfigResult(table, stale));
    EXPECT_EQ(table.Text(0, 6), "");
    EXPECT_TRUE(run.IsRunning());

    auto second = results.Wait(std::chrono::steady_clock::now() + 60s);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(run.OnConfigResult(table, second[0]));
    EXPECT_EQ(table.Text(0, 6), "Disconnected!");
    EXPECT_FALSE(run.IsRunning());
}

TEST(ConfigRun, ResultTexts)
{
    struct Case
    {
        int32_t code;
        int id;
    };
    const Case cases[] = {{0, 1011}, {1, 1013}, {2, 1014},  {4, 1015},
                          {6, 1030}, {3, 1016}, {-1, 1016}, {500, 1016}};
    for (const auto& c : cases) {
        EXPECT_EQ(CConfigRun::ResultTextId(c.code), c.id) << c.code;
    }
}

// Thread or memory limits never abort a run: every device still reports,
// "Failed!" with the reason, and the run ends.
TEST(ConfigRun, DevicesWithoutAThreadFail)
{
    CProfile profile;
    LoadProfile(profile);
    CMemoryDeviceTable table;
    AddUnreachableRow(table, "00:1a:2b:00:00:01");
    AddUnreachableRow(table, "00:1a:2b:00:00:02");
    CQueuedConfigResults results;
    CConfigRun run(results);
    int attempts = 0;
    run.SetThreadFactory([&attempts](std::function<void()>) -> std::thread {
        ++attempts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });

    ASSERT_EQ(run.Start(table, profile, "admin", "402817"), 2);
    EXPECT_GE(attempts, 1);
    auto taken = TakeResults(results, 2);
    ASSERT_EQ(taken.size(), 2u);
    bool over = false;
    for (const auto& result : taken) {
        EXPECT_EQ(CConfigRun::ResultText(result.code), "Failed!");
        EXPECT_NE(result.reason.find("thread"), std::string::npos) << result.reason;
        over = run.OnConfigResult(table, result);
    }
    EXPECT_TRUE(over);
    EXPECT_EQ(table.Text(0, 6), "Failed!");
    EXPECT_EQ(table.Text(1, 6), "Failed!");
}

// The pool has at most "jobs" workers, 0 meaning one per device; the devices
// are still all configured.
TEST(ConfigRun, WorkersAreBoundedByJobs)
{
    struct JOBS_CASE
    {
        int jobs;
        int devices;
        int workers;
    };
    const JOBS_CASE cases[] = {{1, 3, 1}, {2, 3, 2}, {5, 3, 3}, {0, 3, 3}};
    CProfile profile;
    LoadProfile(profile);
    for (const auto& c : cases) {
        SCOPED_TRACE("jobs " + std::to_string(c.jobs));
        CMemoryDeviceTable table;
        for (int i = 0; i < c.devices; ++i) {
            AddUnreachableRow(table, ("00:1a:2b:00:01:0" + std::to_string(i)).c_str(), 1, "");
        }
        CQueuedConfigResults results;
        CConfigRun run(results);
        run.SetJobs(c.jobs);
        int made = 0;
        run.SetThreadFactory([&made](std::function<void()> body) {
            ++made;
            return std::thread(std::move(body));
        });
        ASSERT_EQ(run.Start(table, profile, "admin", "402817"), c.devices);
        EXPECT_EQ(made, c.workers);
        auto taken = TakeResults(results, static_cast<std::size_t>(c.devices));
        ASSERT_EQ(taken.size(), static_cast<std::size_t>(c.devices));
        bool over = false;
        for (const auto& result : taken) {
            EXPECT_EQ(result.code, CConfigRun::RESULT_DISCONNECTED);
            over = run.OnConfigResult(table, result);
        }
        EXPECT_TRUE(over);
    }
}

// A device whose row left the table keeps the run going until it reports:
// the next run must not reach the same camera while it is still at work.
TEST(ConfigRun, RowThatLeftTheTableKeepsTheRunBusy)
{
    CProfile profile;
    LoadProfile(profile);
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    CMemoryDeviceTable table;
    AddUnreachableRow(table, "00:1a:2b:00:02:02", silent.Port()); // row 1
    AddUnreachableRow(table, "00:1a:2b:00:02:01");                // row 0
    CQueuedConfigResults results;
    CConfigRun run(results);
    // One job: row 0 reports before the silent device begins. The silent
    // device ends at its deadline, not at the 5 s hello wait.
    run.SetJobs(1);
    run.SetDeviceTimeout(400ms);

    ASSERT_EQ(run.Start(table, profile, "admin", "402817"), 2);
    table.DeleteRow(1);
    auto first = TakeResults(results, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].rowIndex, 0);
    EXPECT_FALSE(run.OnConfigResult(table, first[0]));
    EXPECT_TRUE(run.IsRunning());
    EXPECT_EQ(table.Text(0, 6), "Disconnected!");

    auto second = TakeResults(results, 1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].code, CConfigRun::RESULT_DISCONNECTED);
    EXPECT_GE(second[0].durationMs, 350);
    EXPECT_TRUE(run.OnConfigResult(table, second[0]));
    EXPECT_FALSE(run.IsRunning());
}

// A step that throws on a worker fails its device with the reason; the
// device reports once, the worker goes on with the next and the run ends.
TEST(ConfigRun, ThrowingStepFailsOnlyItsDevice)
{
    CProfile profile;
    LoadProfile(profile);
    CMemoryDeviceTable table;
    AddUnreachableRow(table, "00:1a:2b:00:03:02", 1, "");
    AddUnreachableRow(table, "00:1a:2b:00:03:01", 1, "");
    ThrowingOnceSink results;
    CConfigRun run(results);
    run.SetJobs(1);

    ASSERT_EQ(run.Start(table, profile, "admin", "402817"), 2);
    auto taken = TakeResults(results, 2);
    // Anything further would come right after the second: the one worker
    // has ended by then.
    run.WaitForThreads();
    for (auto& late : results.Wait(std::chrono::steady_clock::now())) {
        taken.push_back(late);
    }
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].rowIndex, 0);
    EXPECT_EQ(taken[0].code, CConfigRun::RESULT_FAILED);
    EXPECT_EQ(taken[0].reason, "queue full");
    EXPECT_EQ(taken[1].rowIndex, 1);
    EXPECT_EQ(taken[1].code, CConfigRun::RESULT_DISCONNECTED);
    EXPECT_FALSE(run.OnConfigResult(table, taken[0]));
    EXPECT_TRUE(run.OnConfigResult(table, taken[1]));
    EXPECT_EQ(table.Text(0, 6), "Failed!");
}

// Each product type a ticked device will get must parse; a device that will
// be refused needs none.
TEST(ConfigRun, CheckRunWithAutoParsesTheTypesInUse)
{
    CProfile profile;
    ASSERT_NO_FATAL_FAILURE(LoadSample(profile, true));
    struct CHECK_CASE
    {
        std::vector<const char*> models;
        int message;
    };
    const CHECK_CASE cases[] = {
        {{"IPC", "IPC", "IPC"}, 0},
        {{"IPC", "BAD", "IPC"}, 1027},
        {{"IPC", "UNLISTED"}, 0},
    };
    for (const auto& c : cases) {
        CMemoryDeviceTable table;
        for (const char* model : c.models) {
            AddUnreachableRow(table, "00:1a:2b:00:05:01");
            std::strncpy(table.Record(0)->productModel, model,
                         sizeof(DEVICE_SEARCH_INFO::productModel) - 1);
        }
        EXPECT_EQ(CConfigRun::CheckRun(table, profile, CProductTypeCheck::AUTO), c.message)
            << c.models.size() << " devices, second " << c.models[1];
    }
}

// A product type whose section does not parse gives its devices no payload:
// they are decided at the start like refused ones (no worker, no contact),
// with "configuration content error!" and the reason; the others go on.
TEST(ConfigRun, DeviceWithoutAPayloadIsNotContacted)
{
    CProfile profile;
    ASSERT_NO_FATAL_FAILURE(LoadSample(profile, true));

    CMemoryDeviceTable table;
    AddUnreachableRow(table, "00:1a:2b:00:04:02", 1, ""); // row 1: fails without a connection
    AddUnreachableRow(table, "00:1a:2b:00:04:01");        // row 0: would refuse a connection
    std::strncpy(table.Record(0)->productModel, "BAD", sizeof(DEVICE_SEARCH_INFO::productModel));
    std::strncpy(table.Record(1)->productModel, "IPC", sizeof(DEVICE_SEARCH_INFO::productModel));
    CQueuedConfigResults results;
    CConfigRun run(results);
    run.SetJobs(0);
    int made = 0;
    run.SetThreadFactory([&made](std::function<void()> body) {
        ++made;
        return std::thread(std::move(body));
    });
    run.ChooseProductType(CProductTypeCheck::AUTO);

    ASSERT_EQ(run.Start(table, profile, "admin", "402817"), 2);
    EXPECT_EQ(made, 1) << "only the device with a payload takes a worker";
    auto taken = TakeResults(results, 2);
    ASSERT_EQ(taken.size(), 2u);
    std::map<int, CONFIG_RESULT> byRow;
    for (const auto& result : taken) {
        byRow[result.rowIndex] = result;
    }
    ASSERT_EQ(byRow.size(), 2u);
    EXPECT_EQ(byRow[0].code, CConfigRun::RESULT_CONTENT);
    EXPECT_NE(byRow[0].reason.find("BAD"), std::string::npos) << byRow[0].reason;
    EXPECT_EQ(byRow[1].code, CConfigRun::RESULT_DISCONNECTED);
    bool over = false;
    for (const auto& result : taken) {
        over = run.OnConfigResult(table, result);
    }
    EXPECT_TRUE(over);
    EXPECT_EQ(table.Text(0, 6), "configuration content error!");
}
