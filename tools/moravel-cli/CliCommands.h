#pragma once

#include <vector>

// Every command of moravel-cli with its options and help texts, in the order
// the help lists them. The parser reads them from here; what a value may be is
// checked where the options are read.

// One option as the help lists it and the parser takes it.
struct CLI_OPTION
{
    const char* names; // "--wait", "-v,--verbose", or a positional's name
    const char* value; // what follows the name in the help; nullptr: a flag
    const char* help;
    bool many = false; // several values after one name (--mac A B)
};

// One command: its line in the command list, its synopsis, options and the
// help's closing text.
struct CLI_COMMAND
{
    const char* name;
    const char* summary;
    const char* usage; // the synopsis, one or more lines
    std::vector<CLI_OPTION> options;
    const char* footer; // exit status and examples
};

// The commands, in the order the help lists them.
const std::vector<CLI_COMMAND>& CliCommands();

// -v and -q, which every command and the program itself take.
extern const CLI_OPTION CLI_VERBOSE;
extern const CLI_OPTION CLI_QUIET;

// The program's help after its command list.
extern const char* const CLI_PROGRAM_FOOTER;
