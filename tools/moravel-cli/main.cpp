#include "CliExitCodes.h"
#include "DiscoverCommand.h"
#include "HistoryCommand.h"
#include "OpenFilesLimit.h"
#include "PackCommand.h"
#include "ProfileInfoCommand.h"
#include "PushCommand.h"
#include "StringTable.h"
#include "UiLanguage.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <exception>
#include <iostream>

namespace {

int Run(int argc, char** argv)
{
    // Message texts in the language the dialog would pick from the locale.
    SetResourceLanguage(ResourceLanguageFor(GetUserDefaultUILanguage()));
    // One socket per device in a run, and a run may hold a thousand.
    RaiseOpenFilesLimit();
    // A reader that went away (`push ... | head`) makes writes fail, never
    // ends a run half recorded.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app{"moravel-cli: find and configure Moravel devices without the dialog"};
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string("moravel-cli ") + MORAVEL_VERSION);

    // Each subcommand adds itself and stores its exit status when it runs.
    int exitCode = CLI_EXIT_OK;
    AddDiscoverCommand(app, exitCode);
    AddPushCommand(app, exitCode);
    AddInspectCommand(app, exitCode);
    AddPackCommand(app, exitCode);
    AddHistoryCommand(app, exitCode);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? CLI_EXIT_OK : CLI_EXIT_USAGE;
    } catch (const std::exception& error) {
        std::cerr << "moravel-cli: " << error.what() << "\n";
        return CLI_EXIT_USAGE;
    } catch (...) {
        std::cerr << "moravel-cli: unexpected error\n";
        return CLI_EXIT_USAGE;
    }
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    // Setting up the commands allocates too; a failure there still ends with a message.
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "moravel-cli: " << error.what() << "\n";
        return CLI_EXIT_USAGE;
    }
}
