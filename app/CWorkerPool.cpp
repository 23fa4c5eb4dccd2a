#include "CWorkerPool.h"

#include "CDevicePush.h"
#include "CLogger.h"
#include "CSignalStack.h"
#include "ThreadName.h"

#include <algorithm>
#include <exception>
#include <utility>

CWorkerPool::CWorkerPool(CConfigResultSink& sink, SETTINGS settings, THREAD_FACTORY factory)
    : m_sink(sink), m_settings(std::move(settings)), m_factory(std::move(factory))
{}

CWorkerPool::~CWorkerPool()
{
    Close();
    Join();
}

void CWorkerPool::Add(const std::vector<std::shared_ptr<_file_cfg_info>>& items)
{
    if (items.empty()) {
        return;
    }
    Reap();
    int wanted = 0;
    {
        // Counted under the lock that Take ends a worker under, so that an
        // item never waits for a worker that has already decided to end.
        std::lock_guard<std::mutex> guard(m_lock);
        m_items.insert(m_items.end(), items.begin(), items.end());
        wanted = int(m_items.size() - m_next);
        if (m_settings.jobs > 0) {
            wanted = std::min(wanted, m_settings.jobs - m_active);
        }
        wanted = std::max(0, wanted);
        m_active += wanted;
    }
    std::string failure;
    int made = 0;
    for (; made < wanted; ++made) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        try {
            m_workers.push_back({m_factory([this, ended] { Run(ended); }), ended});
        } catch (const std::exception& e) {
            // Thread or memory limits: the workers made so far carry the run.
            failure = e.what();
            MORAVEL_LOG(3, "only %d of %d new configuration threads could be made: %s", made,
                        wanted, failure.c_str());
            break;
        }
    }
    bool none = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_active -= wanted - made;
        none = m_active == 0;
    }
    if (none) {
        // No thread at all: every device waiting gets its result from here.
        while (std::shared_ptr<_file_cfg_info> item = Take()) {
            MORAVEL_LOG(3, "config failed %d, mac: %s", static_cast<int>(RunResult::FAILED),
                        item->mac);
            Post({item->rowIndex,
                  RunResult::FAILED,
                  m_settings.serial,
                  "no configuration thread: " + failure,
                  0,
                  {},
                  item->slot},
                 item->mac);
            ++m_ended;
        }
    }
}

std::shared_ptr<_file_cfg_info> CWorkerPool::Take()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed || m_next >= m_items.size()) {
        return nullptr;
    }
    ++m_taken;
    // Handed out once: the list lets go of it, so a long line keeps no
    // finished item alive.
    return std::exchange(m_items[m_next++], nullptr);
}

std::shared_ptr<_file_cfg_info> CWorkerPool::TakeOrEnd()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed || m_next >= m_items.size()) {
        --m_active;
        return nullptr;
    }
    ++m_taken;
    return std::exchange(m_items[m_next++], nullptr);
}

std::vector<std::shared_ptr<_file_cfg_info>> CWorkerPool::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    std::vector<std::shared_ptr<_file_cfg_info>> left(m_items.begin() + std::ptrdiff_t(m_next),
                                                      m_items.end());
    m_next = m_items.size();
    return left;
}

void CWorkerPool::Abandon()
{
    m_abort.Signal();
}

int CWorkerPool::InFlight()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_taken - m_ended.load();
}

void CWorkerPool::Join()
{
    for (auto& worker : m_workers) {
        worker.thread.join();
    }
    m_workers.clear();
}

int CWorkerPool::Workers()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_active;
}

void CWorkerPool::Reap()
{
    auto done = std::partition(m_workers.begin(), m_workers.end(),
                               [](const WORKER& worker) { return !worker.ended->load(); });
    for (auto it = done; it != m_workers.end(); ++it) {
        it->thread.join();
    }
    m_workers.erase(done, m_workers.end());
}

void CWorkerPool::Post(CONFIG_RESULT result, const char* mac)
{
    // A post that throws (a full queue) is tried once more as a failure
    // that says why.
    std::string failure;
    try {
        m_sink.PostConfigResult(result);
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    MORAVEL_LOG(3, "config failed %d: %s, mac: %s", static_cast<int>(RunResult::FAILED),
                failure.c_str(), mac);
    result.code = RunResult::FAILED;
    result.reason = failure;
    try {
        m_sink.PostConfigResult(result);
    } catch (...) {
        MORAVEL_LOG(3, "result lost, mac: %s", mac);
    }
}

void CWorkerPool::Run(const std::shared_ptr<std::atomic<bool>>& ended)
{
    CSignalStack signalStack;
    SetCurrentThreadName("config");
    for (;;) {
        std::shared_ptr<_file_cfg_info> item = TakeOrEnd();
        if (!item) {
            break;
        }
        const auto began = std::chrono::steady_clock::now();
        const auto startedAt = std::chrono::system_clock::now();
        // Whatever a step throws, the device still reports once and the
        // other devices go on: an exception leaving the thread would end
        // the program.
        RunResult::Code code = RunResult::FAILED;
        std::string reason;
        try {
            CDevicePush::DEVICE_JOB job{
                began + m_settings.deviceTimeout, m_settings.timeouts, {}, m_abort.Fd()};
            code = CDevicePush::ConfigDevice(*item, m_settings.userName, m_settings.password, job);
            reason = std::move(job.reason);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            reason = "unknown exception";
        }
        // Cut off by the owner: whatever the failure looked like from here,
        // the run gave up on it. A device that answered keeps its success.
        if (code != RunResult::SUCCESS && m_abort.IsSignalled()) {
            code = RunResult::FAILED_V3;
            reason = "run abandoned during the push";
        }
        const int64_t durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - began)
                                       .count();
        MORAVEL_LOG(code == RunResult::SUCCESS ? 1 : 2, "result %d in %lld ms%s%s, mac: %s",
                    static_cast<int>(code), static_cast<long long>(durationMs),
                    reason.empty() ? "" : ": ", reason.c_str(), item->mac);
        // The payload is shared by the run; this device is done with it.
        item->payload.reset();
        Post({item->rowIndex, code, m_settings.serial, std::move(reason), durationMs, startedAt,
              item->slot},
             item->mac);
        ++m_ended;
    }
    ended->store(true);
}
