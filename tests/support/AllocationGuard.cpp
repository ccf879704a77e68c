/*
 * Counts heap allocations made on the current thread while a guard is alive, by replacing the
 * global operator new and delete and, on glibc builds without sanitizers, the C malloc family. A
 * thread_local depth says whether counting is on, and a thread_local tally holds the count, which
 * each guard's constructor resets. When malloc is counted, operator new counts only through it;
 * otherwise it counts itself, so no request is counted twice. Every delete hands memory to free,
 * since new obtains it from malloc or aligned_alloc.
 */
#include "AllocationGuard.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizer runtimes install their own malloc, so these builds replace only operator new; the
    // clang check below does the same.
    #define PLEXON_COUNT_MALLOC 0
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define PLEXON_COUNT_MALLOC 0
    #endif
#endif
#ifndef PLEXON_COUNT_MALLOC
    #if defined(__GLIBC__)
        // The malloc replacements forward to glibc's __libc_ functions, so counting malloc is
        // possible only on glibc.
        #define PLEXON_COUNT_MALLOC 1
    #else
        #define PLEXON_COUNT_MALLOC 0
    #endif
#endif

namespace
{
// Depth of live guards on this thread; counting stays on until the outermost guard ends.
thread_local int activeGuards = 0;
// Zeroed by every guard constructor, so a nested guard also clears the tally of the guard around
// it.
thread_local long allocations = 0;

inline void countAllocation() noexcept
{
    if (activeGuards > 0)
        ++allocations;
}

// With malloc counted, operator new is counted through it.
void* countedAllocate(std::size_t size)
{
    if (!PLEXON_COUNT_MALLOC)
        countAllocation();
    // A zero-byte request becomes one byte, so operator new still gets a distinct non-null
    // pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAllocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (!PLEXON_COUNT_MALLOC)
        countAllocation();
    const auto align = static_cast<std::size_t>(alignment);
    // The size is rounded up to a multiple of the alignment: size 100 with alignment 64 gives (100
    // + 63) / 64 * 64 = 128, and size 0 gives 64.
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

#if PLEXON_COUNT_MALLOC
// glibc's own entry points, which its malloc family forwards to.
extern "C"
{
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

// Each replacement counts before forwarding, so a call that then fails is still counted.
void* malloc(std::size_t size) noexcept
{
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    countAllocation();
    return __libc_calloc(count, size);
}

// A realloc is counted even when it shrinks the block.
void* realloc(void* pointer, std::size_t size) noexcept
{
    countAllocation();
    return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    // x & (x - 1) clears the lowest set bit and is zero only for powers of two: 24 & 23 = 16, so
    // 24 is refused. Nothing is written to *result on failure.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr)
        return 12; // ENOMEM
    *result = pointer;
    return 0;
}
}
#endif

bool AllocationGuard::countsMalloc() noexcept
{
    return PLEXON_COUNT_MALLOC != 0;
}

AllocationGuard::AllocationGuard()
{
    ++activeGuards;
    allocations = 0;
}

AllocationGuard::~AllocationGuard()
{
    // The tally is left as it is, so it can still be read after the guard ends.
    --activeGuards;
}

long AllocationGuard::getAllocationCount() const
{
    return allocations;
}

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn bad_alloc into a null return.
    try { return countedAllocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return countedAllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return countedAllocateAligned(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// Sized and aligned forms ignore their extra arguments, since free needs only the pointer.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
