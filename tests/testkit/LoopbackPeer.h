#pragma once

#include "LoopbackListener.h"
#include "SWL_Public.h"
#include "WireFrames.h"

#include <cstdint>
#include <string>

// The test's blocking end of a link on loopback.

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
