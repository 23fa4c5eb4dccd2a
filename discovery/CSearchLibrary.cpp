#include "CSearchLibrary.h"

#include "CSearchLoop.h"
#include "CSignalStack.h"

namespace {

// The library whose search thread this is. Such a thread never waits for a
// loop stopped from a callback: two of them could be waiting for each other.
thread_local const CSearchLibrary* t_ownLibrary = nullptr;

} // namespace

CSearchLibrary::CSearchLibrary(uint32_t probeIntervalMs) : m_probeIntervalMs(probeIntervalMs) {}

CSearchLibrary::~CSearchLibrary()
{
    Quit();
}

bool CSearchLibrary::OnOwnThread() const
{
    return t_ownLibrary == this;
}

int CSearchLibrary::Initial(VEXLO_SEARCH_CALLBACK callback, void* user, int maxKiB)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_callback = callback;
    m_user = user;
    m_maxDatagram = static_cast<size_t>(maxKiB > 0 ? maxKiB : 32) * 1024;
    return 0;
}

int CSearchLibrary::StartAuto(int start, const SEARCH_TARGETS& targets)
{
    if (!start) {
        StopThread();
        return 0;
    }
    // Loops that have ended hold nothing and wait for nothing: joined here
    // at once, also on a search thread.
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> guard(m_controlLock);
        for (auto it = m_ending.begin(); it != m_ending.end();) {
            if (it->loop->Finished()) {
                ended.push_back(std::move(it->thread));
                it = m_ending.erase(it);
            } else {
                ++it;
            }
        }
        // A loop whose socket could not be opened ended at once: start anew.
        if (m_loop && m_loop->Finished()) {
            m_loop.reset();
            ended.push_back(std::move(m_thread));
        }
        if (!m_loop) {
            CSearchLoop::SETTINGS settings;
            settings.callback = m_callback;
            settings.user = m_user;
            settings.maxDatagram = m_maxDatagram;
            settings.probeIntervalMs = m_probeIntervalMs;
            settings.targets = targets;
            m_loop = std::make_shared<CSearchLoop>(std::move(settings));
            m_thread = std::thread([this, loop = m_loop] {
                CSignalStack signalStack;
                t_ownLibrary = this;
                loop->Run();
            });
        }
    }
    for (auto& thread : ended) {
        thread.join();
    }
    return 0;
}

void CSearchLibrary::StopThread()
{
    const bool ownThread = OnOwnThread();
    std::unique_lock<std::mutex> stopping(m_stopLock, std::defer_lock);
    if (!ownThread) {
        stopping.lock();
    }
    // Again until nothing is left: a callback may start a loop meanwhile.
    for (;;) {
        std::vector<std::thread> joinable;
        {
            std::lock_guard<std::mutex> guard(m_controlLock);
            if (m_loop) {
                m_loop->RequestStop();
                if (m_thread.get_id() == std::this_thread::get_id()) {
                    // Asked from inside a callback: the loop ends on its own,
                    // with its own state, once the callback returns.
                    m_ending.push_back({m_loop, std::move(m_thread)});
                } else {
                    joinable.push_back(std::move(m_thread));
                }
                m_loop.reset();
            }
            if (!ownThread) {
                for (auto& ending : m_ending) {
                    joinable.push_back(std::move(ending.thread));
                }
                m_ending.clear();
            }
        }
        if (joinable.empty()) {
            return;
        }
        for (auto& thread : joinable) {
            thread.join();
        }
    }
}

void CSearchLibrary::Quit()
{
    StopThread();
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_callback = nullptr;
    m_user = nullptr;
}
