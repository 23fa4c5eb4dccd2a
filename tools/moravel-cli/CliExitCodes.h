#pragma once

// Exit status of every moravel-cli subcommand.
enum : int
{
    CLI_EXIT_OK = 0,     // every chosen device succeeded, or nothing to configure
    CLI_EXIT_FAILED = 1, // a device got another result
    CLI_EXIT_USAGE = 2,  // usage error, or a profile that cannot be opened, loaded or parsed
};
