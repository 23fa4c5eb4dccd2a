#pragma once

#include "CJournal.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Hands a run's records to the journal on a thread of its own, so that a slow
// or absent store never holds up the run. A store that cannot be written is
// reported once per run (warning callback) and the records, those of the
// current run included, go to the default local SQLite journal instead. The
// next run tries the chosen store again. Owns its thread: the destructor
// writes what is queued and stops it.
class CJournalWriter
{
public:
    using WARNING = std::function<void(const std::string&)>;

    // url as CJournalLocation understands it ("off": nothing is written). The
    // default warning goes to the log (which also writes standard error).
    explicit CJournalWriter(std::string url, WARNING warning = {});
    ~CJournalWriter();
    CJournalWriter(const CJournalWriter&) = delete;
    CJournalWriter& operator=(const CJournalWriter&) = delete;

    // Any thread; they only queue.
    void BeginRun(const JOURNAL_RUN& run);
    void AddDevice(const JOURNAL_DEVICE& device);
    void EndRun(const JOURNAL_RUN& run);

    // Waits until everything queued so far is written or given up, at most
    // limitMs. false when the limit passed first.
    bool Flush(int limitMs);

    // After Flush: the id the last run got in the store that took it; 0 when
    // none did.
    int64_t LastRunId() const { return m_lastRunId; }
    // After Flush: true when the records went to the fallback journal.
    bool FellBack() const { return m_fellBack; }

private:
    enum class KIND
    {
        BEGIN,
        DEVICE,
        END,
    };
    struct ITEM
    {
        KIND kind;
        JOURNAL_RUN run;
        JOURNAL_DEVICE device;
    };

    void Queue(ITEM item);
    void Loop();
    void Remember(const ITEM& item);
    // Writes the items as one transaction; false with error (and nothing
    // written) when any fails.
    bool ApplyBatch(const std::vector<ITEM>& items, std::string& error);
    bool Apply(const ITEM& item, int64_t& runId, std::string& error);
    void FallBack(const std::string& error);

    const std::string m_url;
    WARNING m_warning;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::deque<ITEM> m_queue;
    uint64_t m_queued = 0;
    uint64_t m_done = 0;
    bool m_stop = false;

    // Writer thread only.
    std::unique_ptr<CJournal> m_store;
    const bool m_off;
    bool m_onFallback = false; // m_store is the local journal, not the chosen one
    bool m_runLost = false;    // the current run could be written nowhere
    bool m_runOpen = false;
    JOURNAL_RUN m_run;
    std::vector<JOURNAL_DEVICE> m_runDevices;
    bool m_runEnded = false;
    int64_t m_storeRunId = 0;

    std::atomic<int64_t> m_lastRunId{0};
    std::atomic<bool> m_fellBack{false};

    std::thread m_thread; // last: starts after everything it uses
};
