/*
 * Exercises CEvent. The constructor's first flag acts as manual reset and the second as the
 * starting state. An auto-reset event lets one Wait through and then clears, while a manual-reset
 * event stays set until Reset. OpenNamed gives one shared event per name.
 */
#include "CEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(Event, AutoResetReleasesOneWaitAndClears)
{
    CEvent event(false, false);
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    // The previous Wait used up the signal, so this one runs out after 20 ms.
    EXPECT_FALSE(event.Wait(20));
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    CEvent event(true, true);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(10));
}

TEST(Event, WaiterWakesWhenAnotherThreadSets)
{
    CEvent event;
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = event.Wait(CEvent::INFINITE_WAIT); });
    // The sleep gives the waiter time to block before Set is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(Event, NamedEventsAreSharedByName)
{
    auto a = CEvent::OpenNamed("moravel-test-event", false);
    auto b = CEvent::OpenNamed("moravel-test-event", false);
    auto other = CEvent::OpenNamed("moravel-test-other", false);
    // Equal handles show that both OpenNamed calls reached the same event, so setting a sets b as
    // well.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    a->Set();
    EXPECT_FALSE(other->Wait(0));
    EXPECT_TRUE(b->Wait(0));
}
