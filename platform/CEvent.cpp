/*
 * Implements a flag guarded by one mutex, with waiters sleeping on a condition variable until Set
 * raises it; Wait clears it again for auto-reset events, and OpenNamed hands out one shared
 * instance per name.
 */
#include "CEvent.h"

#include <chrono>
#include <map>

CEvent::CEvent(bool manualReset, bool initiallySet)
    : m_manualReset(manualReset), m_signalled(initiallySet)
{}

void CEvent::Set()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_signalled = true;
    }
    if (m_manualReset) {
        m_changed.notify_all();
    } else {
        m_changed.notify_one();
    }
}

void CEvent::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = false;
}

bool CEvent::Wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    auto signalled = [this] { return m_signalled; };
    if (timeoutMs == INFINITE_WAIT) {
        m_changed.wait(guard, signalled);
    } else if (!m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), signalled)) {
        return false;
    }
    // The auto-reset waiter clears the flag while still holding the lock, so one Set lets only one
    // Wait return true.
    if (!m_manualReset) {
        m_signalled = false;
    }
    return true;
}

std::shared_ptr<CEvent> CEvent::OpenNamed(const std::string& name, bool manualReset)
{
    static std::mutex registryLock;
    static std::map<std::string, std::weak_ptr<CEvent>> registry;
    std::lock_guard<std::mutex> guard(registryLock);
    // A name still open returns its live event with the reset mode it was made with; manualReset
    // only counts when a new one is created.
    if (auto existing = registry[name].lock()) {
        return existing;
    }
    auto created = std::make_shared<CEvent>(manualReset, false);
    registry[name] = created;
    return created;
}
