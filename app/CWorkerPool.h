#pragma once

#include "CAbortSignal.h"
#include "ConfigResult.h"
#include "SessionTimeouts.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The workers of one run: at most `jobs` threads take the run's items in the
// order they were added, configure each device and post its result. Items
// may be added while the run goes on; a worker that finds nothing to do ends,
// and the next Add starts another, so an idle run holds no thread. The owner
// stops it (no further item is handed out) and may abandon it (every wait of
// the devices at work ends at once). Every worker is joined by the owner.
class CWorkerPool
{
public:
    // Makes one worker thread; throws (std::system_error, std::bad_alloc)
    // when it cannot.
    using THREAD_FACTORY = std::function<std::thread(std::function<void()>)>;

    struct SETTINGS
    {
        int jobs = 0; // 0 = no limit
        std::string userName;
        std::string password;
        std::chrono::milliseconds deviceTimeout{0};
        SessionTimeouts timeouts;
        uint32_t serial = 0; // the run its results carry
    };

    CWorkerPool(CConfigResultSink& sink, SETTINGS settings, THREAD_FACTORY factory);
    // Hands out nothing more and joins every worker (devices at work finish).
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Queues the items and starts workers up to the limit. An item that
    // finds no worker at all gets result -1 from here. Owner's thread.
    void Add(const std::vector<std::shared_ptr<_file_cfg_info>>& items);
    // Ends the handing out; returns the items nobody took.
    std::vector<std::shared_ptr<_file_cfg_info>> Close();
    // Every wait of the devices at work ends at once; each reports result 3
    // as abandoned unless it had succeeded.
    void Abandon();
    // Devices whose job has begun and not yet ended.
    int InFlight();
    // Waits until every worker has ended (nothing more is handed out first
    // only if Close was called).
    void Join();
    // Workers that will still take an item.
    int Workers();

private:
    struct WORKER
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::shared_ptr<_file_cfg_info> Take();
    // Take for a worker: when nothing is left, the worker ends, counted
    // under the same lock.
    std::shared_ptr<_file_cfg_info> TakeOrEnd();
    void Run(const std::shared_ptr<std::atomic<bool>>& ended);
    void Post(CONFIG_RESULT result, const char* mac);
    // Joins the workers that have ended.
    void Reap();

    CConfigResultSink& m_sink;
    const SETTINGS m_settings;
    THREAD_FACTORY m_factory;
    CAbortSignal m_abort;

    std::mutex m_lock;
    std::vector<std::shared_ptr<_file_cfg_info>> m_items; // in the order added
    std::size_t m_next = 0;                               // the next item to hand out
    int m_taken = 0;
    int m_active = 0; // workers that will still take an item
    bool m_closed = false;
    std::atomic<int> m_ended{0}; // jobs that have posted their result

    std::vector<WORKER> m_workers; // owner's thread only
};
