#pragma once

#include "CConfigRun.h"
#include "CliDevices.h"
#include "CliRunSetup.h"

#include <string>

// "watch --profile FILE ...": a hands-free station. It keeps searching and
// configures every device that appears as soon as it is seen, once per
// profile (the journal remembers), tries a failure again after a pause, and
// prints each attempt as it happens.
struct WATCH_OPTIONS
{
    CLI_SEARCH_OPTIONS search; // targets and --json; the search never ends by itself
    RUN_SETUP_OPTIONS setup;
    std::string user = "admin";
    bool force = false; // configure devices the journal has done with this profile
    int retries = 2;    // further attempts after a failure
    double probeEverySeconds = 1;
    double durationSeconds = 0; // 0: until SIGINT or SIGTERM
    int jobs = CConfigRun::DEFAULT_JOBS;
    double deviceTimeout = 120;
};

// Exit status 0 every device met ended with "Success!", 1 another one did, 2 a
// usage or profile error; after a signal 130/143 when a device was abandoned
// or never started.
int Watch(const WATCH_OPTIONS& options);
