#pragma once
// Addresses and words in error messages: 0x followed by eight hex digits.

#include <cstdint>
#include <cstdio>
#include <string>

namespace gaugehost {

inline std::string hex(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// "1 byte", "4 bytes".
inline std::string byteCount(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace gaugehost
