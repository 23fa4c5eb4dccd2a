#include "OpenFilesLimit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

// A soft limit below the hard one is lifted to it (a stock desktop starts at
// 1024, about the thousandth connection of a run).
TEST(OpenFilesLimit, SoftLimitIsRaisedToTheHardLimit)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max < 64) {
        GTEST_SKIP() << "hard limit too low to lower the soft one";
    }
    rlimit lowered = before;
    lowered.rlim_cur = 32;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    EXPECT_EQ(RaiseOpenFilesLimit(), static_cast<uint64_t>(before.rlim_max));
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
}
