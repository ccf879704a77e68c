#pragma once

// Counts heap allocations made by the current thread while a guard is alive. The test binary
// replaces the global operator new/delete and, outside sanitizer builds, malloc, calloc, realloc
// and the aligned allocators (so C libraries such as FFTW count too) to feed the counter; other
// threads are not counted.
class AllocationGuard
{
public:
    // False in sanitizer builds, whose runtimes own malloc: there only operator new counts.
    static bool countsMalloc() noexcept;

    AllocationGuard();
    ~AllocationGuard();
    AllocationGuard(const AllocationGuard&) = delete;
    AllocationGuard& operator=(const AllocationGuard&) = delete;

    long getAllocationCount() const;
};
