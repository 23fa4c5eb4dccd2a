#include "CliMessages.h"

#include "CLogger.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>

namespace {

std::atomic<CLI_VERBOSITY> g_verbosity{CLI_VERBOSITY::NORMAL};

// One write per line, so that lines of two threads never interleave; on a
// terminal the line first clears a progress line that may stand there.
void WriteLine(const std::string& text)
{
    static const bool TERMINAL = isatty(STDERR_FILENO) == 1;
    std::cerr << ((TERMINAL ? "\r\033[K" : "") + text + "\n") << std::flush;
}

} // namespace

void SetCliVerbosity(CLI_VERBOSITY verbosity)
{
    g_verbosity.store(verbosity);
}

CLI_VERBOSITY CliVerbosity()
{
    return g_verbosity.load();
}

void CliError(const std::string& text)
{
    WriteLine("moravel-cli: " + text);
}

void CliWarning(const std::string& text)
{
    MORAVEL_LOG(2, "%s", text.c_str());
    if (CliVerbosity() != CLI_VERBOSITY::QUIET) {
        WriteLine("moravel-cli: warning: " + text);
    }
}

void CliNotice(const std::string& text)
{
    if (CliVerbosity() != CLI_VERBOSITY::QUIET) {
        WriteLine(text);
    }
}

std::string Plural(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string SystemReason(int error)
{
    char buffer[256] = {};
    // The GNU form: the text may be a static string rather than the buffer.
    return strerror_r(error, buffer, sizeof(buffer));
}
