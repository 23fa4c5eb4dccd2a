#pragma once

#include "CConfigRun.h"
#include "CDeviceTable.h"
#include "CJournalWriter.h"
#include "JournalRecords.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// A run as the journal and the reports see it, for the dialog and moravel-cli
// alike: the header and the ticked devices at the start, each result as it
// comes (owner's thread), the end. Records go to the journal through its
// writer thread; the last run's rows stay here for the summary and reports.
class CRunRecorder
{
public:
    // journalUrl as CJournalLocation understands it; warning takes the
    // journal's one warning of a run (default: the log).
    explicit CRunRecorder(const std::string& journalUrl, CJournalWriter::WARNING warning = {});
    ~CRunRecorder();
    CRunRecorder(const CRunRecorder&) = delete;
    CRunRecorder& operator=(const CRunRecorder&) = delete;

    // Right after CConfigRun::Start, with the same table and its RunSerial:
    // every ticked row with a record becomes a device of the run, and only
    // results of that run count. Never records a password: it is not given.
    // profileSha256 is of the profile as loaded, not as the file is now.
    void StartRun(const CDeviceTable& table, uint32_t runSerial, const std::string& profilePath,
                  const std::string& profileSha256, const std::string& customer,
                  const std::string& productType, const std::string& userName);
    // One result; the device as recorded, or null for a result of an earlier
    // run or a second one for a row (not recorded).
    const JOURNAL_DEVICE* OnResult(const CONFIG_RESULT& result);
    // The run is over; devices without a result are left out.
    void EndRun();

    bool Running() const { return m_running; }
    int Total() const { return int(m_pending.size()); }
    int Done() const { return int(m_done.size()); }

    // Waits until the journal has the records (at most limitMs); then the
    // header carries the run's id.
    bool Flush(int limitMs);
    JOURNAL_RUN Run() const;
    // The devices with a result, in table order.
    std::vector<JOURNAL_DEVICE> Devices() const;

    // "30 devices: 27 Success!, 2 Username or password wrong!, 1 Disconnected!";
    // countText replaces "30 devices" (the dialog's own language).
    static std::string Summary(const std::vector<JOURNAL_DEVICE>& devices,
                               const std::string& countText = "");

private:
    std::unique_ptr<CJournalWriter> m_writer;
    JOURNAL_RUN m_run;
    std::map<int32_t, JOURNAL_DEVICE> m_pending; // by row index at the start
    std::map<int32_t, JOURNAL_DEVICE> m_done;
    uint32_t m_serial = 0;
    bool m_running = false;
};
