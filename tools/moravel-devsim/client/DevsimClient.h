#pragma once

#include <cstdint>
#include <string>

struct DEVSIM_FRAME
{
    uint32_t code = 0;
    uint32_t param = 0;
    uint32_t reserved = 0;
    std::string payload;
};

// A blocking-with-deadline TCP client of one simulated camera, with its own
// framing: it reads link headers, skips keep-alives, reassembles fragments
// and counts what it met on the way, so tests can see each fault.
class DevsimClient
{
public:
    enum class READ
    {
        Frame,
        Closed,
        Timeout,
        BadMagic,
        Error,
    };

    DevsimClient() = default;
    ~DevsimClient();
    DevsimClient(const DevsimClient&) = delete;
    DevsimClient& operator=(const DevsimClient&) = delete;

    // hostPort "A.B.C.D:P". On failure errnoOut holds the connect error.
    bool Connect(const std::string& hostPort, int* errnoOut = nullptr);
    // The local "ip:port", as the simulator records it as "peer".
    std::string LocalAddress() const;

    // Up to n bytes, fewer when the peer closes or timeoutMs passes.
    std::string ReadRaw(std::size_t n, int timeoutMs, bool* closed = nullptr);
    bool ReadHello(std::string& hello, int timeoutMs = 5000);
    bool Send(const std::string& bytes);
    bool SendFrame(uint32_t command, const std::string& payload);
    READ ReadFrame(DEVSIM_FRAME& frame, int timeoutMs = 5000);
    // true when the peer closes the connection within timeoutMs (input
    // before the close is read and dropped).
    bool WaitClosed(int timeoutMs = 5000);

    // Hello, then login with the form the hello selects; true on 0x01000101.
    bool Login(const std::string& user, const std::string& password, std::string* hello = nullptr);

    int KeepAlives() const { return m_keepAlives; }
    int Fragments() const { return m_fragments; }
    std::string LastMagic() const { return m_lastMagic; }

private:
    int m_fd = -1;
    int m_keepAlives = 0;
    int m_fragments = 0;
    std::string m_lastMagic;
};
