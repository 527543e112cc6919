/*
 * Reads and writes unsigned 16-, 32- and 64-bit fields at a byte offset in a span, least
 * significant byte first; the wider forms are built from the 32-bit ones. Nothing here checks
 * bounds, so a caller must ensure that at plus the field size is at most the span's size.
 */
#pragma once
// Little-endian fields in bytes, the one reader and writer of them in the host. Callers have
// checked that the span holds the field.

#include <cstddef>
#include <cstdint>
#include <span>

namespace gaugehost {

inline std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    // The bytes promote to int before the shift: {0x34, 0x12} gives 0x1234.
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

inline std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Each byte is widened first, so that 0x80 shifted by 24 does not overflow a signed int.
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

inline std::uint64_t le64(std::span<const std::uint8_t> bytes, std::size_t at) {
    // The low half sits at `at` and the high half at at + 4; the high half is widened before the
    // shift by 32.
    return le32(bytes, at) | std::uint64_t{le32(bytes, at + 4)} << 32;
}

inline void putLe16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void putLe32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void putLe64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value) {
    // The low half is written first, matching le64.
    putLe32(bytes, at, static_cast<std::uint32_t>(value));
    putLe32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace gaugehost
