#pragma once

#include <cstdint>
#include <string_view>

// Triangular (TPDF) dither for quantising to integers: the sum of two independent uniform values,
// spanning -1..+1 LSB with zero mean, which makes the quantisation error independent of the signal.
// The generator is a splitmix64 sequence, so the same seed gives the same dither on every machine.
class TpdfDither
{
public:
    explicit TpdfDither(uint64_t seed);

    // A seed derived from a text (FNV-1a), e.g. the file name and channel: reproducible per file.
    static uint64_t seedFromText(std::string_view text);

    // The next dither value in LSB, in (-1, +1).
    double next() noexcept
    {
        return nextUniform() - nextUniform();
    }

private:
    // Uniform in [0, 1) from the 53 high bits of the next 64-bit value.
    double nextUniform() noexcept
    {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    }

    uint64_t state;
};
