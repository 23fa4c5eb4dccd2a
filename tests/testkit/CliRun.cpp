/*
 * Builds a shell line that runs moravel-cli in a given folder and runs it with std::system,
 * sending its output to cli.out and cli.err in that folder, then reads both back.
 */
#include "CliRun.h"

#include "BuiltPaths.h"
#include "TempDir.h"

#include <sys/wait.h>

#include <cstdlib>

std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Ends the quote, adds an escaped quote and reopens: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string CliCommand(const std::filesystem::path& dir, const std::string& arguments,
                       const std::string& env, const std::string& prefix)
{
    return "cd " + ShellQuoted(dir.string()) + " && " + prefix +
           " exec env MORAVEL_LOG_FILE= MORAVEL_JOURNAL=off LC_ALL=C " + env + " " +
           ShellQuoted(CliPath()) + " " + arguments;
}

CLI_RUN RunCli(const std::filesystem::path& dir, const std::string& arguments,
               const std::string& env, const std::string& input, const std::string& prefix)
{
    const std::string command = CliCommand(dir, arguments, env, prefix) +
                                (input.empty() ? "" : " <" + ShellQuoted(input)) +
                                " >cli.out 2>cli.err";
    const int raw = std::system(command.c_str());
    // Status is -1 when the shell did not exit normally.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(dir / "cli.out"),
            ReadText(dir / "cli.err")};
}
