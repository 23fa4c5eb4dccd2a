#include "CLoadClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t CHUNK = 256 * 1024;
constexpr std::size_t MAX_REPLY = 64 * 1024;

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>(v >> (8 * i));
    }
}

uint32_t Get32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string Message(uint32_t command, const std::string& payload)
{
    std::string m = "1111";
    Put32(m, static_cast<uint32_t>(16 + payload.size()));
    Put32(m, command);
    Put32(m, 0);
    Put32(m, 0);
    Put32(m, static_cast<uint32_t>(payload.size()));
    return m + payload;
}

std::string Digest(const EVP_MD* md, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
}

// AES-128-ECB, no padding; key = hex pairs of the nonce's sixteen digits.
EVP_CIPHER_CTX* SessionCipher(uint32_t nonce, bool encrypt)
{
    char text[24];
    std::snprintf(text, sizeof text, "%016u", nonce);
    unsigned char key[16] = {};
    for (int i = 0; i < 8; ++i) {
        key[i] = static_cast<unsigned char>((text[2 * i] - '0') << 4 | (text[2 * i + 1] - '0'));
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return ctx;
}

} // namespace

struct CLoadClient::CONN
{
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
    uint8_t hello[64] = {};
    std::size_t helloHave = 0;
    std::string pending; // small messages not yet sent
    std::size_t bodySent = 0;
    std::size_t bodyLength = 0; // 0: no body to stream
    bool enciphered = false;
    uint32_t nonce = 0;
    EVP_CIPHER_CTX* cipher = nullptr;
    std::string in;
    double started = 0;
    bool writable = false;
};

CLoadClient::CLoadClient(const LOAD_OPTIONS& options) : m_options(options), m_scratch(CHUNK)
{
    char name[64] = "ImportFacConf";
    m_plain.assign(name, sizeof name);
    m_plain += BuildPayload(options.payloadBytes);
    m_plainLength = m_plain.size();
    m_plain.resize((m_plainLength + 15) / 16 * 16, '\0');
}

CLoadClient::~CLoadClient()
{
    for (auto& conn : m_conns) {
        if (conn->fd >= 0) {
            close(conn->fd);
        }
        EVP_CIPHER_CTX_free(conn->cipher);
    }
    if (m_epoll >= 0) {
        close(m_epoll);
    }
}

std::string CLoadClient::BuildPayload(std::size_t size)
{
    const std::string text = "[IPCamera-Config-File]\r\nDeviceName=Load\r\n";
    std::string p;
    Put32(p, static_cast<uint32_t>(size));
    std::string name = "facConfig";
    name.resize(16, '\0');
    p += name;
    Put32(p, static_cast<uint32_t>(text.size()));
    p += text;
    std::string entry = "wallpaper";
    entry.resize(16, '\0');
    p += entry;
    const std::size_t data = size > p.size() + 4 ? size - p.size() - 4 : 0;
    Put32(p, static_cast<uint32_t>(data));
    for (std::size_t i = 0; i < data; ++i) {
        p += static_cast<char>(i * 7 + 3);
    }
    p.resize(size, '\0');
    return p;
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
        m_conns.push_back(std::move(conn));
        CONN& c = *m_conns.back();
        if (c.fd < 0 ||
            (connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
             errno != EINPROGRESS)) {
            const std::string failure = std::string("connect: ") + std::strerror(errno);
            if (c.fd >= 0) {
                close(c.fd);
                c.fd = -1;
            }
            Finish(c, failure);
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u64 = i;
        c.writable = true;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
        ++m_open;
    }
    const double deadline = start + m_options.timeoutSeconds;
    epoll_event events[256];
    while (m_open > 0 && Seconds() < deadline) {
        const int n = epoll_wait(m_epoll, events, 256, 1000);
        for (int i = 0; i < n; ++i) {
            CONN& conn = *m_conns[events[i].data.u64];
            if (conn.state != CONN::Done) {
                OnEvent(conn, events[i].events);
            }
        }
    }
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
        getsockopt(conn.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            Finish(conn, std::string("connect: ") + std::strerror(error));
            return;
        }
        const int on = 1;
        setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        conn.state = CONN::Hello;
        Watch(conn, false);
    }
    if ((events & EPOLLOUT) && !SendPending(conn)) {
        return;
    }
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
    const ssize_t n = recv(conn.fd, conn.hello + conn.helloHave, 64 - conn.helloHave, 0);
    if (n <= 0) {
        if (n < 0 && errno == EAGAIN) {
            return true;
        }
        Finish(conn, "closed before the hello");
        return false;
    }
    conn.helloHave += static_cast<std::size_t>(n);
    if (conn.helloHave < 64) {
        return true;
    }
    conn.nonce = conn.hello[45] | conn.hello[46] << 8 | conn.hello[47] << 16;
    conn.enciphered = conn.hello[52] != 0;
    conn.pending = Message(0x0101, LoginRequest(conn.hello));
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
        const auto* p = reinterpret_cast<const uint8_t*>(conn.in.data());
        const auto length = static_cast<int32_t>(Get32(p + 4));
        if (std::memcmp(p, "1111", 4) != 0 || length < 0 || length > int32_t{MAX_REPLY} ||
            (length > 0 && length < 16)) {
            Finish(conn, "bad reply header");
            return false;
        }
        if (conn.in.size() < 8 + static_cast<std::size_t>(length)) {
            return true;
        }
        if (length > 0) {
            const uint32_t code = Get32(p + 8);
            const std::string payload = conn.in.substr(24, static_cast<std::size_t>(length) - 16);
            conn.in.erase(0, 8 + static_cast<std::size_t>(length));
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
        if (code != 0x01000101) {
            const uint32_t failure =
                payload.size() >= 4 ? Get32(reinterpret_cast<const uint8_t*>(payload.data())) : 0;
            Finish(conn, "login refused " + std::to_string(failure));
            return false;
        }
        std::string header = "1111";
        Put32(header,
              static_cast<uint32_t>(16 + (conn.enciphered ? m_plain.size() : m_plainLength)));
        Put32(header, 0x0411);
        Put32(header, 0);
        Put32(header, 0);
        conn.bodyLength = conn.enciphered ? m_plain.size() : m_plainLength;
        Put32(header, static_cast<uint32_t>(conn.bodyLength));
        conn.pending = header;
        if (conn.enciphered) {
            conn.cipher = SessionCipher(conn.nonce, true);
        }
        conn.state = CONN::Api;
        return SendPending(conn);
    }
    if (conn.state == CONN::Api && code == 0x0100040F) {
        std::string text = payload;
        if (conn.enciphered && text.size() % 16 == 0) {
            EVP_CIPHER_CTX* ctx = SessionCipher(conn.nonce, false);
            int written = 0;
            EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(text.data()), &written,
                             reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size()));
            EVP_CIPHER_CTX_free(ctx);
        }
        int status = 0;
        std::sscanf(text.c_str(), "HTTP/1.1 %d ", &status);
        Finish(conn, status == 200 ? "" : "status " + std::to_string(status));
        return false;
    }
    return true; // notifications and other frames
}

bool CLoadClient::SendPending(CONN& conn)
{
    while (!conn.pending.empty()) {
        const ssize_t n = send(conn.fd, conn.pending.data(), conn.pending.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN) {
                Watch(conn, true);
                return true;
            }
            Finish(conn, std::string("send: ") + std::strerror(errno));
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
    const std::size_t offset = conn.bodySent;
    const std::size_t length = std::min(CHUNK, conn.bodyLength - offset);
    const char* data = m_plain.data() + offset;
    std::size_t skip = 0;
    if (conn.enciphered) {
        // ECB: re-enciphering a block gives the same bytes, so resume mid-block.
        const std::size_t blockStart = offset / 16 * 16;
        skip = offset - blockStart;
        const std::size_t span = std::min(CHUNK, conn.bodyLength - blockStart);
        int written = 0;
        EVP_CipherUpdate(conn.cipher, m_scratch.data(), &written,
                         reinterpret_cast<const unsigned char*>(m_plain.data() + blockStart),
                         static_cast<int>(span));
        data = reinterpret_cast<const char*>(m_scratch.data()) + skip;
    }
    const std::size_t want = conn.enciphered ? std::min(length, CHUNK - skip) : length;
    const ssize_t n = send(conn.fd, data, want, MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN) {
            Watch(conn, true);
            return true;
        }
        Finish(conn, std::string("send: ") + std::strerror(errno));
        return false;
    }
    conn.bodySent += static_cast<std::size_t>(n);
    Watch(conn, conn.bodySent < conn.bodyLength);
    return true;
}

std::string CLoadClient::LoginRequest(const uint8_t* hello) const
{
    uint8_t request[116] = {};
    std::memcpy(request + 4, m_options.user.data(),
                std::min<std::size_t>(m_options.user.size(), 32));
    std::memcpy(request + 36, m_options.password.data(),
                std::min<std::size_t>(m_options.password.size(), 32));
    const uint32_t encryptType = Get32(hello + 24);
    const uint8_t loginEncrypt = hello[44];
    const uint32_t nonce = hello[45] | hello[46] << 8 | hello[47] << 16;
    if (encryptType == 0x10000) {
        const std::size_t userBytes = std::min<std::size_t>(m_options.user.size() + 1, 32);
        for (std::size_t i = 0; i < userBytes; ++i) {
            request[4 + i] ^= hello[28 + i % 4];
        }
        for (std::size_t i = 0; i < 32; ++i) {
            request[36 + i] ^= hello[28 + i % 4];
        }
    } else if (encryptType == 0 && loginEncrypt != 0) {
        std::string hex;
        for (unsigned char c : Digest(EVP_md5(), m_options.password)) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", c);
            hex += pair;
        }
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08u", nonce);
        const std::string sha = Digest(EVP_sha1(), hex + digits);
        std::memset(request + 36, 0, 32);
        std::memcpy(request + 36, sha.data(), sha.size());
        request[68] = 1; // clientNonce, any non-zero value
        if (loginEncrypt == 2) {
            std::snprintf(digits, sizeof digits, "%u", nonce);
            const std::size_t n = std::strlen(digits);
            for (std::size_t i = 0; i < 32; ++i) {
                if (request[4 + i] != 0) {
                    request[4 + i] ^= static_cast<uint8_t>(digits[i % n]);
                }
            }
        }
    }
    return std::string(reinterpret_cast<char*>(request), sizeof request);
}

void CLoadClient::Finish(CONN& conn, const std::string& failure)
{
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
        m_result.secondsPerCamera.push_back(Seconds() - conn.started);
    } else {
        ++m_result.failed;
        ++m_result.failures[failure];
    }
}

void CLoadClient::Watch(CONN& conn, bool writable)
{
    if (conn.fd < 0 || conn.writable == writable) {
        return;
    }
    conn.writable = writable;
    epoll_event ev{};
    ev.events = EPOLLIN | (writable ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    ev.data.u64 = conn.index;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, conn.fd, &ev);
}
