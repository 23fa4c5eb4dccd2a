/*
 * Collects results posted by configuration threads under one mutex and hands them in batches to a
 * waiting thread. Wake sets a flag that the wait predicate checks, so a Wake that comes before
 * Wait still ends the next Wait at once.
 */
#include "CQueuedConfigResults.h"

#include <utility>

void CQueuedConfigResults::PostConfigResult(const CONFIG_RESULT& result)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_results.push_back(result);
        ++m_total;
    }
    m_arrived.notify_one();
}

std::vector<CONFIG_RESULT>
CQueuedConfigResults::Wait(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_arrived.wait_until(guard, deadline, [this] { return !m_results.empty() || m_woken; });
    m_woken = false;
    return std::exchange(m_results, {});
}

void CQueuedConfigResults::Wake()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_woken = true;
    }
    m_arrived.notify_all();
}

int CQueuedConfigResults::Total()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_total;
}
