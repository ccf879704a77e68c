#pragma once

#include <cstdint>

// The window's colours as 0xAARRGGBB, in one place for the look-and-feel and for the artwork tool
// that draws the window's images, so that text and pop-ups drawn live sit on exactly the surfaces
// drawn at build time. Plain integers: the artwork tool does not use JUCE.
namespace PlexonPalette
{
inline constexpr std::uint32_t surface = 0xFF262728;
inline constexpr std::uint32_t surfaceLight = 0xFF2D2E2F;
inline constexpr std::uint32_t surfaceDark = 0xFF1E1F20;
inline constexpr std::uint32_t surfaceDeep = 0xFF161718;
inline constexpr std::uint32_t line = 0xFF3A3B3C;
inline constexpr std::uint32_t dimText = 0xFF8F8B89;
inline constexpr std::uint32_t brightText = 0xFFDDDDDD;
// The lights: mastering on and compressor activity in amber, signal present in green.
inline constexpr std::uint32_t amber = 0xFFEFA24E;
inline constexpr std::uint32_t amberDeep = 0xFFD4832F;
inline constexpr std::uint32_t green = 0xFF6CCB8F;
// Darkens the window behind a pop-up.
inline constexpr std::uint32_t backdrop = 0x50000000;
} // namespace PlexonPalette
