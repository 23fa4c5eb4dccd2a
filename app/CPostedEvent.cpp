/*
 * Keeps a process-wide count of live posted events across threads, and frees the heap block of a
 * search-notify event destroyed while still holding it; TakeLParam zeroes the field, so after a
 * handler takes the block the destructor leaves it alone.
 */
#include "CPostedEvent.h"

#include "DeviceSearchInfo.h"

#include <atomic>

namespace {
std::atomic<int> g_live{0};
}

CPostedEvent::CPostedEvent(unsigned int message, uintptr_t wParam, intptr_t lParam, uint32_t extra)
    : QEvent(static_cast<QEvent::Type>(message)), m_wParam(wParam), m_lParam(lParam), m_extra(extra)
{
    ++g_live;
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
    return std::exchange(m_lParam, 0);
}

int CPostedEvent::LiveCount()
{
    return g_live;
}
