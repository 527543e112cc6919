#pragma once
// What the tests expect alike of every gauge's records: the values that no gauge folder's
// expectations.json gives because no gauge differs in them. Written apart from the frame the
// modules are built from (frame/text_element_style.h), so that a test never checks a value
// against the code that made it.

#include <cstdint>

namespace catalog::shared {

// The gauge header.
inline constexpr std::uint32_t headerVersion = 610;
inline constexpr std::uint32_t nominalWidth = 100;

// The background bitmap element's resource.
inline constexpr std::uint32_t backgroundResourceId = 0x1000;

// The text element.
inline constexpr std::uint32_t textResourceId = 0xFFFFFFFF;  // none
inline constexpr std::uint32_t textImageFlags = 6;
inline constexpr std::uint32_t textBackColor = 0x00000000;
inline constexpr std::uint32_t textHighlightColor = 0x005C5C5C;
inline constexpr const char* fontName = "Courier New";
inline constexpr std::uint32_t fontWeight = 400;
inline constexpr std::uint32_t fontCharset = 1;
inline constexpr std::uint32_t textFormat = 0x25;  // centred both ways, one line

}  // namespace catalog::shared
