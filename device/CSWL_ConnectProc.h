#pragma once

#include "CEvent.h"
#include "PUB_Lock.h"
#include "SWL_Public.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <vector>

// Turns an IPv4 address text, a port and a time-out into a connected socket.
// One object per connection attempt, used by the thread that made it:
// Create, ConnectSynEx, delete.
//
// When the direct connect fails, the attempt is repeated from each local IPv4
// address of the host, bound at local port 9088. Once one local address has
// worked, the whole process uses it first for every later connection.
class CSWL_ConnectProc
{
public:
    static constexpr uint16_t LOCAL_PORT = 9088;
    static constexpr int MAX_HOST_ATTEMPTS = 31;
    static constexpr uint32_t HOST_LIMIT_MS = 60000;
    static constexpr uint32_t HOST_PAUSE_MS = 1000;

    // Fills the list of local addresses to try; false (with an error code)
    // when the host's addresses cannot be found. Tests replace it.
    using LocalAddressSource = std::function<bool(std::vector<std::string>&, int&)>;

    // Null when ip is not a dotted IPv4 address (at most 15 characters).
    // source: where the by-host fallback finds the local addresses; empty
    // means the host's own (GetLocalIPv4Addresses).
    static CSWL_ConnectProc* Create(const char* ip, uint16_t port, LocalAddressSource source = {});

    // Sets the stop flag, waits for a running ConnectSynEx to notice it and
    // closes a socket that is still held.
    ~CSWL_ConnectProc();

    CSWL_ConnectProc(const CSWL_ConnectProc&) = delete;
    CSWL_ConnectProc& operator=(const CSWL_ConnectProc&) = delete;

    // The connected socket, or -1 (SWL_GetLastError() then gives the reason
    // of the last failed attempt). On success the caller owns the socket and
    // closes it; this object no longer holds it. timeoutMs applies to each
    // connect attempt (0 still waits one second). Failures log at level 2:
    // "SWL_CreateSocket failed %d", "connect failed %d, %d, timeout: %d"
    // (wait result, error, time-out), then the fallback's lines.
    int ConnectSynEx(int timeoutMs);

    // The by-host fallback: one attempt per local address (or only the
    // preferred one once set), each on a fresh socket bound at port 9088,
    // with a pause (one second unless set) before each, at most 31 attempts
    // and 60 s in all. The connected socket (and the local address becomes
    // the process's preferred one), or -1. Called by ConnectSynEx; public for tests.
    int ConnectSynExByHost(int timeoutMs, const sockaddr_in& device);

    // An absolute deadline for ConnectSynEx and its fallback: no attempt
    // or pause lasts past it (the last reason is then a time-out).
    void SetDeadline(std::chrono::steady_clock::time_point deadline) { m_deadline = deadline; }
    // A descriptor that, once readable, ends every wait and pause at once
    // (the reason is then ECANCELED); -1 for none. It stays the caller's.
    void SetAbortFd(int fd) { m_abortFd = fd; }
    // The pause before each of the fall-back's attempts (HOST_PAUSE_MS).
    void SetHostPause(std::chrono::milliseconds pause) { m_hostPauseMs = int(pause.count()); }
    // True when the abort descriptor ended a wait.
    bool Aborted() const { return m_aborted; }

    // The process-wide preferred local address ("" while none has worked).
    static std::string PreferredLocalAddress();
    // Forgets the preferred local address (tests only).
    static void ResetPreferredLocalAddress();

private:
    CSWL_ConnectProc(const char* ip, uint32_t address, uint16_t port, LocalAddressSource source);

    // The sliced wait for the held socket to connect: > 0 connected, 0 time
    // out or stopped, -1 error.
    int WaitConnected(int timeoutMs);
    bool CreateHeldSocket();
    int Fail(int error);
    // The fallback's pause between attempts; true when it was cut short
    // (stop or abort).
    bool Pause(int ms);
    // timeoutMs cut to what is left before the deadline; 0 once it passed.
    int Capped(int timeoutMs) const;

    char m_ip[16] = {};
    uint32_t m_address = 0; // network byte order
    uint16_t m_port = 0;
    SWL_SOCKET m_socket = SWL_INVALID_SOCKET;
    int m_lastError = ETIMEDOUT;
    std::atomic<bool> m_stop{false};
    PUB_LOCK m_connectLock;
    CEvent m_stopEvent{true, false};
    int m_abortFd = -1;
    int m_hostPauseMs = int(HOST_PAUSE_MS);
    bool m_aborted = false;
    LocalAddressSource m_localAddresses;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
};
