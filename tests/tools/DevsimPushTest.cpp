// Cameras that are slow, chatty or refuse in their own words, as the tool's
// push sees them: each gets the result its behaviour deserves, and a damaged
// profile reaches none of them.
#include "CProfileWriter.h"
#include "CliRun.h"
#include "DevsimProcess.h"
#include "Fleet.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <string>

namespace {

using nlohmann::json;

// Holds one push run's exit status, its error text and its rows keyed by MAC; status starts at -1
// so a result not filled from a run cannot pass for exit code 0, 1 or 2.
struct PUSH_RESULT
{
    int status = -1;
    std::map<std::string, json> rows; // by MAC, lower case
    std::string err;
};

// The search ends once the fleet's cameras have answered (--wait the ceiling).
PUSH_RESULT Push(const std::filesystem::path& dir, const std::string& profile,
                 const std::string& search, std::size_t cameras)
{
    // The arguments are joined with single spaces, so the profile name and search address must
    // hold no spaces; stdout is then expected to be a JSON array with one row per camera.
    const CLI_RUN run = RunCli(dir, "push --profile " + profile + " --json --all --expect " +
                                        std::to_string(cameras) + " --wait 30 --target " + search);
    PUSH_RESULT result;
    result.status = run.status;
    result.err = run.err;
    // Parsed with exceptions off: output that is not JSON yields a discarded value, which is not
    // an array, so rows stays empty instead of the test throwing.
    const json rows = json::parse(run.out, nullptr, false);
    if (rows.is_array()) {
        for (const auto& row : rows) {
            // A row without "mac" lands under the empty key, and a later row whose lower-cased MAC
            // repeats an earlier one replaces it.
            std::string mac = row.value("mac", "");
            std::transform(mac.begin(), mac.end(), mac.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            result.rows[mac] = row;
        }
    }
    return result;
}

TEST(DevsimPush, EachCameraGetsTheResultItsBehaviourDeserves)
{
    // One simulated camera: its fleet settings, plus the code and result text its push row must
    // carry.
    struct CAMERA_CASE
    {
        const char* what;
        const char* mac;
        json settings;
        int code;
        const char* result;
    };
    // Cameras that are slow or answer after notifications still expect code 0 with "Success!"; the
    // refused login expects 6, and the one that only chatters expects 4.
    const CAMERA_CASE cases[] = {
        {"v4 camera sending every reply a byte at a time",
         "00:1a:2b:24:00:01",
         {{"fault", "drip:1"}},
         0,
         "Success!"},
        {"v4 camera dripping with data encryption",
         "00:1a:2b:24:00:02",
         {{"fault", "drip:1"}, {"dataEncryption", 1}, {"loginEncrypt", 2}, {"loginNonce", 4711}},
         0,
         "Success!"},
        {"v4 camera refusing the login with its code 11",
         "00:1a:2b:24:00:03",
         {{"fault", "login-code:11"}},
         6,
         "Username or password wrong!"},
        {"v3 camera with notifications ahead of its answer",
         "00:1a:2b:24:00:04",
         {{"fault", "notify-first"}, {"softwareVer", "3.4.2"}},
         0,
         "Success!"},
        {"v3 camera that only chatters",
         "00:1a:2b:24:00:05",
         {{"fault", "chatty:100"}, {"softwareVer", "3.4.2"}},
         4,
         "Disconnected!"},
    };
    TempDir dir;
    json cameras = json::array();
    // Each fleet entry is the case's settings plus its mac, in case order, so cases[i] and fleet
    // camera i describe the same device.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        json camera = cases[i].settings;
        camera["mac"] = cases[i].mac;
        cameras.push_back(camera);
    }
    const auto fleet = WriteFleet(dir.Path() / "fleet.json", cameras, {"", "127.3.24"});
    DevsimProcess devsim(dir.Path() / "record");
    std::string error;
    // A failed start stops the test at once, showing devsim's error text.
    ASSERT_TRUE(devsim.Start({"--fleet", fleet.string(), "--search", "127.3.24.1:0"}, error))
        << error;

    // Damaged: the customer text holds what no text holds. Nothing is sent.
    CProfileWriter damaged;
    damaged.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\x1b[2J\r\n");
    damaged.AddProductType("IPC-A", "[IPCamera-Config-File]\r\nModel=A\r\n");
    ASSERT_TRUE(damaged.WriteFile((dir.Path() / "damaged.fac").string(), error)) << error;
    // The damaged profile runs before the good one, so the connect check below sees no events left
    // by a successful push.
    const PUSH_RESULT refused =
        Push(dir.Path(), "damaged.fac", devsim.SearchAddress(), std::size(cases));
    // Exit 2, the format message and no rows together show the profile was rejected before any
    // camera was reached.
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("The configuration file is not in the correct format!"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(refused.rows.empty());
    for (const auto& event : devsim.Events()) {
        EXPECT_NE(event.value("event", ""), "connect") << "a camera was contacted";
    }

    CProfileWriter good;
    good.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\r\n");
    good.AddProductType("IPC-A", "[IPCamera-Config-File]\r\nModel=A\r\n");
    ASSERT_TRUE(good.WriteFile((dir.Path() / "good.fac").string(), error)) << error;
    const PUSH_RESULT pushed =
        Push(dir.Path(), "good.fac", devsim.SearchAddress(), std::size(cases));
    // Status 1 is expected here alongside a mix of successes and failures (codes 6 and 4 among the
    // rows).
    EXPECT_EQ(pushed.status, 1) << pushed.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // ASSERT, so the .at() on the next line runs only when the row exists.
        ASSERT_EQ(pushed.rows.count(c.mac), 1u) << pushed.err;
        const json& row = pushed.rows.at(c.mac);
        // The defaults 99 and "" match no expected value, so a missing field fails instead of
        // passing.
        EXPECT_EQ(row.value("code", 99), c.code) << row.dump();
        EXPECT_EQ(row.value("result", ""), c.result) << row.dump();
    }
    // The chatter goes on for the whole window; it does not end it early.
    EXPECT_GE(pushed.rows.at(cases[4].mac).value("durationMs", 0), 5000);
    // cases[2] is the camera refusing the login; the reason must quote its device code 11.
    EXPECT_EQ(pushed.rows.at(cases[2].mac).value("reason", ""), "login refused, device code 11");
}

} // namespace
