/*
 * Owns a listening TCP socket. The constructor creates, binds and listens, then reads back the
 * port. Accept polls for a pending connection before accepting, and puts send and receive time
 * limits on each accepted socket.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The test's end never blocks for long, so a failing test ends by itself.
void LimitBlocking(int fd)
{
    // Ten seconds for both receive and send, after which a blocked call fails instead of hanging.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

} // namespace

LoopbackListener::LoopbackListener(const char* ip, int backlog)
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &address.sin_addr);
    socklen_t size = sizeof(address);
    // Each step runs only if the previous one succeeded. Any failure leaves m_port at 0, and a
    // created descriptor stays open until the destructor.
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        listen(m_fd, backlog) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        m_port = ntohs(address.sin_port);
    }
}

LoopbackListener::~LoopbackListener()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

int LoopbackListener::Accept(int timeoutMs, std::string* peerIp, uint16_t* peerPort)
{
    pollfd entry{m_fd, POLLIN, 0};
    // Both a timeout (0) and a poll error (-1) give -1.
    if (poll(&entry, 1, timeoutMs) != 1) {
        return -1;
    }
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    // SOCK_CLOEXEC keeps the accepted socket out of child processes started afterwards.
    int accepted = accept4(m_fd, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
    if (accepted >= 0) {
        LimitBlocking(accepted);
        // peerIp and peerPort are written only when a connection was accepted.
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        if (peerIp) {
            *peerIp = text;
        }
        if (peerPort) {
            *peerPort = ntohs(from.sin_port);
        }
    }
    return accepted;
}
