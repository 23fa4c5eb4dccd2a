/*
 * Tests CSWL_ConnectProc, which connects to a device address directly. When that fails, it retries
 * from each address a LocalAddressSource supplies, bound to LOCAL_PORT. A local address that works
 * becomes the preferred address, shared across objects, and later connections bind it first; the
 * fixture resets it around every test. Loopback listeners, a bound but non-listening port, a log
 * capture and a count of open descriptors check log lines, the errno left for the caller, and that
 * no socket stays open.
 */
#include "CSWL_ConnectProc.h"
#include "LogCapture.h"
#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Returns a source that fills out with a fixed list and always reports success; when calls is
// given each invocation increments it, so a test can tell whether the fallback asked for addresses
// at all.
CSWL_ConnectProc::LocalAddressSource Addresses(std::vector<std::string> list,
                                               std::atomic<int>* calls = nullptr)
{
    return [list, calls](std::vector<std::string>& out, int&) {
        if (calls) {
            ++*calls;
        }
        out = list;
        return true;
    };
}

// Counts the entries of /proc/self/fd; the iterator's own descriptor is in every count alike, so
// two counts can be compared.
size_t OpenDescriptors()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A loopback port that refuses connections: bound, never listening.
class RefusingPort
{
public:
    // m_socket is created by its member initializer before this body runs; the zeroed port lets
    // the kernel choose one, and getsockname reads the chosen port back.
    RefusingPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t size = sizeof(address);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), size);
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(m_socket); }
    uint16_t Port() const { return m_port; }

private:
    int m_socket = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t m_port = 0;
};

// An arbitrary error code that the failing source reports, then looked for in the log line.
constexpr int HOST_ERROR = 42;

using ProcPtr = std::unique_ptr<CSWL_ConnectProc>;

// The fall-back's pause, shortened from its second.
constexpr std::chrono::milliseconds PAUSE{20};

class ConnectProcTest : public ::testing::Test
{
protected:
    // The preferred local address outlives each object, so resetting it before and after keeps one
    // test's successful fallback from steering another.
    void SetUp() override { CSWL_ConnectProc::ResetPreferredLocalAddress(); }
    void TearDown() override { CSWL_ConnectProc::ResetPreferredLocalAddress(); }
};

} // namespace

TEST_F(ConnectProcTest, ConnectsDirectlyAndHandsTheSocketOver)
{
    LoopbackListener listener;
    // An empty address list: the direct connect must succeed without any fallback.
    ProcPtr proc(CSWL_ConnectProc::Create("127.0.0.1", listener.Port(), Addresses({})));
    ASSERT_NE(proc, nullptr);
    SWL_SOCKET sock = proc->ConnectSynEx(2000);
    ASSERT_NE(sock, SWL_INVALID_SOCKET);
    int accepted = listener.Accept(5000);
    ASSERT_GE(accepted, 0);
    // Destroying the connect object must leave the returned socket open; the send and read below
    // show it.
    proc.reset();
    // Destroying the connect object left the caller's socket alone.
    EXPECT_EQ(SWL_Send(sock, "x", 1), 1);
    std::string got;
    EXPECT_TRUE(ReadExactly(accepted, got, 1));
    // A direct success never sets a preferred address.
    EXPECT_EQ(CSWL_ConnectProc::PreferredLocalAddress(), "");
    close(accepted);
    SWL_CloseSocket(sock);
}

TEST_F(ConnectProcTest, RefusedConnectionEndsInMinusOneWithItsLogLine)
{
    RefusingPort port;
    LogCapture log;
    // Counted after the port and log capture exist, so only descriptors opened and kept by the
    // connect attempt change the count.
    const size_t before = OpenDescriptors();
    ProcPtr proc(CSWL_ConnectProc::Create("127.0.0.1", port.Port(), Addresses({})));
    EXPECT_EQ(proc->ConnectSynEx(1000), -1);
    EXPECT_EQ(SWL_GetLastError(), ECONNREFUSED) << "the reason stays for the caller's log line";
    proc.reset();
    EXPECT_TRUE(
        log.Contains("connect failed -1, " + std::to_string(ECONNREFUSED) + ", timeout: 1000"));
    EXPECT_EQ(OpenDescriptors(), before) << "a socket stayed open";
}

TEST_F(ConnectProcTest, NoLocalAddressesEndsTheFallback)
{
    RefusingPort port;
    LogCapture log;
    // A source that fails and sets error; the fallback then logs that code and ends without trying
    // any address.
    ProcPtr proc(CSWL_ConnectProc::Create("127.0.0.1", port.Port(),
                                          [](std::vector<std::string>&, int& error) {
                                              error = HOST_ERROR;
                                              return false;
                                          }));
    EXPECT_EQ(proc->ConnectSynEx(500), -1);
    EXPECT_TRUE(log.Contains("gethostbyname failed " + std::to_string(HOST_ERROR)));
}

TEST_F(ConnectProcTest, EachLocalAddressIsTriedOnceOnAFreshSocket)
{
    RefusingPort port;
    LogCapture log;
    std::atomic<int> calls{0};
    ProcPtr proc(CSWL_ConnectProc::Create("127.0.0.1", port.Port(),
                                          Addresses({"127.0.0.2", "127.0.0.3"}, &calls)));
    // The pause between fallback attempts is shortened so both addresses fit in the 300 ms budget.
    proc->SetHostPause(PAUSE);
    EXPECT_EQ(proc->ConnectSynEx(300), -1);
    EXPECT_EQ(SWL_GetLastError(), ECONNREFUSED);
    // The source is asked once per ConnectSynEx call, not once per address.
    EXPECT_EQ(calls.load(), 1);
    // Re-binding the socket of a failed attempt would fail with "SWL_Bind".
    EXPECT_FALSE(log.Contains("SWL_Bind failed"));
    EXPECT_EQ(CSWL_ConnectProc::PreferredLocalAddress(), "");
}

TEST_F(ConnectProcTest, WorkingLocalAddressBecomesPreferredAndIsUsedFirst)
{
    LoopbackListener first;
    ProcPtr proc(
        CSWL_ConnectProc::Create("127.0.0.1", first.Port(), Addresses({"0.0.0.0", "127.0.0.2"})));
    proc->SetHostPause(PAUSE);
    sockaddr_in device{};
    device.sin_family = AF_INET;
    device.sin_port = htons(first.Port());
    inet_pton(AF_INET, "127.0.0.1", &device.sin_addr);
    SWL_SOCKET sock = proc->ConnectSynExByHost(2000, device);
    ASSERT_NE(sock, SWL_INVALID_SOCKET);
    std::string fromIp;
    uint16_t fromPort = 0;
    int accepted = first.Accept(5000, &fromIp, &fromPort);
    ASSERT_GE(accepted, 0);
    // "0.0.0.0" was passed over, never bound.
    EXPECT_EQ(fromIp, "127.0.0.2");
    // The fallback binds the local address together with LOCAL_PORT, so the listener sees both as
    // the peer's address.
    EXPECT_EQ(fromPort, CSWL_ConnectProc::LOCAL_PORT);
    EXPECT_EQ(CSWL_ConnectProc::PreferredLocalAddress(), "127.0.0.2");

    // A later connection binds the preferred address first, while the first
    // connection from the same address and port is still open.
    LoopbackListener second;
    LogCapture log;
    std::atomic<int> calls{0};
    ProcPtr next(
        CSWL_ConnectProc::Create("127.0.0.1", second.Port(), Addresses({"127.0.0.3"}, &calls)));
    next->SetHostPause(PAUSE);
    SWL_SOCKET nextSock = next->ConnectSynEx(2000);
    ASSERT_NE(nextSock, SWL_INVALID_SOCKET);
    int nextAccepted = second.Accept(5000, &fromIp, &fromPort);
    ASSERT_GE(nextAccepted, 0);
    EXPECT_EQ(fromIp, "127.0.0.2");
    EXPECT_EQ(fromPort, CSWL_ConnectProc::LOCAL_PORT);
    EXPECT_EQ(calls.load(), 0) << "the host's addresses are not needed";
    EXPECT_FALSE(log.Contains("connect failed")) << "no direct attempt";

    close(accepted);
    close(nextAccepted);
    SWL_CloseSocket(sock);
    SWL_CloseSocket(nextSock);
}

class BadAddressTextTest : public ::testing::TestWithParam<const char*>
{};

TEST_P(BadAddressTextTest, GivesNoObject)
{
    // Create with the default source must give nullptr for null, empty, a name, three or five
    // parts, an octet over 255, a trailing space and an overlong part.
    EXPECT_EQ(CSWL_ConnectProc::Create(GetParam(), 80), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Texts, BadAddressTextTest,
                         ::testing::Values(nullptr, "", "camera", "1.2.3", "256.1.1.1", "1.2.3.4.5",
                                           "192.168.100.100 ", "0000192.168.1.1234567"));
