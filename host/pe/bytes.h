#pragma once
// Little-endian field decoding and message formatting shared by the PE readers.

#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/printable.h"

namespace gaugehost::pe {

// Callers have already checked that the span holds the field.
inline uint16_t le16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

inline uint32_t le32(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

inline void putLe32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// True when [offset, offset + size) lies within [0, limit), without overflow.
inline bool fits(uint64_t offset, uint64_t size, uint64_t limit) {
    return offset <= limit && size <= limit - offset;
}

inline uint64_t alignUp4(uint64_t value) {
    return (value + 3) & ~uint64_t{3};
}

// "0x1a2b"
inline std::string hex(uint64_t value) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    return "0x" + std::string(digits, end);
}

// "0x1a2b+0x10", a range given by start and size.
inline std::string hexRange(uint64_t start, uint64_t size) {
    return hex(start) + "+" + hex(size);
}

using gaugehost::doubleQuoted;

}  // namespace gaugehost::pe
