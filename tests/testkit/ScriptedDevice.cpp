/*
 * Runs a one-connection TCP device on loopback whose behaviour is a script on its own thread. The
 * constructor listens on a kernel-chosen port and starts Run. Run waits WAIT_MS for one
 * connection, hands a Connection to the script, and closes it afterwards. Connection sends
 * messages, keep-alives and fragments built by the wire helpers, and reads magic-prefixed,
 * length-counted messages against deadlines. Every wait is cut into slices of at most 100 ms so
 * that m_stop ends it. The destructor sets m_stop, wakes AwaitSignal through m_signal, shuts down
 * the listener and joins.
 */
#include "ScriptedDevice.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline already passed gives 0, which callers treat as expired.
    return left.count() > 0 ? int(left.count()) : 0;
}

// Little-endian: the bytes 01 00 00 00 give 1.
uint32_t Get32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

} // namespace

ScriptedDevice::ScriptedDevice(Script script)
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(m_listen, 4) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Throws rather than leaving port 0 behind.
        throw std::runtime_error("cannot listen on loopback");
    }
    m_port = ntohs(address.sin_port);
    // The script is moved into the lambda, so the thread owns its copy.
    m_thread = std::thread([this, script = std::move(script)] { Run(script); });
}

ScriptedDevice::~ScriptedDevice()
{
    m_stop = true;
    m_signal.Set();
    // The script's waits see the stop within 100 ms; the connection is its own.
    shutdown(m_listen, SHUT_RDWR);
    // Join checks joinable, so a test may join earlier and the destructor's call is then a no-op.
    Join();
    close(m_listen);
}

void ScriptedDevice::Join()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ScriptedDevice::Run(Script script)
{
    pollfd entry{m_listen, POLLIN, 0};
    int fd = -1;
    // Only one connection is ever accepted; later ones stay in the backlog. A stop seen after poll
    // skips the accept.
    if (poll(&entry, 1, WAIT_MS) == 1 && !m_stop) {
        fd = accept(m_listen, nullptr, nullptr);
    }
    if (fd < 0) {
        return;
    }
    // Set before the script runs, so it is already true while the script is still working.
    m_accepted = true;
    Connection connection(fd, *this);
    script(connection);
    // Runs whether or not the script closed the connection, since Close does nothing on -1.
    connection.Close();
}

bool ScriptedDevice::Connection::SendRaw(const Bytes& bytes)
{
    size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. Partial
        // sends are continued.
        ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += size_t(n);
    }
    // After Close, the result is false even for empty bytes.
    return m_fd >= 0;
}

bool ScriptedDevice::Connection::SendMessage(const Bytes& message)
{
    return SendRaw(Message(message));
}

bool ScriptedDevice::Connection::SendKeepAlive()
{
    return SendRaw(KeepAlive());
}

bool ScriptedDevice::Connection::SendFragmented(const Bytes& message, int pieces, int32_t id,
                                                int32_t channel)
{
    // Ceiling division: 10 bytes in 3 pieces gives step 4, so the pieces are [0,4), [4,8) and
    // [8,10). The last piece takes the rest, and piece indices start at 1.
    size_t step = (message.size() + size_t(pieces) - 1) / size_t(pieces);
    for (int index = 1; index <= pieces; ++index) {
        size_t begin = step * size_t(index - 1);
        size_t end = index == pieces ? message.size() : begin + step;
        Bytes piece(message.begin() + long(begin), message.begin() + long(end));
        if (!SendRaw(Fragment(id, pieces, int32_t(message.size()), index, piece, channel))) {
            return false;
        }
    }
    return true;
}

// Returns 1 when size bytes arrived, 0 on end of stream or a recv error, and -1 on timeout, stop,
// a closed descriptor or a poll error.
int ScriptedDevice::Connection::ReadExactly(uint8_t* out, size_t size, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t got = 0;
    while (got < size) {
        if (m_fd < 0 || m_owner.m_stop) {
            return -1;
        }
        pollfd entry{m_fd, POLLIN, 0};
        // Short slices so that the owner's stop is seen.
        int slice = RemainingMs(deadline);
        if (slice == 0) {
            return -1;
        }
        // Waits for the smaller of the time left and 100 ms.
        int ready = poll(&entry, 1, slice < 100 ? slice : 100);
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
        if (ready <= 0) {
            continue;
        }
        ssize_t n = recv(m_fd, out + got, size - got, 0);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return 0;
        }
        got += size_t(n);
    }
    return 1;
}

bool ScriptedDevice::Connection::ReadMessage(int32_t& length, Bytes& body, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t header[8];
    // The header is 8 bytes: its first LINK_MAGIC.size() bytes must match the magic, and bytes 4
    // to 7 hold the body length.
    if (ReadExactly(header, 8, RemainingMs(deadline)) != 1 ||
        std::memcmp(header, LINK_MAGIC.data(), LINK_MAGIC.size()) != 0) {
        return false;
    }
    length = int32_t(Get32(header + 4));
    // Negative lengths and lengths over 64 MiB are refused before any allocation.
    if (length < 0 || length > 64 * 1024 * 1024) {
        return false;
    }
    body.assign(size_t(length), 0);
    // A zero length is a keep-alive with no body. The body gets 1000 ms beyond the deadline, so a
    // header that arrives just in time can still be completed.
    return length == 0 || ReadExactly(body.data(), body.size(), RemainingMs(deadline) + 1000) == 1;
}

bool ScriptedDevice::Connection::ReadFrame(DeviceFrame& frame, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int32_t length = 0;
        Bytes body;
        if (!ReadMessage(length, body, RemainingMs(deadline))) {
            return false;
        }
        // Keep-alives are skipped but use up the shared deadline.
        if (length == 0) {
            continue; // keep-alive
        }
        if (body.size() < FRAME_HEADER_SIZE) {
            return false;
        }
        // The frame holds four little-endian 32-bit fields at offsets 0, 4, 8 and 12, followed by
        // the payload. frame.length is taken as sent, not checked against the payload size.
        frame.command = Get32(&body[0]);
        frame.param = Get32(&body[4]);
        frame.reserved = Get32(&body[8]);
        frame.length = Get32(&body[12]);
        frame.payload.assign(body.begin() + long(FRAME_HEADER_SIZE), body.end());
        return true;
    }
}

// Messages other than keep-alives are read and dropped until a keep-alive arrives or the deadline
// passes.
bool ScriptedDevice::Connection::ReadKeepAlive(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (RemainingMs(deadline) > 0) {
        int32_t length = -1;
        Bytes body;
        if (!ReadMessage(length, body, RemainingMs(deadline))) {
            return false;
        }
        if (length == 0) {
            return true;
        }
    }
    return false;
}

bool ScriptedDevice::Connection::WaitClosed(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t scratch[256];
    // Incoming data is read and dropped. End of stream or a hard error counts as closed; a
    // timeout, a stop, or an already closed descriptor gives false.
    while (m_fd >= 0 && !m_owner.m_stop) {
        int slice = RemainingMs(deadline);
        if (slice == 0) {
            return false;
        }
        pollfd entry{m_fd, POLLIN, 0};
        if (poll(&entry, 1, slice < 100 ? slice : 100) <= 0) {
            continue;
        }
        ssize_t n = recv(m_fd, scratch, sizeof(scratch), 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            return true;
        }
    }
    return false;
}

bool ScriptedDevice::Connection::AwaitSignal(int timeoutMs)
{
    // The destructor's Set also wakes this wait, but m_stop then makes the result false.
    return m_owner.m_signal.Wait(uint32_t(timeoutMs)) && !m_owner.m_stop;
}

void ScriptedDevice::Connection::Close()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

void ScriptedDevice::Connection::Shutdown()
{
    if (m_fd >= 0) {
        // The peer sees end of stream, while the descriptor stays owned until Close.
        shutdown(m_fd, SHUT_RDWR);
    }
}

uint16_t ClosedLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // Binds a kernel-chosen port and closes it again, returning a port with no listener at that
    // moment. Errors are not checked.
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}
