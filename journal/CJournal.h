#pragma once

#include "JournalRecords.h"

#include <string>
#include <vector>

// One place where runs are recorded and read back. Calls block on the store;
// CJournalWriter keeps them off the thread of a run. Every call returns false
// and says why in error when the store could not be written or read.
class CJournal
{
public:
    virtual ~CJournal() = default;

    // Creates the schema when it is missing.
    virtual bool Open(std::string& error) = 0;

    // Stores the run's record and sets run.id.
    virtual bool BeginRun(JOURNAL_RUN& run, std::string& error) = 0;
    virtual bool AddDevice(const JOURNAL_DEVICE& device, std::string& error) = 0;
    // Stores the end time and the counts of the run with run.id.
    virtual bool EndRun(const JOURNAL_RUN& run, std::string& error) = 0;

    // Several writes as one transaction (one disk sync instead of one each).
    // After a failed write, EndBatch(false) undoes the batch.
    virtual bool BeginBatch(std::string& error) = 0;
    virtual bool EndBatch(bool commit, std::string& error) = 0;

    // Runs newest first (query.since, query.limit, query.run).
    virtual bool ListRuns(const JOURNAL_QUERY& query, std::vector<JOURNAL_RUN>& runs,
                          std::string& error) = 0;
    // Device rows, newest run first and in recorded order within a run.
    virtual bool ListDevices(const JOURNAL_QUERY& query, std::vector<JOURNAL_DEVICE>& devices,
                             std::string& error) = 0;

    // The schema version this build writes; stored in the journal so that a
    // later build can migrate it.
    static constexpr int SCHEMA_VERSION = 1;
};
