#pragma once

#include <csignal>
#include <cstddef>

// The calling thread's own stack for signal handlers, for as long as the
// object lives: a thread that overflows its stack can still run the crash
// handler, which a signal on the exhausted stack could not. The first line of
// every thread body the project starts:
//
//     CSignalStack signalStack;
//
// The destructor puts back the stack that was there before (a sanitizer's
// own, for one) before releasing its memory.
class CSignalStack
{
public:
    // Enough for the crash handler's buffers, and never below the system's
    // own minimum.
    static constexpr std::size_t SIZE = 64 * 1024;

    CSignalStack();
    ~CSignalStack();
    CSignalStack(const CSignalStack&) = delete;
    CSignalStack& operator=(const CSignalStack&) = delete;

    // False when the memory or the stack could not be had; the thread then
    // runs with whatever it had before.
    bool Installed() const { return m_installed; }

private:
    void* m_memory = nullptr;
    std::size_t m_size = 0;
    bool m_installed = false;
    stack_t m_previous{}; // as sigaltstack reported it
};
