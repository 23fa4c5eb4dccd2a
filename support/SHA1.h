#pragma once

#include <cstddef>

// SHA-1 (FIPS 180-1) of length bytes: the 20 raw digest bytes in out.
void SHA1Digest(const void* data, size_t length, unsigned char out[20]);
