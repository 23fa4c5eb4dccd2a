#pragma once

#include <atomic>
#include <functional>
#include <thread>

// SIGINT and SIGTERM as requests to stop instead of the end of the process:
// each one is counted and handed to onSignal, on a thread of this object's
// (never in the signal handler). The handlers are process-wide, so one object
// at a time; the destructor puts the previous handlers back and stops the
// thread.
class CStopSignals
{
public:
    explicit CStopSignals(std::function<void(int signal)> onSignal);
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // Requests so far.
    int Count() const { return m_count; }
    // The first request's signal (SIGINT or SIGTERM); 0 before any.
    int First() const { return m_first; }
    // The exit status that tells a script which signal stopped the program
    // (128 + the first one's number); 0 before any.
    int ExitStatus() const { return m_first == 0 ? 0 : 128 + m_first; }

private:
    void Loop();

    std::function<void(int)> m_onSignal;
    int m_pipe[2] = {-1, -1};
    std::atomic<int> m_count{0};
    std::atomic<int> m_first{0};
    std::thread m_thread;
};
