#include "Deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>

using std::chrono::milliseconds;
using Clock = Deadline::Clock;

// Spans too long for the clock must saturate to "no limit" rather than wrap
// into the past, where every wait would end at once.
TEST(Deadline, AfterSaturatesInsteadOfOverflowing)
{
    const milliseconds beyond[] = {
        milliseconds::max(),
        std::chrono::hours(24 * 365 * 300), // in nanoseconds past the clock's range
        std::chrono::duration_cast<milliseconds>(Clock::duration::max()),
    };
    for (const milliseconds span : beyond) {
        SCOPED_TRACE(span.count());
        EXPECT_EQ(Deadline::After(span), Clock::time_point::max());
        EXPECT_EQ(Deadline::MsUntil(Deadline::After(span)), -1);
    }
    const auto before = Clock::now();
    const auto soon = Deadline::After(milliseconds(250));
    EXPECT_GE(soon, before + milliseconds(250));
    EXPECT_LE(soon, Clock::now() + milliseconds(250));
}

TEST(Deadline, MsUntilRoundsUpAndCaps)
{
    const auto now = Clock::now();
    EXPECT_EQ(Deadline::MsUntil(now - milliseconds(5)), 0) << "passed";
    EXPECT_EQ(Deadline::MsUntil(Clock::time_point::max()), -1) << "no limit";
    // Rounded up: a wait of left ms never ends before until, so it cannot
    // spin on a fraction of a millisecond (however late this thread runs).
    const auto before = Clock::now();
    const auto until = before + std::chrono::microseconds(1500);
    const int left = Deadline::MsUntil(until);
    const auto after = Clock::now();
    EXPECT_GE(milliseconds(left), until - after);
    EXPECT_LE(left, 2);
    EXPECT_EQ(Deadline::MsUntil(Clock::now() + std::chrono::hours(24 * 365)), INT_MAX);
}
