// The search ends when it has what the command needs: discover --expect N
// once N devices answered; push once every --mac or every device of
// --failed-in answered, or --expect N devices are chosen. --wait stays the
// ceiling when they never all answer.
#include "BuiltPaths.h"
#include "ChildProcess.h"
#include "CliRun.h"
#include "DevsimProcess.h"
#include "Fleet.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const char* const MACS[] = {"00:1A:2B:31:90:01", "00:1A:2B:31:90:02", "00:1A:2B:31:90:03"};

struct ENDED
{
    bool early = false; // ended well before its --wait
    int status = -1;
    std::set<std::string> macs; // of the JSON rows
};

class CliSearchEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        // 127.3.19.0/24 belongs to this test; the third camera fails its push.
        const json cameras = {
            {{"mac", MACS[0]}},
            {{"mac", MACS[1]}},
            {{"mac", MACS[2]}, {"fault", "status:500"}},
        };
        const auto fleet = WriteFleet(m_dir.Path() / "fleet.json", cameras, {"", "127.3.19"});
        std::filesystem::create_directory(m_dir.Path() / "record");
        std::string error;
        ASSERT_TRUE(m_devsim.Start({"--fleet", fleet.string(), "--search", "127.3.19.1:0"}, error))
            << error;
        std::ofstream(m_dir.Path() / "c.txt") << "[IPCamera-Config-File]\r\nLang=en\r\n";
        ASSERT_EQ(RunCli(m_dir.Path(), "pack --customer C --customer-config c.txt "
                                       "--product-type T=c.txt --output p.fac")
                      .status,
                  0);
    }

    // Runs the command with a ceiling of 600 s and gives it 60 s to end: one
    // that sits through its ceiling is stopped and reported as not early.
    ENDED Run(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {CliPath()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.insert(argv.end(), {"--json", "--target", m_devsim.SearchAddress()});
        ChildProcess cli;
        ENDED ended;
        if (!cli.Start(argv, {"MORAVEL_LOG_FILE=", "MORAVEL_JOURNAL=off"})) {
            return ended;
        }
        const std::string out = cli.ReadAll(60s);
        ended.status = cli.Wait(1s);
        ended.early = ended.status >= 0;
        const json rows = json::parse(out, nullptr, false);
        for (const auto& row : rows.is_array() ? rows : json::array()) {
            ended.macs.insert(row.value("mac", ""));
        }
        return ended;
    }

    std::string Journal() const { return (m_dir.Path() / "journal.sqlite").string(); }

    TempDir m_dir;
    DevsimProcess m_devsim{m_dir.Path() / "record"};
};

TEST_F(CliSearchEnd, EndsOnceItHasWhatItNeeds)
{
    // The run that --failed-in retries: the third camera fails.
    const CLI_RUN first =
        RunCli(m_dir.Path(), "push --profile p.fac --all --expect 3 --journal sqlite:" + Journal() +
                                 " --target " + m_devsim.SearchAddress());
    ASSERT_EQ(first.status, 1) << first.err;

    struct Case
    {
        std::vector<std::string> arguments;
        int status;                 // -1: either
        std::set<std::string> macs; // empty: at least two, any
    };
    const std::string profile = (m_dir.Path() / "p.fac").string();
    const std::string journal = "sqlite:" + Journal();
    const std::string ceiling = "600";
    const Case cases[] = {
        {{"discover", "--expect", "2", "--wait", ceiling}, 0, {}},
        {{"push", "--profile", profile, "--failed-in", "last", "--journal", journal, "--wait",
          ceiling},
         1,
         {MACS[2]}},
        {{"push", "--profile", profile, "--mac", MACS[0], "--mac", "00-1a-2b-31-90-02", "--journal",
          "off", "--wait", ceiling},
         0,
         {MACS[0], MACS[1]}},
        {{"push", "--profile", profile, "--all", "--expect", "2", "--journal", "off", "--wait",
          ceiling},
         -1,
         {}},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& word : c.arguments) {
            name += word + " ";
        }
        SCOPED_TRACE(name);
        const ENDED ended = Run(c.arguments);
        ASSERT_TRUE(ended.early) << "the search sat through its ceiling";
        if (c.status >= 0) {
            EXPECT_EQ(ended.status, c.status);
        }
        if (c.macs.empty()) {
            EXPECT_GE(ended.macs.size(), 2u);
        } else {
            EXPECT_EQ(ended.macs, c.macs);
        }
    }
}

// What never answers in full ends at --wait: discover lists what came, push
// says what is missing.
TEST_F(CliSearchEnd, WaitIsTheCeiling)
{
    const std::string target = " --target " + m_devsim.SearchAddress();
    struct Case
    {
        std::string arguments;
        int status;
        const char* diagnostic;
        size_t rows;
    };
    const Case cases[] = {
        {"discover --expect 4 --wait 0.5 --json" + target, 0, "", 3},
        {"push --profile p.fac --journal off --mac 00:1a:2b:31:90:01 --mac 00:1a:2b:31:90:7f "
         "--wait 0.5" +
             target,
         2, "moravel-cli: device 00:1A:2B:31:90:7F was not found", 0},
        {"push --profile p.fac --journal off --all --expect 4 --wait 0.5 --json" + target, 1,
         "moravel-cli: 3 devices chosen, 4 expected; nothing configured", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CLI_RUN run = RunCli(m_dir.Path(), c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.diagnostic), std::string::npos) << run.err;
        const json rows = json::parse(run.out.empty() ? "[]" : run.out, nullptr, false);
        ASSERT_TRUE(rows.is_array()) << run.out;
        EXPECT_EQ(rows.size(), c.rows) << run.out;
    }
}

} // namespace
