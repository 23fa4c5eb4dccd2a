#pragma once

#include "CConfigRun.h"
#include "CliDevices.h"
#include "CliRunSetup.h"

#include <optional>
#include <string>
#include <vector>

// "push --profile FILE ...": the dialog's "Set default configuration" run on
// the devices found, as the options below choose them.
struct PUSH_OPTIONS
{
    CLI_SEARCH_OPTIONS search;
    RUN_SETUP_OPTIONS setup; // profile, pinned SHA-256, product type, password, journal
    std::string user = "admin";
    bool all = false;
    std::vector<std::string> macs; // canonical
    std::string failedIn;          // a run id, "last", or empty
    int expect = 0;
    bool skipDone = false; // leave out devices already configured with this profile
    std::string report;
    int jobs = CConfigRun::DEFAULT_JOBS;
    double deviceTimeout = 120;
};

// Exit status 0 all "Success!", 1 another result, nothing chosen or --expect
// not met, 2 a usage or profile error, an unknown product type or a requested
// MAC not found.
int Push(const PUSH_OPTIONS& options);
