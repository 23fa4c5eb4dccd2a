#pragma once

#include <string>

// The SHA-256 of a file's bytes in lower-case hexadecimal; empty when the file
// cannot be read.
std::string FileSha256Hex(const std::string& path);
