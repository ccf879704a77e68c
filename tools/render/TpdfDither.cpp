/*
 * Holds the splitmix64 state, and hashes the bytes of a text into a seed with 64-bit FNV-1a.
 */
#include "TpdfDither.h"

TpdfDither::TpdfDither(uint64_t seed) : state(seed) {}

uint64_t TpdfDither::seedFromText(std::string_view text)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char ch : text)
    {
        hash ^= static_cast<unsigned char>(ch);
        hash *= 0x100000001B3ull;
    }
    return hash;
}
