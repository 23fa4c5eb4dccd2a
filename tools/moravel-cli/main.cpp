#include "CSpdLogger.h"
#include "CliCommandLine.h"
#include "CliExitCodes.h"
#include "OpenFilesLimit.h"
#include "StringTable.h"
#include "UiLanguage.h"

#include <csignal>
#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    // The log's lines are for the log file; -v shows them on standard error.
    SetProcessLogToStderr(false);
    // Message texts in the language the dialog would pick from the locale.
    SetResourceLanguage(ResourceLanguageFor(GetUserDefaultUILanguage()));
    // One socket per device in a run, and a run may hold a thousand.
    RaiseOpenFilesLimit();
    // A reader that went away (`push ... | head`) makes writes fail, never
    // ends a run half recorded.
    std::signal(SIGPIPE, SIG_IGN);
    // Setting up the commands allocates too; a failure anywhere still ends
    // with a message.
    try {
        return RunCommandLine(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "moravel-cli: " << error.what() << "\n";
        return CLI_EXIT_USAGE;
    }
}
