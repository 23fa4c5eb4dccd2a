#pragma once

#include <string>
#include <vector>

// "pack --customer CODE --customer-config FILE [--image [SLOT=]FILE]...
//  [--product-type NAME=FILE]... --output FILE".
struct PACK_OPTIONS
{
    std::string customer;
    std::string customerConfig;
    std::vector<std::string> images; // FILE or SLOT=FILE
    std::vector<std::string> productTypes;
    std::string output;
};

// Writes a profile file. Exit status 0, or 2 for a usage error or a file that
// cannot be read or written.
int Pack(const PACK_OPTIONS& options);
