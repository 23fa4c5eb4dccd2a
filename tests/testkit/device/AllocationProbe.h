#pragma once

#include <cstddef>

// The largest array new (char[] and friends) of the process since the last
// reset, so a test can show that a length from a peer was never allocated.
void ResetLargestArrayNew();
size_t LargestArrayNew();
