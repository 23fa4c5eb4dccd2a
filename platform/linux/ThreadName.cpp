#include "ThreadName.h"

#include <cstring>
#include <pthread.h>
#include <string>

void SetCurrentThreadName(const char* name)
{
    // pthread_setname_np refuses (ERANGE) rather than cuts a long name.
    std::string kept(name, strnlen(name, 15));
    pthread_setname_np(pthread_self(), kept.c_str());
}
