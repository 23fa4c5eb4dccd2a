#pragma once

#include <QEvent>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <string>

struct CONFIG_RESULT;

// A posted window message: the event type is the message number (2026,
// 2027). A WM_SEARCH_NOTIFY carries a heap block; whoever handles the event
// takes it with TakeLParam, and an event that is never delivered (its
// receiver went first) frees it when Qt deletes the event.
class CPostedEvent : public QEvent
{
public:
    // extra: what the message carries beyond its two words (the run of a
    // WM_CONFIG_RESULT).
    CPostedEvent(unsigned int message, uintptr_t wParam, intptr_t lParam, uint32_t extra = 0);
    // A WM_CONFIG_RESULT: the row index, the code, the run, and what happened
    // (owned by the event, so it goes with it whether delivered or not).
    explicit CPostedEvent(const CONFIG_RESULT& result);
    ~CPostedEvent() override;
    CPostedEvent(const CPostedEvent&) = delete;
    CPostedEvent& operator=(const CPostedEvent&) = delete;

    uintptr_t WParam() const { return m_wParam; }
    intptr_t LParam() const { return m_lParam; }
    uint32_t Extra() const { return m_extra; }

    // The WM_CONFIG_RESULT as it was posted.
    CONFIG_RESULT ConfigResult() const;

    // Hands the block over to the handler; the event no longer frees it.
    intptr_t TakeLParam();

    // Qt's queue hands an event to the GUI thread under a lock of its own that
    // ThreadSanitizer cannot see (Qt is not built with it). Post publishes the
    // finished event and Receive takes it in through an atomic it does see,
    // so the handoff is ordered for tsan as it is for the machine.
    static void Post(QObject* receiver, CPostedEvent* event);
    // The event as a CPostedEvent, or nullptr when it is another kind.
    static CPostedEvent* Receive(QEvent* event);

    // Events created and not yet freed, for tests that prove nothing leaks.
    static int LiveCount();

private:
    uintptr_t m_wParam;
    intptr_t m_lParam;
    uint32_t m_extra;
    std::string m_reason;
    int64_t m_durationMs = 0;
    std::chrono::system_clock::time_point m_startedAt{};
    int32_t m_slot = -1;
};
