#pragma once

#include "SWL_Public.h"
#include "WireFrames.h"

#include <cstdint>
#include <string>

// An in-test peer on loopback: a listening socket on ip:0, and the test's
// blocking end of a link.

class LoopbackAcceptor
{
public:
    explicit LoopbackAcceptor(const char* ip = "127.0.0.1");
    ~LoopbackAcceptor();
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    uint16_t Port() const { return m_port; }
    // A blocking accepted socket, or -1 when none came within timeoutMs.
    // peerIp/peerPort: where the connection came from.
    int Accept(int timeoutMs, std::string* peerIp = nullptr, uint16_t* peerPort = nullptr);

private:
    int m_socket = -1;
    uint16_t m_port = 0;
};

// A connected loopback pair: the link's non-blocking end and the test's
// blocking end. Both are closed by the destructor unless taken.
struct SocketPair
{
    SocketPair();
    ~SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    // Hands the link's end over (to a CSWL_TCPLink, which closes it).
    SWL_SOCKET TakeLinkSide();
    void ClosePeer();

    SWL_SOCKET linkSide = -1;
    int peer = -1;
};

// Blocking helpers for the test's end; false on error or end of stream.
bool WriteAll(int fd, const Bytes& bytes);
bool ReadExactly(int fd, std::string& bytes, size_t size);
// Everything until the peer closes (bounded by maxBytes).
std::string ReadToEnd(int fd, size_t maxBytes = 1 << 20);
