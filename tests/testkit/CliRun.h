#pragma once

#include <filesystem>
#include <string>

// moravel-cli run to its end by the tests, in a folder of the test's: the exit
// status and both streams.
struct CLI_RUN
{
    int status = -1;
    std::string out;
    std::string err;
};

// text in single quotes for the shell.
std::string ShellQuoted(const std::string& text);

// The shell line that runs moravel-cli in dir: arguments are shell words; env
// adds "NAME=value" words before the program (after MORAVEL_LOG_FILE=,
// MORAVEL_JOURNAL=off and LC_ALL=C, which it may override); prefix runs first
// in the same shell and ends with its "&&" (a ulimit, an unset). The program
// replaces the shell, so the shell's pid is the program's.
std::string CliCommand(const std::filesystem::path& dir, const std::string& arguments,
                       const std::string& env = "", const std::string& prefix = "");

// CliCommand run to its end; input names a file of dir for standard input.
CLI_RUN RunCli(const std::filesystem::path& dir, const std::string& arguments,
               const std::string& env = "", const std::string& input = "",
               const std::string& prefix = "");
