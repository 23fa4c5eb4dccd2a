#pragma once

#include <string>

// "history [--run ID|last] [--mac MAC] [--since YYYY-MM-DD] [--failed]
// [--limit N] [--journal URL] [--json | --csv]".
struct HISTORY_OPTIONS
{
    std::string run; // a run id, "last", or empty
    std::string mac; // canonical, or empty
    std::string since;
    bool failed = false;
    int limit = 0;
    std::string journal;
    bool json = false;
    bool csv = false;
};

// The journal's runs, or with --run or --mac its device results. Exit
// status 0; 2 when the journal cannot be read or has no such run.
int History(const HISTORY_OPTIONS& options);
