// Whole runs of CConfigRun against moravel-devsim on loopback, driven as
// moravel-cli drives them: the cameras found by the search library, one
// thread per ticked row, results taken until OnConfigResult ends the run, and
// what each camera recorded compared with what the profile built for it.
#include "CConfigRun.h"
#include "CDeviceRows.h"
#include "CMemoryDeviceTable.h"
#include "CProfile.h"
#include "CProfileWriter.h"
#include "CQueuedConfigResults.h"
#include "CQueuedSearchSink.h"
#include "DevsimProcess.h"
#include "Fleet.h"
#include "LogCapture.h"
#include "SearchResultParser.h"
#include "StringTable.h"
#include "TempDir.h"
#include "VexloSearch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// 127.3.0.0/24 belongs to this program; ports are taken as the kernel gives
// them, so a leftover simulator never holds one of ours.
constexpr const char* SEARCH_LISTEN = "127.3.0.1:0";
// Nothing listens here: a reported address that cannot be reached.
constexpr const char* DEAD_ADDRESS = "127.3.0.250";

const FLEET_RANGE RANGE = {"00:1a:2b:30:00", "127.3.0"};

std::string Mac(int index)
{
    return FleetMac(RANGE, index);
}

std::optional<std::string> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One moravel-devsim serving a fleet file and recording into its folder.
class Devsim
{
public:
    bool Start(const json& cameras, std::string& error)
    {
        std::filesystem::create_directory(RecordDir());
        const auto fleet = WriteFleet(m_dir.Path() / "fleet.json", cameras, RANGE);
        return m_process.Start({"--fleet", fleet.string(), "--search", SEARCH_LISTEN}, error);
    }

    std::vector<json> Events() const { return m_process.Events(); }
    std::string SearchAddress() const { return m_process.SearchAddress(); }

    // The recorded events of one camera, by kind.
    std::map<std::string, int> EventCounts(const std::string& mac) const
    {
        std::map<std::string, int> counts;
        for (const auto& e : Events()) {
            if (e.value("mac", "") == mac) {
                ++counts[e.value("event", "")];
            }
        }
        return counts;
    }

    // The simulator writes a disconnect once it sees the tool's close, which
    // may come just after the run: re-read, bounded.
    bool WaitForEveryConnectionClosed(const std::vector<std::string>& macs) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            bool closed = true;
            for (const auto& mac : macs) {
                auto counts = EventCounts(mac);
                closed = closed && counts["connect"] == counts["disconnect"];
            }
            if (closed || std::chrono::steady_clock::now() > deadline) {
                return closed;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    std::optional<std::string> Payload(const std::string& mac) const
    {
        return ReadFile(RecordDir() / (mac + ".payload"));
    }

private:
    std::filesystem::path RecordDir() const { return m_dir.Path() / "record"; }

    TempDir m_dir;
    DevsimProcess m_process{m_dir.Path() / "record"};
};

// Search reports applied to a table in order, as moravel-cli applies them,
// with a wake-up for the thread that waits for them.

void OnSearchReport(const char* mac, int kind, const char* xml, void* user)
{
    ParseSearchResult(mac, kind, xml, *static_cast<CQueuedSearchSink*>(user));
}

// Finds the simulator's cameras through the search library, probing only it.
bool Discover(const std::string& searchAddress, CMemoryDeviceTable& table, int cameras)
{
    CQueuedSearchSink reports;
    VEXLO_SEARCH_Initial(&OnSearchReport, &reports, 32);
    VEXLO_SEARCH_StartAuto(1, ParseSearchTargets(searchAddress.c_str()));
    const bool all = reports.DrainUntil(table, cameras, std::chrono::steady_clock::now() + 15s);
    VEXLO_SEARCH_Quit();
    return all;
}

struct RUN_OUTCOME
{
    int started = 0;
    bool ended = false;                   // OnConfigResult said the run is over
    int posted = 0;                       // results posted by the threads, all of them ended
    std::map<std::string, int32_t> codes; // by MAC as the table shows it
};

// One run over the ticked rows of the table, as moravel-cli drives it.
RUN_OUTCOME RunOnce(CConfigRun& run, CQueuedConfigResults& results, CMemoryDeviceTable& table,
                    CProfile& profile, const std::string& user, const std::string& password)
{
    RUN_OUTCOME outcome;
    const int before = results.Total();
    outcome.started = run.Start(table, profile, user, password);
    // The slowest path: a login never answered (20 s) after a failed address.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!outcome.ended && outcome.started > 0 && std::chrono::steady_clock::now() < deadline) {
        for (const auto& result : results.Wait(deadline)) {
            outcome.ended = run.OnConfigResult(table, result) || outcome.ended;
            // Nothing moves in this table: the row index still names the row.
            outcome.codes[table.Text(result.rowIndex, CDeviceRows::COLUMN_MAC)] = result.code;
        }
    }
    run.WaitForThreads();
    outcome.posted = results.Total() - before;
    return outcome;
}

// A profile whose images carry every byte value, so a payload that is cut,
// padded or deciphered wrongly shows.
std::vector<unsigned char> SampleProfile(std::size_t imageBytes)
{
    std::string title(imageBytes, '\0');
    for (std::size_t i = 0; i < title.size(); ++i) {
        title[i] = static_cast<char>(i * 7 + i / 256);
    }
    CProfileWriter writer;
    writer.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\r\nNtp=pool.example\r\n");
    writer.AddImage("title_icon.png", title);
    writer.AddImage("wallpaper.jpg", std::string(1001, 'W'));
    writer.AddProductType("IPC-B", "[IPCamera-Config-File]\r\nModel=B\r\n");
    writer.AddProductType("IPC-A", "[IPCamera-Config-File]\r\nModel=A\r\nTz=8\r\n");
    std::vector<unsigned char> file;
    std::string error;
    EXPECT_TRUE(writer.Build(file, error)) << error;
    return file;
}

std::string BuiltPayload(const CProfile& profile, bool isV4)
{
    std::unique_ptr<unsigned char[]> payload;
    int32_t length = 0;
    EXPECT_EQ(profile.GetSendData(isV4, payload, length), 1);
    return std::string(reinterpret_cast<const char*>(payload.get()),
                       static_cast<std::size_t>(length));
}

class ConfigRunEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        SetResourceLanguage(2057);
        auto file = SampleProfile(5000);
        ASSERT_EQ(m_profile.LoadProfileBytes(file.data(), file.size()), CProfile::LOAD_OK);
        m_productType = m_profile.FindProductType("IPC-A");
        ASSERT_GE(m_productType, 0);
    }

    // Starts the fleet, finds every camera and ticks them all.
    void StartAndDiscover(const json& cameras)
    {
        std::string error;
        ASSERT_TRUE(m_devsim.Start(cameras, error)) << error;
        const std::string search = m_devsim.SearchAddress();
        ASSERT_FALSE(search.empty());
        ASSERT_TRUE(Discover(search, m_table, static_cast<int>(cameras.size())))
            << m_table.RowCount() << " of " << cameras.size() << " cameras found";
        ASSERT_EQ(m_table.RowCount(), static_cast<int>(cameras.size()));
        for (int row = 0; row < m_table.RowCount(); ++row) {
            m_table.SetTicked(row, true);
        }
        ASSERT_EQ(CConfigRun::CheckRun(m_table, m_profile, m_productType), 0);
    }

    int Row(const std::string& mac) const
    {
        // The lookup compares the record's whole 20-byte field.
        char field[DEVICE_MAC_BUFFER_SIZE] = {};
        mac.copy(field, sizeof(field) - 1);
        return CDeviceRows::FindRowByMac(m_table, field);
    }

    std::string ResultText(const std::string& mac) const
    {
        const int row = Row(mac);
        return row < 0 ? "<no row>" : m_table.Text(row, CDeviceRows::COLUMN_RESULT);
    }

    CProfile m_profile;
    int32_t m_productType = -1;
    Devsim m_devsim;
    CMemoryDeviceTable m_table;
    CQueuedConfigResults m_results;
};

// Every path to every result, all cameras in one run: one camera's failure
// or wait keeps no other from being configured.
TEST_F(ConfigRunEndToEnd, EveryOutcomeInOneRun)
{
    struct OUTCOME_CASE
    {
        const char* name;
        json settings;
        const char* text;
        bool recorded; // the camera received the payload built for its generation
    };
    const json v3 = {{"softwareVer", "3.4.2"}};
    auto with = [](json base, const json& more) {
        base.update(more);
        return base;
    };
    const OUTCOME_CASE cases[] = {
        {"v3", v3, "Success!", true},
        {"v3, reply value 7", with(v3, {{"importReply", 7}}), "Success!", true},
        {"v4 plain login", json::object(), "Success!", true},
        {"v4 loginEncrypt 1", {{"loginEncrypt", 1}}, "Success!", true},
        {"v4 loginEncrypt 1, large nonce",
         {{"loginEncrypt", 1}, {"loginNonce", 16777215}},
         "Success!",
         true},
        {"v4 loginEncrypt 2", {{"loginEncrypt", 2}}, "Success!", true},
        {"v4 loginEncrypt 2, large nonce",
         {{"loginEncrypt", 2}, {"loginNonce", 12345678}},
         "Success!",
         true},
        {"v4 XOR field cipher",
         {{"encryptType", 65536}, {"encryptParam", "a5005aff"}},
         "Success!",
         true},
        {"v4 XOR field cipher over loginEncrypt 2",
         {{"encryptType", 65536},
          {"encryptParam", "01fe7f80"},
          {"loginEncrypt", 2},
          {"loginNonce", 4711}},
         "Success!",
         true},
        {"v4 data encryption", {{"dataEncryption", 1}}, "Success!", true},
        {"v4 data encryption, loginEncrypt 2, large nonce",
         {{"dataEncryption", 1}, {"loginEncrypt", 2}, {"loginNonce", 9999999}},
         "Success!",
         true},
        {"v3 that never answers", with(v3, {{"fault", "no-reply"}}), "Disconnected!", true},
        {"v4 hello cut short", {{"fault", "short-hello"}}, "Disconnected!", false},
        {"v4 closing on connect", {{"fault", "close-on-connect"}}, "Disconnected!", false},
        {"v4 login refused", {{"fault", "wrong-password"}}, "Username or password wrong!", false},
        // The device's own code 4 is a refusal, not the session's "no reply".
        {"v4 login refused with code 4",
         {{"fault", "login-code:4"}},
         "Username or password wrong!",
         false},
        {"v4 login never answered", {{"fault", "no-reply"}}, "Disconnected!", false},
        {"v4 status 500", {{"fault", "status:500"}}, "Failed!", true},
        {"v4 request never answered", {{"fault", "no-api-reply"}}, "Failed!", true},
        {"v4 dropped after login", {{"fault", "drop-after-login"}}, "Failed!", false},
    };
    json cameras = json::array();
    int index = 0;
    for (const auto& c : cases) {
        cameras.push_back(c.settings);
        ++index;
    }
    ASSERT_NO_FATAL_FAILURE(StartAndDiscover(cameras));

    CConfigRun run(m_results);
    // The unanswered login ends at a shortened window rather than the 20 s
    // one; still well above what a loaded machine needs to answer.
    SessionTimeouts timeouts;
    timeouts.login = 4000ms;
    run.SetSessionTimeouts(timeouts);
    RUN_OUTCOME outcome = RunOnce(run, m_results, m_table, m_profile, "admin", "402817");
    ASSERT_EQ(outcome.started, index);
    EXPECT_TRUE(outcome.ended);
    EXPECT_FALSE(run.IsRunning());
    EXPECT_EQ(outcome.posted, index) << "one result per camera";

    const std::string v3Payload = BuiltPayload(m_profile, false);
    const std::string v4Payload = BuiltPayload(m_profile, true);
    std::vector<std::string> macs;
    index = 0;
    for (const auto& c : cases) {
        const std::string mac = Mac(index++);
        macs.push_back(mac);
        const std::string shown = CDeviceRows::UpperMac(mac.c_str());
        EXPECT_EQ(ResultText(mac), c.text) << c.name;
        ASSERT_EQ(outcome.codes.count(shown), 1u) << c.name;
        EXPECT_EQ(CConfigRun::ResultText(outcome.codes[shown]), c.text) << c.name;

        const bool isV4 = c.settings.value("softwareVer", "4")[0] != '3';
        const auto recorded = m_devsim.Payload(mac);
        ASSERT_EQ(recorded.has_value(), c.recorded) << c.name;
        if (recorded) {
            const std::string& built = isV4 ? v4Payload : v3Payload;
            EXPECT_EQ(recorded->size(), built.size()) << c.name;
            EXPECT_TRUE(*recorded == built) << c.name << ": payload differs";
        }
        const auto counts = m_devsim.EventCounts(mac);
        EXPECT_EQ(counts.count("refused"), 0u) << c.name << ": the camera refused a request";
        EXPECT_EQ(counts.count("connect") ? counts.at("connect") : 0, 1) << c.name;
    }
    EXPECT_TRUE(m_devsim.WaitForEveryConnectionClosed(macs)) << "a session was left open";
}

// Every wait of a run ends by its limit whatever the device sends: a reply
// that drips in byte by byte and a device that keeps notifying instead of
// answering end at the session's windows or at the device time-out, with
// the result and reason of a missing answer, while the healthy devices of
// the same run succeed.
TEST_F(ConfigRunEndToEnd, DeadlinesHoldWhateverADeviceSends)
{
    const json v3 = {{"softwareVer", "3.4.2"}};
    auto with = [](json base, const json& more) {
        base.update(more);
        return base;
    };
    // A dripped reply would take seconds longer than any limit below.
    const json devices[] = {
        v3,
        json::object(),
        with(v3, {{"fault", "drip:300"}}),
        {{"fault", "drip:300"}},
        {{"fault", "chatty:100"}},
    };
    // Named here: a local class may not name the array itself.
    constexpr std::size_t DEVICE_COUNT = std::size(devices);
    struct EXPECTED
    {
        const char* text;
        const char* reason;
    };
    struct LIMITS_CASE
    {
        const char* name;
        std::chrono::milliseconds window; // login, import and "ImportFacConf" answer
        std::chrono::milliseconds deviceTimeout;
        EXPECTED expected[DEVICE_COUNT];
    };
    const LIMITS_CASE cases[] = {
        {"short windows",
         1000ms,
         30000ms,
         {{"Success!", ""},
          {"Success!", ""},
          {"Disconnected!", "no answer within 1 s"},
          {"Disconnected!", "no answer within 1 s"},
          {"Failed!", "no answer within 1 s"}}},
        {"short device time-out",
         5000ms,
         2000ms,
         {{"Success!", ""},
          {"Success!", ""},
          {"Disconnected!", "no answer within the device time-out"},
          {"Disconnected!", "no answer within the device time-out"},
          {"Failed!", "no answer within the device time-out"}}},
    };
    const json cameras = std::vector<json>(std::begin(devices), std::end(devices));
    ASSERT_NO_FATAL_FAILURE(StartAndDiscover(cameras));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CConfigRun run(m_results);
        SessionTimeouts timeouts;
        timeouts.login = c.window;
        timeouts.import = c.window;
        timeouts.apiReply = c.window;
        run.SetSessionTimeouts(timeouts);
        run.SetDeviceTimeout(c.deviceTimeout);
        const int before = m_results.Total();
        ASSERT_EQ(run.Start(m_table, m_profile, "admin", "402817"),
                  static_cast<int>(std::size(devices)));
        std::map<std::string, CONFIG_RESULT> results; // by MAC as the table shows it
        bool over = false;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!over && std::chrono::steady_clock::now() < deadline) {
            for (const auto& result : m_results.Wait(deadline)) {
                over = run.OnConfigResult(m_table, result) || over;
                results[m_table.Text(result.rowIndex, CDeviceRows::COLUMN_MAC)] = result;
            }
        }
        ASSERT_TRUE(over);
        run.WaitForThreads();
        EXPECT_EQ(m_results.Total() - before, static_cast<int>(std::size(devices)));

        const auto limit = std::min(c.window, c.deviceTimeout);
        for (int i = 0; i < static_cast<int>(std::size(devices)); ++i) {
            SCOPED_TRACE(devices[i].dump());
            const CONFIG_RESULT& result = results[CDeviceRows::UpperMac(Mac(i).c_str())];
            EXPECT_EQ(ResultText(Mac(i)), c.expected[i].text);
            EXPECT_EQ(result.reason, c.expected[i].reason);
            if (c.expected[i].reason[0] != '\0') {
                // Ended by its limit, not by the device's last byte.
                EXPECT_GE(result.durationMs, limit.count() - 50);
                EXPECT_LT(result.durationMs, limit.count() + 2000);
            }
        }
    }
}

// The second reported address is tried first; a failed address is logged
// once and is not a failure of the device.
TEST_F(ConfigRunEndToEnd, AddressesAreTriedSecondThenFirst)
{
    enum class REACHABLE
    {
        FirstOnly,
        SecondOnly,
        Neither,
        NoSecond, // only one address reported
    };
    struct ADDRESS_CASE
    {
        const char* name;
        bool v3;
        REACHABLE reachable;
        const char* text;
        std::vector<const char*> failed; // "ip2" / "ip", in logged order
    };
    const ADDRESS_CASE cases[] = {
        {"v3 reachable at its first address only", true, REACHABLE::FirstOnly, "Success!", {"ip2"}},
        {"v4 reachable at its first address only",
         false,
         REACHABLE::FirstOnly,
         "Success!",
         {"ip2"}},
        {"v4 reached at its second address", false, REACHABLE::SecondOnly, "Success!", {}},
        // An empty second address is not an address: nothing to try or log.
        {"v3 without a second address", true, REACHABLE::NoSecond, "Success!", {}},
        {"v4 without a second address", false, REACHABLE::NoSecond, "Success!", {}},
        {"v3 reachable at neither address",
         true,
         REACHABLE::Neither,
         "Disconnected!",
         {"ip2", "ip"}},
        {"v4 reachable at neither address",
         false,
         REACHABLE::Neither,
         "Disconnected!",
         {"ip2", "ip"}},
    };
    json cameras = json::array();
    int index = 0;
    for (const auto& c : cases) {
        const std::string ip = "127.3.0." + std::to_string(10 + index);
        json camera = {{"mac", Mac(index)}};
        if (c.v3) {
            camera["softwareVer"] = "3.4.2";
        }
        switch (c.reachable) {
        case REACHABLE::FirstOnly:
            camera.update({{"listen", ip + ":0"}, {"ip", ip}, {"ip2", DEAD_ADDRESS}});
            break;
        case REACHABLE::SecondOnly:
            camera.update({{"listen", ip + ":0"}, {"ip", DEAD_ADDRESS}, {"ip2", ip}});
            break;
        case REACHABLE::NoSecond:
            camera.update({{"listen", ip + ":0"}});
            break;
        case REACHABLE::Neither:
            // No listener; port 9 so that the reported port is not 0.
            camera.update(
                {{"listen", ip + ":9"}, {"ip", ip}, {"ip2", DEAD_ADDRESS}, {"fault", "refuse"}});
            break;
        }
        cameras.push_back(camera);
        ++index;
    }
    ASSERT_NO_FATAL_FAILURE(StartAndDiscover(cameras));

    CSpdLogger* logger = GetProcessLogger();
    const int level = logger->GetLevel();
    logger->SetLevel(1);
    LogCapture log;
    CConfigRun run(m_results);
    RUN_OUTCOME outcome = RunOnce(run, m_results, m_table, m_profile, "admin", "402817");
    logger->SetLevel(level);
    ASSERT_TRUE(outcome.ended);

    index = 0;
    for (const auto& c : cases) {
        const std::string mac = Mac(index++);
        EXPECT_EQ(ResultText(mac), c.text) << c.name;
        const int row = Row(mac);
        ASSERT_GE(row, 0) << c.name;
        const DEVICE_SEARCH_INFO* record = m_table.Record(row);
        std::vector<std::string> expected;
        for (const char* which : c.failed) {
            const char* ip = std::string(which) == "ip2" ? record->ip2 : record->ip;
            expected.push_back("connect " + std::string(ip) + ":" +
                               std::to_string(record->dataPort) + " failed 15, mac: " + mac);
        }
        const char* function = c.v3 ? "CMoravelDlg::SetV3Content" : "CMoravelDlg::SendAPIRequest";
        std::vector<std::string> logged;
        for (const auto& r : log.Matching(", mac: " + mac)) {
            if (c.reachable == REACHABLE::NoSecond) {
                EXPECT_LT(r.level, 2) << c.name << ": " << r.function << " " << r.message;
            }
            // The session logs its own "connect failed" lines too.
            if (r.message.rfind("connect ", 0) == 0 && r.function.rfind("CMoravelDlg::", 0) == 0) {
                logged.push_back(r.message);
                EXPECT_EQ(r.level, 2) << c.name;
                EXPECT_EQ(r.function, function) << c.name;
            }
        }
        EXPECT_EQ(logged, expected) << c.name;
        const auto counts = m_devsim.EventCounts(mac);
        EXPECT_EQ(counts.count("connect") ? counts.at("connect") : 0,
                  c.reachable == REACHABLE::Neither ? 0 : 1)
            << c.name << ": the request is sent once";
    }
}

// The login name and password reach only v4 cameras; an empty password is
// sent as it is and the camera decides.
TEST_F(ConfigRunEndToEnd, CredentialsDecideOnlyForV4Cameras)
{
    const json cameras = {
        {{"softwareVer", "3.4.2"}},
        {{"password", "s3cret"}},
        {{"password", ""}},
    };
    ASSERT_NO_FATAL_FAILURE(StartAndDiscover(cameras));

    struct CREDENTIALS_CASE
    {
        const char* user;
        const char* password;
        const char* texts[3];
    };
    const CREDENTIALS_CASE cases[] = {
        {"admin", "s3cret", {"Success!", "Success!", "Username or password wrong!"}},
        {"admin", "", {"Success!", "Username or password wrong!", "Success!"}},
        {"nobody",
         "s3cret",
         {"Success!", "Username or password wrong!", "Username or password wrong!"}},
    };
    // One run object for all: each run starts from the previous one's state.
    CConfigRun run(m_results);
    for (const auto& c : cases) {
        RUN_OUTCOME outcome = RunOnce(run, m_results, m_table, m_profile, c.user, c.password);
        ASSERT_TRUE(outcome.ended) << c.user << "/" << c.password;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ResultText(Mac(i)), c.texts[i])
                << "camera " << i << " with " << c.user << "/" << c.password;
        }
    }
}

// Stopping a run: the first request starts no further device and gives the
// rest "Not started!"; the second cuts off every device still at work,
// whatever it waits for (its hello, the login answer, the import's or the
// "ImportFacConf" answer), long before any of those waits would end.
TEST_F(ConfigRunEndToEnd, StopThenAbandonEndsEveryWaitOfTheDevicesAtWork)
{
    // Two cameras of each kind of wait, so that whichever two the table
    // order leaves out, every kind is at work.
    const std::vector<json> settings = {
        {{"fault", "short-hello"}},                        // waits for the rest of its hello
        {{"fault", "no-reply"}},                           // waits for the login answer
        {{"fault", "no-reply"}, {"softwareVer", "3.4.2"}}, // waits for the import's answer
        {{"fault", "no-api-reply"}},                       // waits for the API answer
    };
    json cameras = json::array();
    for (size_t i = 0; i < 8; ++i) {
        cameras.push_back(settings[i % settings.size()]);
    }
    ASSERT_NO_FATAL_FAILURE(StartAndDiscover(cameras));
    CConfigRun run(m_results);
    SessionTimeouts timeouts;
    timeouts.connect = timeouts.login = timeouts.import = timeouts.apiReply = 60000ms;
    run.SetSessionTimeouts(timeouts);
    run.SetJobs(6);
    ASSERT_EQ(run.Start(m_table, m_profile, "admin", "402817"), 8);

    // Every started device has reached its wait: connected, and the ones
    // past their hello have sent their request.
    auto reached = [&](const char* event) {
        int count = 0;
        for (const auto& e : m_devsim.Events()) {
            count += e.value("event", "") == event;
        }
        return count;
    };
    const auto settled = std::chrono::steady_clock::now() + 20s;
    while ((reached("connect") < 6 || reached("request") + reached("received") < 4) &&
           std::chrono::steady_clock::now() < settled) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(reached("connect"), 6) << [&] {
        std::string all;
        for (const auto& e : m_devsim.Events()) {
            all += e.dump() + "\n";
        }
        return all;
    }();

    EXPECT_EQ(run.RequestStop(), 6);
    std::vector<CONFIG_RESULT> results = m_results.Wait(std::chrono::steady_clock::now() + 5s);
    ASSERT_EQ(results.size(), 2u) << "the two devices never started report at once";
    for (const auto& result : results) {
        EXPECT_EQ(result.code, CConfigRun::RESULT_NOT_STARTED);
        EXPECT_EQ(result.reason, CConfigRun::NOT_STARTED_REASON);
        EXPECT_EQ(result.startedAt, std::chrono::system_clock::time_point{});
        EXPECT_FALSE(run.OnConfigResult(m_table, result));
    }
    EXPECT_EQ(run.InFlight(), 6);

    const auto abandoned = std::chrono::steady_clock::now();
    run.Abandon();
    bool over = false;
    int cutOff = 0;
    while (!over && std::chrono::steady_clock::now() < abandoned + 30s) {
        for (const auto& result : m_results.Wait(abandoned + 30s)) {
            EXPECT_EQ(result.code, 3) << result.reason;
            EXPECT_EQ(result.reason, CConfigRun::ABANDONED_REASON);
            EXPECT_NE(result.startedAt, std::chrono::system_clock::time_point{});
            ++cutOff;
            over = run.OnConfigResult(m_table, result) || over;
        }
    }
    // Far below the minute each of those waits would have lasted.
    EXPECT_LT(std::chrono::steady_clock::now() - abandoned, 10s);
    EXPECT_TRUE(over);
    EXPECT_EQ(cutOff, 6);
    run.WaitForThreads();
    int notStarted = 0;
    for (int row = 0; row < m_table.RowCount(); ++row) {
        notStarted += m_table.Text(row, CDeviceRows::COLUMN_RESULT) == "Not started!";
    }
    EXPECT_EQ(notStarted, 2);
}

} // namespace
