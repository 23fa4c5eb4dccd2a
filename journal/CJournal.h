#pragma once

#include "JournalRecords.h"

#include <string>
#include <vector>

// One place where runs are recorded and read back. Calls block on the store,
// each within a bounded time; CJournalWriter keeps them off the thread of a
// run. Every call returns false and says why in error when the store could
// not be written or read.
//
// Writes are idempotent, so that a batch whose commit was lost on the way can
// be written again: a run is found by its uuid, a device record by its run
// and slot.
class CJournal
{
public:
    virtual ~CJournal() = default;

    // Creates the schema when it is missing and upgrades an older one in
    // place; refuses a journal newer than this program.
    virtual bool Open(std::string& error) = 0;

    // Stores the run's header unless a run with its uuid is there already,
    // and sets run.id to the stored run's id.
    virtual bool BeginRun(JOURNAL_RUN& run, std::string& error) = 0;
    // Stores the device record, replacing the one of the same run and slot.
    virtual bool AddDevice(const JOURNAL_DEVICE& device, std::string& error) = 0;
    // Stores the end time, outcome and counts of the run with run.id.
    virtual bool EndRun(const JOURNAL_RUN& run, std::string& error) = 0;

    // Several writes as one transaction (one disk sync instead of one each).
    // After a failed write, EndBatch(false) undoes the batch.
    virtual bool BeginBatch(std::string& error) = 0;
    virtual bool EndBatch(bool commit, std::string& error) = 0;

    // Runs newest first (query.since, query.limit, query.run).
    virtual bool ListRuns(const JOURNAL_QUERY& query, std::vector<JOURNAL_RUN>& runs,
                          std::string& error) = 0;
    // Device rows, newest run first and by slot within a run.
    virtual bool ListDevices(const JOURNAL_QUERY& query, std::vector<JOURNAL_DEVICE>& devices,
                             std::string& error) = 0;

    // Runs that were moved whole to this journal from another store after
    // part of them had reached it: that store still holds the part, to be
    // withdrawn once it can be written again. store is the other store's
    // shown URL.
    virtual bool NoteLeftover(const std::string& store, const std::string& uuid,
                              std::string& error) = 0;
    virtual bool Leftovers(const std::string& store, std::vector<std::string>& uuids,
                           std::string& error) = 0;
    virtual bool ForgetLeftover(const std::string& store, const std::string& uuid,
                                std::string& error) = 0;
    // Deletes the run with that uuid and its device records (a leftover).
    virtual bool DeleteRun(const std::string& uuid, std::string& error) = 0;

    // The schema version this build writes; stored in the journal so that a
    // later build can upgrade it. 2: run uuid, kind and outcome; device slot,
    // attempt and pending.
    static constexpr int SCHEMA_VERSION = 2;
};
