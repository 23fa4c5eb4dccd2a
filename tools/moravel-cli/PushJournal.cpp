/*
 * Reads and writes the run journal for the command-line tool. The watch command above uses it, and
 * the header describes it as push's journal support. The two readers turn a journal URL into a set
 * of MACs: the devices not done in one run, or those already done with a profile. Both first skip
 * a SQLite file that was never created. FlushJournal bounds the wait for the recorder after a run.
 * CPushProgress keeps a one-line counter on a terminal's standard error, and Clear must erase it
 * before other output.
 */
#include "PushJournal.h"

#include "CAttemptPlanner.h"
#include "CJournalLocation.h"
#include "CRunRecorder.h"
#include "CStopSignals.h"
#include "CliMessages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

bool JournalMayExist(const std::string& journalUrl)
{
    const std::string scheme = "sqlite:";
    // rfind at position 0 is a prefix test. Only a "sqlite:" URL names a local file that can be
    // checked; any other scheme might exist, so it answers true.
    if (journalUrl.rfind(scheme, 0) != 0) {
        return true;
    }
    struct stat info
    {};
    // The path is everything after "sqlite:", so "sqlite:/srv/j.db" checks "/srv/j.db". Only
    // ENOENT proves the file is absent. Any other stat error answers true, so that opening the
    // journal reports the real problem.
    return ::stat(journalUrl.c_str() + scheme.size(), &info) == 0 || errno != ENOENT;
}

std::string NoSuchRun(const std::string& run)
{
    return run == "last"
               ? "the journal has no run of station " + CJournalLocation::Station() + " yet"
               : "the journal has no run " + run;
}

bool ReadFailedMacs(const std::string& journalUrl, const std::string& run,
                    std::set<std::string>& macs, std::string& error)
{
    // A file that was never created is reported the same way as a journal without the run.
    if (!JournalMayExist(journalUrl)) {
        error = NoSuchRun(run);
        return false;
    }
    std::unique_ptr<CJournal> journal = CJournalLocation::Create(journalUrl, error);
    if (journal == nullptr) {
        // Create can fail without giving a reason; that case gets this fallback text.
        if (error.empty()) {
            error = "the journal is off";
        }
        return false;
    }
    JOURNAL_QUERY query;
    query.run = run;
    query.station = CJournalLocation::Station();
    std::vector<JOURNAL_RUN> runs;
    if (!journal->ListRuns(query, runs, error)) {
        return false;
    }
    if (runs.empty()) {
        error = NoSuchRun(run);
        return false;
    }
    // The run just found: "last" read again could be a run that began since.
    query.run = std::to_string(runs.front().id);
    // The devices are listed by the numeric id, so they belong to exactly the run that ListRuns
    // returned.
    std::vector<JOURNAL_DEVICE> devices;
    if (!journal->ListDevices(query, devices, error)) {
        return false;
    }
    // Everything not done: failed, not started, abandoned, still pending; a
    // device with several attempts is done once one succeeded.
    std::set<std::string> done;
    // Two passes let the order of attempts not matter. For attempts A failed, A succeeded, B
    // failed, the first pass marks A done and the second yields only {B}.
    for (const auto& device : devices) {
        if (device.Succeeded()) {
            done.insert(device.mac);
        }
    }
    for (const auto& device : devices) {
        if (!done.count(device.mac)) {
            macs.insert(device.mac);
        }
    }
    return true;
}

bool ReadDoneMacs(const std::string& journalUrl, const std::string& profileSha256,
                  std::set<std::string>& macs, std::string& error)
{
    // An off or never-created journal succeeds with no done devices, so every device is
    // configured.
    if (CJournalLocation::IsOff(journalUrl) || !JournalMayExist(journalUrl)) {
        return true;
    }
    std::unique_ptr<CJournal> journal = CJournalLocation::Create(journalUrl, error);
    // A failed Create returns false with Create's own error text.
    return journal != nullptr && CAttemptPlanner::ReadDone(*journal, profileSha256, macs, error);
}

void JournalWarning(const std::string& text)
{
    const std::string prefix = "moravel: ";
    // A leading "moravel: " is cut off, so "moravel: disk full" is passed on as "disk full".
    CliWarning(text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text);
}

void FlushJournal(CRunRecorder& recorder, const CStopSignals& signals)
{
    // Quietly at first: a local journal is there within a moment. A server
    // that went away gets its grace after the run, then the local journal
    // takes the run.
    constexpr int QUIET_MS = 1000;
    constexpr int LIMIT_MS = 14000;
    // Only a signal arriving after this point ends the wait early.
    const int signalsBefore = signals.Count();
    if (recorder.Flush(QUIET_MS) || signals.Count() != signalsBefore) {
        return;
    }
    // The notice appears only when the first quiet second was not enough.
    CliNotice("waiting for the journal");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LIMIT_MS);
    // The loop polls in 100 ms flushes until the journal is complete, a new signal arrives, or 14
    // s have passed since the notice. The whole wait is therefore bounded at roughly 15 s.
    while (!recorder.Flush(100) && signals.Count() == signalsBefore &&
           std::chrono::steady_clock::now() < end) {
    }
}

CPushProgress::CPushProgress()
    : m_terminal(isatty(STDERR_FILENO) == 1 && CliVerbosity() != CLI_VERBOSITY::QUIET)
{}

void CPushProgress::Update(int done, int total)
{
    if (!m_terminal) {
        return;
    }
    // The leading "\r" rewrites the same line on each update instead of adding lines.
    std::fprintf(stderr, "\r%d of %d done", done, total);
    std::fflush(stderr);
    m_shown = true;
}

void CPushProgress::Clear()
{
    if (m_shown) {
        // "\r\033[K" moves to column one and erases the line. It is written only after something
        // was shown, so output that never showed progress gets no escape codes.
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_shown = false;
    }
}
