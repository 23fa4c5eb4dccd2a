/*
 * Tests when the search driver starts searching and how it shuts down, using a fake device that
 * answers probes. CountingSink counts each notification and frees it, and RecordingRunner swaps in
 * a command runner that records each argv list instead of running it. The driver polls an injected
 * network probe and sends no probe to the device until that probe reports true; after that,
 * exactly one post and one route command are expected.
 */
#include "CSearchDriver.h"
#include "CommandRunner.h"
#include "DeviceSearchInfo.h"
#include "FakeSearchDevice.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class CountingSink : public CSearchNotifySink
{
public:
    // Frees the notification before counting it, so the posted data is released as soon as it
    // arrives.
    void PostSearchNotify(uintptr_t wParam, void* lParam) override
    {
        FreeSearchNotify(wParam, lParam);
        ++posts;
    }
    std::atomic<int> posts{0};
};

// Records route commands instead of running them.
class RecordingRunner
{
public:
    RecordingRunner()
    {
        // Keeps the replaced runner so the destructor can put it back; in each test the runner is
        // declared before the driver, so the driver is stopped and destroyed first.
        m_previous = SetCommandRunner([this](const std::vector<std::string>& argv) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_commands.push_back(argv);
        });
    }
    ~RecordingRunner() { SetCommandRunner(m_previous); }
    std::vector<std::vector<std::string>> Commands()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_commands;
    }

private:
    std::mutex m_lock;
    std::vector<std::vector<std::string>> m_commands;
    COMMAND_RUNNER m_previous;
};

} // namespace

TEST(SearchDriver, SearchStartsOnceTheNetworkComesUpAndRouteRunsOnce)
{
    FakeSearchDevice responder;
    responder.SetAnswer([](const std::string&) -> std::vector<std::string> {
        return {"<multicastSearchResult><mac>00:1a:2b:00:00:01</mac></multicastSearchResult>"};
    });
    RecordingRunner runner;
    CountingSink sink;
    std::atomic<bool> networkUp{false};
    std::atomic<int> polls{0};
    {
        // The inner scope destroys the driver before Commands() is read, so every command it
        // issued has already been recorded.
        CSearchDriver driver(sink, ParseSearchTargets(responder.Target().c_str()));
        driver.SetNetworkProbe([&] {
            ++polls;
            return networkUp.load();
        });
        driver.Start();
        // Bounded wait for a second poll (a busy machine stretches the period).
        for (int i = 0; i < 1000 && polls < 2; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_GE(polls, 2);
        EXPECT_EQ(responder.Probes(), 0) << "searched before the network was up";
        // Only from here may the fake device see probes; its single answer should yield exactly
        // one post.
        networkUp = true;
        for (int i = 0; i < 300 && sink.posts == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(sink.posts, 1);
        driver.Stop();
    }
    auto commands = runner.Commands();
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_GE(commands[0].size(), 4u);
    EXPECT_EQ(commands[0][0], "ip");
    EXPECT_EQ(commands[0][3], "169.254.0.0/16");
}

TEST(SearchDriver, StopWhileWaitingForTheNetworkDoesNotBlock)
{
    RecordingRunner runner;
    CountingSink sink;
    CSearchDriver driver(sink);
    driver.SetNetworkProbe([] { return false; });
    driver.Start();
    // Gives the driver thread time to reach its wait for the network before Stop is called.
    std::this_thread::sleep_for(50ms);
    auto start = std::chrono::steady_clock::now();
    driver.Stop();
    // Generous bound: the wait is sliced, so this is far below one poll period.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(sink.posts, 0);
}

TEST(SearchDriver, ExplicitLoopbackTargetsCountAsAliveWithoutALan)
{
    EXPECT_TRUE(CSearchDriver::SearchNetworkAlive(ParseSearchTargets("127.0.0.1:18311")));
    // An empty list probes nothing, so nothing can be reached.
    EXPECT_FALSE(CSearchDriver::SearchNetworkAlive(ParseSearchTargets("")));
}
