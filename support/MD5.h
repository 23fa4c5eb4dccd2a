#pragma once

#include <cstddef>

// MD5 (RFC 1321) of length bytes as 32 hexadecimal characters and a zero byte
// in out, which holds at least 33 bytes. Letters are upper case when upper is
// non-zero.
void MD5HexDigest(const void* data, size_t length, char* out, int upper);
