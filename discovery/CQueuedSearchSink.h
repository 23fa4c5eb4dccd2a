#pragma once

#include "CDeviceTable.h"
#include "CSearchNotifySink.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// Queues posted search reports for a thread without an event loop (the
// command line), which applies them to its table in order.
class CQueuedSearchSink : public CSearchNotifySink
{
public:
    // How often a wait for reports asks its question again without one.
    static constexpr std::chrono::milliseconds RECHECK{100};

    ~CQueuedSearchSink() override;

    void PostSearchNotify(uintptr_t wParam, void* lParam) override;

    // Applies every queued report to the table; returns how many.
    int Drain(CDeviceTable& table);

    // Drains as reports come until the table holds at least rows rows; false
    // when the deadline passes first.
    bool DrainUntil(CDeviceTable& table, int rows, std::chrono::steady_clock::time_point deadline);

    // Drains as reports come until enough(table) holds after a report; false
    // when the deadline passes first. enough runs on the caller's thread.
    bool DrainUntil(CDeviceTable& table, const std::function<bool(const CDeviceTable&)>& enough,
                    std::chrono::steady_clock::time_point deadline);

    // Applies reports as they come until the deadline.
    void DrainUntil(CDeviceTable& table, std::chrono::steady_clock::time_point deadline);

private:
    struct POSTED
    {
        uintptr_t wParam;
        void* lParam;
    };
    std::mutex m_lock;
    std::condition_variable m_posted;
    std::vector<POSTED> m_queue;
};
