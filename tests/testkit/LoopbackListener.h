#pragma once

#include <cstdint>
#include <string>

// A TCP socket listening on ip (127.0.0.1 unless told) at a port the kernel
// picks. The kernel accepts connections up to the backlog; nobody answers
// them unless a test takes them with Accept() or Fd(). Port() is 0 when the
// socket could not be set up.
class LoopbackListener
{
public:
    explicit LoopbackListener(const char* ip = "127.0.0.1", int backlog = 16);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Fd() const { return m_fd; }
    uint16_t Port() const { return m_port; }
    // A blocking accepted socket whose reads and writes give up after 10 s,
    // or -1 when none came within timeoutMs. peerIp/peerPort: where the
    // connection came from.
    int Accept(int timeoutMs, std::string* peerIp = nullptr, uint16_t* peerPort = nullptr);

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};
