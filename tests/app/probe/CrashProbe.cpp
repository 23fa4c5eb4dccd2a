// Crashes on purpose after installing the crash-dump writer:
// crash_probe FOLDER [segv|abort|overflow-link|overflow-worker] [SECRET]
// A SECRET is held in memory the way a password is while the process dies.
// overflow-link runs out of stack on a thread started the way the link
// starts its threads, overflow-worker on one started as the run, the search
// and the journal start theirs.
#include "CCrashDump.h"
#include "CSignalStack.h"
#include "PUB_Thread.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <thread>

namespace {

volatile int g_depthLimit = 0; // 0: no limit, so the recursion runs out of stack

int Recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (g_depthLimit != 0 && depth >= g_depthLimit) {
        return frame[0];
    }
    return Recurse(depth + 1) + frame[0];
}

PUB_THREAD_RESULT Overflow(void*)
{
    return static_cast<PUB_THREAD_RESULT>(Recurse(0));
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        return 2;
    }
    CCrashDump::Install(nullptr, argv[1]);
    if (argc > 3) {
        static char* held = strdup(argv[3]);
        static volatile char* keep = held;
        (void)keep;
    }
    if (argc > 2 && std::strcmp(argv[2], "abort") == 0) {
        std::abort();
    }
    if (argc > 2 && std::strcmp(argv[2], "overflow-link") == 0) {
        PUB_RUNNING_FLAG running{false};
        PUB_THREAD thread = PUB_CreateThread(Overflow, nullptr, &running, "probe-link");
        PUB_StopThread(thread, &running);
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[2], "overflow-worker") == 0) {
        std::thread worker([] {
            CSignalStack signalStack;
            Recurse(0);
        });
        worker.join();
        return 0;
    }
    // A real invalid access: the sanitizers would report a null store
    // themselves, so fault on an address that is mapped without any access.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    return 0;
}
