#pragma once

#include "CConfigRun.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// Results posted by configuration threads, taken by a thread without an
// event loop (the command line, tests, benchmarks).
class CQueuedConfigResults : public CConfigResultSink
{
public:
    void PostConfigResult(const CONFIG_RESULT& result) override;

    // Every result queued, waiting until there is one, Wake is called or the
    // deadline passes (then empty).
    std::vector<CONFIG_RESULT> Wait(std::chrono::steady_clock::time_point deadline);
    // Ends the current (or the next) Wait early; any thread.
    void Wake();

    // Results posted since construction, taken or not.
    int Total();

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<CONFIG_RESULT> m_results;
    int m_total = 0;
    bool m_woken = false;
};
