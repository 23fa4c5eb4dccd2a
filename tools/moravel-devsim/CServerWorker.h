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
// holds up the others. The owner stops and joins it (Stop, or the destructor).
class CServerWorker
{
public:
    // connectionCounter: shared by the workers so connection ids are unique
    // in the recording.
    CServerWorker(CEventRecorder& recorder, std::atomic<uint64_t>& connectionCounter);
    ~CServerWorker();
    CServerWorker(const CServerWorker&) = delete;
    CServerWorker& operator=(const CServerWorker&) = delete;

    // Before Start: a listening socket (the worker closes it) and its camera.
    void AddListener(int fd, const CAMERA_SETTINGS* camera);
    bool Start(int index, std::string& error);
    // Closes every connection (recorded as "stopped") and joins the thread.
    void Stop();

private:
    // epoll tags: 0 the wake-up descriptor, 1..CONNECTION_BASE-1 listener
    // index + 1, CONNECTION_BASE and up the connections.
    static constexpr uint64_t WAKE_TAG = 0;
    static constexpr uint64_t CONNECTION_BASE = uint64_t{1} << 32;

    struct LISTENER
    {
        int fd;
        const CAMERA_SETTINGS* camera;
    };
    struct CONNECTION
    {
        int fd = -1;
        bool wantWrite = false;
        uint64_t timerDue = 0; // the armed timer, 0 none
        std::unique_ptr<CCameraConnection> camera;
    };

    void Run();
    void Accept(const LISTENER& listener, uint64_t now);
    void Read(uint64_t id, uint64_t now);
    // Sends what is due; arms a timer for what is held back.
    void Flush(uint64_t id, uint64_t now);
    void Close(uint64_t id, const std::string& reason);
    void FireTimers(uint64_t now);
    int Timeout(uint64_t now) const;
    static uint64_t NowMs();

    CEventRecorder& m_recorder;
    std::atomic<uint64_t>& m_connectionCounter;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::vector<LISTENER> m_listeners;
    std::unordered_map<uint64_t, CONNECTION> m_connections;
    std::multimap<uint64_t, uint64_t> m_timers; // due time -> connection id
    uint64_t m_nextTag = CONNECTION_BASE;
    std::vector<uint8_t> m_readBuffer;
};
