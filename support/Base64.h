#pragma once

#include <cstddef>
#include <string>

// Base64 with the standard alphabet (RFC 4648), "=" padding, no line breaks.
std::string Base64Encode(const void* data, size_t length);
