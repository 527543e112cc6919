/*
 * Constants that textRecord, backgroundRecord and headerRecord copy into every gauge's records, so
 * changing one here changes it for every gauge.
 */
#pragma once
// Values that every gauge's text element shares.

#include <cstdint>

inline constexpr std::uint32_t textElementImageFlags = 6;
inline constexpr std::uint32_t noResource = 0xFFFFFFFF;
inline constexpr std::uint32_t backgroundResourceId = 0x1000;
inline constexpr std::uint32_t textBackColor = 0x00000000;
inline constexpr std::uint32_t textHighlightColor = 0x005C5C5C;
// sizeof counts the terminating NUL, so textRecord's loop copies 12 bytes, NUL included.
inline constexpr char textFontName[] = "Courier New";
inline constexpr std::uint32_t textFontWeight = 400;
inline constexpr std::uint32_t textFontCharset = 1;
inline constexpr std::uint32_t textFormatCentred = 0x25;  // centre, vertical centre, one line
inline constexpr std::uint32_t gaugeNominalWidth = 100;
