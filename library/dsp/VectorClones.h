#pragma once

#include <bit>
#include <cstdint>

// QV_VECTOR_CLONES before a function definition compiles its body twice, for the baseline
// instruction set and for AVX2, and picks the variant once at load time by what the processor
// supports. Meant for plain loops the compiler vectorises: four doubles per operation instead of
// two. FMA stays off in both variants, so every operation rounds exactly as in the baseline and
// both variants give bit-identical results.
// Expands to nothing where the toolchain cannot do this (other compilers, architectures or object
// formats), leaving the baseline code.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define QV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_VECTOR_CLONES
#endif

namespace QVLibrary
{
// condition ? a : b, bit for bit, written with bit masks: the compiler does not turn a plain
// selection between doubles into a vector blend while it must assume that a floating-point
// comparison can trap, but it vectorises this form. Both a and b are evaluated.
inline double blend(bool condition, double a, double b) noexcept
{
    const std::uint64_t mask = -static_cast<std::uint64_t>(condition);
    return std::bit_cast<double>((mask & std::bit_cast<std::uint64_t>(a)) | (~mask & std::bit_cast<std::uint64_t>(b)));
}
} // namespace QVLibrary
