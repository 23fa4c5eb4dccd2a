#pragma once

// Names the calling thread for debuggers, top and crash dumps. Longer names
// are cut to the 15 characters the system keeps.
void SetCurrentThreadName(const char* name);
