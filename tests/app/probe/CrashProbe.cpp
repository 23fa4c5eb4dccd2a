// Crashes on purpose after installing the crash-dump writer:
// crash_probe FOLDER [segv|abort]
#include "CCrashDump.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        return 2;
    }
    CCrashDump::Install(nullptr, argv[1]);
    if (argc > 2 && std::strcmp(argv[2], "abort") == 0) {
        std::abort();
    }
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
