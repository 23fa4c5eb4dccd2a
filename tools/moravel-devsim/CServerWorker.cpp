/*
 * Runs one epoll loop thread that takes TCP connections for a set of simulated cameras, passes
 * received bytes to each connection's CCameraConnection, and sends that object's queued output
 * chunks. Chunks with a future notBefore are held back, and drip chunks are sent one byte at a
 * time. Start registers an eventfd wake-up, then either listens at once or puts each camera's
 * arrival and departure into m_schedule. Run waits with a timeout taken from the nearest timer or
 * schedule entry, dispatches each event by its tag, and fires due timers and schedule entries
 * after every batch. Stop sets m_stop and writes the eventfd so the wait returns; the loop then
 * closes the remaining connections before the join.
 */
#include "CServerWorker.h"

#include "CLogger.h"
#include "CSignalStack.h"
#include "ThreadName.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace {

// One read per connection per readiness event: 64 KiB keeps 1000 concurrent
// 5 MB uploads taking turns.
constexpr std::size_t READ_BUFFER = 64 * 1024;
// Caps accepts per readiness event so one busy listener cannot starve the rest of the batch;
// listeners are registered level-triggered, so connections still pending make the listener ready
// again on the next wait.
constexpr int ACCEPTS_PER_EVENT = 32;

} // namespace

CServerWorker::CServerWorker(CEventRecorder& recorder, std::atomic<uint64_t>& connectionCounter,
                             std::atomic<bool>* present)
    : m_recorder(recorder), m_connectionCounter(connectionCounter), m_present(present),
      m_readBuffer(READ_BUFFER)
{}

CServerWorker::~CServerWorker()
{
    // The loop thread is joined first so it no longer touches the descriptors closed below;
    // listeners already closed by Leave hold -1 and are skipped.
    Stop();
    for (const LISTENER& listener : m_listeners) {
        if (listener.fd >= 0) {
            close(listener.fd);
        }
    }
    if (m_wake >= 0) {
        close(m_wake);
    }
    if (m_epoll >= 0) {
        close(m_epoll);
    }
}

void CServerWorker::AddListener(int fd, const CAMERA_SETTINGS* camera, std::size_t index)
{
    m_listeners.push_back({fd, camera, index});
}

bool CServerWorker::Start(int index, uint64_t startMs, std::string& error)
{
    m_startMs = startMs;
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // On failure either descriptor may still be open; the destructor closes it.
    if (m_epoll < 0 || m_wake < 0) {
        error = std::string("epoll/eventfd: ") + std::generic_category().message(errno);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    // Tag 0 cannot collide with listeners (index + 1, at least 1) or connections (CONNECTION_BASE
    // and up).
    ev.data.u64 = WAKE_TAG;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        const CAMERA_SETTINGS& camera = *m_listeners[i].camera;
        // An arrival at 0 listens now, on the calling thread, so its failure fails Start; later
        // arrivals can only log and record "arrive-failed". Example: startMs 1000, arriveAfterMs
        // 500 gives an arrival entry due at 1500.
        if (camera.arriveAfterMs == 0) {
            if (!Arrive(i, NowMs(), error)) {
                return false;
            }
        } else {
            m_schedule.emplace(startMs + static_cast<uint64_t>(camera.arriveAfterMs),
                               std::make_pair(i, true));
        }
        // A negative leaveAfterMs means the camera never leaves. Equal keys in a multimap keep
        // insertion order, so a camera's arrival and departure due at the same time fire arrival
        // first.
        if (camera.leaveAfterMs >= 0) {
            m_schedule.emplace(startMs + static_cast<uint64_t>(camera.leaveAfterMs),
                               std::make_pair(i, false));
        }
    }
    // The thread is created only after m_schedule and m_listeners are filled, so the loop reads
    // them without locking.
    m_thread = std::thread([this, name = "devsim-io-" + std::to_string(index)] {
        CSignalStack signalStack;
        SetCurrentThreadName(name.c_str());
        Run();
    });
    return true;
}

void CServerWorker::Stop()
{
    // Not joinable when never started or already joined, so Stop may run twice (once here, once
    // from the destructor).
    if (!m_thread.joinable()) {
        return;
    }
    m_stop.store(true);
    const uint64_t one = 1;
    // Setting m_stop before the write means the loop sees the flag as soon as the wake-up ends its
    // wait, even with an infinite timeout.
    [[maybe_unused]] ssize_t n = write(m_wake, &one, sizeof one);
    m_thread.join();
}

void CServerWorker::Run()
{
    // At most 128 events per wait; the rest stay ready and are returned by the next wait.
    epoll_event events[128];
    while (!m_stop.load()) {
        const int n = epoll_wait(m_epoll, events, 128, Timeout(NowMs()));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            MORAVEL_LOG(3, "epoll_wait failed %d", errno);
            break;
        }
        const uint64_t now = NowMs();
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[i].data.u64;
            // The eventfd is drained so it does not stay readable; it only serves to end the wait.
            if (tag == WAKE_TAG) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t r = read(m_wake, &count, sizeof count);
            } else if (tag < CONNECTION_BASE) {
                Accept(static_cast<std::size_t>(tag - 1), now);
            } else {
                // Hang-up and error go to Read, where recv returns 0 or fails and the connection
                // is closed.
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
                    Read(tag, now);
                }
                // Read may have closed and erased this connection while handling the same event,
                // hence the lookup.
                if ((events[i].events & EPOLLOUT) && m_connections.count(tag) != 0) {
                    Flush(tag, now);
                }
            }
        }
        // The clock is read again because handling the batch takes time.
        FireTimers(NowMs());
        FireSchedule(NowMs());
    }
    // Connections are closed on this thread so each camera records its "stopped" closure;
    // listeners are left for the destructor.
    while (!m_connections.empty()) {
        Close(m_connections.begin()->first, "stopped");
    }
}

void CServerWorker::Accept(std::size_t index, uint64_t now)
{
    LISTENER& listener = m_listeners[index];
    for (int i = 0; i < ACCEPTS_PER_EVENT && listener.fd >= 0; ++i) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const int fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
                MORAVEL_LOG(2, "accept failed %d, mac: %s", errno, listener.camera->mac.c_str());
            }
            return;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Connection ids only grow from CONNECTION_BASE and are never reused, so a stale timer
        // cannot reach a newer connection.
        const uint64_t id = m_nextTag++;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = id;
        // If registration fails the socket is dropped and the next pending connection is tried.
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close(fd);
            continue;
        }
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        CONNECTION& conn = m_connections[id];
        conn.fd = fd;
        conn.listener = index;
        // The connection gets the next number from the counter shared by all workers and this
        // listener's own running count.
        conn.camera = std::make_unique<CCameraConnection>(
            *listener.camera, m_recorder, ++m_connectionCounter, ++listener.accepted);
        conn.camera->Start(std::string(address) + ":" + std::to_string(ntohs(peer.sin_port)), now);
        // Flushed at once so output the camera queues on Start goes out without waiting for the
        // peer to send.
        Flush(id, now);
    }
}

void CServerWorker::Read(uint64_t id, uint64_t now)
{
    auto it = m_connections.find(id);
    if (it == m_connections.end()) {
        return;
    }
    // One recv of at most READ_BUFFER bytes per event; data left in the socket keeps it readable
    // for the next wait.
    const ssize_t n = recv(it->second.fd, m_readBuffer.data(), m_readBuffer.size(), 0);
    if (n > 0) {
        it->second.camera->Consume(m_readBuffer.data(), static_cast<std::size_t>(n), now);
        Flush(id, now);
    } else if (n == 0) {
        Close(id, "peer closed");
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Close(id, std::string("receive failed: ") + std::generic_category().message(errno));
    }
}

void CServerWorker::Flush(uint64_t id, uint64_t now)
{
    auto it = m_connections.find(id);
    if (it == m_connections.end()) {
        return;
    }
    CONNECTION& conn = it->second;
    auto& out = conn.camera->Output();
    bool blocked = false;
    // When the queue is empty, Refill(now) is asked for more; the loop ends when the queue is
    // empty and Refill returns false.
    while (!out.empty() || conn.camera->Refill(now)) {
        OUT_CHUNK& chunk = out.front();
        if (chunk.notBefore > now) {
            // timerDue stops repeated flushes from adding the same due time again. Example:
            // notBefore 5200 at now 5000 arms one timer at 5200, and the wait lasts at most 200
            // ms.
            if (conn.timerDue != chunk.notBefore) {
                conn.timerDue = chunk.notBefore;
                m_timers.emplace(chunk.notBefore, id);
            }
            break;
        }
        while (chunk.sent < chunk.bytes.size()) {
            // A drip chunk goes out one byte per send, and each byte pushes notBefore dripMs
            // ahead. Example: a 3-byte chunk with dripMs 100 at now 0 sends one byte, sets
            // notBefore to 100, and the outer loop arms a timer for 100.
            const std::size_t want = chunk.dripMs > 0 ? 1 : chunk.bytes.size() - chunk.sent;
            const ssize_t n = send(conn.fd, chunk.bytes.data() + chunk.sent, want, MSG_NOSIGNAL);
            if (n > 0) {
                chunk.sent += static_cast<std::size_t>(n);
                if (chunk.dripMs > 0 && chunk.sent < chunk.bytes.size()) {
                    chunk.notBefore = now + chunk.dripMs;
                    break;
                }
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The socket buffer is full; the rest waits for EPOLLOUT, enabled below.
                blocked = true;
                break;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // Any other failure, or a send of 0 bytes, closes the connection; the return is
                // needed because conn has been erased.
                Close(id, std::string("send failed: ") + std::generic_category().message(errno));
                return;
            }
        }
        if (blocked) {
            break;
        }
        if (chunk.sent < chunk.bytes.size()) {
            continue; // the next dripped byte: its timer is armed above
        }
        // closeAfter is copied because pop_front destroys the chunk.
        const bool closeAfter = chunk.closeAfter;
        out.pop_front();
        if (closeAfter) {
            Close(id, "closed by the camera");
            return;
        }
    }
    // epoll is changed only when the need changes. EPOLLOUT stays on only while blocked, because a
    // writable socket would otherwise wake the level-triggered loop on every wait.
    if (blocked != conn.wantWrite) {
        conn.wantWrite = blocked;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | (blocked ? static_cast<uint32_t>(EPOLLOUT) : 0u);
        ev.data.u64 = id;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, conn.fd, &ev);
    }
}

void CServerWorker::Close(uint64_t id, const std::string& reason)
{
    auto it = m_connections.find(id);
    if (it == m_connections.end()) {
        return;
    }
    // The descriptor is taken out of epoll before closing. Erasing destroys the CCameraConnection,
    // and timers still queued for this id later find nothing.
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
    close(it->second.fd);
    it->second.camera->Closed(reason);
    m_connections.erase(it);
}

bool CServerWorker::Arrive(std::size_t index, uint64_t now, std::string& error)
{
    LISTENER& listener = m_listeners[index];
    // A camera without a listener (fd -1) still comes on the line, so it is still marked present.
    if (listener.fd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        // Listener tags are index + 1 so that 0 stays the wake-up tag; Run subtracts 1 again.
        ev.data.u64 = index + 1;
        if (listen(listener.fd, 128) != 0 ||
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, listener.fd, &ev) != 0) {
            error = "cannot listen on " + listener.camera->ListenText() + ": " +
                    std::generic_category().message(errno);
            return false;
        }
    }
    // Probes are answered once connections are taken, not before.
    m_present[listener.index].store(true);
    // The arrival is recorded only when HasWindow() is true; afterMs is measured from startMs,
    // e.g. now 6500 and startMs 1500 give 5000.
    if (listener.camera->HasWindow()) {
        m_recorder.Event(listener.camera->mac, 0, "arrive", {{"afterMs", now - m_startMs}});
    }
    return true;
}

void CServerWorker::Leave(std::size_t index, uint64_t now)
{
    LISTENER& listener = m_listeners[index];
    // No more probes answered, then no more connections taken.
    m_present[listener.index].store(false);
    if (listener.fd >= 0) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, listener.fd, nullptr);
        close(listener.fd);
        listener.fd = -1;
    }
    // Ids are collected first because Close erases from m_connections, which would break
    // iteration.
    std::vector<uint64_t> going;
    for (const auto& [id, conn] : m_connections) {
        if (conn.listener == index) {
            going.push_back(id);
        }
    }
    for (uint64_t id : going) {
        Close(id, "left the line");
    }
    m_recorder.Event(listener.camera->mac, 0, "leave", {{"afterMs", now - m_startMs}});
}

void CServerWorker::FireSchedule(uint64_t now)
{
    // Entries fire in due-time order. A failed arrival is logged and recorded, and the loop goes
    // on with the next entry.
    while (!m_schedule.empty() && m_schedule.begin()->first <= now) {
        const auto [index, arrival] = m_schedule.begin()->second;
        m_schedule.erase(m_schedule.begin());
        if (!arrival) {
            Leave(index, now);
            continue;
        }
        std::string error;
        if (!Arrive(index, now, error)) {
            MORAVEL_LOG(3, "%s, mac: %s", error.c_str(), m_listeners[index].camera->mac.c_str());
            m_recorder.Event(m_listeners[index].camera->mac, 0, "arrive-failed",
                             {{"reason", error}});
        }
    }
}

void CServerWorker::FireTimers(uint64_t now)
{
    while (!m_timers.empty() && m_timers.begin()->first <= now) {
        const uint64_t id = m_timers.begin()->second;
        m_timers.erase(m_timers.begin());
        auto it = m_connections.find(id);
        if (it != m_connections.end()) { // a closed connection's timer finds nothing
            it->second.timerDue = 0;
            Flush(id, now);
        }
    }
}

int CServerWorker::Timeout(uint64_t now) const
{
    // -1 means wait until an event arrives when nothing is due.
    if (m_timers.empty() && m_schedule.empty()) {
        return -1;
    }
    uint64_t due = UINT64_MAX;
    if (!m_timers.empty()) {
        due = m_timers.begin()->first;
    }
    if (!m_schedule.empty()) {
        due = std::min(due, m_schedule.begin()->first);
    }
    // Overdue returns 0, otherwise the time to the earliest entry, capped at 60 s. Example: now
    // 1000, timer at 1250, schedule at 4000 gives 250.
    return due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, 60000));
}

uint64_t CServerWorker::NowMs()
{
    // steady_clock, so changes to the wall clock do not shift windows or timers.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
