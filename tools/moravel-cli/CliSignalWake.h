#pragma once

#include <mutex>

class CQueuedConfigResults;

// What a stop signal wakes: the queue of results the command waits on, while
// it lives. The signal thread may call Wake at any moment, so the queue is
// named and forgotten under a lock.
class CliSignalWake
{
public:
    void Wake();

    // Until it goes, Wake wakes results. Declare it after the results, so it
    // goes first.
    class TARGET
    {
    public:
        TARGET(CliSignalWake& owner, CQueuedConfigResults& results);
        ~TARGET();
        TARGET(const TARGET&) = delete;
        TARGET& operator=(const TARGET&) = delete;

    private:
        CliSignalWake& m_owner;
    };

private:
    std::mutex m_lock;
    CQueuedConfigResults* m_results = nullptr;
};
