#include "CSignalStack.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

namespace {

// Runs body on a new thread and gives that thread back the stack it started
// with (a sanitizer's, which the sanitizer frees when the thread ends).
template <typename Body>
void OnThread(Body body)
{
    std::thread([&body] {
        stack_t original{};
        ASSERT_EQ(sigaltstack(nullptr, &original), 0);
        body();
        original.ss_flags &= SS_DISABLE;
        sigaltstack(&original, nullptr);
    }).join();
}

} // namespace

// A sanitizer gives each thread a stack of its own and frees whatever stack
// the thread has when it ends: the thread must end with that one again.
TEST(SignalStack, ThreadEndsWithTheStackItHadBefore)
{
    OnThread([] {
        std::vector<char> before(128 * 1024);
        stack_t own{};
        own.ss_sp = before.data();
        own.ss_size = before.size();
        ASSERT_EQ(sigaltstack(&own, nullptr), 0);
        {
            CSignalStack signalStack;
            ASSERT_TRUE(signalStack.Installed());
            stack_t current{};
            ASSERT_EQ(sigaltstack(nullptr, &current), 0);
            EXPECT_NE(current.ss_sp, before.data());
            EXPECT_GE(current.ss_size, CSignalStack::SIZE);
        }
        stack_t after{};
        ASSERT_EQ(sigaltstack(nullptr, &after), 0);
        EXPECT_EQ(after.ss_sp, before.data());
        EXPECT_EQ(after.ss_size, before.size());
    });
    OnThread([] {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ASSERT_EQ(sigaltstack(&off, nullptr), 0);
        {
            CSignalStack signalStack;
        }
        stack_t after{};
        ASSERT_EQ(sigaltstack(nullptr, &after), 0);
        EXPECT_TRUE(after.ss_flags & SS_DISABLE);
    });
}
