#pragma once

#include "SearchTargets.h"
#include "VexloSearch.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CSearchLoop;

// The search library behind the VEXLO_SEARCH_ functions; tests run their own
// instances with a short probe interval.
class CSearchLibrary
{
public:
    explicit CSearchLibrary(uint32_t probeIntervalMs = 2000);
    ~CSearchLibrary();
    CSearchLibrary(const CSearchLibrary&) = delete;
    CSearchLibrary& operator=(const CSearchLibrary&) = delete;

    int Initial(VEXLO_SEARCH_CALLBACK callback, void* user, int maxKiB);
    // start 1 probes the targets until stopped; start 0 stops.
    int StartAuto(int start, const SEARCH_TARGETS& targets = DefaultSearchTargets());
    void Quit();

private:
    struct ENDING
    {
        std::shared_ptr<CSearchLoop> loop;
        std::thread thread;
    };

    void StopThread();
    bool OnOwnThread() const;

    const uint32_t m_probeIntervalMs;
    // Guards the members below; never held while a thread is joined, so a
    // callback may call in while another thread stops the search.
    std::mutex m_controlLock;
    // Held by a stop from outside the library's threads while it joins, so a
    // second one returns only once no callback can come any more.
    std::mutex m_stopLock;
    VEXLO_SEARCH_CALLBACK m_callback = nullptr;
    void* m_user = nullptr;
    size_t m_maxDatagram = 32 * 1024;
    // The running loop; its thread holds a share, so a loop left to end on
    // its own (stopped from its callback) outlives neither its state nor us.
    std::shared_ptr<CSearchLoop> m_loop;
    std::thread m_thread;
    // Loops stopped from their own callback: their threads cannot join
    // themselves, so the next start or stop from elsewhere (or the
    // destructor) does.
    std::vector<ENDING> m_ending;
};
