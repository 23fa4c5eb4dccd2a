// What scripts rely on in moravel-cli push/discover: exit statuses, the MAC
// forms, usage errors found before any search, --expect, --version, and JSON
// that stays valid whatever bytes a device reports.
#include "DevsimProcess.h"
#include "FakeSearchDevice.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if defined(MORAVEL_CLI_PATH) && defined(MORAVEL_DEVSIM_PATH)

namespace {

using nlohmann::json;

struct CLI_RUN
{
    int status = -1;
    std::string out;
    std::string err;
};

CLI_RUN RunCli(const std::filesystem::path& dir, const std::string& arguments)
{
    const std::string command = "cd '" + dir.string() + "' && env MORAVEL_LOG_FILE= LC_ALL=C '" +
                                MORAVEL_CLI_PATH + "' " + arguments + " >cli.out 2>cli.err";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(dir / "cli.out"),
            ReadText(dir / "cli.err")};
}

// The search reply of one camera of the simulator, with a device name and
// second address that are not UTF-8, as a damaged or foreign device may send.
std::string OddSearchReply(const std::string& searchId, const std::string& mac,
                           const std::string& ip, int port)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<multicastSearchResult><searchId>" +
           searchId + "</searchId><mac>" + mac + "</mac><tcpIp><ipAddr><item><ip>" + ip +
           "</ip><mask>255.0.0.0</mask></item><item><ip>10.\xff\xfe.0.1</ip>"
           "<mask>255.0.0.0</mask></item></ipAddr></tcpIp><port><dataPort>" +
           std::to_string(port) +
           "</dataPort><httpPort>80</httpPort></port><productInfo>"
           "<productSeries>KRV-IPC</productSeries><devName>Gate \xc3\x28 \xe9t\xe9"
           "</devName><productModel>IPC\x80</productModel><softwareVer>4.0.0"
           "</softwareVer><build>100</build></productInfo></multicastSearchResult>";
}

// True once the device has counted more probes than before; its thread
// takes what the finished command left in the socket within a poll or two.
bool ProbedSince(const FakeSearchDevice& device, int before)
{
    for (int i = 0; i < 20 && device.Probes() == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return device.Probes() > before;
}

class CliCommandLine : public testing::Test
{
protected:
    void SetUp() override
    {
        // 127.3.18.0/24 belongs to this test.
        const json cameras = {
            {{"mac", "00:1a:2b:31:80:01"}, {"listen", "127.3.18.10:0"}},
            {{"mac", "00:1a:2b:31:80:02"}, {"listen", "127.3.18.11:0"}},
            {{"mac", "00:1a:2b:31:80:03"}, {"listen", "127.3.18.12:0"}, {"fault", "status:500"}},
        };
        std::ofstream(m_dir.Path() / "fleet.json") << json{{"cameras", cameras}}.dump();
        std::filesystem::create_directory(m_dir.Path() / "record");
        std::string error;
        ASSERT_TRUE(m_devsim.Start(
            {"--fleet", (m_dir.Path() / "fleet.json").string(), "--search", "127.3.18.1:0"}, error))
            << error;
        std::ofstream(m_dir.Path() / "c.txt") << "[IPCamera-Config-File]\r\nLang=en\r\n";
        ASSERT_EQ(RunCli(m_dir.Path(), "pack --customer C --customer-config c.txt "
                                       "--product-type T=c.txt --output p.fac")
                      .status,
                  0);
    }

    size_t Payloads() const
    {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path() / "record")) {
            count += entry.path().extension() == ".payload" ? 1 : 0;
        }
        return count;
    }

    TempDir m_dir;
    DevsimProcess m_devsim{m_dir.Path() / "record"};
};

TEST_F(CliCommandLine, ExitStatusesMacFormsTargetsAndExpect)
{
    FakeSearchDevice probes; // silent: it only counts
    const std::string push = "push --profile p.fac --wait 2 --target " + m_devsim.SearchAddress();
    const std::string watched = " --target " + probes.Target();
    struct Case
    {
        const char* name;
        std::string arguments;
        int status;
        const char* diagnostic; // part of standard error
        bool searches;          // a probe reached the watched target
        int configured;         // cameras that received a payload; -1: not counted
    };
    const Case cases[] = {
        {"colons, upper case", push + " --mac 00:1A:2B:31:80:01" + watched, 0, "", true, 1},
        {"dashes, lower case", push + " --mac 00-1a-2b-31-80-01" + watched, 0, "", true, 1},
        {"bare hex, mixed case", push + " --mac 001a2B318001 --mac 001A2B318002", 0, "", false, 2},
        {"a camera failing", push + " --all", 1, "", false, -1},
        {"nothing found", "push --profile p.fac --wait 0 --all", 1, "no device to configure", false,
         0},
        {"--expect met", push + " --mac 00:1a:2b:31:80:01 --mac 00:1a:2b:31:80:02 --expect 2", 0,
         "", false, 2},
        {"--expect not met", push + " --mac 00:1a:2b:31:80:01 --expect 2", 1, "2 expected", false,
         0},
        {"unknown product type", push + " --all --product-type X", 2, "unknown product type", false,
         0},
        {"MAC not found", push + " --mac 00:1a:2b:31:80:ff", 2, "was not found", false, 0},
        {"malformed MAC", push + " --mac 00:1a:2b:31:80" + watched, 2, "not a MAC address", false,
         0},
        {"MAC with mixed separators", push + " --mac 00:1a-2b:31:80:01" + watched, 2,
         "not a MAC address", false, 0},
        {"MAC with a non-hex digit", push + " --mac 00:1a:2b:31:80:0g" + watched, 2,
         "not a MAC address", false, 0},
        {"target without a port", push + " --all --target 127.0.0.1" + watched, 2, "HOST:PORT",
         false, 0},
        {"target with a bad port", push + " --all --target 127.0.0.1:70000" + watched, 2,
         "HOST:PORT", false, 0},
        {"target list in one value", push + " --all --target 127.0.0.1:1,127.0.0.1:2" + watched, 2,
         "HOST:PORT", false, 0},
        {"discover with a bad target", "discover --wait 1 --target nohost:x" + watched, 2,
         "HOST:PORT", false, 0},
        {"profile that cannot be loaded", "push --profile c.txt --all" + watched, 2,
         "moravel-cli: The configuration file is not in the correct format! c.txt", false, 0},
        {"none of --all, --mac, --failed-in", push + watched, 2, "--all, --mac or --failed-in",
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path() / "record")) {
            if (entry.path().extension() == ".payload") {
                std::filesystem::remove(entry.path());
            }
        }
        const int before = probes.Probes();
        const CLI_RUN run = RunCli(m_dir.Path(), c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.diagnostic), std::string::npos) << run.err;
        EXPECT_EQ(ProbedSince(probes, before), c.searches);
        if (c.configured >= 0) {
            EXPECT_EQ(Payloads(), size_t(c.configured));
        }
    }
}

TEST_F(CliCommandLine, VersionAndHelpSucceed)
{
    const CLI_RUN version = RunCli(m_dir.Path(), "--version");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_NE(version.out.find("moravel-cli 5.0.0.7"), std::string::npos) << version.out;
    const CLI_RUN help = RunCli(m_dir.Path(), "push --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--password-file"), std::string::npos);
    EXPECT_NE(help.out.find("--expect"), std::string::npos);
}

TEST_F(CliCommandLine, JsonStaysValidWithNonUtf8DeviceTexts)
{
    const auto listen = m_devsim.ListenByMac().at("00:1a:2b:31:80:01");
    const size_t colon = listen.find(':');
    // The same camera as the simulator's, reported with damaged texts.
    FakeSearchDevice odd;
    odd.SetAnswer([&](const std::string& searchId) -> std::vector<std::string> {
        return {OddSearchReply(searchId, "00:1a:2b:31:80:01", listen.substr(0, colon),
                               std::stoi(listen.substr(colon + 1)))};
    });
    struct Case
    {
        const char* command;
        int status;
    };
    const Case cases[] = {
        {"discover --wait 2 --json", 0},
        {"push --profile p.fac --wait 2 --all --json", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const CLI_RUN run =
            RunCli(m_dir.Path(), std::string(c.command) + " --target " + odd.Target());
        EXPECT_EQ(run.status, c.status) << run.err;
        const json rows = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(rows.is_discarded()) << "not valid JSON:\n" << run.out;
        ASSERT_TRUE(rows.is_array());
        ASSERT_EQ(rows.size(), 1u) << run.out;
        const std::string replacement = "\xef\xbf\xbd";
        for (const char* key : {"name", "ip2", "productType"}) {
            EXPECT_NE(rows[0].value(key, "").find(replacement), std::string::npos)
                << key << ": " << rows[0].value(key, "");
        }
        EXPECT_EQ(rows[0].value("ip", ""), listen.substr(0, colon));
    }
}

TEST(DevsimLoad, UsageErrorsExitWithStatus2)
{
#ifdef DEVSIM_LOAD_PATH
    struct Case
    {
        const char* arguments;
        int status;
    };
    const Case cases[] = {
        {"--help", 0}, {"--count 0", 2}, {"--no-such-option", 2}, {"--first-ip 300.1.1.1", 2}};
    for (const auto& c : cases) {
        const std::string command =
            std::string("'") + DEVSIM_LOAD_PATH + "' " + c.arguments + " >/dev/null 2>&1";
        const int raw = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << c.arguments;
    }
#else
    GTEST_SKIP() << "devsim-load is not built";
#endif
}

} // namespace

#endif
