#pragma once

#include "CProfile.h"

#include <cstdint>
#include <optional>
#include <string>

// What push and watch take from their options before any search.
struct RUN_SETUP_OPTIONS
{
    std::string profile;
    std::string profileSha256; // lower case; empty: any profile
    std::string productType;   // a name, "auto", or empty for the first by name
    std::optional<std::string> password;
    std::string passwordFile;
    std::string journal;
};

struct RUN_SETUP
{
    CProfile profile;
    std::string password;
    int32_t productType = -1;    // an ordinal or CProductTypeCheck::AUTO
    std::string productTypeName; // as the journal records it ("auto" for AUTO)
    std::string journalUrl;
};

// The checks that can refuse a run, in order: the profile loads (and has the
// pinned SHA-256), the password can be read, the product type exists. Each
// refusal is said on standard error; false then (exit status 2).
bool PrepareRun(const RUN_SETUP_OPTIONS& options, RUN_SETUP& setup);
