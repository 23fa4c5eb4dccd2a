#include "CSearchDriver.h"
#include "CommandRunner.h"
#include "DeviceSearchInfo.h"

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

// Answers every probe on 127.0.0.1 with one KRV device.
class OneDeviceResponder
{
public:
    OneDeviceResponder()
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            char buffer[2048];
            while (!m_stop) {
                pollfd entry{m_socket, POLLIN, 0};
                if (poll(&entry, 1, 20) <= 0) {
                    continue;
                }
                sockaddr_in from{};
                socklen_t fromLength = sizeof(from);
                if (recvfrom(m_socket, buffer, sizeof(buffer), 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLength) <= 0) {
                    continue;
                }
                ++probes;
                std::string reply = "<multicastSearchResult><mac>00:1a:2b:00:00:01</mac>"
                                    "</multicastSearchResult>";
                sendto(m_socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       fromLength);
            }
        });
    }
    ~OneDeviceResponder()
    {
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }
    std::string Target() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::atomic<int> probes{0};

private:
    int m_socket = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

TEST(SearchDriver, SearchStartsOnceTheNetworkComesUpAndRouteRunsOnce)
{
    OneDeviceResponder responder;
    setenv("MORAVEL_SEARCH_TARGETS", responder.Target().c_str(), 1);
    RecordingRunner runner;
    CountingSink sink;
    std::atomic<bool> networkUp{false};
    std::atomic<int> polls{0};
    {
        CSearchDriver driver(sink);
        driver.SetNetworkProbe([&] {
            ++polls;
            return networkUp.load();
        });
        driver.Start();
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(responder.probes, 0) << "searched before the network was up";
        EXPECT_GE(polls, 2);
        networkUp = true;
        for (int i = 0; i < 300 && sink.posts == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(sink.posts, 1);
        driver.Stop();
    }
    unsetenv("MORAVEL_SEARCH_TARGETS");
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
    std::this_thread::sleep_for(50ms);
    auto start = std::chrono::steady_clock::now();
    driver.Stop();
    // Generous bound: the wait is sliced, so this is far below one poll period.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(sink.posts, 0);
}

TEST(SearchDriver, ExplicitLoopbackTargetsCountAsAliveWithoutALan)
{
    setenv("MORAVEL_SEARCH_TARGETS", "127.0.0.1:18311", 1);
    EXPECT_TRUE(CSearchDriver::SearchNetworkAlive());
    unsetenv("MORAVEL_SEARCH_TARGETS");
}
