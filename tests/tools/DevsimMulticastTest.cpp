// --multicast: the simulator joins the search group and answers a probe sent
// to it. Runs in a private network namespace (loopback up, multicast on) so
// nothing touches the machine's network; skipped where that is not allowed.
#include "DevsimProcess.h"

#include "ChildProcess.h"
#include "PrivateNetwork.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

using namespace std::chrono_literals;

// Handed to RunInPrivateNetwork with the inside test's filter; the inside test runs only when this
// variable is set and the outer one only when it is not, so each process runs exactly one of them.
const char* const MULTICAST_INSIDE = "MORAVEL_DEVSIM_NETNS";

// Inside the namespace only: started by the test below.
TEST(DevsimMulticastInside, AnswersAProbeToTheGroup)
{
    if (std::getenv(MULTICAST_INSIDE) == nullptr) {
        GTEST_SKIP() << "runs only inside the namespace set up by DevsimMulticast";
    }
    // The fresh namespace's loopback must be up with multicast before the simulator starts, so it
    // has an interface to join the group on.
    ASSERT_TRUE(LoopbackUpWithMulticast());
    TempDir dir;
    DevsimProcess sim(dir.Path() / "record");
    std::string error;
    // Two cameras, so two answers to the one probe are expected.
    ASSERT_TRUE(sim.Start(
        {"--count", "2", "--first-ip", "127.0.0.10", "--port", "0", "--multicast"}, error))
        << error;

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    // Sends the probe out through loopback, the interface the group was joined on.
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(18311);
    inet_pton(AF_INET, "239.255.83.11", &group.sin_addr);
    const std::string probe = "<multicastSearch><searchId>5</searchId></multicastSearch>";
    ASSERT_GT(sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&group),
                     sizeof group),
              0);
    int replies = 0;
    pollfd p = {fd, POLLIN, 0};
    // Stops after two matching replies, or when a poll waits 5 s with nothing; any datagram,
    // matching or not, starts a new 5 s wait.
    while (replies < 2 && poll(&p, 1, 5000) > 0) {
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)).find("<searchId>5<") !=
                         std::string::npos) {
            ++replies;
        }
    }
    close(fd);
    EXPECT_EQ(replies, 2);
}

TEST(DevsimMulticast, AnswersAProbeToTheGroupInAPrivateNetwork)
{
    if (std::getenv(MULTICAST_INSIDE) != nullptr) {
        GTEST_SKIP() << "already inside the namespace";
    }
    std::string failure = RunInPrivateNetwork("DevsimMulticastInside.*", MULTICAST_INSIDE);
    // A result starting with "skip: " means the namespace could not be set up here; the prefix is
    // stripped and the test skipped, while any other nonempty text is a failure.
    if (failure.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << failure.substr(6);
    }
    EXPECT_EQ(failure, "");
}

} // namespace
