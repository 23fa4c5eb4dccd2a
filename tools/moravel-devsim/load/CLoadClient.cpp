/*
 * Drives many camera sessions at once from one thread with non-blocking sockets and epoll. Run
 * opens every connection up front, then OnEvent moves each CONN from Connecting through Hello,
 * Login and Api to Done: the 64-byte hello picks the login form and whether the body is
 * enciphered, LOGIN_OK queues an API header, and SendBody streams the shared m_plain buffer after
 * it. Finish ends a connection and records success or its failure text in m_result, and Watch
 * keeps epoll's write interest in step with whether bytes remain to send.
 */
#include "CLoadClient.h"

#include "DevsimProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

// Body bytes per send attempt, and the unit enciphered at once.
constexpr std::size_t CHUNK = 256 * 1024;
// A reply longer than this is rejected as a bad header.
constexpr std::size_t MAX_REPLY = 64 * 1024;

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// index is both the slot in m_conns and the epoll data word, so an event finds its connection
// directly.
struct CLoadClient::CONN
{
    // The state decides what a readable event means: Hello collects the hello, Login and Api parse
    // framed replies, Done is ignored.
    enum STATE
    {
        Connecting,
        Hello,
        Login,
        Api,
        Done
    };
    std::size_t index = 0;
    int fd = -1;
    STATE state = Connecting;
    std::string hello;
    std::string pending; // small messages not yet sent
    std::size_t bodySent = 0;
    std::size_t bodyLength = 0; // 0: no body to stream
    // Set from hello byte 52; when true the padded m_plain is sent through the session cipher.
    bool enciphered = false;
    std::string keyText; // of the session cipher
    // Enciphered bodies: one cipher for the whole body, and the chunk now
    // being sent, enciphered once however many sends it takes.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher{nullptr,
                                                                           &EVP_CIPHER_CTX_free};
    std::string chunk;
    // When this equals chunk.size(), the next chunk is enciphered.
    std::size_t chunkSent = 0;
    std::string in;
    double started = 0;
    // Whether EPOLLOUT is in the interest set; Watch compares against it to skip redundant
    // epoll_ctl calls.
    bool writable = false;
};

CLoadClient::CLoadClient(const LOAD_OPTIONS& options) : m_options(options)
{
    // The API name in a 64-byte NUL-padded field, then the payload.
    char name[64] = "ImportFacConf";
    m_plain.assign(name, sizeof name);
    m_plain += BuildPayload(options.payloadBytes);
    // The exact length is what a clear body sends; the padding serves only enciphered bodies: 64 +
    // 100 bytes grow to 176.
    m_plainLength = m_plain.size();
    m_plain.resize((m_plainLength + 15) / 16 * 16, '\0');
}

CLoadClient::~CLoadClient()
{
    for (auto& conn : m_conns) {
        if (conn->fd >= 0) {
            close(conn->fd);
        }
    }
    if (m_epoll >= 0) {
        close(m_epoll);
    }
}

std::string CLoadClient::BuildPayload(std::size_t size)
{
    const std::vector<std::string> lines = {"DeviceName=Load"};
    // The payload without image data: its length is what the image leaves.
    const std::size_t head = DevsimProtocol::V4Payload(lines, {{"wallpaper", ""}}).size();
    std::string data(size > head ? size - head : 0, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7 + 3);
    }
    return DevsimProtocol::V4Payload(lines, {{"wallpaper", std::move(data)}});
}

LOAD_RESULT CLoadClient::Run()
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    const double start = Seconds();
    for (std::size_t i = 0; i < m_options.count; ++i) {
        auto conn = std::make_unique<CONN>();
        conn->started = start;
        conn->index = i;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_options.port);
        address.sin_addr.s_addr = htonl(m_options.firstIp + static_cast<uint32_t>(i));
        conn->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Stored before connecting so a failed connection still has a slot Finish can count, and
        // event indices stay equal to vector positions.
        m_conns.push_back(std::move(conn));
        CONN& c = *m_conns.back();
        if (c.fd < 0 ||
            (connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
             errno != EINPROGRESS)) {
            const std::string failure =
                std::string("connect: ") + std::generic_category().message(errno);
            if (c.fd >= 0) {
                close(c.fd);
                c.fd = -1;
            }
            Finish(c, failure);
            continue;
        }
        epoll_event ev{};
        // EPOLLOUT reports the connect's outcome; writable is set to match so Watch can later drop
        // it.
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u64 = i;
        c.writable = true;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
        // Only registered sockets count; Finish decrements m_open when it closes one.
        ++m_open;
    }
    const double deadline = start + m_options.timeoutSeconds;
    epoll_event events[256];
    // The 1-second wait bound lets the deadline be checked even when no events arrive.
    while (m_open > 0 && Seconds() < deadline) {
        const int n = epoll_wait(m_epoll, events, 256, 1000);
        for (int i = 0; i < n; ++i) {
            CONN& conn = *m_conns[events[i].data.u64];
            // A connection finished earlier in this batch may still have events queued; they are
            // dropped.
            if (conn.state != CONN::Done) {
                OnEvent(conn, events[i].events);
            }
        }
    }
    // Anything still running at the deadline counts as a timeout failure.
    for (auto& conn : m_conns) {
        if (conn->state != CONN::Done) {
            Finish(*conn, "timed out");
        }
    }
    m_result.wallSeconds = Seconds() - start;
    return m_result;
}

void CLoadClient::OnEvent(CONN& conn, uint32_t events)
{
    if (conn.state == CONN::Connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        // SO_ERROR holds the non-blocking connect's result, 0 on success.
        getsockopt(conn.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            Finish(conn, std::string("connect: ") + std::generic_category().message(error));
            return;
        }
        const int on = 1;
        // Disables Nagle so the small login and header messages leave at once.
        setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        conn.state = CONN::Hello;
        Watch(conn, false);
    }
    // A failed send has already finished the connection, so reading is skipped.
    if ((events & EPOLLOUT) && !SendPending(conn)) {
        return;
    }
    // HUP and ERR go to the read, where recv returns 0 or an error and finishes the connection.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        if (conn.state == CONN::Hello) {
            ReadHello(conn);
        } else {
            ReadReply(conn);
        }
    }
}

bool CLoadClient::ReadHello(CONN& conn)
{
    char buffer[64];
    // Asks only for what is missing from 64, so nothing after the hello is consumed here.
    const ssize_t n = recv(conn.fd, buffer, 64 - conn.hello.size(), 0);
    if (n <= 0) {
        if (n < 0 && errno == EAGAIN) {
            return true;
        }
        Finish(conn, "closed before the hello");
        return false;
    }
    conn.hello.append(buffer, static_cast<std::size_t>(n));
    if (conn.hello.size() < 64) {
        return true;
    }
    conn.keyText = DevsimProtocol::SessionKeyText(conn.hello);
    conn.enciphered = conn.hello[52] != 0;
    if (conn.enciphered) {
        unsigned char key[16];
        DevsimProtocol::AesKey(conn.keyText, key);
        conn.cipher.reset(EVP_CIPHER_CTX_new());
        if (!conn.cipher ||
            EVP_EncryptInit_ex(conn.cipher.get(), EVP_aes_128_ecb(), nullptr, key, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(conn.cipher.get(), 0) != 1) {
            Finish(conn, "cipher not available");
            return false;
        }
    }
    // SendPending sends what the socket takes and turns on EPOLLOUT for the rest.
    conn.pending = DevsimProtocol::Message(
        DevsimProtocol::LOGIN,
        DevsimProtocol::LoginRequest(conn.hello, m_options.user, m_options.password));
    conn.state = CONN::Login;
    return SendPending(conn);
}

bool CLoadClient::ReadReply(CONN& conn)
{
    char buffer[4096];
    const ssize_t n = recv(conn.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        if (n < 0 && errno == EAGAIN) {
            return true;
        }
        Finish(conn, "closed while waiting for a reply");
        return false;
    }
    conn.in.append(buffer, static_cast<std::size_t>(n));
    for (;;) {
        if (conn.in.size() < 8) {
            return true;
        }
        const auto length = static_cast<int32_t>(DevsimProtocol::Get32(conn.in, 4));
        // Refuses a wrong magic, a negative length (fragments are not handled here), one over
        // MAX_REPLY, and 1..15, too short for the frame header.
        if (conn.in.compare(0, 4, "1111") != 0 || length < 0 || length > int32_t{MAX_REPLY} ||
            (length > 0 && length < 16)) {
            Finish(conn, "bad reply header");
            return false;
        }
        // Waits for the whole message: length 40 needs 48 bytes buffered.
        if (conn.in.size() < 8 + static_cast<std::size_t>(length)) {
            return true;
        }
        if (length > 0) {
            const uint32_t code = DevsimProtocol::Get32(conn.in, 8);
            // The payload starts after the 8-byte link and 16-byte frame headers, its length taken
            // from the link length.
            const std::string payload = conn.in.substr(24, static_cast<std::size_t>(length) - 16);
            conn.in.erase(0, 8 + static_cast<std::size_t>(length));
            // OnReply returns false once the connection is finished, so parsing stops there.
            if (!OnReply(conn, code, payload)) {
                return false;
            }
        } else {
            conn.in.erase(0, 8);
        }
    }
}

bool CLoadClient::OnReply(CONN& conn, uint32_t code, const std::string& payload)
{
    if (conn.state == CONN::Login) {
        if (code != DevsimProtocol::LOGIN_OK) {
            // The failure code is the first payload word when present, otherwise 0.
            const uint32_t failure = payload.size() >= 4 ? DevsimProtocol::Get32(payload, 0) : 0;
            Finish(conn, "login refused " + std::to_string(failure));
            return false;
        }
        // The header announces the padded length when enciphered, the exact one otherwise;
        // SendBody streams the body after pending.
        conn.bodyLength = conn.enciphered ? m_plain.size() : m_plainLength;
        conn.pending = DevsimProtocol::Header(DevsimProtocol::API, conn.bodyLength);
        conn.state = CONN::Api;
        return SendPending(conn);
    }
    if (conn.state == CONN::Api && code == DevsimProtocol::API_REPLY) {
        std::string text = payload;
        // Only a whole number of blocks is deciphered; any other length is read as clear text.
        if (conn.enciphered && text.size() % 16 == 0) {
            text = DevsimProtocol::Aes(text, conn.keyText, false);
        }
        // "HTTP/1.1 <status> ..."; anything else counts as status 0.
        int status = 0;
        const std::string prefix = "HTTP/1.1 ";
        if (text.compare(0, prefix.size(), prefix) == 0) {
            std::from_chars(text.data() + prefix.size(), text.data() + text.size(), status);
        }
        // Either outcome ends the connection: an empty failure counts as success, anything else is
        // tallied by its text.
        Finish(conn, status == 200 ? "" : "status " + std::to_string(status));
        return false;
    }
    return true; // notifications and other frames
}

bool CLoadClient::SendPending(CONN& conn)
{
    // pending always drains before any body byte, so the header precedes the body.
    while (!conn.pending.empty()) {
        const ssize_t n = send(conn.fd, conn.pending.data(), conn.pending.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN) {
                // Socket full: the rest stays queued and EPOLLOUT resumes from here.
                Watch(conn, true);
                return true;
            }
            Finish(conn, std::string("send: ") + std::generic_category().message(errno));
            return false;
        }
        conn.pending.erase(0, static_cast<std::size_t>(n));
    }
    if (conn.bodySent < conn.bodyLength) {
        return SendBody(conn);
    }
    Watch(conn, false);
    return true;
}

bool CLoadClient::SendBody(CONN& conn)
{
    // One chunk per writable event, so every connection gets its turn.
    const char* data = m_plain.data() + conn.bodySent;
    std::size_t want = std::min(CHUNK, conn.bodyLength - conn.bodySent);
    // If 100 KiB of a 256 KiB chunk went out, the next call resumes from chunk + 100 KiB and
    // ignores data; bodySent still advances, so the next chunk starts at the matching plain
    // offset.
    if (conn.enciphered) {
        // The body is a whole number of blocks, and so is every chunk.
        if (conn.chunkSent == conn.chunk.size()) {
            // The padded body and CHUNK are both multiples of 16, so with padding off
            // EVP_EncryptUpdate must write exactly want bytes.
            conn.chunk.resize(want);
            int written = 0;
            if (EVP_EncryptUpdate(conn.cipher.get(),
                                  reinterpret_cast<unsigned char*>(conn.chunk.data()), &written,
                                  reinterpret_cast<const unsigned char*>(data),
                                  static_cast<int>(want)) != 1 ||
                static_cast<std::size_t>(written) != want) {
                Finish(conn, "cipher failed");
                return false;
            }
            conn.chunkSent = 0;
        }
        data = conn.chunk.data() + conn.chunkSent;
        want = conn.chunk.size() - conn.chunkSent;
    }
    const ssize_t n = send(conn.fd, data, want, MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN) {
            Watch(conn, true);
            return true;
        }
        Finish(conn, std::string("send: ") + std::generic_category().message(errno));
        return false;
    }
    conn.bodySent += static_cast<std::size_t>(n);
    if (conn.enciphered) {
        conn.chunkSent += static_cast<std::size_t>(n);
    }
    // EPOLLOUT stays only while body remains, giving one chunk per writable event.
    Watch(conn, conn.bodySent < conn.bodyLength);
    return true;
}

void CLoadClient::Finish(CONN& conn, const std::string& failure)
{
    // A second call neither closes again nor counts the connection twice.
    if (conn.state == CONN::Done) {
        return;
    }
    if (conn.fd >= 0) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, conn.fd, nullptr);
        close(conn.fd);
        conn.fd = -1;
        --m_open;
    }
    conn.state = CONN::Done;
    if (failure.empty()) {
        ++m_result.succeeded;
        // Measured from Run's common start, not from this connection's own connect.
        m_result.secondsPerCamera.push_back(Seconds() - conn.started);
    } else {
        ++m_result.failed;
        ++m_result.failures[failure];
    }
}

void CLoadClient::Watch(CONN& conn, bool writable)
{
    // EPOLLIN is always kept; only EPOLLOUT is toggled, and only when it changes.
    if (conn.fd < 0 || conn.writable == writable) {
        return;
    }
    conn.writable = writable;
    epoll_event ev{};
    ev.events = EPOLLIN | (writable ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    ev.data.u64 = conn.index;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, conn.fd, &ev);
}
