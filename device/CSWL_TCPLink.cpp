#include "CSWL_TCPLink.h"

#include "CLogger.h"
#include "Deadline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

void PutInt32(unsigned char* at, int32_t value)
{
    auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

void PutHeader(unsigned char* at, int32_t length)
{
    std::memcpy(at, CSWL_TCPLinkDecoder::MAGIC, sizeof(CSWL_TCPLinkDecoder::MAGIC));
    PutInt32(at + 4, length);
}

using Clock = CSWL_TCPLink::Clock;

} // namespace

CSWL_TCPLink* CSWL_TCPLink::Create(SWL_SOCKET sock)
{
    if (sock == SWL_INVALID_SOCKET) {
        return nullptr;
    }
    // Every send is a whole message: Nagle would only hold the tail of a
    // large one back until the previous segment's acknowledgement.
    SWL_SetNoDelay(sock);
    // A payload handed over whole would sit in the kernel by the megabyte per
    // device, and the peer's acknowledgements would end up sending it on the
    // peer's own time; a short queue keeps the sending on this side.
    SWL_SetUnsentLimit(sock, UNSENT_LIMIT);
    auto* link = new (std::nothrow) CSWL_TCPLink(sock);
    if (link && link->m_wakeFd < 0) {
        const int error = errno; // why eventfd failed, for the caller
        delete link;             // the destructor leaves the socket alone: the caller still owns it
        errno = error;
        return nullptr;
    }
    return link;
}

CSWL_TCPLink::CSWL_TCPLink(SWL_SOCKET sock)
    : m_socket(sock), m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    PUB_InitLock(&m_sendLock);
    PUB_InitLock(&m_recvLock);
    PUB_InitLock(&m_startLock);
}

CSWL_TCPLink::~CSWL_TCPLink()
{
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
    }
    PUB_DestroyLock(&m_startLock);
    PUB_DestroyLock(&m_recvLock);
    PUB_DestroyLock(&m_sendLock);
}

void CSWL_TCPLink::SetTimings(std::chrono::milliseconds stall, std::chrono::milliseconds keepAlive)
{
    m_stallMs = stall.count() > 0 ? stall.count() : 1;
    m_keepAliveMs = keepAlive.count() > 0 ? keepAlive.count() : 1;
}

void CSWL_TCPLink::SetDeadline(Clock::time_point deadline)
{
    m_deadline = deadline.time_since_epoch().count();
}

Clock::time_point CSWL_TCPLink::Limit(Clock::time_point deadline) const
{
    const Clock::time_point own{Clock::duration(m_deadline.load())};
    return std::min(deadline, own);
}

Clock::duration CSWL_TCPLink::Stall() const
{
    return std::chrono::milliseconds(m_stallMs.load());
}

void CSWL_TCPLink::MarkBroken(BreakCause cause)
{
    int none = int(BreakCause::None);
    m_cause.compare_exchange_strong(none, int(cause));
    m_broken = true;
    const uint64_t one = 1;
    // The counter only has to become non-zero; a full counter already is.
    ssize_t written = write(m_wakeFd, &one, sizeof(one));
    (void)written;
    m_keepAliveWake.Set();
}

int CSWL_TCPLink::Break(int result, BreakCause cause)
{
    MarkBroken(cause);
    return result;
}

CSWL_TCPLink::Ready CSWL_TCPLink::WaitSocket(short events, Clock::time_point until)
{
    for (;;) {
        if (m_broken) {
            return Ready::Broken;
        }
        const int abortFd = m_abortFd.load();
        pollfd fds[3] = {{m_socket, events, 0}, {m_wakeFd, POLLIN, 0}, {abortFd, POLLIN, 0}};
        const int result = poll(fds, abortFd >= 0 ? 3 : 2, Deadline::MsUntil(until));
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            MarkBroken(BreakCause::Error);
            return Ready::Broken;
        }
        if (abortFd >= 0 && fds[2].revents != 0) {
            MarkBroken(BreakCause::Aborted);
            return Ready::Broken;
        }
        if (fds[1].revents != 0 || m_broken) {
            return Ready::Broken;
        }
        if (result == 0) {
            if (Clock::now() >= until) {
                return Ready::TimedOut;
            }
            continue;
        }
        // Errors and hang-ups are ready too: the next call reports them.
        return Ready::Yes;
    }
}

int CSWL_TCPLink::Init(LinkDataCallback callback, void* user)
{
    {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        m_callback = callback;
        m_user = user;
    }
    PUB_AutoLock guard(&m_startLock);
    if (m_keepAliveThread) {
        return 0;
    }
    m_keepAliveThread =
        PUB_CreateThread(KeepAliveThread, this, &m_keepAliveRunning, "link-keepalive");
    if (!m_keepAliveThread) {
        MORAVEL_LOG(2, "PUB_CreateThread failed %d", PUB_GetLastError());
        return 1;
    }
    return 0;
}

int CSWL_TCPLink::StartAutoRecv()
{
    PUB_AutoLock guard(&m_startLock);
    if (m_recvThread) {
        return 1;
    }
    m_recvThread = PUB_CreateThread(RecvThread, this, &m_recvRunning, "link-recv");
    if (!m_recvThread) {
        MORAVEL_LOG(2, "PUB_CreateThread failed %d", PUB_GetLastError());
        return 2;
    }
    return 0;
}

int CSWL_TCPLink::SendBuff(const void* data, int length)
{
    if (length < 0 || (length > 0 && !data)) {
        return -1;
    }
    if (m_broken) {
        return -1;
    }
    unsigned char header[HEADER_SIZE];
    PutHeader(header, length);
    // One gathered write: a small message never waits behind Nagle for its
    // header's acknowledgement.
    iovec parts[2] = {{header, HEADER_SIZE}, {const_cast<void*>(data), size_t(length)}};
    PUB_AutoLock guard(&m_sendLock);
    return SendAllVec(parts, 2);
}

int CSWL_TCPLink::SendPieces(int32_t length, const PieceSource& next)
{
    if (length < 0 || !next || m_broken) {
        return -1;
    }
    PUB_AutoLock guard(&m_sendLock);
    unsigned char header[HEADER_SIZE];
    PutHeader(header, length);
    size_t left = size_t(length);
    bool headerSent = false;
    while (!headerSent || left > 0) {
        Piece piece;
        if (left > 0 && (!next(piece) || piece.size == 0 || piece.size > left || !piece.data)) {
            // Part of a message may be out: the stream cannot be trusted.
            MORAVEL_LOG(2, "message source failed, %d bytes short", int(left));
            MarkBroken(BreakCause::Error);
            return -1;
        }
        iovec parts[2];
        int count = 0;
        if (!headerSent) {
            parts[count++] = {header, HEADER_SIZE};
            headerSent = true;
        }
        if (piece.size > 0) {
            parts[count++] = {const_cast<void*>(piece.data), piece.size};
        }
        if (SendAllVec(parts, count) != 0) {
            return -1;
        }
        left -= piece.size;
    }
    return 0;
}

int CSWL_TCPLink::SendAll(const void* data, int length)
{
    iovec part{const_cast<void*>(data), size_t(length)};
    return SendAllVec(&part, 1);
}

int CSWL_TCPLink::SendAllVec(iovec* parts, int count)
{
    auto progress = Clock::now();
    while (count > 0) {
        if (parts->iov_len == 0) {
            ++parts;
            --count;
            continue;
        }
        if (m_broken) {
            return -1;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = size_t(count);
        const ssize_t sent = sendmsg(m_socket, &message, MSG_NOSIGNAL);
        if (sent > 0) {
            size_t done = size_t(sent);
            while (count > 0 && done >= parts->iov_len) {
                done -= parts->iov_len;
                ++parts;
                --count;
            }
            if (count > 0) {
                parts->iov_base = static_cast<char*>(parts->iov_base) + done;
                parts->iov_len -= done;
            }
            progress = Clock::now();
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && SWL_WouldBlock() && !m_broken) {
            const auto stallEnd = progress + Stall();
            const auto until = Limit(stallEnd);
            const Ready ready = WaitSocket(POLLOUT, until);
            if (ready == Ready::Yes) {
                continue;
            }
            if (ready == Ready::TimedOut) {
                MarkBroken(until < stallEnd ? BreakCause::Deadline : BreakCause::Stalled);
            }
            return -1;
        }
        int error = SWL_GetLastError();
        MarkBroken(BreakCause::Error);
        MORAVEL_LOG(2, "SWL_Send failed %d", sent == 0 ? 0 : error);
        return -1;
    }
    return 0;
}

int CSWL_TCPLink::RecvRawData(void* buffer, int size, uint32_t timeoutMs,
                              Clock::time_point deadline)
{
    if (size < 0 || (size > 0 && !buffer)) {
        return RECV_BROKEN;
    }
    PUB_AutoLock guard(&m_recvLock);
    auto* next = static_cast<char*>(buffer);
    int left = size;
    auto progress = Clock::now();
    while (left > 0) {
        if (m_broken) {
            return RECV_BROKEN;
        }
        int received = SWL_Recv(m_socket, next, left);
        if (received > 0) {
            next += received;
            left -= received;
            progress = Clock::now();
            continue;
        }
        if (received == 0) {
            // The peer closed: there is no error code to show.
            MORAVEL_LOG(2, "SWL_Recv failed %d", 0);
            MarkBroken(BreakCause::Closed);
            return RECV_CLOSED;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!SWL_WouldBlock() || m_broken) {
            int error = SWL_GetLastError();
            MORAVEL_LOG(2, "SWL_Recv failed %d", error);
            MarkBroken(BreakCause::Error);
            return RECV_BROKEN;
        }
        const auto quietEnd = progress + std::chrono::milliseconds(timeoutMs);
        const auto until = std::min(Limit(quietEnd), deadline);
        const Ready ready = WaitSocket(POLLIN, until);
        if (ready == Ready::Broken) {
            return RECV_BROKEN;
        }
        if (ready == Ready::TimedOut) {
            MarkBroken(until < quietEnd ? BreakCause::Deadline : BreakCause::Stalled);
            return RECV_NOTHING;
        }
    }
    return RECV_OK;
}

int CSWL_TCPLink::ReadItem(char** buffer, int* length, Clock::time_point deadline, bool& idle)
{
    using Result = CSWL_TCPLinkDecoder::Result;
    idle = false;
    auto progress = Clock::now();
    while (!m_broken && !m_decoder.Failed()) {
        // Never more than the item still takes: the next message stays in
        // the socket until it is asked for.
        const int received = SWL_Recv(m_socket, m_decoder.Space(), int(m_decoder.Room()));
        if (received > 0) {
            progress = Clock::now();
            switch (m_decoder.Commit(size_t(received))) {
            case Result::NeedMore:
                continue;
            case Result::Message:
                *buffer = m_decoder.TakeMessage(length);
                return RECV_OK;
            case Result::Nothing:
                return RECV_NOTHING;
            case Result::BadFrame:
                // The stream has lost its frame boundaries: nothing after
                // this can be read as a message.
                return Break(RECV_BROKEN, BreakCause::BadFrame);
            case Result::NoMemory:
                return Break(RECV_BROKEN, BreakCause::Error);
            }
        }
        if (received == 0) {
            MORAVEL_LOG(2, "SWL_Recv failed %d", 0);
            MarkBroken(BreakCause::Closed);
            return RECV_CLOSED;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!SWL_WouldBlock() || m_broken) {
            MarkBroken(BreakCause::Error);
            return RECV_BROKEN;
        }
        if (!m_decoder.InItem()) {
            idle = true;
            return RECV_NOTHING;
        }
        // Inside an item: the rest must come before the stall limit and the
        // deadline, however slowly it drips.
        const auto stallEnd = progress + Stall();
        const auto until = std::min(stallEnd, deadline);
        const Ready ready = WaitSocket(POLLIN, until);
        if (ready == Ready::Broken) {
            return RECV_BROKEN;
        }
        if (ready == Ready::TimedOut) {
            if (until < stallEnd) {
                MarkBroken(BreakCause::Deadline);
                return RECV_NOTHING;
            }
            MarkBroken(BreakCause::Stalled);
            return RECV_BROKEN;
        }
    }
    return RECV_BROKEN;
}

int CSWL_TCPLink::RecvFrame(char** buffer, int* length, bool wait, uint32_t timeoutMs)
{
    if (!buffer || !length) {
        return RECV_BROKEN;
    }
    *buffer = nullptr;
    *length = 0;
    PUB_AutoLock guard(&m_recvLock);
    const auto deadline = !wait || timeoutMs == 0
                              ? Clock::time_point::max()
                              : Deadline::After(std::chrono::milliseconds(timeoutMs));
    return RecvFrameLocked(buffer, length, wait, deadline);
}

int CSWL_TCPLink::RecvFrameUntil(char** buffer, int* length, Clock::time_point deadline)
{
    if (!buffer || !length) {
        return RECV_BROKEN;
    }
    *buffer = nullptr;
    *length = 0;
    PUB_AutoLock guard(&m_recvLock);
    return RecvFrameLocked(buffer, length, true, deadline);
}

int CSWL_TCPLink::RecvFrameLocked(char** buffer, int* length, bool wait, Clock::time_point deadline)
{
    const auto limit = Limit(deadline);
    for (;;) {
        bool idle = false;
        const int result = ReadItem(buffer, length, limit, idle);
        if (result != RECV_NOTHING) {
            return result;
        }
        // Nothing complete yet: a waiting caller reads on through keep-alives
        // and the further fragments of a message, unless the deadline cut an
        // item off.
        if (!wait || m_broken) {
            return RECV_NOTHING;
        }
        if (Clock::now() >= limit) {
            return RECV_NOTHING;
        }
        if (idle) {
            const Ready ready = WaitSocket(POLLIN, limit);
            if (ready == Ready::Broken) {
                return RECV_BROKEN;
            }
            if (ready == Ready::TimedOut) {
                return RECV_NOTHING;
            }
        }
    }
}

int CSWL_TCPLink::FreeBuffer(char* buffer)
{
    delete[] buffer;
    return 0;
}

int CSWL_TCPLink::Destroy()
{
    MarkBroken(BreakCause::Destroyed);
    {
        PUB_AutoLock guard(&m_startLock);
        PUB_StopThread(m_recvThread, &m_recvRunning);
        PUB_StopThread(m_keepAliveThread, &m_keepAliveRunning);
    }
    if (SWL_Shutdown(m_socket, SHUT_RDWR) != 0) {
        int error = SWL_GetLastError();
        MORAVEL_LOG(2, "SWL_Shutdown failed %d", error);
    }
    if (SWL_CloseSocketEx(m_socket) != 0) {
        int error = SWL_GetLastError();
        MORAVEL_LOG(2, "SWL_CloseSocketEx failed %d", error);
    }
    delete this;
    return 0;
}

void CSWL_TCPLink::CopyCallback(LinkDataCallback& callback, void*& user)
{
    std::lock_guard<std::mutex> guard(m_callbackLock);
    callback = m_callback;
    user = m_user;
}

PUB_THREAD_RESULT CSWL_TCPLink::KeepAliveThread(void* param)
{
    static_cast<CSWL_TCPLink*>(param)->KeepAliveLoop();
    return 0;
}

PUB_THREAD_RESULT CSWL_TCPLink::RecvThread(void* param)
{
    static_cast<CSWL_TCPLink*>(param)->RecvLoop();
    return 0;
}

void CSWL_TCPLink::KeepAliveLoop()
{
    // A keep-alive a rhythm's length after the last one; a break or Destroy
    // sets the event (only after the broken flag), so the nap ends at once
    // and the break is reported. A rhythm too long for the clock never comes
    // due: the nap then lasts until the break.
    while (!m_broken) {
        const auto rhythm = std::chrono::milliseconds(m_keepAliveMs.load());
        const auto due = Deadline::After(rhythm);
        for (;;) {
            const int wait = Deadline::MsUntil(due);
            if (wait == 0 || m_broken) {
                break;
            }
            m_keepAliveWake.Wait(wait < 0 ? CEvent::INFINITE_WAIT : uint32_t(wait));
        }
        if (!m_keepAliveRunning) {
            return;
        }
        if (m_broken) {
            break;
        }
        unsigned char header[HEADER_SIZE];
        PutHeader(header, 0);
        int result;
        {
            PUB_AutoLock guard(&m_sendLock);
            result = SendAll(header, HEADER_SIZE);
        }
        if (result != 0) {
            MarkBroken(BreakCause::Error);
            break;
        }
    }
    ReportBreak();
}

void CSWL_TCPLink::ReportBreak()
{
    // Either thread may see the break first; the owner hears of it once.
    if (m_breakReported.exchange(true)) {
        return;
    }
    LinkDataCallback callback = nullptr;
    void* user = nullptr;
    CopyCallback(callback, user);
    if (callback) {
        callback(user, nullptr, -1);
    }
}

void CSWL_TCPLink::RecvLoop()
{
    while (m_recvRunning) {
        // Idle, the thread sleeps in poll until the device sends or the
        // link breaks.
        if (WaitSocket(POLLIN, Clock::time_point::max()) == Ready::Broken) {
            break;
        }
        char* message = nullptr;
        int length = 0;
        int result = RecvFrame(&message, &length, false, 0);
        if (result == RECV_OK) {
            LinkDataCallback callback = nullptr;
            void* user = nullptr;
            CopyCallback(callback, user);
            if (callback) {
                callback(user, message, length);
            }
            FreeBuffer(message);
            continue;
        }
        if (result != RECV_NOTHING) {
            // Whatever ended the reading also ends the link, so that every
            // waiting operation hears of it.
            MarkBroken(result == RECV_CLOSED ? BreakCause::Closed : BreakCause::Error);
            break;
        }
    }
    // Without a keep-alive thread (it may not have started) this is the only
    // report of the break.
    if (m_broken) {
        ReportBreak();
    }
}
