#pragma once

#include <set>
#include <string>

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
