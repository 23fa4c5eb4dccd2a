#pragma once

#include "JournalRecords.h"

#include <cstdint>
#include <string>
#include <vector>

// What a test's SQLite journal file holds; a failed read fails the test and
// gives nothing.
std::vector<JOURNAL_RUN> JournalRuns(const std::string& path);
std::vector<JOURNAL_DEVICE> JournalDevices(const std::string& path, int64_t run);
