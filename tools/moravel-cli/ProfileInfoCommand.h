#pragma once

#include <string>

// "inspect FILE [--json]".
struct INSPECT_OPTIONS
{
    std::string file;
    bool json = false;
};

// Loads a profile as Browse does and prints its customer code, SHA-256, image
// entries, product types and each type's parsed items. Exit status 0, or 2
// when the profile cannot be opened, loaded or parsed.
int Inspect(const INSPECT_OPTIONS& options);
