#include "CQueuedSearchSink.h"

#include "CDeviceRows.h"

CQueuedSearchSink::~CQueuedSearchSink()
{
    for (const auto& post : m_queue) {
        FreeSearchNotify(post.wParam, post.lParam);
    }
}

void CQueuedSearchSink::PostSearchNotify(uintptr_t wParam, void* lParam)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_queue.push_back({wParam, lParam});
}

int CQueuedSearchSink::Drain(CDeviceTable& table)
{
    std::vector<POSTED> taken;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        taken.swap(m_queue);
    }
    for (const auto& post : taken) {
        CDeviceRows::OnSearchNotify(table, post.wParam, post.lParam);
    }
    return static_cast<int>(taken.size());
}
