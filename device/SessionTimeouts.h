#pragma once

#include "CSWL_ConnectProc.h"
#include "CSWL_TCPLink.h"

#include <chrono>

// How long a device session waits at each step. The defaults are the
// protocol's own; tests shorten them instead of sleeping through them.
struct SessionTimeouts
{
    using Duration = std::chrono::milliseconds;

    Duration connect{5000};  // the connect, then the hello, each
    Duration login{20000};   // the login reply
    Duration import{5000};   // the v3 import's reply
    Duration apiReply{5000}; // the "ImportFacConf" answer, counted from the request's end
    // A send or a partly received item without progress.
    Duration stall{CSWL_TCPLink::RECV_STALL_MS};
    Duration keepAlive{CSWL_TCPLink::KEEP_ALIVE_MS};
    // The operations' answer windows: a bounded wait lasts its rounds of
    // poll; the parameter block and the QR code wait reply, the device
    // record record.
    Duration poll{100};
    Duration reply{5000};
    Duration record{10000};
    // The connect fall-back's pause before each attempt from a local address.
    Duration hostPause{CSWL_ConnectProc::HOST_PAUSE_MS};
};
