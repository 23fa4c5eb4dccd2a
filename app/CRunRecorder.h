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
// alike: the header and the ticked devices, as pending, before any device
// starts; each result as it comes (owner's thread); the end with its outcome.
// Records go to the journal through its writer thread; the last run's rows
// stay here for the summary and reports.
class CRunRecorder
{
public:
    // journalUrl as CJournalLocation understands it; kind names the program
    // ("dialog", "push", "watch"); warning takes the journal's one warning of
    // a run (default: the log).
    explicit CRunRecorder(const std::string& journalUrl, std::string kind = "push",
                          CJournalWriter::WARNING warning = {});
    ~CRunRecorder();
    CRunRecorder(const CRunRecorder&) = delete;
    CRunRecorder& operator=(const CRunRecorder&) = delete;

    // Between CConfigRun::Plan and Launch, with the same table and its
    // RunSerial: every ticked row with a record becomes a pending device of
    // the run, and only results of that run count. Returns once the journal
    // has tried to store the header and the pending devices (at most
    // START_LIMIT_MS), so that none starts unrecorded. Never records a
    // password: it is not given. profileSha256 is of the profile as loaded,
    // not as the file is now.
    void StartRun(const CDeviceTable& table, uint32_t runSerial, const std::string& profilePath,
                  const std::string& profileSha256, const std::string& customer,
                  const std::string& productType, const std::string& userName);
    // A run that takes devices while it goes on: the devices CConfigRun::Add
    // staged (its slots), each a further attempt of its MAC, as pending
    // before they start (between Add and Launch). Returns once the journal
    // has tried them (at most START_LIMIT_MS).
    void AddDevices(const CDeviceTable& table, const CConfigRun& run,
                    const std::vector<int32_t>& slots);
    // One result; the device as recorded, or null for a result of an earlier
    // run or a second one for a slot (not recorded).
    const JOURNAL_DEVICE* OnResult(const CONFIG_RESULT& result);
    // The run is over (stopped: a stop request ended it); devices without a
    // result stay pending.
    void EndRun(bool stopped = false);

    bool Running() const { return m_running; }
    int Total() const { return int(m_pending.size()); }
    int Done() const { return int(m_done.size()); }
    // Results of the run that the journal holds (all results when it is off
    // or could not be written): what progress may count as done.
    int Stored() const;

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

    static constexpr int START_LIMIT_MS = 10000;

private:
    std::unique_ptr<CJournalWriter> m_writer;
    const std::string m_kind;
    JOURNAL_RUN m_run;
    // A row's device as the journal records it, pending.
    static JOURNAL_DEVICE DeviceOfRow(const CDeviceTable& table, int row);

    std::map<int32_t, JOURNAL_DEVICE> m_pending; // by slot
    std::map<int32_t, JOURNAL_DEVICE> m_done;    // by slot
    std::map<int32_t, int32_t> m_slotByRow;      // for results that name only their row
    std::map<std::string, int32_t> m_attempts;   // by MAC
    uint32_t m_serial = 0;
    bool m_running = false;
};
