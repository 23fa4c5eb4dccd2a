#pragma once

#include <atomic>
#include <cstdint>

// Worker threads with a running flag owned by the caller: 1 while the thread
// is meant to run, 0 to ask it to end. The thread body polls the flag at least
// every few hundred milliseconds.

using PUB_THREAD_RESULT = unsigned int;
using PUB_THREAD_FUNC = PUB_THREAD_RESULT (*)(void* param);
using PUB_RUNNING_FLAG = std::atomic<bool>;

struct PUB_THREAD_OBJECT;
using PUB_THREAD = PUB_THREAD_OBJECT*;

// Sets *running to 1 (when given) and starts func(param). On failure sets it
// back to 0, keeps the error for PUB_GetLastError and returns null.
// name: at most 15 characters are shown by the system.
PUB_THREAD PUB_CreateThread(PUB_THREAD_FUNC func, void* param, PUB_RUNNING_FLAG* running,
                            const char* name = nullptr);

// No effect when thread is null (the flag is left alone). Otherwise sets
// *running to 0, waits for the thread without a time limit and sets thread to
// null. Must not be called by the thread it stops.
void PUB_StopThread(PUB_THREAD& thread, PUB_RUNNING_FLAG* running);

// The error of this thread's last failed PUB_CreateThread (an errno value).
int PUB_GetLastError();

// Sleeps ms milliseconds; 0 sleeps 10 ms.
void PUB_Sleep(uint32_t ms);

// A monotonic millisecond tick, 32 bits wide, never 0.
uint32_t PUB_GetTickCount();

// Milliseconds from start to now; correct across a wrap of the tick.
inline uint32_t PUB_TickElapsed(uint32_t start, uint32_t now)
{
    return now - start;
}
