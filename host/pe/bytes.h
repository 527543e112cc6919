#pragma once
// Little-endian field decoding and message formatting shared by the PE readers.

#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/little_endian.h"
#include "common/printable.h"

namespace gaugehost::pe {

using gaugehost::le16;
using gaugehost::le32;
using gaugehost::putLe32;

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
