#pragma once

#include "CCameraConnection.h"
#include "CEventRecorder.h"
#include "CFleetConfig.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// One event-loop thread (epoll) serving the listeners it was given and every
// connection accepted on them. Sockets are non-blocking; each readiness event
// reads at most one buffer per connection, so a busy or slow camera never
// holds up the others. It also moves its cameras on and off the line at the
// times of their windows. The owner stops and joins it (Stop, or the
// destructor).
class CServerWorker
{
public:
    // connectionCounter: shared by the workers so connection ids are unique
    // in the recording. present: by camera index, set while on the line.
    CServerWorker(CEventRecorder& recorder, std::atomic<uint64_t>& connectionCounter,
                  std::atomic<bool>* present);
    ~CServerWorker();
    CServerWorker(const CServerWorker&) = delete;
    CServerWorker& operator=(const CServerWorker&) = delete;

    // Before Start: a bound socket (the worker listens on it while the camera
    // is on the line, and closes it), or -1 for a camera without a listener;
    // the camera and its index in the fleet.
    void AddListener(int fd, const CAMERA_SETTINGS* camera, std::size_t index);
    // startMs: the time the cameras' windows count from (NowMs). Cameras on
    // the line from the start listen before this returns.
    bool Start(int index, uint64_t startMs, std::string& error);
    // Closes every connection (recorded as "stopped") and joins the thread.
    void Stop();

    // Monotonic milliseconds.
    static uint64_t NowMs();

private:
    // epoll tags: 0 the wake-up descriptor, 1..CONNECTION_BASE-1 listener
    // index + 1, CONNECTION_BASE and up the connections.
    static constexpr uint64_t WAKE_TAG = 0;
    static constexpr uint64_t CONNECTION_BASE = uint64_t{1} << 32;

    struct LISTENER
    {
        int fd;
        const CAMERA_SETTINGS* camera;
        std::size_t index;     // in the fleet
        uint64_t accepted = 0; // connections so far
    };
    struct CONNECTION
    {
        int fd = -1;
        std::size_t listener = 0;
        bool wantWrite = false;
        uint64_t timerDue = 0; // the armed timer, 0 none
        std::unique_ptr<CCameraConnection> camera;
    };

    void Run();
    void Accept(std::size_t listener, uint64_t now);
    // The camera comes on the line (listens) or leaves it (stops listening,
    // drops its connections). false with a message when it cannot listen.
    bool Arrive(std::size_t listener, uint64_t now, std::string& error);
    void Leave(std::size_t listener, uint64_t now);
    void FireSchedule(uint64_t now);
    void Read(uint64_t id, uint64_t now);
    // Sends what is due; arms a timer for what is held back.
    void Flush(uint64_t id, uint64_t now);
    void Close(uint64_t id, const std::string& reason);
    void FireTimers(uint64_t now);
    int Timeout(uint64_t now) const;

    CEventRecorder& m_recorder;
    std::atomic<uint64_t>& m_connectionCounter;
    std::atomic<bool>* m_present;
    uint64_t m_startMs = 0;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::vector<LISTENER> m_listeners;
    std::unordered_map<uint64_t, CONNECTION> m_connections;
    std::multimap<uint64_t, uint64_t> m_timers; // due time -> connection id
    // due time -> listener index; arrivals and departures
    std::multimap<uint64_t, std::pair<std::size_t, bool>> m_schedule;
    uint64_t m_nextTag = CONNECTION_BASE;
    std::vector<uint8_t> m_readBuffer;
};
