/*
 * Wraps pthreads behind an opaque heap object carrying the body, its argument and a name. The new
 * thread installs its own signal stack and name before running the body, and PUB_StopThread clears
 * the running flag, waits for the thread and frees the object. Creation errors are kept per
 * calling thread for PUB_GetLastError.
 */
#include "PUB_Thread.h"

#include "CSignalStack.h"
#include "ThreadName.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <thread>

struct PUB_THREAD_OBJECT
{
    pthread_t handle{};
    PUB_THREAD_FUNC func = nullptr;
    void* param = nullptr;
    // Fifteen characters and a terminating zero: strncpy copies at most 15, so the last byte stays
    // 0.
    char name[16] = {};
};

namespace {

thread_local int t_lastError = 0;

void* ThreadEntry(void* arg)
{
    CSignalStack signalStack;
    auto* object = static_cast<PUB_THREAD_OBJECT*>(arg);
    if (object->name[0] != '\0') {
        SetCurrentThreadName(object->name);
    }
    // The object stays allocated while the body runs; PUB_StopThread deletes it after the join.
    object->func(object->param);
    return nullptr;
}

} // namespace

PUB_THREAD PUB_CreateThread(PUB_THREAD_FUNC func, void* param, PUB_RUNNING_FLAG* running,
                            const char* name)
{
    if (running) {
        running->store(true);
    }
    if (!func) {
        t_lastError = EINVAL;
        if (running) {
            running->store(false);
        }
        return nullptr;
    }
    auto* object = new PUB_THREAD_OBJECT;
    object->func = func;
    object->param = param;
    if (name) {
        std::strncpy(object->name, name, sizeof(object->name) - 1);
    }
    int error = pthread_create(&object->handle, nullptr, ThreadEntry, object);
    if (error != 0) {
        t_lastError = error;
        delete object;
        if (running) {
            running->store(false);
        }
        return nullptr;
    }
    return object;
}

void PUB_StopThread(PUB_THREAD& thread, PUB_RUNNING_FLAG* running)
{
    if (!thread) {
        return;
    }
    if (running) {
        running->store(false);
    }
    if (pthread_equal(thread->handle, pthread_self())) {
        // Joining oneself would hang forever: let the thread end on its own.
        pthread_detach(thread->handle);
    } else {
        pthread_join(thread->handle, nullptr);
    }
    delete thread;
    thread = nullptr;
}

int PUB_GetLastError()
{
    return t_lastError;
}

void PUB_Sleep(uint32_t ms)
{
    // 0 is not a yield but a 10 ms sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms == 0 ? 10 : ms));
}

uint32_t PUB_GetTickCount()
{
    for (;;) {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
        auto tick = static_cast<uint32_t>(ms);
        // The millisecond count is truncated to 32 bits, so it wraps about every 49.7 days; a tick
        // that reads 0 is waited out in 100 microsecond steps until the clock moves on.
        if (tick != 0) {
            return tick;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}
