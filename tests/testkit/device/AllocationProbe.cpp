#include "AllocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> g_largest{0};

void Note(size_t size)
{
    size_t seen = g_largest.load();
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
}

void* Allocate(size_t size)
{
    Note(size);
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

void ResetLargestArrayNew()
{
    g_largest = 0;
}

size_t LargestArrayNew()
{
    return g_largest.load();
}

// Array forms only, all of them forwarding to malloc/free, so every pair
// stays matched (sanitizers still see the malloc and free).
void* operator new[](size_t size)
{
    void* block = Allocate(size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block, size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
