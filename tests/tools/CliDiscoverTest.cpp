// moravel-cli discover against the simulator: by unicast on loopback, and by
// real multicast inside a private network namespace (loopback up with
// multicast on), skipped where such a namespace is not permitted.
#include "BuiltPaths.h"
#include "DevsimProcess.h"

#include "ChildProcess.h"
#include "PrivateNetwork.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Name of the environment variable that marks a run inside the private network namespace; the
// outer test has it set for the inner run, and each test checks it to know which side it is on.
const char* const INSIDE = "MORAVEL_DISCOVER_NETNS";

// The search ends once the expected cameras answered; the wait is its ceiling.
nlohmann::json Discover(int expect, const std::vector<std::string>& extra, std::string& output)
{
    // With --expect the search stops as soon as that many cameras have answered, so --wait 30 is
    // only a ceiling; the 60 s given to ReadAll below leaves room beyond it.
    std::vector<std::string> argv{
        CliPath(), "discover", "--json", "--wait", "30", "--expect", std::to_string(expect)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess cli;
    if (!cli.Start(argv, {"MORAVEL_LOG_FILE=", "MORAVEL_LOG_LEVEL=3"})) {
        return nullptr;
    }
    output = cli.ReadAll(60s);
    // A failed start or a nonzero exit gives a null json, so the caller's is_array assertion fails
    // and prints whatever output was read.
    if (cli.Wait(10s) != 0) {
        return nullptr;
    }
    // With exceptions off, malformed text gives a discarded value instead of throwing, which also
    // fails the caller's is_array check.
    return nlohmann::json::parse(output, nullptr, false);
}

} // namespace

TEST(CliDiscover, UnicastTargetListsEveryCameraWithTheDialogsColumns)
{
    TempDir dir;
    DevsimProcess sim(dir.Path() / "record");
    std::string error;
    // Port 0 is given for both the data port and the search port, so the search address is not
    // fixed and is taken from sim.SearchAddress() as the unicast target.
    ASSERT_TRUE(sim.Start({"--count", "3", "--v3", "1", "--first-ip", "127.0.91.1", "--port", "0",
                           "--search", "127.0.0.1:0"},
                          error))
        << error;
    std::string output;
    nlohmann::json rows = Discover(3, {"--target", sim.SearchAddress()}, output);
    ASSERT_TRUE(rows.is_array()) << output;
    ASSERT_EQ(rows.size(), 3u) << output;

    std::set<std::string> macs;
    int v3 = 0;
    for (const auto& row : rows) {
        for (const char* key : {"ip", "ip2", "mac", "dataPort", "name", "productType",
                                "softwareVersion", "generation"}) {
            EXPECT_TRUE(row.contains(key)) << key;
        }
        std::string mac = row["mac"];
        // No lower-case hex letter may appear in the MAC, so "00:1a:..." fails while "00:1A:..."
        // passes.
        EXPECT_EQ(mac.find_first_of("abcdef"), std::string::npos) << "MAC not upper case: " << mac;
        macs.insert(mac);
        EXPECT_EQ(row["ip"].get<std::string>().rfind("127.0.91.", 0), 0u);
        EXPECT_GT(row["dataPort"].get<int>(), 0);
        // With --v3 1 out of three cameras, exactly one row must report generation 3; v3 counts
        // those rows and is checked after the loop.
        if (row["generation"] == 3) {
            ++v3;
            EXPECT_EQ(row["softwareVersion"].get<std::string>().rfind("3", 0), 0u);
        }
        // The composed text carries the build.
        EXPECT_NE(row["softwareVersion"].get<std::string>().find("(100)"), std::string::npos);
    }
    // Three distinct MACs show that three cameras answered, not one camera three times.
    EXPECT_EQ(macs.size(), 3u);
    EXPECT_EQ(v3, 1);
}

TEST(CliDiscoverInside, FindsCamerasByMulticast)
{
    if (std::getenv(INSIDE) == nullptr) {
        GTEST_SKIP() << "runs only inside the namespace set up by CliDiscover";
    }
    ASSERT_TRUE(LoopbackUpWithMulticast());
    // The discover call below passes no --target, and any target list inherited from the outer
    // environment is removed, so the cameras can only be found by multicast.
    unsetenv("MORAVEL_SEARCH_TARGETS");
    TempDir dir;
    DevsimProcess sim(dir.Path() / "record");
    std::string error;
    ASSERT_TRUE(sim.Start(
        {"--count", "2", "--first-ip", "127.0.0.10", "--port", "0", "--multicast"}, error))
        << error;
    std::string output;
    nlohmann::json rows = Discover(2, {}, output);
    ASSERT_TRUE(rows.is_array()) << output;
    EXPECT_EQ(rows.size(), 2u) << output;
}

TEST(CliDiscover, FindsCamerasByMulticastInAPrivateNetwork)
{
    if (std::getenv(INSIDE) != nullptr) {
        GTEST_SKIP() << "already inside the namespace";
    }
    // The tests matching the filter are run again inside the namespace with INSIDE set. An empty
    // result means they passed, a "skip: " prefix means the namespace is not permitted here, and
    // any other text is the failure.
    std::string failure = RunInPrivateNetwork("CliDiscoverInside.*", INSIDE);
    if (failure.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << failure.substr(6);
    }
    EXPECT_EQ(failure, "");
}
