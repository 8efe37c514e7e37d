// The global operator new and delete, counting.
#include "counting_new.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace {
std::atomic<long> allocations{0};

// Out of line, so the compiler does not pair an inlined free() with the
// new-expression that made the block.
__attribute__((noinline)) void *TakeBlock(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void ReleaseBlock(void *p) noexcept
{
    free(p);
}
} // namespace

long AllocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}

void *operator new(size_t size)
{
    return TakeBlock(size);
}
void *operator new[](size_t size)
{
    return TakeBlock(size);
}
void operator delete(void *p) noexcept
{
    ReleaseBlock(p);
}
void operator delete[](void *p) noexcept
{
    ReleaseBlock(p);
}
void operator delete(void *p, size_t) noexcept
{
    ReleaseBlock(p);
}
void operator delete[](void *p, size_t) noexcept
{
    ReleaseBlock(p);
}
