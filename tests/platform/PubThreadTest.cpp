/*
 * Checks the PUB thread, sleep, tick and lock helpers. PUB_CreateThread sets the caller's running
 * flag, and PUB_StopThread clears it, joins the thread and nulls the handle. A failed create
 * leaves the flag false and sets PUB_GetLastError. PUB_Sleep(0) still sleeps, tick differences
 * wrap modulo 2^32, and PUB_LOCK can be re-entered by its holder.
 */
#include "PUB_Lock.h"
#include "PUB_Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Shared by the test and the thread: the thread loops while running is set and counts its passes
// in loops.
struct Worker
{
    PUB_RUNNING_FLAG running{false};
    std::atomic<int> loops{0};
};

PUB_THREAD_RESULT PollUntilStopped(void* param)
{
    auto* worker = static_cast<Worker*>(param);
    while (worker->running) {
        ++worker->loops;
        PUB_Sleep(1);
    }
    return 0;
}

} // namespace

TEST(PubThread, CreateSetsFlagAndStopClearsAndJoins)
{
    Worker worker;
    PUB_THREAD thread = PUB_CreateThread(PollUntilStopped, &worker, &worker.running, "test-worker");
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(worker.running);
    // Waits until the thread has made at least one pass, so the stop is tested on a live loop.
    while (worker.loops == 0) {
        std::this_thread::yield();
    }
    PUB_StopThread(thread, &worker.running);
    EXPECT_EQ(thread, nullptr);
    EXPECT_FALSE(worker.running);
    // Once the thread is joined no further pass can happen. The 20 ms that follow would be time
    // for many passes if it were still running.
    int after = worker.loops;
    PUB_Sleep(20);
    EXPECT_EQ(worker.loops, after) << "thread still running after stop";
}

TEST(PubThread, StopOnNullHandleLeavesFlagAlone)
{
    PUB_RUNNING_FLAG running{true};
    PUB_THREAD thread = nullptr;
    PUB_StopThread(thread, &running);
    EXPECT_TRUE(running);
    PUB_StopThread(thread, nullptr);
}

TEST(PubThread, FailedCreateLeavesFlagZero)
{
    PUB_RUNNING_FLAG running{false};
    PUB_THREAD thread = PUB_CreateThread(nullptr, nullptr, &running);
    EXPECT_EQ(thread, nullptr);
    EXPECT_FALSE(running);
    EXPECT_NE(PUB_GetLastError(), 0);
}

TEST(PubThread, SleepZeroSleepsAboutTenMilliseconds)
{
    auto start = std::chrono::steady_clock::now();
    PUB_Sleep(0);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(10));
}

TEST(PubThread, TickIsNonZeroMonotonicAndDifferencesSurviveWrap)
{
    uint32_t first = PUB_GetTickCount();
    PUB_Sleep(15);
    uint32_t second = PUB_GetTickCount();
    EXPECT_NE(first, 0u);
    EXPECT_GE(PUB_TickElapsed(first, second), 15u);

    struct Case
    {
        uint32_t start, now, elapsed;
    };
    const Case cases[] = {
        {0xFFFFFFF0u, 0x00000005u, 0x15u},
        {0xFFFFFFFFu, 0x00000001u, 2u},
        {100u, 100u, 0u},
        {1u, 0xFFFFFFFFu, 0xFFFFFFFEu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PUB_TickElapsed(c.start, c.now), c.elapsed) << c.start << " -> " << c.now;
    }
}

TEST(PubLock, IsReentrantAndExcludesOtherThreads)
{
    PUB_LOCK lock;
    PUB_InitLock(&lock);
    std::atomic<bool> otherEntered{false};
    std::thread other;
    {
        PUB_AutoLock outer(&lock);
        PUB_AutoLock inner(&lock); // the holder may enter again
        other = std::thread([&] {
            PUB_AutoLock guard(&lock);
            otherEntered = true;
        });
        // Gives the other thread time to try the lock while both levels are still held.
        PUB_Sleep(20);
        EXPECT_FALSE(otherEntered) << "another thread entered a held lock";
    }
    other.join(); // only possible once both levels were left
    EXPECT_TRUE(otherEntered);
    PUB_DestroyLock(&lock);
}
