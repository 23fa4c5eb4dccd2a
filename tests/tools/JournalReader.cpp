/*
 * Opens the journal file anew for each call and lists either all runs or the devices of one run,
 * passing the run id as decimal text; a failed listing records a non-fatal test failure and
 * returns the vector as the call left it.
 */
#include "JournalReader.h"

#include "CSqliteJournal.h"

#include <gtest/gtest.h>

std::vector<JOURNAL_RUN> JournalRuns(const std::string& path)
{
    CSqliteJournal journal(path);
    std::vector<JOURNAL_RUN> runs;
    std::string error;
    EXPECT_TRUE(journal.ListRuns({}, runs, error)) << error;
    return runs;
}

std::vector<JOURNAL_DEVICE> JournalDevices(const std::string& path, int64_t run)
{
    CSqliteJournal journal(path);
    JOURNAL_QUERY query;
    query.run = std::to_string(run);
    std::vector<JOURNAL_DEVICE> devices;
    std::string error;
    EXPECT_TRUE(journal.ListDevices(query, devices, error)) << error;
    return devices;
}
