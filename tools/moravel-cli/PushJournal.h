#pragma once

#include <set>
#include <string>

class CRunRecorder;
class CStopSignals;

// What push takes from and gives to the journal besides the records.

// False only for a station's SQLite journal whose file does not exist yet
// (nothing was ever recorded there): a journal with no runs.
bool JournalMayExist(const std::string& journalUrl);

// "the journal has no run 12", or for "last" that this station has none.
std::string NoSuchRun(const std::string& run);

// The MACs of the devices that did not get "Success!" in a run of the journal
// ("last": this station's latest). false with error when the journal cannot be
// read or has no such run.
bool ReadFailedMacs(const std::string& journalUrl, const std::string& run,
                    std::set<std::string>& macs, std::string& error);

// The MACs whose latest result with this profile (by its SHA-256) is
// "Success!": the devices a station need not configure again. A journal that
// is off or does not exist yet has none. false with error when it cannot be
// read.
bool ReadDoneMacs(const std::string& journalUrl, const std::string& profileSha256,
                  std::set<std::string>& macs, std::string& error);

// "n of m done" on standard error while a run goes on, only when standard
// error is a terminal; the line is cleared before anything else is printed.
class CPushProgress
{
public:
    CPushProgress();
    void Update(int done, int total);
    void Clear();

private:
    bool m_terminal = false;
    bool m_shown = false;
};

// Waits until the journal holds the run's every record, bounded: a server
// that went away is given up on within its grace, and a further signal ends
// the wait (the local journal then takes the run). Says so when it waits.
void FlushJournal(CRunRecorder& recorder, const CStopSignals& signals);

// The journal's warnings, without the log's own program name.
void JournalWarning(const std::string& text);
