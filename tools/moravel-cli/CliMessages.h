#pragma once

#include <cstddef>
#include <string>

// What moravel-cli says on standard error, for people: its own errors and
// warnings, notices such as the summary line, and nothing of the log unless
// -v asks for it (the log's lines go to the log file).

enum class CLI_VERBOSITY
{
    QUIET,   // -q: errors only
    NORMAL,  // errors, warnings, progress and the summary
    VERBOSE, // -v: the log's lines besides
};

void SetCliVerbosity(CLI_VERBOSITY verbosity);
CLI_VERBOSITY CliVerbosity();

// "moravel-cli: TEXT", always.
void CliError(const std::string& text);
// "moravel-cli: warning: TEXT", also written to the log; not with -q.
void CliWarning(const std::string& text);
// The line as it is (the summary, a notice); not with -q.
void CliNotice(const std::string& text);

// "1 device", "3 devices".
std::string Plural(size_t count, const char* one, const char* many);

// The system's words for an errno value ("No such file or directory").
std::string SystemReason(int error);
