// Feeds arbitrary bytes to the link's frame reader through a socket pair.
// The first byte picks the read mode; the rest is what the peer sent before
// closing its end, so every read ends without waiting.
#include "CSWL_TCPLink.h"
#include "CSpdLogger.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A unix socket pair holds this much without a reader.
constexpr size_t INPUT_LIMIT = 64 * 1024;

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Hostile frames are logged at level 2; keep the output to the findings.
    GetProcessLogger()->SetLevel(3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool wait = (data[0] & 1) != 0;
    ++data;
    --size;
    if (size > INPUT_LIMIT) {
        size = INPUT_LIMIT;
    }

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return 0;
    }
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    WriteAll(ends[1], data, size);
    shutdown(ends[1], SHUT_WR);

    CSWL_TCPLink* link = CSWL_TCPLink::Create(ends[0]);
    // Each pass consumes at least one header, so this bound is never reached
    // by a reader that makes progress.
    const size_t passes = size / CSWL_TCPLink::HEADER_SIZE + 2;
    for (size_t pass = 0; pass < passes; ++pass) {
        char* message = nullptr;
        int length = 0;
        int result = link->RecvFrame(&message, &length, wait, 0);
        if (result == CSWL_TCPLink::RECV_OK) {
            if (length < 0 || length > CSWL_TCPLink::MAX_MESSAGE_SIZE || !message) {
                __builtin_trap();
            }
            // Touch every byte handed out.
            volatile char sink = 0;
            for (int i = 0; i < length; ++i) {
                sink = static_cast<char>(sink ^ message[i]);
            }
            CSWL_TCPLink::FreeBuffer(message);
            continue;
        }
        if (message) {
            __builtin_trap();
        }
        // Every failure, a bad magic included, leaves the link broken.
        if (result == CSWL_TCPLink::RECV_CLOSED || link->IsBroken()) {
            break;
        }
    }
    link->Destroy();
    close(ends[1]);
    return 0;
}
