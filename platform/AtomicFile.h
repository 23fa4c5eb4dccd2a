#pragma once

#include <cstddef>
#include <string>

// Writes the bytes beside path and renames them over it (CAtomicFile), so
// that a reader, a crash or a planted link never sees or gets half a file:
// path holds the old content or the new. false with error ("cannot write
// PATH: why") when any step fails; nothing is left beside path then.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error);
