#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace plexon
{

// While alive, subnormal results and inputs count as zero on this thread (x86: flush-to-zero and
// denormals-are-zero; AArch64: flush-to-zero); the previous mode returns on destruction. A
// decaying filter state or smoothed gain reaches the subnormal range after silence, where
// arithmetic runs up to a hundred times slower; values that small (below 2.2e-308) are zero for
// any audio. The engine runs under one in the plug-in's audio callback and in the renderer, so
// both produce the same samples; an IIR design measured on another thread opens one too.
class ScopedFlushToZero
{
public:
    // enable false leaves the mode alone (to measure the cost of subnormals).
    explicit ScopedFlushToZero(bool enable = true) noexcept
    {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
        saved = _mm_getcsr();
        if (enable)
            _mm_setcsr(saved | 0x8040u); // FTZ | DAZ
#elif defined(__aarch64__)
        asm volatile("mrs %0, fpcr" : "=r"(saved));
        if (enable)
            asm volatile("msr fpcr, %0" : : "r"(saved | (std::uint64_t {1} << 24))); // FZ
#else
        (void)enable;
#endif
    }

    ~ScopedFlushToZero()
    {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
        _mm_setcsr(saved);
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0" : : "r"(saved));
#endif
    }

    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    unsigned int saved = 0;
#elif defined(__aarch64__)
    std::uint64_t saved = 0;
#endif
};

} // namespace plexon
