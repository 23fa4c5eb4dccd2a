/*
 * Wraps a posted message as a Qt event whose type is the message number, carrying two word-sized
 * values and a 32-bit extra. A WM_CONFIG_RESULT also keeps its reason, duration, start time and
 * slot, and ConfigResult rebuilds the struct from them. The constructor raises a live count and
 * the destructor lowers it. The destructor frees a WM_SEARCH_NOTIFY block unless TakeLParam has
 * zeroed it.
 */
#include "CPostedEvent.h"

#include "CConfigRun.h"
#include "DeviceSearchInfo.h"

#include <QCoreApplication>

#include <atomic>

namespace {
std::atomic<int> g_live{0};
std::atomic<uint64_t> g_posted{0};
} // namespace

CPostedEvent::CPostedEvent(unsigned int message, uintptr_t wParam, intptr_t lParam, uint32_t extra)
    : QEvent(static_cast<QEvent::Type>(message)), m_wParam(wParam), m_lParam(lParam), m_extra(extra)
{
    ++g_live;
}

// Delegates to the other constructor so the live count goes up only once.
CPostedEvent::CPostedEvent(const CONFIG_RESULT& result)
    : CPostedEvent(WM_CONFIG_RESULT, static_cast<uintptr_t>(result.rowIndex), result.code,
                   result.run)
{
    m_reason = result.reason;
    m_durationMs = result.durationMs;
    m_startedAt = result.startedAt;
    m_slot = result.slot;
}

CONFIG_RESULT CPostedEvent::ConfigResult() const
{
    return {static_cast<int32_t>(m_wParam),
            static_cast<RunResult::Code>(m_lParam),
            m_extra,
            m_reason,
            m_durationMs,
            m_startedAt,
            m_slot};
}

CPostedEvent::~CPostedEvent()
{
    if (type() == static_cast<QEvent::Type>(WM_SEARCH_NOTIFY) && m_lParam != 0) {
        FreeSearchNotify(m_wParam, reinterpret_cast<void*>(m_lParam));
    }
    --g_live;
}

intptr_t CPostedEvent::TakeLParam()
{
    // Zeroing here stops the destructor from freeing a block the handler now owns.
    return std::exchange(m_lParam, 0);
}

void CPostedEvent::Post(QObject* receiver, CPostedEvent* event)
{
    g_posted.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(receiver, event);
}

CPostedEvent* CPostedEvent::Receive(QEvent* event)
{
    // Only the acquire ordering matters, so the loaded value is dropped.
    static_cast<void>(g_posted.load(std::memory_order_acquire));
    return dynamic_cast<CPostedEvent*>(event);
}

int CPostedEvent::LiveCount()
{
    return g_live;
}
