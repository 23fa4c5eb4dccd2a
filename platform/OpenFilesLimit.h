#pragma once

#include <cstdint>

// Raises the soft limit on open files to the hard limit, so that a run with
// many devices does not run out of sockets. Returns the soft limit in effect
// afterwards (0 when it cannot be read).
uint64_t RaiseOpenFilesLimit();

// The soft limit on open files now; UINT64_MAX when there is none, 0 when it
// cannot be read.
uint64_t OpenFilesLimit();
