/*
 * Forwards Wake to the result queue that a live TARGET registered, and sets, clears and reads that
 * pointer only under the one mutex.
 */
#include "CliSignalWake.h"

#include "CQueuedConfigResults.h"

void CliSignalWake::Wake()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The pointer is null before any TARGET exists and after it is destroyed, and then Wake does
    // nothing.
    if (m_results != nullptr) {
        m_results->Wake();
    }
}

CliSignalWake::TARGET::TARGET(CliSignalWake& owner, CQueuedConfigResults& results) : m_owner(owner)
{
    std::lock_guard<std::mutex> guard(m_owner.m_lock);
    m_owner.m_results = &results;
}

CliSignalWake::TARGET::~TARGET()
{
    std::lock_guard<std::mutex> guard(m_owner.m_lock);
    m_owner.m_results = nullptr;
}
