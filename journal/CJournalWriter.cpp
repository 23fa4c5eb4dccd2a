#include "CJournalWriter.h"

#include "CJournalLocation.h"
#include "CLogger.h"
#include "CSignalStack.h"
#include "CSqliteJournal.h"

#include <chrono>

namespace {

CJournalWriter::WARNING OrLog(CJournalWriter::WARNING warning)
{
    if (warning) {
        return warning;
    }
    return [](const std::string& text) { MORAVEL_LOG(3, "%s", text.c_str()); };
}

} // namespace

CJournalWriter::CJournalWriter(std::string url, WARNING warning)
    : m_url(std::move(url)), m_warning(OrLog(std::move(warning))),
      m_off(CJournalLocation::IsOff(m_url)), m_thread([this] { Loop(); })
{}

CJournalWriter::~CJournalWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CJournalWriter::BeginRun(const JOURNAL_RUN& run)
{
    Queue({KIND::BEGIN, run, {}});
}

void CJournalWriter::AddDevice(const JOURNAL_DEVICE& device)
{
    Queue({KIND::DEVICE, {}, device});
}

void CJournalWriter::EndRun(const JOURNAL_RUN& run)
{
    Queue({KIND::END, run, {}});
}

void CJournalWriter::Queue(ITEM item)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(std::move(item));
        ++m_queued;
    }
    m_wake.notify_one();
}

bool CJournalWriter::Flush(int limitMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const uint64_t target = m_queued;
    return m_written.wait_for(lock, std::chrono::milliseconds(limitMs),
                              [&] { return m_done >= target; });
}

void CJournalWriter::Loop()
{
    CSignalStack signalStack;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) {
            return; // stopping, and everything is written
        }
        // Results come one by one during a run: gathering them for a moment
        // saves a commit (and a disk sync) for each. The run's end goes at once.
        m_wake.wait_for(lock, std::chrono::milliseconds(50),
                        [&] { return m_stop || m_queue.back().kind == KIND::END; });
        // What has queued up goes as one batch, never past the start of the
        // next run: a failed batch is written again from the current run's
        // records, which hold only that run.
        std::vector<ITEM> batch;
        do {
            batch.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        } while (!m_queue.empty() && m_queue.front().kind != KIND::BEGIN);
        lock.unlock();
        for (const auto& item : batch) {
            Remember(item);
        }
        if (batch.front().kind == KIND::BEGIN) {
            m_runLost = false;
            if (m_onFallback) {
                // A new run tries the chosen store again: it may be back.
                m_store.reset();
                m_onFallback = false;
                m_fellBack = false;
            }
        }
        std::string error;
        if (!m_off && !m_runLost && !ApplyBatch(batch, error)) {
            FallBack(error);
        }
        lock.lock();
        m_done += batch.size();
        m_written.notify_all();
    }
}

bool CJournalWriter::ApplyBatch(const std::vector<ITEM>& items, std::string& error)
{
    if (m_store == nullptr) {
        m_store = CJournalLocation::Create(m_url, error);
        if (m_store == nullptr) {
            return false;
        }
    }
    int64_t runId = m_storeRunId;
    if (!m_store->BeginBatch(error)) {
        return false;
    }
    for (const auto& item : items) {
        if (!Apply(item, runId, error)) {
            std::string ignored;
            m_store->EndBatch(false, ignored);
            return false;
        }
    }
    if (!m_store->EndBatch(true, error)) {
        // A refused COMMIT may leave the transaction, and its lock, open.
        std::string ignored;
        m_store->EndBatch(false, ignored);
        return false;
    }
    // Only a committed run has an id anyone can look up.
    m_storeRunId = runId;
    if (items.front().kind == KIND::BEGIN) {
        m_lastRunId = runId;
    }
    return true;
}

void CJournalWriter::Remember(const ITEM& item)
{
    switch (item.kind) {
    case KIND::BEGIN:
        m_run = item.run;
        m_runDevices.clear();
        m_runOpen = true;
        m_runEnded = false;
        break;
    case KIND::DEVICE:
        m_runDevices.push_back(item.device);
        break;
    case KIND::END:
        m_run = item.run;
        m_runEnded = true;
        break;
    }
}

bool CJournalWriter::Apply(const ITEM& item, int64_t& runId, std::string& error)
{
    switch (item.kind) {
    case KIND::BEGIN: {
        JOURNAL_RUN run = item.run;
        if (!m_store->BeginRun(run, error)) {
            return false;
        }
        runId = run.id;
        return true;
    }
    case KIND::DEVICE: {
        JOURNAL_DEVICE device = item.device;
        device.runId = runId;
        return m_store->AddDevice(device, error);
    }
    case KIND::END: {
        JOURNAL_RUN run = item.run;
        run.id = runId;
        return m_store->EndRun(run, error);
    }
    }
    return true;
}

void CJournalWriter::FallBack(const std::string& error)
{
    // The next run starts with a fresh connection rather than a broken one.
    m_store.reset();
    m_storeRunId = 0;
    m_lastRunId = 0;
    m_fellBack = false;
    const std::string local = CJournalLocation::DefaultUrl();
    const bool warned = m_onFallback; // the switch to the local journal was this run's warning
    std::string why =
        "the journal " + CJournalLocation::Shown(m_url) + " cannot be written (" + error + ")";
    if (!m_onFallback && m_url != local && m_runOpen) {
        m_store = std::make_unique<CSqliteJournal>(CJournalLocation::DefaultSqlitePath());
        m_onFallback = true;
        // The current run again from its start, so that it is whole in one place.
        std::vector<ITEM> items{{KIND::BEGIN, m_run, {}}};
        for (const auto& device : m_runDevices) {
            items.push_back({KIND::DEVICE, {}, device});
        }
        if (m_runEnded) {
            items.push_back({KIND::END, m_run, {}});
        }
        std::string localError;
        if (ApplyBatch(items, localError)) {
            m_fellBack = true;
            m_warning("moravel: " + why + "; recording to " + local + " instead");
            return;
        }
        m_store.reset();
        m_storeRunId = 0;
        m_lastRunId = 0;
        why += ", nor " + local + " (" + localError + ")";
    }
    m_runLost = true;
    if (!warned) {
        m_warning("moravel: " + why + "; this run is not recorded");
    }
}
