#include "CliExitCodes.h"
#include "DiscoverCommand.h"
#include "PackCommand.h"
#include "ProfileInfoCommand.h"
#include "PushCommand.h"
#include "StringTable.h"
#include "UiLanguage.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    // Message texts in the language the dialog would pick from the locale.
    SetResourceLanguage(ResourceLanguageFor(GetUserDefaultUILanguage()));

    CLI::App app{"moravel-cli: find and configure Moravel devices without the dialog"};
    app.require_subcommand(1, 1);

    // Each subcommand adds itself and stores its exit status when it runs.
    int exitCode = CLI_EXIT_OK;
    AddDiscoverCommand(app, exitCode);
    AddPushCommand(app, exitCode);
    AddInspectCommand(app, exitCode);
    AddPackCommand(app, exitCode);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? CLI_EXIT_OK : CLI_EXIT_USAGE;
    } catch (const std::exception& error) {
        // Said plainly rather than ended by std::terminate.
        std::cerr << "moravel-cli: " << error.what() << std::endl;
        return CLI_EXIT_FAILED;
    }
    return exitCode;
}
