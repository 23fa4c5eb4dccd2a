// The simulator's command line: usage errors, the ready line, and stopping by
// signal or by --duration.
#include "BuiltPaths.h"
#include "DevsimClient.h"
#include "DevsimProcess.h"

#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

using namespace std::chrono_literals;

// Exit code of a run that must end by itself, and whether it got ready.
int RunToEnd(const std::vector<std::string>& args, bool& ready)
{
    // The simulator's path is argv[0]. The -100 for a failed start can never match the exit codes
    // the tests expect.
    std::vector<std::string> argv = {DevsimPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child;
    if (!child.Start(argv, DevsimProcess::Environment())) {
        return -100;
    }
    // ready is true when "ready" appears anywhere in the output read within 10 s. Wait returns the
    // exit code.
    ready = child.ReadAll(10s).find("ready") != std::string::npos;
    return child.Wait(10s);
}

TEST(DevsimCommandLine, RefusesBadFleetsWithExitCode2)
{
    TempDir dir;
    // Writes the file and returns its path. The files are therefore created while the case table
    // is built, before any case runs.
    const auto file = [&dir](const std::string& name, const std::string& text) {
        std::ofstream(dir.Path() / name) << text;
        return (dir.Path() / name).string();
    };
    const struct
    {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"nothing", {}},
        {"zero cameras", {"--count", "0"}},
        {"both fleets", {"--count", "1", "--fleet", file("one.json", R"({"cameras": [{}]})")}},
        {"not JSON", {"--fleet", file("bad.json", "{cameras")}},
        {"no camera list", {"--fleet", file("list.json", R"({"camera": []})")}},
        {"unknown key", {"--fleet", file("key.json", R"({"cameras": [{"passwd": "x"}]})")}},
        {"text for a number", {"--fleet", file("num.json", R"({"cameras": [{"build": "7"}]})")}},
        {"same MAC twice",
         {"--fleet", file("mac.json", R"({"cameras": [{"mac": "a"}, {"mac": "a"}]})")}},
        {"same address twice",
         {"--fleet", file("addr.json", R"({"cameras": [{"listen": "127.0.0.1:7000"},
                                                        {"listen": "127.0.0.1:7000"}]})")}},
        {"unknown fault", {"--count", "1", "--fault", "explode"}},
        {"fault value", {"--count", "1", "--fault", "slow:soon"}},
        // A notification every 0 ms would spin the simulator.
        {"chatty without a pause", {"--count", "1", "--fault", "chatty:0"}},
        {"encryptParam", {"--count", "1", "--encryptParam", "a5005a"}},
        {"loginNonce range", {"--count", "1", "--loginNonce", "16777216"}},
        {"long password", {"--count", "1", "--password", std::string(33, 'p')}},
        {"bad search address", {"--count", "1", "--search", "localhost"}},
        // A camera that would leave before it arrives is never on the line.
        {"leaving before arriving",
         {"--fleet", file("window.json", R"({"cameras": [{"arriveAfterMs": 500,
                                                           "leaveAfterMs": 500}]})")}},
        {"negative arrival",
         {"--fleet", file("negative.json", R"({"cameras": [{"arriveAfterMs": -1}]})")}},
        {"a stay of nothing", {"--count", "2", "--stay", "0"}},
        {"arrivals every negative period", {"--count", "2", "--arrive-every", "-100"}},
        {"fail-first without a count", {"--count", "1", "--fault", "fail-first:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts true, so a start that fails without reading any output also fails the ready
        // check, besides -100 not matching 2.
        bool ready = true;
        EXPECT_EQ(RunToEnd(c.args, ready), 2);
        EXPECT_FALSE(ready);
    }
}

TEST(DevsimCommandLine, AddressInUseFailsBeforeReady)
{
    // A second simulator on a taken address must not start: on the search
    // address it would take the probes from the first one unseen.
    TempDir dir;
    DevsimProcess first(dir.Path() / "first");
    std::string error;
    // Port 0 and search port 0 let the first simulator pick both ports; its actual addresses are
    // then used as the taken ones.
    ASSERT_TRUE(first.Start(
        {"--count", "1", "--first-ip", "127.0.0.1", "--port", "0", "--search", "127.0.0.1:0"},
        error))
        << error;
    const std::string listen = first.ListenByMac().begin()->second;
    const std::string search = first.SearchAddress();
    ASSERT_FALSE(search.empty());
    // A fleet whose one camera wants the first simulator's camera address.
    std::ofstream(dir.Path() / "fleet.json") << R"({"cameras": [{"listen": ")" + listen + R"("}]})";
    const struct
    {
        const char* what;
        std::vector<std::string> args;
        std::string taken;
    } cases[] = {
        {"a camera's listen address", {"--fleet", (dir.Path() / "fleet.json").string()}, listen},
        {"the search address",
         {"--count", "1", "--first-ip", "127.0.0.1", "--port", "0", "--search", search},
         search},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs through the shell with each argument single-quoted and the output sent to files.
        // --duration 5 bounds the run should the second simulator start after all.
        std::string command = std::string("'") + DevsimPath() + "'";
        for (const std::string& arg : c.args) {
            command += " '" + arg + "'";
        }
        command += " --duration 5 >'" + (dir.Path() / "second.out").string() + "' 2>'" +
                   (dir.Path() / "second.err").string() + "'";
        const int raw = std::system(command.c_str());
        // Exit code 1, unlike the 2 for a usage error. stderr must name the address that was
        // taken.
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
        EXPECT_EQ(ReadText(dir.Path() / "second.out").find("ready"), std::string::npos);
        const std::string err = ReadText(dir.Path() / "second.err");
        EXPECT_NE(err.find(c.taken), std::string::npos) << err;
    }
}

TEST(DevsimCommandLine, DurationEndsTheRunByItself)
{
    TempDir dir;
    DevsimProcess sim(dir.Path() / "record");
    std::string error;
    // A 0.3 s duration must end the run by itself after both cameras reported ready.
    ASSERT_TRUE(sim.Start(
        {"--count", "2", "--first-ip", "127.0.0.1", "--port", "0", "--duration", "0.3"}, error))
        << error;
    EXPECT_EQ(sim.ReadyCount(), 2);
    // The run has to exit with 0 on its own within 10 s.
    EXPECT_EQ(sim.Process().Wait(10s), 0);
}

TEST(DevsimCommandLine, SigtermClosesOpenConnectionsAndExitsCleanly)
{
    TempDir dir;
    DevsimProcess sim(dir.Path() / "record");
    std::string error;
    ASSERT_TRUE(sim.Start({"--count", "1", "--first-ip", "127.0.0.1", "--port", "0"}, error))
        << error;
    DevsimClient client;
    std::string hello;
    ASSERT_TRUE(client.Connect(sim.ListenByMac().begin()->second));
    ASSERT_TRUE(client.ReadHello(hello));
    // Stop must end the simulator with exit code 0 while the client's connection is still open.
    EXPECT_EQ(sim.Process().Stop(), 0);
    EXPECT_TRUE(client.WaitClosed());
    const auto events = sim.ConnectionEvents(client.LocalAddress());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("event", ""), "disconnect");
    // The open connection must be closed with reason "stopped", not just dropped.
    EXPECT_EQ(events.back().value("reason", ""), "stopped");
}

} // namespace
