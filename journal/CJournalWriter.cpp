#include "CJournalWriter.h"

#include "CJournalLocation.h"
#include "CLogger.h"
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
    : m_url(std::move(url)), m_warning(OrLog(std::move(warning))), m_thread([this] { Loop(); })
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
        std::string error;
        if (!m_dead && !ApplyBatch(batch, error)) {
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
            if (error.empty()) {
                m_dead = true; // "off"
                return true;
            }
            return false;
        }
    }
    const int64_t runId = m_storeRunId;
    if (!m_store->BeginBatch(error)) {
        return false;
    }
    for (const auto& item : items) {
        if (!Apply(item, error)) {
            std::string ignored;
            m_store->EndBatch(false, ignored);
            m_storeRunId = runId;
            return false;
        }
    }
    return m_store->EndBatch(true, error);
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

bool CJournalWriter::Apply(const ITEM& item, std::string& error)
{
    switch (item.kind) {
    case KIND::BEGIN: {
        JOURNAL_RUN run = item.run;
        if (!m_store->BeginRun(run, error)) {
            return false;
        }
        m_storeRunId = run.id;
        m_lastRunId = run.id;
        return true;
    }
    case KIND::DEVICE: {
        JOURNAL_DEVICE device = item.device;
        device.runId = m_storeRunId;
        return m_store->AddDevice(device, error);
    }
    case KIND::END: {
        JOURNAL_RUN run = item.run;
        run.id = m_storeRunId;
        return m_store->EndRun(run, error);
    }
    }
    return true;
}

void CJournalWriter::FallBack(const std::string& error)
{
    const std::string local = CJournalLocation::DefaultUrl();
    if (m_fellBack || m_url == local) {
        if (!m_fellBack) {
            m_warning("moravel: the journal cannot be written (" + error +
                      "); this run is not recorded");
        }
        m_dead = true;
        return;
    }
    m_fellBack = true;
    m_warning("moravel: the journal " + CJournalLocation::Shown(m_url) + " cannot be written (" +
              error + "); recording to " + local + " instead");
    m_store = std::make_unique<CSqliteJournal>(CJournalLocation::DefaultSqlitePath());
    m_storeRunId = 0;
    m_lastRunId = 0;
    if (!m_runOpen) {
        return;
    }
    // The current run again from its start, so that it is whole in one place.
    std::string ignored;
    JOURNAL_RUN run = m_run;
    bool ok = m_store->BeginBatch(ignored) && m_store->BeginRun(run, ignored);
    m_storeRunId = run.id;
    m_lastRunId = run.id;
    for (size_t i = 0; ok && i < m_runDevices.size(); ++i) {
        JOURNAL_DEVICE device = m_runDevices[i];
        device.runId = m_storeRunId;
        ok = m_store->AddDevice(device, ignored);
    }
    if (ok && m_runEnded) {
        run.id = m_storeRunId;
        ok = m_store->EndRun(run, ignored);
    }
    ok = ok && m_store->EndBatch(true, ignored);
    m_dead = !ok;
}
