/*
 * Reads the per-process open-descriptor limit and can raise the soft limit to the hard one.
 */
#include "OpenFilesLimit.h"

#include <sys/resource.h>

uint64_t RaiseOpenFilesLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    // When the raise fails, the old soft limit is returned; 0 comes only when the limit cannot be
    // read.
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t OpenFilesLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    // An unlimited soft limit reads as UINT64_MAX.
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}
