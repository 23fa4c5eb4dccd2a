#pragma once

#include <cstdint>
#include <string>

// What a run hands the journal: plain values, no sessions, no passwords.
// Times are UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ", so that text order is time order.

// A run's outcome as recorded at its end; a run without an end shows as
// "unfinished" (the program died, or it still goes on).
inline constexpr const char* JOURNAL_FINISHED = "finished";
inline constexpr const char* JOURNAL_STOPPED = "stopped";
inline constexpr const char* JOURNAL_UNFINISHED = "unfinished";

struct JOURNAL_RUN
{
    int64_t id = 0;   // given by the store that took the run; 0 before that
    std::string uuid; // the program's own key for the run, the same in any store
    std::string kind; // "dialog", "push" or "watch"; empty for runs of older journals
    std::string station;
    std::string startedAt;
    std::string endedAt;     // empty while the run goes on
    std::string outcome;     // JOURNAL_FINISHED or JOURNAL_STOPPED once it ended
    std::string profileFile; // the file's name, without its folder
    std::string profileSha256;
    std::string customer;
    std::string productType;
    std::string userName;
    int32_t deviceCount = 0;
    int32_t successCount = 0;
    int32_t failureCount = 0;

    // The outcome as history shows it.
    std::string ShownOutcome() const
    {
        if (endedAt.empty()) {
            return JOURNAL_UNFINISHED;
        }
        return outcome.empty() ? JOURNAL_FINISHED : outcome;
    }
};

struct JOURNAL_DEVICE
{
    int64_t runId = 0;
    // The record's number within its run (from 0): a later write with the
    // same number replaces it, as a result replaces the pending record.
    int32_t slot = 0;
    int32_t attempt = 1;  // the device's attempt within the run
    bool pending = false; // chosen, and no result yet
    std::string mac;      // upper case with colons, as the table shows it
    std::string ip;
    std::string ip2;
    int32_t dataPort = 0;
    std::string name;
    std::string productType;
    std::string softwareVersion;
    int32_t generation = 0;
    int32_t code = 0; // meaningless while pending
    std::string result;
    std::string reason;
    std::string startedAt;
    int64_t durationMs = 0;

    bool Succeeded() const { return !pending && code == 0; }
};

// What history asks for. run: empty for every run, "last" for the station's
// latest, else a run id. since: "YYYY-MM-DD", runs started that day or later.
struct JOURNAL_QUERY
{
    std::string run;
    std::string mac;
    std::string since;
    std::string station;       // whose run "last" means
    std::string profileSha256; // only runs of this profile
    bool failed = false;       // only rows that are not a success (pending included)
    int limit = 0;             // 0: no limit
};
