#include "PUB_Lock.h"

// The mutex lives and dies with its PUB_LOCK; init and destroy keep the
// calling pattern of the owners and have nothing to do.
void PUB_InitLock(PUB_LOCK*) {}

void PUB_DestroyLock(PUB_LOCK*) {}

void PUB_Lock(PUB_LOCK* lock)
{
    lock->mutex.lock();
}

void PUB_Unlock(PUB_LOCK* lock)
{
    lock->mutex.unlock();
}

PUB_AutoLock::PUB_AutoLock(PUB_LOCK* lock) : m_lock(lock)
{
    PUB_Lock(m_lock);
}

PUB_AutoLock::~PUB_AutoLock()
{
    PUB_Unlock(m_lock);
}
