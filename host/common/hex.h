#pragma once
// Addresses, words and bytes in messages and listings, in hex.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace gaugehost {

inline std::string hex(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// A 16-bit word: 0x followed by four hex digits ("0x027f").
inline std::string hex16(std::uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

// Bytes as two hex digits each, `between` between them ("a5a5cd", "a5 a5 cd").
inline std::string hexBytes(std::span<const std::uint8_t> bytes, std::string_view between = "") {
    std::string out;
    for (const std::uint8_t byte : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, "%02x", byte);
        if (!out.empty()) out += between;
        out += text;
    }
    return out;
}

// "1 byte", "4 bytes".
inline std::string byteCount(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace gaugehost
