#pragma once

#include "CJournal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Hands runs to the journal on a thread of its own, so that a slow or absent
// store never holds up a run, and keeps each run in memory until a store has
// all of it:
// - a run and its pending devices go in one transaction, and each later
//   record replaces the one of its slot, so whatever was committed before a
//   crash is a consistent run;
// - a store that cannot be written when a run starts (or any local file that
//   fails) sends that run whole to the default local SQLite journal, with one
//   warning; the next run tries the chosen store again;
// - a PostgreSQL server that goes away after it took part of a run is
//   reconnected to while the run goes on; only when it is still away a grace
//   time after the run's end does the whole run go to the local journal (one
//   warning naming it), and the part it holds is withdrawn the next time it
//   can be written. A run is never left half in each.
// Every wait on a store is bounded. Owns its thread: the destructor gives
// what is not written yet one last, bounded chance and stops it.
class CJournalWriter
{
public:
    using WARNING = std::function<void(const std::string&)>;
    using Clock = std::chrono::steady_clock;

    struct SETTINGS
    {
        // How long after a run's end a server that went away is waited for.
        std::chrono::milliseconds grace{10000};
        // Between attempts on a store that failed.
        std::chrono::milliseconds retry{500};
        // Each wait on a PostgreSQL server.
        std::chrono::milliseconds storeLimit{5000};
    };

    // url as CJournalLocation understands it ("off": nothing is written). The
    // default warning goes to the log (which also writes standard error).
    explicit CJournalWriter(std::string url, WARNING warning = {});
    CJournalWriter(std::string url, WARNING warning, SETTINGS settings);
    ~CJournalWriter();
    CJournalWriter(const CJournalWriter&) = delete;
    CJournalWriter& operator=(const CJournalWriter&) = delete;

    // Any thread; they only queue. A run's header and its pending devices
    // are written together; AddDevice and EndRun belong to the last run
    // begun. run.uuid is made here when empty.
    void BeginRun(const JOURNAL_RUN& run, const std::vector<JOURNAL_DEVICE>& pending = {});
    void AddDevice(const JOURNAL_DEVICE& device);
    void EndRun(const JOURNAL_RUN& run);

    // Waits until everything queued so far is stored or given up, at most
    // limitMs. false when the limit passed first.
    bool Flush(int limitMs);
    // Waits until everything queued so far has been tried once (stored, or
    // kept for the next attempt), at most limitMs.
    bool WaitTried(int limitMs);

    // The id the last run begun got in the store that holds it; 0 while none
    // does.
    int64_t LastRunId() const { return m_lastRunId; }
    // True when the last run begun went to the fallback journal.
    bool FellBack() const { return m_fellBack; }
    // The last run's device records that a store holds with their result.
    int StoredResults() const { return m_storedResults; }

    // A new run's uuid: 128 random bits in hex.
    static std::string NewUuid();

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
        std::vector<JOURNAL_DEVICE> devices;
    };
    struct RECORD
    {
        JOURNAL_DEVICE device;
        uint64_t version = 1;
        uint64_t stored = 0;
    };
    struct RUN_STATE
    {
        JOURNAL_RUN header;
        uint64_t headerVersion = 1;
        uint64_t headerStored = 0;
        std::map<int32_t, RECORD> records; // by slot
        bool ended = false;
        Clock::time_point endedAt;
        bool onLocal = false;       // moved whole to the local journal
        bool reachedChosen = false; // part of it committed to the chosen store
        bool lost = false;          // could be written nowhere
        bool warned = false;        // its warning was given
        std::string chosenError;    // why the chosen store did not take it
        int64_t storeId = 0;        // its id in the store it is being written to

        bool Clean() const;
    };

    void Queue(ITEM item);
    void Loop();
    void Apply(ITEM& item);
    // One attempt at every run that is not clean; when the next one is due.
    Clock::time_point SyncAll(bool last);
    bool Sync(RUN_STATE& run, bool last, std::string& error);
    bool WriteRun(CJournal& store, RUN_STATE& run, bool local, std::string& error);
    void MoveToLocal(RUN_STATE& run, const std::string& error);
    void GiveUp(RUN_STATE& run, const std::string& why);
    // Withdraws from the chosen store the runs that went whole to the local
    // journal after part of them reached it.
    void WithdrawLeftovers();
    CJournal* ChosenStore(std::string& error);
    CJournal* LocalStore();
    bool ChosenIsRemote() const;
    void Publish();

    const std::string m_url;
    WARNING m_warning;
    const SETTINGS m_settings;
    const bool m_off;
    const bool m_chosenIsLocal;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_changed;
    std::deque<ITEM> m_queue;
    uint64_t m_queued = 0;
    uint64_t m_applied = 0; // items taken into m_runs
    uint64_t m_tried = 0;   // m_applied as of the last finished attempt
    bool m_clean = true;    // every applied run stored or given up
    bool m_stop = false;

    // Writer thread only.
    std::deque<RUN_STATE> m_runs;
    std::unique_ptr<CJournal> m_chosen;
    std::unique_ptr<CJournal> m_local;
    bool m_leftoversChecked = false;

    std::atomic<int64_t> m_lastRunId{0};
    std::atomic<bool> m_fellBack{false};
    std::atomic<int> m_storedResults{0};

    std::thread m_thread; // last: starts after everything it uses
};
