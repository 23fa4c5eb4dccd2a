// Crashes on purpose after installing the crash-dump writer:
// crash_probe FOLDER [segv|abort] [SECRET]
// A SECRET is held in memory the way a password is while the process dies.
#include "CCrashDump.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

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
    // A real invalid access: the sanitizers would report a null store
    // themselves, so fault on an address that is mapped without any access.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    return 0;
}
