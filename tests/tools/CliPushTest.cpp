// moravel-cli push --json against moravel-devsim on loopback: the keys of
// each row, the result codes and texts, and the exit status.
#include "CProfileWriter.h"
#include "CliRun.h"
#include "DevsimProcess.h"
#include "Fleet.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// 127.3.2.0/24 belongs to this test; ports are the kernel's choice.
const char* const PUSH_MACS[] = {"00:1a:2b:32:00:01", "00:1a:2b:32:00:02", "00:1a:2b:32:00:03",
                                 "00:1a:2b:32:00:04"};

// Four cameras answer on 127.3.2.x: two configure cleanly, one is set to fail with status 500 and
// one to refuse the login. Each case pushes the same profile through the search address and checks
// the exit status, a piece of standard error and every JSON row.
TEST(CliPush, JsonRowsCodesAndExitStatus)
{
    TempDir dir;
    const json cameras = {
        {{"mac", PUSH_MACS[0]}},
        {{"mac", PUSH_MACS[1]}, {"softwareVer", "3.4.2"}},
        {{"mac", PUSH_MACS[2]}, {"fault", "status:500"}},
        {{"mac", PUSH_MACS[3]}, {"fault", "wrong-password"}},
    };
    // Each camera names its own MAC, so the first member is left empty; the second keeps the
    // simulated cameras inside this test's 127.3.2 range.
    const auto fleet = WriteFleet(dir.Path() / "fleet.json", cameras, {"", "127.3.2"});
    std::filesystem::create_directory(dir.Path() / "record");
    DevsimProcess devsim(dir.Path() / "record");
    std::string error;
    // Port 0 lets the kernel pick the search port; SearchAddress below reads back the address
    // actually bound, which the CLI gets as --target.
    ASSERT_TRUE(devsim.Start({"--fleet", fleet.string(), "--search", "127.3.2.1:0"}, error))
        << error;
    // Maps each lower-case fleet MAC to the "ip:port" its camera listens on, which the rows' ip
    // and dataPort are checked against.
    const auto listen = devsim.ListenByMac();
    const std::string search = devsim.SearchAddress();
    ASSERT_FALSE(search.empty());

    // The profile holds one customer and only product type IPC-A, so the case asking for IPC-Z
    // must be turned down.
    CProfileWriter writer;
    writer.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\r\n");
    writer.AddProductType("IPC-A", "[IPCamera-Config-File]\r\nModel=A\r\n");
    const std::string profile = (dir.Path() / "sample.fac").string();
    ASSERT_TRUE(writer.WriteFile(profile, error)) << error;

    struct PUSH_CASE
    {
        const char* name;
        std::string arguments;
        int status;
        // Keys are lower case while rows show MACs in upper case, so each row's MAC is lowered
        // before lookup. An empty map means standard output must stay empty.
        std::map<std::string, int> codes; // by MAC as written in the fleet
        // An empty diagnostic always matches, since find("") returns 0.
        const char* diagnostic;           // part of standard error
    };
    // The first case writes a MAC in upper case to show that choosing ignores case. The second
    // expects exit 1 because two of the four fail. The last two are refused before any device is
    // touched: exit 2 and no output. --wait 1 bounds the search for a MAC that never answers.
    const PUSH_CASE cases[] = {
        {"chosen MACs in any case, all configured",
         "--mac 00:1A:2B:32:00:01 --mac 00:1a:2b:32:00:02",
         0,
         {{PUSH_MACS[0], 0}, {PUSH_MACS[1], 0}},
         ""},
        {"every camera, two of them failing",
         "--all --expect 4",
         1,
         {{PUSH_MACS[0], 0}, {PUSH_MACS[1], 0}, {PUSH_MACS[2], -1}, {PUSH_MACS[3], 6}},
         ""},
        {"unknown product type", "--all --product-type IPC-Z", 2, {}, "unknown product type"},
        {"MAC not found", "--wait 1 --mac 00:1a:2b:32:ff:ff", 2, {}, "was not found"},
    };
    const std::map<int, std::string> texts = {
        {0, "Success!"}, {-1, "Failed!"}, {6, "Username or password wrong!"}};
    // The row must carry exactly these keys; comparing whole sets catches both missing and extra
    // ones.
    const std::set<std::string> keys = {
        "ip",         "ip2",  "mac",    "dataPort", "name",      "productType", "softwareVersion",
        "generation", "code", "result", "reason",   "durationMs"};
    // What happened, in English, for the devices that did not succeed.
    const std::map<std::string, std::string> reasons = {
        {PUSH_MACS[2], "status 500"}, {PUSH_MACS[3], "login refused, device code 3"}};
    // All cases share one simulator; the earlier pushes do not change what later cases expect.
    for (const auto& c : cases) {
        const CLI_RUN run = RunCli(dir.Path(), "push --profile sample.fac --json --target " +
                                                   search + " " + c.arguments);
        const int status = run.status;
        const std::string& out = run.out;
        const std::string& err = run.err;
        EXPECT_EQ(status, c.status) << c.name << "\n" << err;
        EXPECT_NE(err.find(c.diagnostic), std::string::npos) << c.name << "\n" << err;
        if (c.codes.empty()) {
            EXPECT_EQ(out, "") << c.name;
            continue;
        }
        // With exceptions off, bad JSON yields a discarded value rather than throwing, so the
        // is_array assertion reports the text instead of crashing the test.
        const json rows = json::parse(out, nullptr, false);
        ASSERT_TRUE(rows.is_array()) << c.name << "\n" << out;
        // One row per chosen camera: two for the --mac case, four for --all.
        ASSERT_EQ(rows.size(), c.codes.size()) << c.name << "\n" << out;
        for (const auto& row : rows) {
            std::set<std::string> seen;
            for (const auto& [key, value] : row.items()) {
                seen.insert(key);
            }
            EXPECT_EQ(seen, keys) << c.name;
            std::string mac = row.value("mac", "");
            std::string lower = mac;
            // The cast to unsigned char keeps std::tolower defined for any byte.
            for (char& ch : lower) {
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            ASSERT_EQ(c.codes.count(lower), 1u) << c.name << ": " << mac;
            // "00:1A:2B:32:00:01" lowers to "00:1a:2b:32:00:01". The two differ only if the row
            // had an upper-case hex letter, which every MAC here contains.
            EXPECT_NE(mac, lower) << "the MAC is shown upper case";
            const int code = c.codes.at(lower);
            // 99 is not a code of any case, so a row without "code" fails here instead of passing
            // by default.
            EXPECT_EQ(row.value("code", 99), code) << c.name << ": " << mac;
            EXPECT_EQ(row.value("result", ""), texts.at(code)) << c.name << ": " << mac;
            // Successful devices must give an empty reason; the default "?" makes a missing key
            // fail.
            const auto reason = reasons.find(lower);
            EXPECT_EQ(row.value("reason", "?"), reason == reasons.end() ? "" : reason->second)
                << c.name << ": " << mac;
            EXPECT_TRUE(row["durationMs"].is_number_integer()) << c.name << ": " << mac;
            EXPECT_GE(row.value("durationMs", -1), 0) << c.name << ": " << mac;
            // A listen entry of A:40123 gives ip A and dataPort 40123, split at its first colon.
            const std::string where = listen.at(lower);
            EXPECT_EQ(row.value("ip", ""), where.substr(0, where.find(':'))) << mac;
            EXPECT_EQ(row.value("dataPort", 0), std::stoi(where.substr(where.find(':') + 1)))
                << mac;
            // Only the camera reporting software 3.4.2 is generation 3; the others are 4.
            EXPECT_EQ(row.value("generation", 0), lower == PUSH_MACS[1] ? 3 : 4) << mac;
        }
    }
}

// --jobs bounds the devices being configured at once; the others wait their
// turn. A device counts as busy from its connection until its last reply,
// as the simulator recorded them: the tool is still at work on it then.
TEST(CliPush, JobsBoundTheDevicesConfiguredAtOnce)
{
    TempDir dir;
    constexpr int CAMERAS = 6;
    // These cameras carry no MAC, so WriteFleet is given the prefix 00:1a:2b:33:00 to number them
    // from.
    json cameras = json::array();
    for (int i = 0; i < CAMERAS; ++i) {
        // Slow replies keep each device busy long enough to overlap.
        cameras.push_back({{"fault", "slow:300"}});
    }
    const auto fleet =
        WriteFleet(dir.Path() / "fleet.json", cameras, {"00:1a:2b:33:00", "127.3.3"});
    std::filesystem::create_directory(dir.Path() / "record");
    DevsimProcess devsim(dir.Path() / "record");
    std::string error;
    ASSERT_TRUE(devsim.Start({"--fleet", fleet.string(), "--search", "127.3.3.1:0"}, error))
        << error;
    const std::string search = devsim.SearchAddress();
    ASSERT_FALSE(search.empty());
    CProfileWriter writer;
    writer.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\r\n");
    writer.AddProductType("IPC-A", "[IPCamera-Config-File]\r\nModel=A\r\n");
    ASSERT_TRUE(writer.WriteFile((dir.Path() / "sample.fac").string(), error)) << error;

    struct JOBS_CASE
    {
        const char* jobs;
        int atMost; // devices busy at once
        // The lowest peak a run must reach, proving the cameras really overlapped.
        int atLeast;
    };
    // With no limit all of them overlap: the measure sees concurrency.
    const JOBS_CASE cases[] = {{"2", 2, 1}, {"0", CAMERAS, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--jobs ") + c.jobs);
        // Events pile up across cases on the same simulator, so each case counts only those
        // recorded after this index.
        const std::size_t eventsBefore = devsim.Events().size();
        const CLI_RUN run = RunCli(dir.Path(), "push --profile sample.fac --json --target " +
                                                   search + " --all --expect 6 --jobs " + c.jobs);
        EXPECT_EQ(run.status, 0) << run.err;
        const json rows = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(rows.is_array());
        EXPECT_EQ(rows.size(), static_cast<std::size_t>(CAMERAS));

        const auto events = devsim.Events();
        // First pass: later replies overwrite earlier ones, leaving each connection's last reply.
        // The second pass needs this to know when a device stops being busy.
        std::map<int64_t, std::size_t> lastReply; // connection -> index of its last reply
        for (std::size_t i = eventsBefore; i < events.size(); ++i) {
            if (events[i].value("event", "") == "reply") {
                lastReply[events[i].value("conn", int64_t{0})] = i;
            }
        }
        // Second pass: a connect raises busy and a connection's last reply lowers it; most keeps
        // the peak. With --jobs 2: connect A, connect B (2), A's last reply (1), connect C (2)
        // gives most 2.
        int busy = 0;
        int most = 0;
        int connections = 0;
        for (std::size_t i = eventsBefore; i < events.size(); ++i) {
            const std::string event = events[i].value("event", "");
            const int64_t conn = events[i].value("conn", int64_t{0});
            if (event == "connect") {
                ++connections;
                most = std::max(most, ++busy);
            }
            if (event == "reply" && lastReply[conn] == i) {
                --busy;
            }
        }
        // One connection per camera, so every device was configured exactly once.
        EXPECT_EQ(connections, CAMERAS);
        EXPECT_LE(most, c.atMost);
        EXPECT_GE(most, c.atLeast);
    }
}

} // namespace
