/*
 * Thin POSIX socket helpers that return 0 or -1 and leave the cause in errno. Sockets are made
 * non-blocking and close-on-exec; a connect is started with SWL_ConnectStart, waited for with
 * SWL_Select or SWL_SelectOrAbort until writable, and settled with SWL_ConnectResult. Startup and
 * cleanup only keep a counter under a lock.
 */
#include "SWL_Public.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace {

std::mutex& StartupLock()
{
    static std::mutex lock;
    return lock;
}

int g_startupCount = 0;

} // namespace

int SWL_Startup()
{
    std::lock_guard<std::mutex> guard(StartupLock());
    ++g_startupCount;
    return 0;
}

int SWL_Cleanup()
{
    std::lock_guard<std::mutex> guard(StartupLock());
    // Extra cleanups stop at zero instead of going negative.
    if (g_startupCount > 0) {
        --g_startupCount;
    }
    return 0;
}

SWL_SOCKET SWL_CreateSocket(int family, int type, int protocol)
{
    // Close-on-exec: the process runs commands, which must not inherit links.
    SWL_SOCKET sock = socket(family, type | SOCK_CLOEXEC, protocol);
    if (sock < 0) {
        return SWL_INVALID_SOCKET;
    }
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        // errno is saved around close so the caller sees why setsockopt failed, not what close
        // did.
        int error = errno;
        close(sock);
        errno = error;
        return SWL_INVALID_SOCKET;
    }
    int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) {
        int error = errno;
        close(sock);
        errno = error;
        return SWL_INVALID_SOCKET;
    }
    return sock;
}

int SWL_Bind(SWL_SOCKET sock, const sockaddr* address, socklen_t length)
{
    return bind(sock, address, length) == 0 ? 0 : -1;
}

int SWL_ConnectStart(SWL_SOCKET sock, const sockaddr* address, socklen_t length)
{
    if (connect(sock, address, length) == 0) {
        return 0;
    }
    // EAGAIN: a local stream socket whose listener's queue is full.
    if (errno == EINPROGRESS || errno == EALREADY || errno == EISCONN || errno == EAGAIN) {
        return 0;
    }
    return -1;
}

int SWL_ConnectResult(SWL_SOCKET sock)
{
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return -1;
    }
    if (error != 0) {
        // The pending connect error is copied into errno, so SWL_GetLastError reports, for
        // example, ECONNREFUSED.
        errno = error;
        return -1;
    }
    // A writable socket without an error may still be unconnected (a connect
    // that failed at once leaves nothing in SO_ERROR).
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof(peer);
    // getpeername fails on a socket that never connected, which makes that case -1 too.
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
        return -1;
    }
    return 0;
}

int SWL_Select(SWL_SOCKET sock, bool wantRead, bool wantWrite, int waitMs)
{
    return SWL_SelectOrAbort(sock, wantRead, wantWrite, waitMs, -1);
}

int SWL_SelectOrAbort(SWL_SOCKET sock, bool wantRead, bool wantWrite, int waitMs, int abortFd)
{
    // poll, not select: select cannot take a descriptor above FD_SETSIZE.
    pollfd entries[2] = {};
    entries[0].fd = sock;
    entries[0].events = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
    entries[1].fd = abortFd;
    entries[1].events = POLLIN;
    // Without an abort descriptor only the first entry is passed to poll.
    const nfds_t count = abortFd >= 0 ? 2 : 1;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    int timeout = waitMs < 0 ? -1 : waitMs;
    for (;;) {
        int ready = poll(entries, count, timeout);
        if (ready >= 0) {
            // Any event on the abort descriptor beats a ready socket: -2 with ECANCELED.
            if (count == 2 && entries[1].revents != 0) {
                errno = ECANCELED;
                return -2;
            }
            // POLLNVAL means sock is not an open descriptor.
            if (ready > 0 && (entries[0].revents & POLLNVAL)) {
                errno = EBADF;
                return -1;
            }
            return ready;
        }
        if (errno != EINTR) {
            return -1;
        }
        // After an EINTR the wait resumes with what is left: interrupted 300 ms into a 1000 ms
        // wait, poll runs again with 700.
        if (waitMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}

int SWL_Send(SWL_SOCKET sock, const void* data, int length)
{
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE.
    ssize_t sent = send(sock, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int SWL_Recv(SWL_SOCKET sock, void* buffer, int size)
{
    if (size < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t received = recv(sock, buffer, static_cast<size_t>(size), 0);
    // A return of 0 for a size above 0 means the peer closed the stream.
    return received < 0 ? -1 : static_cast<int>(received);
}

int SWL_SetNoDelay(SWL_SOCKET sock)
{
    int on = 1;
    return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 ? 0 : -1;
}

int SWL_SetUnsentLimit(SWL_SOCKET sock, int bytes)
{
    // TCP_NOTSENT_LOWAT caps how much unsent data may wait in the kernel before the socket stops
    // reporting writable.
    return setsockopt(sock, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof(bytes)) == 0 ? 0 : -1;
}

int SWL_Shutdown(SWL_SOCKET sock, int how)
{
    return shutdown(sock, how) == 0 ? 0 : -1;
}

int SWL_CloseSocketEx(SWL_SOCKET sock)
{
    return close(sock) == 0 ? 0 : -1;
}

int SWL_CloseSocket(SWL_SOCKET& sock)
{
    if (sock == SWL_INVALID_SOCKET) {
        errno = EBADF;
        return -1;
    }
    int result = close(sock) == 0 ? 0 : -1;
    // The handle is invalidated even when close fails, so it is never closed twice.
    sock = SWL_INVALID_SOCKET;
    return result;
}

bool SWL_WouldBlock()
{
    // Reads errno, so it must come right after the failing call.
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

int SWL_GetLastError()
{
    return errno;
}
