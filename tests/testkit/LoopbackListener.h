#pragma once

#include <cstdint>

// A TCP socket listening on 127.0.0.1 at a port the kernel picks. The kernel
// accepts connections up to the backlog; nobody answers them unless a test
// takes them with Fd(). Port() is 0 when the socket could not be set up.
class LoopbackListener
{
public:
    explicit LoopbackListener(int backlog = 16);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Fd() const { return m_fd; }
    uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};
