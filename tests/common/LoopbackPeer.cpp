/*
 * Sets up TCP endpoints on loopback for tests. The listener binds to port 0, so the kernel picks a
 * free port, which is then read back. SocketPair connects an SWL socket, the side under test, to a
 * short-lived listener and keeps the accepted peer. The test-side sockets get 10 s send and
 * receive limits. WriteAll, ReadExactly and ReadToEnd loop because send and recv may move only
 * part of the data.
 */
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The test's end never blocks for long, so a failing test ends by itself.
void LimitBlocking(int fd)
{
    // With these limits, a send or recv that would wait longer fails instead, so the loops below
    // return false and do not hang.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

} // namespace

LoopbackAcceptor::LoopbackAcceptor(const char* ip)
{
    // The address is zeroed, so its port is 0 until getsockname reports the port that was picked.
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &address.sin_addr);
    socklen_t size = sizeof(address);
    if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(m_socket, 16) != 0 ||
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    m_port = ntohs(address.sin_port);
}

LoopbackAcceptor::~LoopbackAcceptor()
{
    close(m_socket);
}

int LoopbackAcceptor::Accept(int timeoutMs, std::string* peerIp, uint16_t* peerPort)
{
    pollfd entry{m_socket, POLLIN, 0};
    // Waits at most timeoutMs. On timeout or poll failure, -1 is returned without calling accept.
    if (poll(&entry, 1, timeoutMs) != 1) {
        return -1;
    }
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    int accepted = accept4(m_socket, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
    if (accepted >= 0) {
        LimitBlocking(accepted);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        // peerIp and peerPort are optional and are filled only on success.
        if (peerIp) {
            *peerIp = text;
        }
        if (peerPort) {
            *peerPort = ntohs(from.sin_port);
        }
    }
    return accepted;
}

// The connect is only started, then the peer is accepted, then SWL_Select must report the link
// side writable within 5 s before the pair counts as connected. The listener closes when the
// constructor ends, and the accepted peer stays open.
SocketPair::SocketPair()
{
    LoopbackAcceptor listener;
    linkSide = SWL_CreateSocket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.Port());
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    SWL_ConnectStart(linkSide, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    peer = listener.Accept(5000);
    if (linkSide < 0 || peer < 0 || SWL_Select(linkSide, false, true, 5000) != 1) {
        throw std::runtime_error("cannot connect on loopback");
    }
}

SocketPair::~SocketPair()
{
    if (linkSide >= 0) {
        close(linkSide);
    }
    ClosePeer();
}

// The caller now owns the socket. Setting linkSide to -1 keeps the destructor from closing it.
SWL_SOCKET SocketPair::TakeLinkSide()
{
    SWL_SOCKET taken = linkSide;
    linkSide = -1;
    return taken;
}

// The peer can be closed early, for example to show end of stream to the link side. Calling it
// twice does nothing the second time.
void SocketPair::ClosePeer()
{
    if (peer >= 0) {
        close(peer);
        peer = -1;
    }
}

bool WriteAll(int fd, const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
        ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        done += static_cast<size_t>(sent);
    }
    return true;
}

bool ReadExactly(int fd, std::string& bytes, size_t size)
{
    // The buffer is sized first and filled in place. If the peer closes, an error occurs or the
    // time limit runs out, false is returned and the rest of the buffer stays zero. A size of 0
    // returns true.
    bytes.assign(size, '\0');
    size_t done = 0;
    while (done < size) {
        ssize_t got = recv(fd, bytes.data() + done, size - done, 0);
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

std::string ReadToEnd(int fd, size_t maxBytes)
{
    std::string all;
    char chunk[4096];
    // maxBytes is checked only before each 4096-byte recv, so the result can pass it. For example,
    // with maxBytes 5000 up to 8192 bytes can come back.
    while (all.size() < maxBytes) {
        ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
        if (got <= 0) {
            break;
        }
        all.append(chunk, static_cast<size_t>(got));
    }
    return all;
}
