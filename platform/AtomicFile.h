#pragma once

#include <cstddef>
#include <string>

// Writes the bytes beside path and renames them over it, so that a reader (or
// a crash) never sees half a file: path holds the old content or the new.
// false with error ("cannot write PATH: why") when either step fails; nothing
// is left beside path then.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error);
