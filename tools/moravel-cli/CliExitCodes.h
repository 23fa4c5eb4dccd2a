#pragma once

// Exit status of every moravel-cli subcommand.
enum : int
{
    CLI_EXIT_OK = 0,     // every chosen device succeeded
    CLI_EXIT_FAILED = 1, // a device got another result, none was chosen, --expect not met
    CLI_EXIT_USAGE = 2,  // usage error, a profile that cannot be opened, loaded or parsed, an
                         // unknown product type, a requested MAC not found, any exception
};
