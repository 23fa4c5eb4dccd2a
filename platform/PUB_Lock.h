#pragma once

#include <mutex>

// Critical sections: re-entrant, so a thread that holds one may enter it again.
struct PUB_LOCK
{
    std::recursive_mutex mutex;
};

void PUB_InitLock(PUB_LOCK* lock);
void PUB_DestroyLock(PUB_LOCK* lock);
void PUB_Lock(PUB_LOCK* lock);
void PUB_Unlock(PUB_LOCK* lock);

// Holds the lock for the rest of the scope, on every return path.
class PUB_AutoLock
{
public:
    explicit PUB_AutoLock(PUB_LOCK* lock);
    ~PUB_AutoLock();
    PUB_AutoLock(const PUB_AutoLock&) = delete;
    PUB_AutoLock& operator=(const PUB_AutoLock&) = delete;

private:
    PUB_LOCK* m_lock;
};
