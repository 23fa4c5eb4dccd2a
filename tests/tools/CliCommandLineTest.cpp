// What scripts and people meet in moravel-cli's command line: exit statuses,
// the MAC forms, usage errors as sentences found before any search, the help,
// what standard error shows at each level, and the secrets kept out of the
// process list.
#include "BuiltPaths.h"
#include "ChildProcess.h"
#include "CliRun.h"
#include "DevsimProcess.h"
#include "FakeSearchDevice.h"
#include "Fleet.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// True once the device has counted more probes than before; its thread
// takes what the finished command left in the socket within a poll or two.
bool ProbedSince(const FakeSearchDevice& device, int before)
{
    for (int i = 0; i < 20 && device.Probes() == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return device.Probes() > before;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class CliCommandLine : public testing::Test
{
protected:
    void SetUp() override
    {
        // 127.3.18.0/24 belongs to this test.
        const json cameras = {
            {{"mac", "00:1a:2b:31:80:01"}},
            {{"mac", "00:1a:2b:31:80:02"}},
            {{"mac", "00:1a:2b:31:80:03"}, {"fault", "status:500"}},
        };
        const auto fleet = WriteFleet(m_dir.Path() / "fleet.json", cameras, {"", "127.3.18"});
        std::filesystem::create_directory(m_dir.Path() / "record");
        std::string error;
        ASSERT_TRUE(m_devsim.Start({"--fleet", fleet.string(), "--search", "127.3.18.1:0"}, error))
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

    void ForgetPayloads()
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path() / "record")) {
            if (entry.path().extension() == ".payload") {
                std::filesystem::remove(entry.path());
            }
        }
    }

    std::string Sha256() const
    {
        const CLI_RUN run = RunCli(m_dir.Path(), "inspect p.fac --json");
        return json::parse(run.out, nullptr, false).value("sha256", "");
    }

    TempDir m_dir;
    DevsimProcess m_devsim{m_dir.Path() / "record"};
};

TEST_F(CliCommandLine, ExitStatusesMacFormsTargetsAndExpect)
{
    FakeSearchDevice probes; // silent: it only counts
    const std::string push = "push --profile p.fac --target " + m_devsim.SearchAddress();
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
        {"a camera failing", push + " --all --expect 3", 1, "", false, -1},
        {"nothing found", "push --profile p.fac --wait 0 --all", 1, "no device to configure", false,
         0},
        {"--expect met", push + " --mac 00:1a:2b:31:80:01 --mac 00:1a:2b:31:80:02 --expect 2", 0,
         "", false, 2},
        {"--expect not met", push + " --mac 00:1a:2b:31:80:01 --expect 2", 1,
         "moravel-cli: 1 device chosen, 2 expected; nothing configured", false, 0},
        {"unknown product type", push + " --all --product-type X", 2,
         "moravel-cli: unknown product type X; the profile has T", false, 0},
        {"MAC not found", push + " --wait 1 --mac 00:1a:2b:31:80:ff", 2,
         "device 00:1A:2B:31:80:FF was not found", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetPayloads();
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

// Every usage and file error is one sentence that names the option and the
// value as given, with status 2, found before any search starts.
TEST_F(CliCommandLine, UsageAndFileErrorsAreSentencesFoundBeforeAnySearch)
{
    FakeSearchDevice probes;
    const std::string watched = " --target " + probes.Target();
    const std::string push = "push --profile p.fac --all" + watched;
    std::filesystem::create_directory(m_dir.Path() / "folder");
    struct Case
    {
        std::string arguments;
        std::string message; // all of standard error after "moravel-cli: "
    };
    std::vector<Case> cases = {
        {push + " --jobs -1", "--jobs expects a whole number from 0 to 100000, not \"-1\""},
        {push + " --jobs 100001", "--jobs expects a whole number from 0 to 100000, not \"100001\""},
        {push + " --jobs 2.5", "--jobs expects a whole number from 0 to 100000, not \"2.5\""},
        {push + " --expect many", "--expect expects a whole number from 0 to 100000, not \"many\""},
        {push + " --wait abc", "--wait expects a number of seconds from 0 to 3600, not \"abc\""},
        {push + " --wait nan", "--wait expects a number of seconds from 0 to 3600, not \"nan\""},
        {push + " --wait inf", "--wait expects a number of seconds from 0 to 3600, not \"inf\""},
        {push + " --wait 3601", "--wait expects a number of seconds from 0 to 3600, not \"3601\""},
        {push + " --device-timeout 1e10",
         "--device-timeout expects a number of seconds from 0.1 to 86400, not \"1e10\""},
        {push + " --device-timeout nan",
         "--device-timeout expects a number of seconds from 0.1 to 86400, not \"nan\""},
        {push + " --device-timeout 0",
         "--device-timeout expects a number of seconds from 0.1 to 86400, not \"0\""},
        {"discover --expect -2" + watched,
         "--expect expects a whole number from 0 to 100000, not \"-2\""},
        {"watch" + watched, "watch needs --profile FILE"},
        {"watch --profile p.fac --probe-every 0.1" + watched,
         "--probe-every expects a number of seconds from 0.2 to 3600, not \"0.1\""},
        {"watch --profile p.fac --retries -1" + watched,
         "--retries expects a whole number from 0 to 100, not \"-1\""},
        {"watch --profile p.fac --duration nan" + watched,
         "--duration expects a number of seconds from 0 to 604800, not \"nan\""},
        {"watch --profile p.fac --all" + watched,
         "watch has no option --all; see moravel-cli watch --help"},
        {"history --limit -1", "--limit expects a whole number from 0 to 1000000, not \"-1\""},
        {"history --run first", "--run expects a run id or last, not \"first\""},
        {"history --since 2026-13-01", "--since expects a day as YYYY-MM-DD, not \"2026-13-01\""},
        {"history --json --csv", "--json and --csv cannot be used together"},
        {"frobnicate", "unknown command 'frobnicate'; see moravel-cli --help"},
        {"", "no command given; see moravel-cli --help"},
        {"-v", "no command given; see moravel-cli --help"},
        // The value after a mistyped option may be the password: never repeated.
        {push + " --passwd s3cret-Pw", "push has no option --passwd; see moravel-cli push --help"},
        {push + " --passwd=s3cret-Pw", "push has no option --passwd; see moravel-cli push --help"},
        {push + " -ps3cret-Pw", "push has no option -p; see moravel-cli push --help"},
        {push + " --wait", "--wait needs a value: --wait SECONDS"},
        {push + " --mac 00:1a:2b:31:80:01", "--all and --mac cannot be used together"},
        {"push --profile p.fac" + watched, "push needs --all, --mac or --failed-in to choose the "
                                           "devices"},
        {"push --all" + watched, "push needs --profile FILE"},
        {push + " --password x --password-file pw.txt",
         "--password and --password-file cannot be used together"},
        {"push --profile p.fac --mac 00:1a:2b:31:80" + watched,
         "--mac expects a MAC address such as 00:1A:2B:00:00:01, not \"00:1a:2b:31:80\""},
        {"push --profile p.fac --mac 00:1a-2b:31:80:01" + watched,
         "--mac expects a MAC address such as 00:1A:2B:00:00:01, not \"00:1a-2b:31:80:01\""},
        {push + " --target 127.0.0.1", "--target expects HOST:PORT, not \"127.0.0.1\""},
        {push + " --target 127.0.0.1:70000", "--target expects HOST:PORT, not \"127.0.0.1:70000\""},
        {push + " --target 127.0.0.1:1,127.0.0.1:2",
         "--target expects HOST:PORT, not \"127.0.0.1:1,127.0.0.1:2\""},
        {"discover --target nohost:x" + watched, "--target expects HOST:PORT, not \"nohost:x\""},
        {push + " --journal mysql://u:pw@db",
         "--journal expects sqlite:PATH, postgresql://... or off, not \"mysql://db\""},
        {push + " --profile-sha256 abc", "--profile-sha256 expects 64 hexadecimal digits, not "
                                         "\"abc\""},
        {"pack --customer C --customer-config c.txt --product-type T=c.txt --output a.fac "
         "--output b.fac",
         "--output is given more than once"},
        {"push --profile p.fac --all --profile p.fac" + watched,
         "--profile is given more than once"},
        {"inspect", "inspect needs a profile FILE"},
        {"inspect p.fac c.txt", "inspect takes one profile FILE, not 2"},
        {push + " --report r.txt", "--report expects a file name ending in .csv or .json, not "
                                   "\"r.txt\""},
        // File errors carry the system's reason.
        {"push --profile nosuch.fac --all" + watched,
         "cannot open profile nosuch.fac: No such file or directory"},
        {"push --profile folder --all" + watched, "cannot open profile folder: Is a directory"},
        {"inspect nosuch.fac", "cannot open profile nosuch.fac: No such file or directory"},
        {push + " --password-file missing.txt",
         "cannot read the password file missing.txt: No such file or directory"},
        {push + " --report missing/r.csv",
         "cannot write the report missing/r.csv: folder missing: No such file or directory"},
        {push + " --report c.txt/r.json",
         "cannot write the report c.txt/r.json: folder c.txt: Not a directory"},
        {push + " --report folder", "--report expects a file name ending in .csv or .json, not "
                                    "\"folder\""},
        {"pack --customer C --customer-config missing.txt --product-type T=c.txt --output o.fac",
         "cannot read missing.txt: No such file or directory"},
        {"pack --customer C --customer-config c.txt --product-type T=c.txt --output missing/o.fac",
         "cannot write the profile missing/o.fac: folder missing: No such file or directory"},
        {"push --profile p.fac --all --product-type X" + watched,
         "unknown product type X; the profile has T"},
    };
    if (geteuid() != 0) {
        // The superuser reads every file, so only others see this refusal.
        std::ofstream(m_dir.Path() / "locked.fac") << "x";
        std::filesystem::permissions(m_dir.Path() / "locked.fac", std::filesystem::perms::none);
        cases.push_back({"push --profile locked.fac --all" + watched,
                         "cannot open profile locked.fac: Permission denied"});
    }
    const int before = probes.Probes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CLI_RUN run = RunCli(m_dir.Path(), c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "moravel-cli: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
    }
    // No case searched; when one did, each again names it.
    if (ProbedSince(probes, before)) {
        for (const auto& c : cases) {
            const int now = probes.Probes();
            RunCli(m_dir.Path(), c.arguments);
            EXPECT_FALSE(ProbedSince(probes, now)) << c.arguments << " searched before refusing";
        }
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "a.fac"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "b.fac"));
}

TEST_F(CliCommandLine, HelpListsOptionsExitStatusAndExamplesWithoutParserTags)
{
    const CLI_RUN version = RunCli(m_dir.Path(), "--version");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind("moravel-cli 5.", 0), 0u) << version.out;

    const std::string build = std::filesystem::path(CliPath()).parent_path().string();
    // Words of the parser's own that a person should never read.
    const std::regex tags("\\b(TEXT|FLOAT|INT|UINT):|\\b(FLOAT|INT|UINT)\\b|REQUIRED|Excludes|"
                          "Needs:|NONNEGATIVE|POSITIVE|in \\[|SUBCOMMAND|Positionals");
    struct Case
    {
        const char* command;
        std::vector<const char*> mentions;
    };
    const Case cases[] = {
        {"", {"discover", "push", "history", "inspect", "pack"}},
        {"discover", {"--expect", "--target HOST:PORT", "--wait SECONDS"}},
        {"push",
         {"--password-file", "MORAVEL_PASSWORD", "--profile-sha256 HEX", "--expect", "-q",
          "--device-timeout SECONDS"}},
        {"history", {"--run ID|last", "--csv"}},
        {"inspect", {"FILE", "--json"}},
        {"pack",
         {"--image [SLOT=]FILE", "loginLogo", "titleLogo", "TabletLogo", "start", "wallpaper"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const CLI_RUN help = RunCli(m_dir.Path(), std::string(c.command) + " --help");
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.find(build), std::string::npos) << "the build's path shows";
        std::smatch tag;
        EXPECT_FALSE(std::regex_search(help.out, tag, tags)) << tag.str() << "\n" << help.out;
        EXPECT_NE(help.out.find("\nExit status:\n"), std::string::npos) << help.out;
        size_t examples = 0;
        for (const auto& line : Lines(help.out)) {
            examples += line.rfind("  moravel-cli " + std::string(c.command), 0) == 0 &&
                                help.out.find("Examples:") < help.out.find(line)
                            ? 1
                            : 0;
        }
        EXPECT_GE(examples, 2u) << help.out;
        for (const char* mention : c.mentions) {
            EXPECT_NE(help.out.find(mention), std::string::npos) << mention << "\n" << help.out;
        }
    }
}

// At the default level a person sees only the program's own lines and the
// summary; the log's lines (source file, line, thread) go to the log file,
// -v adds them, -q leaves errors only.
TEST_F(CliCommandLine, StandardErrorShowsTheLogOnlyWithVerbose)
{
    const std::regex logLine("[A-Za-z_]+\\.(cpp|h):[0-9]+");
    struct Case
    {
        const char* level;
        bool logLines; // some line names a source file
        bool summary;  // the summary line is there
    };
    const Case cases[] = {{"", false, true}, {" -v", true, true}, {" -q", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        std::filesystem::remove(m_dir.Path() / "cli.log");
        const CLI_RUN run = RunCli(m_dir.Path(),
                                   "push --profile p.fac --all --expect 3 --target " +
                                       m_devsim.SearchAddress() + c.level,
                                   "MORAVEL_LOG_FILE=cli.log MORAVEL_LOG_LEVEL=1");
        EXPECT_EQ(run.status, 1) << run.err;
        bool sourceNamed = false;
        for (const auto& line : Lines(run.err)) {
            if (std::regex_search(line, logLine)) {
                sourceNamed = true;
            } else {
                EXPECT_TRUE(line.rfind("moravel-cli: ", 0) == 0 ||
                            line.rfind("3 devices: ", 0) == 0)
                    << line;
            }
        }
        EXPECT_EQ(sourceNamed, c.logLines) << run.err;
        EXPECT_EQ(run.err.find("3 devices: 2 Success!, 1 Failed!") != std::string::npos, c.summary)
            << run.err;
        // The log file has the lines whatever the terminal shows.
        EXPECT_TRUE(std::regex_search(ReadText(m_dir.Path() / "cli.log"), logLine));
    }
}

// Once the options are read, /proc/PID/cmdline (what ps shows any user)
// holds neither the password nor the journal's credentials.
TEST_F(CliCommandLine, ProcessListShowsNoPasswordOrJournalCredentials)
{
    FakeSearchDevice probes; // silent: the search runs until the process is stopped
    const std::string password = "Pw-9f3Kq2";
    const std::string journal = "postgresql://line9:Db-7xQ4@127.0.0.1:1/moravel?password=Db-7xQ4";
    struct Case
    {
        const char* name;
        std::vector<std::string> secrets; // the arguments that carry them
    };
    const Case cases[] = {
        {"separate values", {"--password", password, "--journal", journal}},
        {"values after =", {"--password=" + password, "--journal=" + journal}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {CliPath(), "push", "--profile",
                                         (m_dir.Path() / "p.fac").string()};
        argv.insert(argv.end(), c.secrets.begin(), c.secrets.end());
        for (const char* word : {"--mac", "00:1a:2b:31:80:77", "--wait", "60", "--target"}) {
            argv.emplace_back(word);
        }
        argv.push_back(probes.Target());
        const int before = probes.Probes();
        ChildProcess cli;
        ASSERT_TRUE(cli.Start(argv, {"MORAVEL_LOG_FILE=", "MORAVEL_JOURNAL=off"}));
        // A probe means the options were read and the search runs.
        for (int i = 0; i < 2000 && probes.Probes() == before; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_GT(probes.Probes(), before) << "the push never searched";
        const std::string shown = ReadText("/proc/" + std::to_string(cli.Pid()) + "/cmdline");
        cli.Stop();
        ASSERT_NE(shown.find("00:1a:2b:31:80:77"), std::string::npos) << "not the push's list";
        for (const std::string& secret : {password, std::string("Db-7xQ4"), std::string("line9")}) {
            EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
        }
        EXPECT_NE(shown.find("127.0.0.1:1/moravel"), std::string::npos) << "the server still shows";
    }
}

TEST_F(CliCommandLine, PinnedProfileSha256IsCheckedBeforeTheSearch)
{
    FakeSearchDevice probes;
    const std::string sha256 = Sha256();
    ASSERT_EQ(sha256.size(), 64u);
    std::string upper = sha256;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string other(64, 'e');
    const std::string push = "push --profile p.fac --mac 00:1a:2b:31:80:01 --target " +
                             m_devsim.SearchAddress() + " --target " + probes.Target() +
                             " --profile-sha256 ";
    struct Case
    {
        std::string pinned;
        int status;
        std::string err;
        bool searches;
    };
    const Case cases[] = {
        {sha256, 0, "1 device: 1 Success!\n", true},
        {upper, 0, "1 device: 1 Success!\n", true},
        {other, 2,
         "moravel-cli: profile p.fac has SHA-256 " + sha256 + ", expected " + other + "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pinned);
        ForgetPayloads();
        const int before = probes.Probes();
        const CLI_RUN run = RunCli(m_dir.Path(), push + c.pinned);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(ProbedSince(probes, before), c.searches);
        EXPECT_EQ(Payloads(), c.searches ? 1u : 0u);
    }
}

} // namespace

TEST(DevsimLoad, UsageErrorsExitWithStatus2)
{
    struct Case
    {
        const char* arguments;
        int status;
    };
    const Case cases[] = {
        {"--help", 0}, {"--count 0", 2}, {"--no-such-option", 2}, {"--first-ip 300.1.1.1", 2}};
    for (const auto& c : cases) {
        const std::string command =
            std::string("'") + DevsimLoadPath() + "' " + c.arguments + " >/dev/null 2>&1";
        const int raw = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << c.arguments;
    }
}
