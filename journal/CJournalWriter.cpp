#include "CJournalWriter.h"

#include "CJournalLocation.h"
#include "CLogger.h"
#include "CSignalStack.h"
#include "CSqliteJournal.h"

#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

CJournalWriter::WARNING OrLog(CJournalWriter::WARNING warning)
{
    if (warning) {
        return warning;
    }
    return [](const std::string& text) { MORAVEL_LOG(3, "%s", text.c_str()); };
}

// Results gathered for a moment go as one commit (one disk sync) instead of
// one each.
constexpr std::chrono::milliseconds GATHER{50};

} // namespace

bool CJournalWriter::RUN_STATE::Clean() const
{
    if (lost) {
        return true;
    }
    if (headerStored != headerVersion) {
        return false;
    }
    return std::all_of(records.begin(), records.end(), [](const auto& entry) {
        return entry.second.stored == entry.second.version;
    });
}

CJournalWriter::CJournalWriter(std::string url, WARNING warning)
    : CJournalWriter(std::move(url), std::move(warning), SETTINGS{})
{}

CJournalWriter::CJournalWriter(std::string url, WARNING warning, SETTINGS settings)
    : m_url(std::move(url)), m_warning(OrLog(std::move(warning))), m_settings(settings),
      m_off(CJournalLocation::IsOff(m_url)),
      m_chosenIsLocal(m_url == CJournalLocation::DefaultUrl()), m_thread([this] { Loop(); })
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

std::string CJournalWriter::NewUuid()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        // Unique enough for one station's runs when the generator fails.
        std::random_device device;
        for (auto& byte : bytes) {
            byte = static_cast<unsigned char>(device());
        }
    }
    static const char* const DIGITS = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 15];
    }
    return text;
}

void CJournalWriter::BeginRun(const JOURNAL_RUN& run, const std::vector<JOURNAL_DEVICE>& pending)
{
    ITEM item{KIND::BEGIN, run, pending};
    if (item.run.uuid.empty()) {
        item.run.uuid = NewUuid();
    }
    Queue(std::move(item));
}

void CJournalWriter::AddDevice(const JOURNAL_DEVICE& device)
{
    Queue({KIND::DEVICE, {}, {device}});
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
    return m_changed.wait_for(lock, std::chrono::milliseconds(limitMs),
                              [&] { return m_applied >= target && m_tried >= target && m_clean; });
}

bool CJournalWriter::WaitTried(int limitMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const uint64_t target = m_queued;
    return m_changed.wait_for(lock, std::chrono::milliseconds(limitMs),
                              [&] { return m_tried >= target; });
}

void CJournalWriter::Loop()
{
    CSignalStack signalStack;
    std::unique_lock<std::mutex> lock(m_lock);
    Clock::time_point retryAt = Clock::time_point::max();
    for (;;) {
        auto woken = [&] { return m_stop || !m_queue.empty(); };
        if (retryAt == Clock::time_point::max()) {
            m_wake.wait(lock, woken);
        } else {
            m_wake.wait_until(lock, retryAt, woken);
        }
        const bool stopping = m_stop;
        if (!m_queue.empty() && !stopping) {
            // A new run goes at once: its devices wait for it.
            const bool urgent = std::any_of(m_queue.begin(), m_queue.end(), [](const ITEM& item) {
                return item.kind != KIND::DEVICE;
            });
            if (!urgent) {
                m_wake.wait_for(lock, GATHER,
                                [&] { return m_stop || m_queue.back().kind != KIND::DEVICE; });
            }
        }
        std::deque<ITEM> items = std::move(m_queue);
        m_queue.clear();
        lock.unlock();

        for (auto& item : items) {
            Apply(item);
        }
        retryAt = m_off ? Clock::time_point::max() : SyncAll(stopping);
        Publish();

        lock.lock();
        m_applied += items.size();
        m_tried = m_applied;
        m_clean = std::all_of(m_runs.begin(), m_runs.end(),
                              [](const RUN_STATE& run) { return run.Clean(); });
        m_changed.notify_all();
        if (stopping && m_queue.empty()) {
            return;
        }
    }
}

void CJournalWriter::Apply(ITEM& item)
{
    switch (item.kind) {
    case KIND::BEGIN: {
        RUN_STATE run;
        run.header = std::move(item.run);
        for (auto& device : item.devices) {
            run.records[device.slot].device = std::move(device);
        }
        m_runs.push_back(std::move(run));
        m_lastRunId = 0;
        m_fellBack = false;
        break;
    }
    case KIND::DEVICE: {
        if (m_runs.empty()) {
            return;
        }
        RECORD& record = m_runs.back().records[item.devices.front().slot];
        record.device = std::move(item.devices.front());
        ++record.version;
        break;
    }
    case KIND::END: {
        if (m_runs.empty()) {
            return;
        }
        RUN_STATE& run = m_runs.back();
        const std::string uuid = run.header.uuid;
        run.header = std::move(item.run);
        run.header.uuid = uuid;
        ++run.headerVersion;
        run.ended = true;
        run.endedAt = Clock::now();
        break;
    }
    }
    if (m_off && !m_runs.empty()) {
        // Nothing is written: every record counts as kept.
        for (auto& run : m_runs) {
            run.lost = true;
        }
    }
}

CJournalWriter::Clock::time_point CJournalWriter::SyncAll(bool last)
{
    Clock::time_point next = Clock::time_point::max();
    for (auto& run : m_runs) {
        if (run.Clean()) {
            continue;
        }
        std::string error;
        if (Sync(run, last, error)) {
            continue;
        }
        if (!run.lost) {
            next = std::min(next, Clock::now() + m_settings.retry);
        }
    }
    // Runs done with are forgotten; the last one stays for its id and counts.
    while (m_runs.size() > 1 && m_runs.front().Clean() && m_runs.front().ended) {
        m_runs.pop_front();
    }
    return next;
}

bool CJournalWriter::Sync(RUN_STATE& run, bool last, std::string& error)
{
    const bool graceOver = last || (run.ended && Clock::now() >= run.endedAt + m_settings.grace);
    if (!run.onLocal && !m_chosenIsLocal) {
        CJournal* chosen = ChosenStore(error);
        if (chosen != nullptr && WriteRun(*chosen, run, false, error)) {
            run.reachedChosen = true;
            WithdrawLeftovers();
            return true;
        }
        m_chosen.reset(); // the next attempt starts on a new connection
        // A server that took part of this run and went away is waited for
        // while the run goes on and a while after; anything else that cannot
        // be written sends the run to the local journal at once.
        if (ChosenIsRemote() && run.reachedChosen && !graceOver) {
            return false;
        }
        MoveToLocal(run, error);
    }
    CJournal* local = LocalStore();
    std::string localError;
    if (WriteRun(*local, run, true, localError)) {
        if (!run.warned && !m_chosenIsLocal) {
            run.warned = true;
            m_warning("moravel: the journal " + CJournalLocation::Shown(m_url) +
                      " cannot be written (" + run.chosenError + "); recording to " +
                      CJournalLocation::DefaultUrl() + " instead");
        }
        return true;
    }
    m_local.reset();
    if (graceOver) {
        GiveUp(run, m_chosenIsLocal ? localError
                                    : run.chosenError + ", nor " + CJournalLocation::DefaultUrl() +
                                          " (" + localError + ")");
    }
    error = localError;
    return false;
}

bool CJournalWriter::WriteRun(CJournal& store, RUN_STATE& run, bool local, std::string& error)
{
    if (!store.BeginBatch(error)) {
        return false;
    }
    auto fail = [&] {
        std::string ignored;
        store.EndBatch(false, ignored);
        return false;
    };
    // The run's row before its devices' rows, in every transaction, so that
    // two programs' batches take their locks in the same order.
    if (run.storeId == 0 || run.headerStored == 0) {
        JOURNAL_RUN header = run.header;
        if (!store.BeginRun(header, error)) {
            return fail();
        }
        run.storeId = header.id;
    }
    if (run.ended) {
        JOURNAL_RUN header = run.header;
        header.id = run.storeId;
        if (!store.EndRun(header, error)) {
            return fail();
        }
    }
    std::vector<std::pair<RECORD*, uint64_t>> written;
    for (auto& [slot, record] : run.records) {
        if (record.stored == record.version) {
            continue;
        }
        JOURNAL_DEVICE device = record.device;
        device.runId = run.storeId;
        if (!store.AddDevice(device, error)) {
            return fail();
        }
        written.emplace_back(&record, record.version);
    }
    if (local && run.reachedChosen && ChosenIsRemote()) {
        // The part the chosen store holds goes once it can be written again.
        if (!store.NoteLeftover(CJournalLocation::Shown(m_url), run.header.uuid, error)) {
            return fail();
        }
    }
    if (!store.EndBatch(true, error)) {
        // A refused COMMIT may leave the transaction, and its lock, open.
        std::string ignored;
        store.EndBatch(false, ignored);
        return false;
    }
    run.headerStored = run.headerVersion;
    for (auto& [record, version] : written) {
        record->stored = version;
    }
    return true;
}

void CJournalWriter::MoveToLocal(RUN_STATE& run, const std::string& error)
{
    run.onLocal = true;
    run.storeId = 0;
    run.headerStored = 0;
    for (auto& [slot, record] : run.records) {
        record.stored = 0;
    }
    run.chosenError = error;
}

void CJournalWriter::GiveUp(RUN_STATE& run, const std::string& why)
{
    run.lost = true;
    m_warning("moravel: the journal " + CJournalLocation::Shown(m_url) + " cannot be written (" +
              why + "); this run is not recorded");
    run.warned = true;
}

void CJournalWriter::WithdrawLeftovers()
{
    if (m_leftoversChecked || !ChosenIsRemote()) {
        return;
    }
    m_leftoversChecked = true;
    // Only a local journal that exists can hold any; none is made for this.
    if (!std::filesystem::exists(CJournalLocation::DefaultSqlitePath())) {
        return;
    }
    const std::string shown = CJournalLocation::Shown(m_url);
    std::vector<std::string> uuids;
    std::string error;
    CJournal* local = LocalStore();
    if (!local->Leftovers(shown, uuids, error)) {
        m_local.reset();
        return;
    }
    for (const auto& uuid : uuids) {
        std::string ignored;
        if (!m_chosen->BeginBatch(error) || !m_chosen->DeleteRun(uuid, error) ||
            !m_chosen->EndBatch(true, error)) {
            m_chosen->EndBatch(false, ignored);
            MORAVEL_LOG(2, "cannot withdraw run %s from %s: %s", uuid.c_str(), shown.c_str(),
                        error.c_str());
            m_leftoversChecked = false;
            return;
        }
        if (!local->ForgetLeftover(shown, uuid, error)) {
            m_local.reset();
            return;
        }
    }
}

CJournal* CJournalWriter::ChosenStore(std::string& error)
{
    if (m_chosen == nullptr) {
        m_chosen = CJournalLocation::Create(m_url, error, m_settings.storeLimit);
        m_leftoversChecked = false;
    }
    return m_chosen.get();
}

CJournal* CJournalWriter::LocalStore()
{
    if (m_local == nullptr) {
        m_local = std::make_unique<CSqliteJournal>(CJournalLocation::DefaultSqlitePath());
    }
    return m_local.get();
}

bool CJournalWriter::ChosenIsRemote() const
{
    return CJournalLocation::IsRemote(m_url);
}

void CJournalWriter::Publish()
{
    if (m_runs.empty()) {
        return;
    }
    const RUN_STATE& run = m_runs.back();
    int stored = 0;
    for (const auto& [slot, record] : run.records) {
        if (!record.device.pending && (run.lost || record.stored == record.version)) {
            ++stored;
        }
    }
    m_storedResults = stored;
    if (run.headerStored != 0) {
        m_lastRunId = run.storeId;
        m_fellBack = run.onLocal && !m_chosenIsLocal;
    }
}
