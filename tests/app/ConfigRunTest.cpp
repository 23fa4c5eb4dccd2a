#include "CConfigRun.h"
#include "CMemoryDeviceTable.h"
#include "CProfile.h"
#include "CProfileWriter.h"
#include "CQueuedConfigResults.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace std::chrono_literals;

// One ticked v4 row whose addresses refuse at once (nothing listens on port 1).
void AddUnreachableRow(CMemoryDeviceTable& table, const char* mac)
{
    auto* info = new DEVICE_SEARCH_INFO();
    std::strncpy(info->mac, mac, sizeof(info->mac) - 1);
    std::strncpy(info->ip, "127.0.0.1", sizeof(info->ip) - 1);
    std::strncpy(info->softwareVer, "4.0.0", sizeof(info->softwareVer) - 1);
    info->dataPort = 1;
    table.InsertRow(0);
    table.SetText(0, 2, mac);
    table.SetRecord(0, info);
    table.SetTicked(0, true);
}

void LoadProfile(CProfile& profile)
{
    CProfileWriter writer;
    writer.SetCustomer("C", "[IPCamera-Config-File]\r\na=1\r\n");
    writer.AddProductType("IPC", "[IPCamera-Config-File]\r\nb=2\r\n");
    std::vector<unsigned char> bytes;
    std::string error;
    ASSERT_TRUE(writer.Build(bytes, error)) << error;
    ASSERT_EQ(profile.LoadProfileBytes(bytes.data(), bytes.size()), CProfile::LOAD_OK);
    ASSERT_TRUE(profile.ParseProfileConfig(profile.DefaultProductType()));
}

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
