#pragma once

#include <chrono>
#include <climits>
#include <cstdint>

// Absolute deadlines on the steady clock, where time_point::max() means no
// limit. Every wait of the link and the session turns its limit into a
// deadline with After and back into a wait with MsUntil.
namespace Deadline {

using Clock = std::chrono::steady_clock;

// now + span; no limit when that does not fit the clock (compared in
// milliseconds, so that even the largest span cannot overflow).
inline Clock::time_point After(std::chrono::milliseconds span)
{
    const auto now = Clock::now();
    const auto room = std::chrono::floor<std::chrono::milliseconds>(Clock::time_point::max() - now);
    return span >= room ? Clock::time_point::max() : now + span;
}

// Milliseconds left until until: -1 without limit, 0 once it passed, else
// rounded up (so that a wait never ends a little early and spins) and capped
// at INT_MAX.
inline int MsUntil(Clock::time_point until)
{
    if (until == Clock::time_point::max()) {
        return -1;
    }
    const auto now = Clock::now();
    if (until <= now) {
        return 0;
    }
    const int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return ms > INT_MAX ? INT_MAX : int(ms);
}

} // namespace Deadline
