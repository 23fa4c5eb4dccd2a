/*
 * Hands search reports from the library's thread to a thread without an event loop.
 * PostSearchNotify appends under a mutex and signals. Drain or DrainUntil, on the consuming
 * thread, takes the whole queue and applies it to a table through CDeviceRows in posting order.
 */
#include "CQueuedSearchSink.h"

#include "CDeviceRows.h"

#include <algorithm>
#include <limits>

CQueuedSearchSink::~CQueuedSearchSink()
{
    // Reports never drained are still owned here, so each is freed by its kind.
    for (const auto& post : m_queue) {
        FreeSearchNotify(post.wParam, post.lParam);
    }
}

void CQueuedSearchSink::PostSearchNotify(uintptr_t wParam, void* lParam)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back({wParam, lParam});
    }
    m_posted.notify_all();
}

bool CQueuedSearchSink::DrainUntil(CDeviceTable& table, int rows,
                                   std::chrono::steady_clock::time_point deadline)
{
    return DrainUntil(
        table, [rows](const CDeviceTable& drained) { return drained.RowCount() >= rows; },
        deadline);
}

bool CQueuedSearchSink::DrainUntil(CDeviceTable& table,
                                   const std::function<bool(const CDeviceTable&)>& enough,
                                   std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        Drain(table);
        if (enough(table)) {
            return true;
        }
        // Asked again every little while too: enough may hang on more than
        // the table (a stop request).
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::unique_lock<std::mutex> guard(m_lock);
        // Wakes on a new report or after at most RECHECK, e.g. 100 ms when the deadline is further
        // away, then drains and asks enough again.
        m_posted.wait_until(guard, std::min(deadline, now + RECHECK),
                            [this] { return !m_queue.empty(); });
    }
}

void CQueuedSearchSink::DrainUntil(CDeviceTable& table,
                                   std::chrono::steady_clock::time_point deadline)
{
    // The row target is INT_MAX, so in effect this returns only at the deadline.
    DrainUntil(table, std::numeric_limits<int>::max(), deadline);
}

int CQueuedSearchSink::Drain(CDeviceTable& table)
{
    std::vector<POSTED> taken;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Swapping out the queue keeps the lock short: table updates run unlocked, so posting
        // never waits for them.
        taken.swap(m_queue);
    }
    for (const auto& post : taken) {
        CDeviceRows::OnSearchNotify(table, post.wParam, post.lParam);
    }
    return static_cast<int>(taken.size());
}
