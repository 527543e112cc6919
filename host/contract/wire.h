#pragma once
// The runner's messages on the pipe: little-endian fields, lengths before what they count.
// Both ends are built from this file, the runner for i386 and the host for x86-64, so nothing
// here depends on either's structure layout.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/little_endian.h"
#include "common/result.h"

namespace gaugehost::contract {

class WireWriter {
  public:
    WireWriter() { bytes_.reserve(64); }
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value) { putLe16(grow(2), 0, value); }
    void u32(std::uint32_t value) { putLe32(grow(4), 0, value); }
    void u64(std::uint64_t value) { putLe64(grow(8), 0, value); }
    void bytes(std::span<const std::uint8_t> data) {
        u32(static_cast<std::uint32_t>(data.size()));
        raw(data);
    }
    void string(std::string_view text) {
        u32(static_cast<std::uint32_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    void raw(std::span<const std::uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    std::vector<std::uint8_t>& buffer() { return bytes_; }
    const std::vector<std::uint8_t>& buffer() const { return bytes_; }

  private:
    // `size` new bytes at the end, to be filled.
    std::span<std::uint8_t> grow(std::size_t size) {
        bytes_.resize(bytes_.size() + size);
        return std::span(bytes_).last(size);
    }
    std::vector<std::uint8_t> bytes_;
};

// Reads fields in order; past the end, every read gives zero and the reader remembers it.
class WireReader {
  public:
    explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t u8() { return has(1) ? bytes_[at_++] : 0; }
    std::uint16_t u16() { return get(le16, 2); }
    std::uint32_t u32() { return get(le32, 4); }
    std::uint64_t u64() { return get(le64, 8); }
    std::vector<std::uint8_t> bytes() {
        const std::uint32_t size = u32();
        if (!has(size)) return {};
        std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                      bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
        at_ += size;
        return out;
    }
    std::string string() {
        const auto data = bytes();
        return std::string(data.begin(), data.end());
    }
    // A count of items that each take at least `itemBytes`: more than the rest could hold is
    // a broken message, not a reason to reserve memory.
    std::uint32_t count(std::uint32_t itemBytes) {
        const std::uint32_t value = u32();
        if (itemBytes != 0 && value > (bytes_.size() - at_) / itemBytes) {
            broken_ = true;
            return 0;
        }
        return value;
    }
    // Fails when the message was short, or longer than what was read.
    Result<void> finish(std::string_view what) const {
        if (broken_) return fail(std::string(what) + ": message cut short");
        if (at_ != bytes_.size()) {
            return fail(std::string(what) + ": " + std::to_string(bytes_.size() - at_) +
                        " bytes left over");
        }
        return {};
    }

  private:
    bool has(std::size_t size) {
        if (broken_ || size > bytes_.size() - at_) {
            broken_ = true;
            return false;
        }
        return true;
    }
    template <class T>
    T get(T (*read)(std::span<const std::uint8_t>, std::size_t), std::size_t size) {
        if (!has(size)) return 0;
        const T value = read(bytes_, at_);
        at_ += size;
        return value;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool broken_ = false;
};

}  // namespace gaugehost::contract
