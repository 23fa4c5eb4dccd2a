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

// arguments are shell words; env adds "NAME=value" words before the program
// (after MORAVEL_LOG_FILE=, MORAVEL_JOURNAL=off and LC_ALL=C, which it may
// override); input names a file of dir for standard input. The err leaves out
// the push's "waiting for the journal" notice, which the machine's load decides.
CLI_RUN RunCli(const std::filesystem::path& dir, const std::string& arguments,
               const std::string& env = "", const std::string& input = "");
