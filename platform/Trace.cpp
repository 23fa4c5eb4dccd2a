/*
 * Prints formatted traces to standard error. The data variant reads MORAVEL_TRACE again on every
 * call, so setting or clearing it takes effect at once.
 */
#include "Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool DataTraceEnabled()
{
    const char* value = std::getenv("MORAVEL_TRACE");
    // Only the exact text "1" turns data traces on; "true", "01" or "1 " leave them off.
    return value && std::strcmp(value, "1") == 0;
}

void TracePrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void DataTracePrintf(const char* format, ...)
{
    if (!DataTraceEnabled()) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
