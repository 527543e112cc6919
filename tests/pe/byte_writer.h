/*
 * Builds little-endian byte images for tests by hand. ByteWriter appends integers, text and zero
 * padding through chained calls. Once the image is built, put16, put32 and get32 patch or read
 * fields in place in a vector, such as the one data() hands out.
 */
#pragma once
// Little-endian byte writer for building test images by hand.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pe_test {

class ByteWriter {
  public:
    ByteWriter& u8(uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    // Low byte first, so u32(0x12345678) appends 78 56 34 12.
    ByteWriter& u16(uint16_t value) { return u8(value & 0xFF).u8(value >> 8); }
    ByteWriter& u32(uint32_t value) { return u16(value & 0xFFFF).u16(value >> 16); }
    ByteWriter& bytes(std::span<const uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    // ASCII text and its NUL.
    ByteWriter& cstring(std::string_view text) {
        for (char c : text) u8(static_cast<uint8_t>(c));
        return u8(0);
    }
    // UTF-16LE code units, no terminator.
    ByteWriter& utf16(std::u16string_view text) {
        for (char16_t unit : text) u16(unit);
        return *this;
    }
    ByteWriter& zeros(size_t count) {
        bytes_.resize(bytes_.size() + count, 0);
        return *this;
    }
    // Pads with zeros up to `offset`, which must not lie behind what is written.
    ByteWriter& at(size_t offset) {
        // An offset equal to the current size is allowed and writes nothing.
        if (offset < bytes_.size()) throw std::logic_error("ByteWriter::at: moving backwards");
        bytes_.resize(offset, 0);
        return *this;
    }
    ByteWriter& alignTo(size_t alignment) {
        // Rounds the size up to the next multiple: size 0x13 with alignment 0x10 pads to 0x20, and
        // an already aligned size stays.
        return at((bytes_.size() + alignment - 1) / alignment * alignment);
    }

    size_t size() const { return bytes_.size(); }
    std::vector<uint8_t>& data() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

inline void put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    // vector::at throws std::out_of_range when the field does not lie inside the vector.
    bytes.at(offset) = value & 0xFF;
    bytes.at(offset + 1) = value >> 8;
}

inline void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    put16(bytes, offset, value & 0xFFFF);
    put16(bytes, offset + 2, value >> 16);
}

inline uint32_t get32(std::span<const uint8_t> bytes, size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace pe_test
