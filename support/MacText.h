#pragma once

#include <string>

// The six bytes of mac as hexadecimal pairs, joined by separator (none when
// separator is 0); lower-case letters when lower is non-zero.
std::string FormatMac(const unsigned char mac[6], char separator, int lower);
