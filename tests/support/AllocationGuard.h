#pragma once

// Counts heap allocations made by the current thread while a guard is alive. The test binary
// replaces the global operator new/delete to feed the counter; other threads are not counted.
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();
    AllocationGuard(const AllocationGuard&) = delete;
    AllocationGuard& operator=(const AllocationGuard&) = delete;

    long getAllocationCount() const;
};
