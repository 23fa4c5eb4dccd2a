/*
 * Tests the SWL socket wrappers against real loopback sockets. It covers creation flags, binding
 * with address reuse, and non-blocking connect completed through SWL_Select and SWL_ConnectResult.
 * It also covers receive and send on a SocketPair, handle reset on close, and counted startup and
 * cleanup. Errors are read through SWL_GetLastError and SWL_WouldBlock right after the call that
 * set them.
 */
#include "LoopbackPeer.h"
#include "SWL_Public.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// Builds an IPv4 address for ip and port in network byte order; port 0 lets bind pick a free port.
sockaddr_in Loopback(uint16_t port, const char* ip = "127.0.0.1")
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip, &address.sin_addr);
    return address;
}

// Reads back the port the kernel chose for a socket bound to port 0, in host byte order; for a
// socket not yet bound it reads as 0.
uint16_t BoundPort(int sock)
{
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

} // namespace

TEST(SwlSocket, CreatedSocketIsNonBlockingWithAddressReuse)
{
    // Creation alone must set O_NONBLOCK and SO_REUSEADDR, with no further call by the user.
    SWL_SOCKET sock = SWL_CreateSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(sock, SWL_INVALID_SOCKET);
    EXPECT_TRUE(fcntl(sock, F_GETFL) & O_NONBLOCK);
    int reuse = 0;
    socklen_t size = sizeof(reuse);
    ASSERT_EQ(getsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &reuse, &size), 0);
    EXPECT_NE(reuse, 0);
    EXPECT_EQ(SWL_CloseSocket(sock), 0);
}

TEST(SwlSocket, CreateFailureGivesMinusOne)
{
    // An unknown address family makes creation fail, and the result is SWL_INVALID_SOCKET.
    EXPECT_EQ(SWL_CreateSocket(-1, SOCK_STREAM, 0), SWL_INVALID_SOCKET);
}

TEST(SwlSocket, TwoSocketsMayBindTheSameAddressAndPort)
{
    SWL_SOCKET first = SWL_CreateSocket(AF_INET, SOCK_STREAM, 0);
    SWL_SOCKET second = SWL_CreateSocket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = Loopback(0);
    ASSERT_EQ(SWL_Bind(first, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    // The second socket binds the exact address and port of the first, which the reuse flag set at
    // creation is expected to allow.
    sockaddr_in same = Loopback(BoundPort(first));
    EXPECT_EQ(SWL_Bind(second, reinterpret_cast<sockaddr*>(&same), sizeof(same)), 0)
        << SWL_GetLastError();
    // An already bound socket cannot be bound again.
    EXPECT_EQ(SWL_Bind(second, reinterpret_cast<sockaddr*>(&any), sizeof(any)), -1);
    SWL_CloseSocket(first);
    SWL_CloseSocket(second);
}

TEST(SwlSocket, ConnectInProgressIsNoFailureAndSelectSeesItDone)
{
    LoopbackAcceptor listener;
    SWL_SOCKET sock = SWL_CreateSocket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(listener.Port());
    // On a non-blocking socket the connect is usually still in progress; SWL_ConnectStart reports
    // that as 0, writability under SWL_Select marks the end, and SWL_ConnectResult then gives the
    // outcome.
    EXPECT_EQ(SWL_ConnectStart(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(SWL_Select(sock, false, true, 5000), 1);
    EXPECT_EQ(SWL_ConnectResult(sock), 0);
    // Connecting a connected socket again is no failure either.
    EXPECT_EQ(SWL_ConnectStart(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    SWL_CloseSocket(sock);
}

TEST(SwlSocket, RefusedConnectIsReadyButNotConnected)
{
    // A bound socket that does not listen refuses connections.
    SWL_SOCKET closedPort = SWL_CreateSocket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = Loopback(0);
    // Port 0 picks a free port; since listen is never called, a connect to it is refused.
    ASSERT_EQ(SWL_Bind(closedPort, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    SWL_SOCKET sock = SWL_CreateSocket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(BoundPort(closedPort));
    SWL_ConnectStart(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // A refused connect also makes the socket writable, so SWL_Select returns 1 and only
    // SWL_ConnectResult tells failure from success, leaving ECONNREFUSED for SWL_GetLastError.
    EXPECT_EQ(SWL_Select(sock, false, true, 5000), 1);
    EXPECT_EQ(SWL_ConnectResult(sock), -1);
    EXPECT_EQ(SWL_GetLastError(), ECONNREFUSED);
    SWL_CloseSocket(sock);
    SWL_CloseSocket(closedPort);
}

TEST(SwlSocket, SelectTimesOutWithZeroAndWaitsUnlimitedWhenNegative)
{
    SocketPair pair;
    // Nothing has been written yet, so a 20 ms wait times out with 0.
    EXPECT_EQ(SWL_Select(pair.linkSide, true, false, 20), 0);
    ASSERT_TRUE(WriteAll(pair.peer, Text("x")));
    // With a byte already waiting, the unlimited wait (-1) returns at once.
    EXPECT_EQ(SWL_Select(pair.linkSide, true, false, -1), 1);
}

TEST(SwlSocket, RecvOnAnEmptySocketWouldBlock)
{
    SocketPair pair;
    char byte = 0;
    // -1 together with SWL_WouldBlock means no data yet, not a failure.
    EXPECT_EQ(SWL_Recv(pair.linkSide, &byte, 1), -1);
    EXPECT_TRUE(SWL_WouldBlock());
    ASSERT_TRUE(WriteAll(pair.peer, Text("y")));
    ASSERT_EQ(SWL_Select(pair.linkSide, true, false, 5000), 1);
    EXPECT_EQ(SWL_Recv(pair.linkSide, &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    pair.ClosePeer();
    ASSERT_EQ(SWL_Select(pair.linkSide, true, false, 5000), 1);
    // After the peer closes, the socket reads ready and Recv returns 0 for end of stream.
    EXPECT_EQ(SWL_Recv(pair.linkSide, &byte, 1), 0);
}

TEST(SwlSocket, SendToAGonePeerFailsWithoutSigpipe)
{
    SocketPair pair;
    pair.ClosePeer();
    // The first send may still be accepted; the reset makes a later one fail.
    int result = 0;
    // Up to 100 sends; after each accepted one a short select gives the peer's reset time to
    // arrive, so a later send fails, and the process must get through it without a SIGPIPE ending
    // it.
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = SWL_Send(pair.linkSide, "data", 4);
        if (result >= 0) {
            SWL_Select(pair.linkSide, true, false, 10);
        }
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(SWL_GetLastError() == EPIPE || SWL_GetLastError() == ECONNRESET)
        << SWL_GetLastError();
}

TEST(SwlSocket, CloseSocketResetsTheHandle)
{
    SWL_SOCKET sock = SWL_CreateSocket(AF_INET, SOCK_STREAM, 0);
    // SWL_CloseSocket takes the handle by reference and sets it to SWL_INVALID_SOCKET, so a second
    // close of the same variable returns -1.
    EXPECT_EQ(SWL_CloseSocket(sock), 0);
    EXPECT_EQ(sock, SWL_INVALID_SOCKET);
    EXPECT_EQ(SWL_CloseSocket(sock), -1);
}

TEST(SwlSocket, StartupAndCleanupAreCounted)
{
    // Cleanup without a prior Startup returns 0; two Startups are matched by two Cleanups, and a
    // surplus Cleanup still returns 0.
    EXPECT_EQ(SWL_Cleanup(), 0) << "nothing started: nothing to do";
    EXPECT_EQ(SWL_Startup(), 0);
    EXPECT_EQ(SWL_Startup(), 0);
    EXPECT_EQ(SWL_Cleanup(), 0);
    EXPECT_EQ(SWL_Cleanup(), 0);
    EXPECT_EQ(SWL_Cleanup(), 0);
}
