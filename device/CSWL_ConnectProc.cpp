/*
 * Connects a TCP socket to one IPv4 device address and port, first directly and then, if that
 * fails, once from each local IPv4 address bound at LOCAL_PORT. ConnectSynEx holds m_connectLock,
 * makes the direct attempt unless a preferred local address is already known, and passes on to
 * ConnectSynExByHost. Every wait runs in slices, so the stop flag, the abort descriptor and the
 * deadline (through Capped) can cut it short. The first local address that connects is kept
 * process-wide under its own lock, and from then on it is the only one tried.
 */
#include "CSWL_ConnectProc.h"

#include "CLogger.h"
#include "NetworkInterfaces.h"
#include "PUB_Thread.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <new>
#include <poll.h>
#include <strings.h>

namespace {

// The preferred local address is shared by every configuration thread.
PUB_LOCK& PreferredLock()
{
    static PUB_LOCK lock;
    return lock;
}

std::string& PreferredAddress()
{
    static std::string address;
    return address;
}

void SetPreferredLocalAddress(const std::string& address)
{
    PUB_AutoLock guard(&PreferredLock());
    PreferredAddress() = address;
}

} // namespace

CSWL_ConnectProc* CSWL_ConnectProc::Create(const char* ip, uint16_t port, LocalAddressSource source)
{
    // m_ip holds 16 bytes, so the longest dotted address, 15 characters, still leaves room for the
    // terminator.
    if (!ip || std::strlen(ip) >= sizeof(m_ip)) {
        return nullptr;
    }
    in_addr address{};
    if (inet_pton(AF_INET, ip, &address) != 1) {
        return nullptr;
    }
    if (!source) {
        source = GetLocalIPv4Addresses;
    }
    return new (std::nothrow) CSWL_ConnectProc(ip, address.s_addr, port, std::move(source));
}

CSWL_ConnectProc::CSWL_ConnectProc(const char* ip, uint32_t address, uint16_t port,
                                   LocalAddressSource source)
    : m_address(address), m_port(port), m_localAddresses(std::move(source))
{
    std::strncpy(m_ip, ip, sizeof(m_ip) - 1);
    PUB_InitLock(&m_connectLock);
}

CSWL_ConnectProc::~CSWL_ConnectProc()
{
    m_stop = true;
    m_stopEvent.Set();
    {
        // Taking the lock waits for a running connect, which has seen the stop flag, to return
        // before the held socket is closed.
        PUB_AutoLock guard(&m_connectLock);
        if (m_socket != SWL_INVALID_SOCKET) {
            SWL_CloseSocket(m_socket);
        }
    }
    PUB_DestroyLock(&m_connectLock);
}

std::string CSWL_ConnectProc::PreferredLocalAddress()
{
    PUB_AutoLock guard(&PreferredLock());
    return PreferredAddress();
}

void CSWL_ConnectProc::ResetPreferredLocalAddress()
{
    SetPreferredLocalAddress(std::string());
}

bool CSWL_ConnectProc::CreateHeldSocket()
{
    // A socket whose connect failed cannot be bound or connected again.
    if (m_socket != SWL_INVALID_SOCKET) {
        SWL_CloseSocket(m_socket);
    }
    m_socket = SWL_CreateSocket(AF_INET, SOCK_STREAM, 0);
    return m_socket != SWL_INVALID_SOCKET;
}

int CSWL_ConnectProc::WaitConnected(int timeoutMs)
{
    // One-second slices so that the stop flag is seen; the last slice waits
    // the remainder. A time-out of 0 still waits one slice.
    const int remainder = timeoutMs % 1000;
    // Example: 2500 ms gives three slices of 1000, 1000 and 500 ms, and 3000 ms gives three of
    // 1000. 0 gives none, yet the do-while runs once and, with slices - 1 equal to -1, waits 1000
    // ms.
    const int slices = timeoutMs / 1000 + (remainder != 0 ? 1 : 0);
    int result = 0;
    int slice = 0;
    do {
        int waitMs = (slice == slices - 1 && remainder != 0) ? remainder : 1000;
        result = SWL_SelectOrAbort(m_socket, false, true, waitMs, m_abortFd);
        ++slice;
    } while (result == 0 && slice < slices && !m_stop);
    // -2 means the abort descriptor fired. It is reported as 0 with ECANCELED, and m_aborted lets
    // the callers skip the fallback.
    if (result == -2) {
        m_aborted = true;
        errno = ECANCELED;
        return 0;
    }

    // A refused or unreachable connect also makes the socket writable, so the socket's pending
    // error decides.
    if (result > 0 && SWL_ConnectResult(m_socket) != 0) {
        // Writable because the connect failed (refused, unreachable).
        return -1;
    }
    if (result == 0) {
        errno = ETIMEDOUT;
    }
    return result;
}

int CSWL_ConnectProc::ConnectSynEx(int timeoutMs)
{
    PUB_AutoLock guard(&m_connectLock);
    if (timeoutMs < 0) {
        timeoutMs = 0;
    }
    if (m_stop) {
        return Fail(ECANCELED);
    }
    sockaddr_in device{};
    device.sin_family = AF_INET;
    device.sin_port = htons(m_port);
    device.sin_addr.s_addr = m_address;

    // Once a local address has worked, the direct connect is skipped.
    if (!PreferredLocalAddress().empty()) {
        return ConnectSynExByHost(timeoutMs, device);
    }
    if (!CreateHeldSocket()) {
        int error = SWL_GetLastError();
        MORAVEL_LOG(2, "SWL_CreateSocket failed %d", error);
        return Fail(error);
    }

    int result = -1;
    if (SWL_ConnectStart(m_socket, reinterpret_cast<const sockaddr*>(&device), sizeof(device)) ==
        0) {
        result = WaitConnected(Capped(timeoutMs));
    }
    if (result > 0) {
        // The socket passes to the caller; clearing m_socket keeps the destructor and later
        // attempts from closing it.
        SWL_SOCKET connected = m_socket;
        m_socket = SWL_INVALID_SOCKET;
        return connected;
    }
    // Taken before logging: the logger may change errno.
    int error = SWL_GetLastError();
    m_lastError = error;
    MORAVEL_LOG(2, "connect failed %d, %d, timeout: %d", result, error, timeoutMs);
    // An abort ends at once. Any other failure, including a failed connect start or a time-out,
    // goes on to the by-host attempts.
    if (m_aborted) {
        return Fail(ECANCELED);
    }
    return ConnectSynExByHost(timeoutMs, device);
}

int CSWL_ConnectProc::ConnectSynExByHost(int timeoutMs, const sockaddr_in& device)
{
    PUB_AutoLock guard(&m_connectLock);
    if (timeoutMs < 0) {
        timeoutMs = 0;
    }

    // Once an address has worked it is the only one tried.
    std::vector<std::string> locals;
    std::string preferred = PreferredLocalAddress();
    if (!preferred.empty()) {
        locals.push_back(preferred);
    } else {
        int error = 0;
        // Without a source, or when it fails, the reason given is m_lastError: the direct
        // attempt's error, or ETIMEDOUT when none was made.
        if (!m_localAddresses || !m_localAddresses(locals, error)) {
            MORAVEL_LOG(2, "gethostbyname failed %d", error);
            return Fail(m_lastError);
        }
    }

    char server[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &device.sin_addr, server, sizeof(server));
    const uint32_t start = PUB_GetTickCount();
    int index = 0;
    for (const std::string& local : locals) {
        // The 60 s limit counts from when the list is ready and is checked before each pause, so
        // an attempt already begun may run past it.
        if (PUB_TickElapsed(start, PUB_GetTickCount()) >= HOST_LIMIT_MS) {
            break;
        }
        // The pause ends early when the object is being destroyed; nothing
        // starts once the deadline has passed.
        const int pause = Capped(m_hostPauseMs);
        // The pause comes before every attempt, the first included. A pause of zero or less,
        // whether set that way or cut to it by a passed deadline, ends the loop before any
        // attempt.
        if (pause <= 0 || Pause(pause) || m_stop || Capped(1) <= 0) {
            if (Capped(1) <= 0) {
                m_lastError = ETIMEDOUT;
            }
            if (m_aborted) {
                m_lastError = ECANCELED;
            }
            break;
        }
        // index counts every address taken, skipped wildcards too, so at most 31 entries are used.
        if (index >= MAX_HOST_ATTEMPTS) {
            break;
        }
        ++index;
        if (strcasecmp(local.c_str(), "0.0.0.0") == 0) {
            continue;
        }
        // Failing to create a socket ends the fallback, while a failed bind or connect only moves
        // on to the next address.
        if (!CreateHeldSocket()) {
            int error = SWL_GetLastError();
            MORAVEL_LOG(2, "SWL_CreateSocket failed %d", error);
            return Fail(error);
        }
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_port = htons(LOCAL_PORT);
        int bindResult = -1;
        if (inet_pton(AF_INET, local.c_str(), &bound.sin_addr) == 1) {
            bindResult =
                SWL_Bind(m_socket, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound));
        } else {
            errno = EINVAL;
        }
        if (bindResult != 0) {
            int error = SWL_GetLastError();
            m_lastError = error;
            MORAVEL_LOG(2, "SWL_Bind failed %d, index: %d, ip: %s, serverIp: %s", error, index,
                        local.c_str(), server);
            continue;
        }
        int result = -1;
        if (SWL_ConnectStart(m_socket, reinterpret_cast<const sockaddr*>(&device),
                             sizeof(device)) == 0) {
            result = WaitConnected(Capped(timeoutMs));
        }
        if (result <= 0) {
            m_lastError = SWL_GetLastError();
            if (m_aborted) {
                break;
            }
            continue;
        }
        SetPreferredLocalAddress(local);
        SWL_SOCKET connected = m_socket;
        m_socket = SWL_INVALID_SOCKET;
        return connected;
    }
    // The reason is the last attempt's, or ETIMEDOUT or ECANCELED when the deadline or the abort
    // ended the loop.
    return Fail(m_lastError);
}

bool CSWL_ConnectProc::Pause(int ms)
{
    // Without an abort descriptor, the pause waits on the stop event, which the destructor sets.
    if (m_abortFd < 0) {
        return m_stopEvent.Wait(uint32_t(ms));
    }
    // The abort descriptor cannot set the stop event; slices keep the stop
    // flag seen as promptly as the event would.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!m_stop) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd entry{m_abortFd, POLLIN, 0};
        // Each poll lasts at most 100 ms, checking the stop flag between polls: a 250 ms pause
        // polls for 100, 100 and 50 ms.
        if (poll(&entry, 1, int(std::min<int64_t>(left, 100))) > 0) {
            m_aborted = true;
            return true;
        }
    }
    return true;
}

int CSWL_ConnectProc::Capped(int timeoutMs) const
{
    if (m_deadline == std::chrono::steady_clock::time_point::max()) {
        return timeoutMs;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) {
        return 0;
    }
    // Example: with 300 ms left, a 5000 ms time-out becomes 300, while a 200 ms one stays 200.
    return left < timeoutMs ? int(left) : timeoutMs;
}

int CSWL_ConnectProc::Fail(int error)
{
    // The caller logs the reason of the last failed attempt, after the
    // pauses and log lines that may have changed errno since.
    m_lastError = error;
    // Both are set so that the -1 result carries this reason.
    errno = error;
    return -1;
}
