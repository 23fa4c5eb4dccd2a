#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// A Windows-style event: manual reset stays signalled until Reset; auto reset
// releases one waiter and clears itself.
class CEvent
{
public:
    static constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

    explicit CEvent(bool manualReset = false, bool initiallySet = false);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();

    // true when signalled within timeoutMs (INFINITE_WAIT: no limit).
    bool Wait(uint32_t timeoutMs);

    // A process-wide event shared by every caller that opens the same name.
    // Callers that must not share state with strangers use their own CEvent.
    static std::shared_ptr<CEvent> OpenNamed(const std::string& name, bool manualReset);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_manualReset;
    bool m_signalled;
};
