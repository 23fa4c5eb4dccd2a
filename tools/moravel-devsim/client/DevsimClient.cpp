/*
 * Wraps one blocking TCP socket to the simulator and reads its link framing under deadlines.
 * ReadRaw is the only reader: it polls and receives until it has n bytes, the time runs out or the
 * peer closes, and ReadHello, ReadFrame and WaitClosed all build on it. ReadFrame decodes the
 * 8-byte link header, counts keep-alives and fragments in members tests read back, and checks the
 * 16-byte frame header against the message size. Connect must succeed before any read or send, and
 * Login runs hello, request and reply in that order.
 */
#include "DevsimClient.h"

#include "DevsimProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

// Steady-clock milliseconds, so deadlines do not move with wall-clock changes; only differences
// between calls mean anything.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

DevsimClient::~DevsimClient()
{
    // m_fd is -1 when Connect was never called or failed, so only an open socket is closed.
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool DevsimClient::Connect(const std::string& hostPort, int* errnoOut)
{
    const auto colon = hostPort.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(hostPort.substr(colon + 1))));
    inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &address.sin_addr);
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errnoOut != nullptr) {
            *errnoOut = errno;
        }
        // errno was copied before close, which may change it; resetting m_fd to -1 keeps the
        // destructor from closing the failed socket again.
        close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

std::string DevsimClient::LocalAddress() const
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // getsockname reports the port the kernel chose on connect; both fields are in network order,
    // hence ntohs.
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string DevsimClient::ReadRaw(std::size_t n, int timeoutMs, bool* closed)
{
    std::string out;
    // One deadline for the whole read: each poll waits only for the time still left, so a peer
    // that trickles bytes cannot stretch the total past timeoutMs.
    const int64_t deadline = NowMs() + timeoutMs;
    if (closed != nullptr) {
        *closed = false;
    }
    while (out.size() < n) {
        const int64_t left = deadline - NowMs();
        pollfd p = {m_fd, POLLIN, 0};
        // A spent deadline, a poll timeout or a poll error ends the read with what has arrived;
        // closed stays false, which callers treat as a timeout.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buffer[65536];
        // Never asks for more than is still missing, so bytes of the next frame stay in the socket
        // for the following read.
        const ssize_t got = recv(m_fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
        // recv returns 0 when the peer has closed; an error is reported the same way, as a close.
        if (got <= 0) {
            if (closed != nullptr) {
                *closed = true;
            }
            break;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

bool DevsimClient::ReadHello(std::string& hello, int timeoutMs)
{
    hello = ReadRaw(64, timeoutMs);
    return hello.size() == 64;
}

bool DevsimClient::Send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; partial
        // sends loop until every byte has gone.
        const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool DevsimClient::SendFrame(uint32_t command, const std::string& payload)
{
    return Send(DevsimProtocol::Message(command, payload));
}

DevsimClient::READ DevsimClient::ReadFrame(DEVSIM_FRAME& frame, int timeoutMs)
{
    const int64_t deadline = NowMs() + timeoutMs;
    std::string assembled;
    uint32_t fragmentTotal = 0;
    // Every read gets what is left of the one limit, not the limit again.
    const auto left = [deadline] {
        return static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
    };
    for (;;) {
        bool closed = false;
        const std::string header = ReadRaw(8, left(), &closed);
        // Fewer than 8 header bytes: the closed flag tells a peer close from a deadline.
        if (header.size() < 8) {
            return closed ? READ::Closed : READ::Timeout;
        }
        // Stored before the check so LastMagic shows the wrong value that was received.
        m_lastMagic = header.substr(0, 4);
        if (m_lastMagic != "1111") {
            return READ::BadMagic;
        }
        // The length word is signed: 0 is a keep-alive, -1 announces a fragment descriptor, and a
        // positive value is the size of the message that follows.
        const auto length = static_cast<int32_t>(DevsimProtocol::Get32(header, 4));
        std::string message;
        if (length == 0) {
            ++m_keepAlives;
            continue;
        }
        if (length == -1) {
            // The 24-byte descriptor holds the count at 4, the reassembled total at 8, this
            // piece's index at 12 and its size at 16; pieces are appended in arrival order.
            const std::string descriptor = ReadRaw(24, left(), &closed);
            if (descriptor.size() < 24) {
                return READ::Error;
            }
            ++m_fragments;
            const uint32_t count = DevsimProtocol::Get32(descriptor, 4);
            fragmentTotal = DevsimProtocol::Get32(descriptor, 8);
            const uint32_t index = DevsimProtocol::Get32(descriptor, 12);
            const uint32_t size = DevsimProtocol::Get32(descriptor, 16);
            // Caps both sizes at 1 MiB and refuses a piece that would overrun the total: with a
            // total of 100 and 80 bytes assembled, a piece may be at most 20.
            if (size > (1u << 20) || fragmentTotal > (1u << 20) ||
                assembled.size() + size > fragmentTotal) {
                return READ::Error;
            }
            const std::string piece = ReadRaw(size, left(), &closed);
            if (piece.size() != size) {
                return READ::Error;
            }
            assembled += piece;
            // Pieces keep coming while index < count; the piece whose index reaches count ends the
            // message, which must then be exactly the total.
            if (index < count) {
                continue;
            }
            if (assembled.size() != fragmentTotal) {
                return READ::Error;
            }
            message = assembled;
        } else {
            if (length < 16 || length > (1 << 20)) {
                return READ::Error;
            }
            message = ReadRaw(static_cast<std::size_t>(length), left(), &closed);
            if (message.size() != static_cast<std::size_t>(length)) {
                return READ::Error;
            }
        }
        // The frame header's word at 12 must equal the payload length: a 40-byte message carries
        // 24 payload bytes.
        if (message.size() < 16 || DevsimProtocol::Get32(message, 12) != message.size() - 16) {
            return READ::Error;
        }
        frame.code = DevsimProtocol::Get32(message, 0);
        frame.param = DevsimProtocol::Get32(message, 4);
        frame.reserved = DevsimProtocol::Get32(message, 8);
        frame.payload = message.substr(16);
        return READ::Frame;
    }
}

bool DevsimClient::WaitClosed(int timeoutMs)
{
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        bool closed = false;
        const int64_t left = deadline - NowMs();
        if (left <= 0) {
            return false;
        }
        // Drains input in up to 64 KiB reads; a read that ends without a close loops back to check
        // the deadline again.
        ReadRaw(65536, static_cast<int>(left), &closed);
        if (closed) {
            return true;
        }
    }
}

bool DevsimClient::Login(const std::string& user, const std::string& password,
                         std::string* helloOut)
{
    std::string hello;
    // The hello must come first because LoginRequest takes the login form and nonce from it.
    if (!ReadHello(hello)) {
        return false;
    }
    if (helloOut != nullptr) {
        *helloOut = hello;
    }
    DEVSIM_FRAME reply;
    // Short-circuits: no read after a failed send; any non-frame result or a reply other than
    // LOGIN_OK is false, while keep-alives before the reply are skipped inside ReadFrame.
    return SendFrame(DevsimProtocol::LOGIN, DevsimProtocol::LoginRequest(hello, user, password)) &&
           ReadFrame(reply) == READ::Frame && reply.code == DevsimProtocol::LOGIN_OK;
}
