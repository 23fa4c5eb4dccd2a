#include "CSearchLibrary.h"

#include "CSearchLoop.h"

CSearchLibrary::CSearchLibrary(uint32_t probeIntervalMs) : m_probeIntervalMs(probeIntervalMs) {}

CSearchLibrary::~CSearchLibrary()
{
    Quit();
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
    std::lock_guard<std::mutex> guard(m_controlLock);
    if (m_loop) {
        return 0;
    }
    CSearchLoop::SETTINGS settings;
    settings.callback = m_callback;
    settings.user = m_user;
    settings.maxDatagram = m_maxDatagram;
    settings.probeIntervalMs = m_probeIntervalMs;
    settings.targets = targets;
    m_loop = std::make_shared<CSearchLoop>(std::move(settings));
    m_thread = std::thread([loop = m_loop] { loop->Run(); });
    return 0;
}

void CSearchLibrary::StopThread()
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    if (!m_loop) {
        return;
    }
    m_loop->RequestStop();
    m_loop.reset();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Asked from inside a callback: the loop ends on its own, with its
        // own state, once the callback returns.
        m_thread.detach();
        return;
    }
    m_thread.join();
}

void CSearchLibrary::Quit()
{
    StopThread();
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_callback = nullptr;
    m_user = nullptr;
}
