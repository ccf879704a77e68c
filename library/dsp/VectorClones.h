#pragma once

#include <bit>
#include <cstdint>

// PLEXON_VECTOR_CLONES before a function definition compiles its body three times, for the baseline
// instruction set, for AVX2 and for AVX-512, and picks the variant once at load time by what the
// processor supports. Meant for plain loops the compiler vectorises: four or eight doubles per
// operation instead of two. Contraction into fused multiply-adds stays off in every variant (AVX-512
// has its own FMA instructions, so the target alone does not keep them out), so every operation
// rounds exactly as in the baseline and all variants give bit-identical results.
// Expands to nothing where the toolchain cannot do this (other compilers, architectures or object
// formats), leaving the baseline code, and in sanitizer builds, whose instrumented variant
// selectors would run before the sanitizer's runtime is set up.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) \
    && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define PLEXON_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default"), optimize("fp-contract=off")))
#else
#define PLEXON_VECTOR_CLONES
#endif

namespace plexon
{
// condition ? a : b, bit for bit, written with bit masks: the compiler does not turn a plain
// selection between doubles into a vector blend while it must assume that a floating-point
// comparison can trap, but it vectorises this form. Both a and b are evaluated.
inline double blend(bool condition, double a, double b) noexcept
{
    const std::uint64_t mask = -static_cast<std::uint64_t>(condition);
    return std::bit_cast<double>((mask & std::bit_cast<std::uint64_t>(a)) | (~mask & std::bit_cast<std::uint64_t>(b)));
}
} // namespace plexon
