#pragma once

#include "CliDevices.h"

// "discover [--wait SECONDS] [--expect N] [--target HOST:PORT]... [--json]".
struct DISCOVER_OPTIONS
{
    CLI_SEARCH_OPTIONS search;
    // The search ends as soon as this many devices have answered (0: it
    // takes the whole wait).
    int expect = 0;
};

// Searches and prints the device table. Exit status 0.
int Discover(const DISCOVER_OPTIONS& options);
