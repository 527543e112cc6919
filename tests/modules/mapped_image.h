/*
 * Maps a PE image once at a chosen base, using the image's own map call, and keeps the bytes so
 * tests can read fields at absolute addresses. Every reader goes through contains, so a read
 * outside the mapped bytes becomes a test failure, not undefined access. A bad read returns zeros,
 * so callers can still index the result and go on. linkMapAddress finds records by scanning the
 * module's link map.
 */
#pragma once
// A module image mapped at a chosen base, read by explicit addresses and byte offsets only.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "pe/image.h"

namespace modules {

class MappedImage {
  public:
    MappedImage(const gaugehost::pe::Image& image, uint32_t base) : base_(base) {
        auto mapped = image.map(base);
        // A failed map leaves bytes_ empty, so every later read fails its bounds check and reports
        // itself.
        if (!mapped)
            ADD_FAILURE() << mapped.error().message;
        else
            bytes_ = std::move(*mapped);
    }

    uint32_t base() const { return base_; }

    bool contains(uint32_t address, uint32_t size) const {
        // The offset and the remaining room are checked separately, without adding address and
        // size. For example, with base 0x10000000 and 0x3000 bytes, a 4-byte read at 0x10002FFC
        // passes and a 5-byte read fails.
        return address >= base_ && address - base_ <= bytes_.size() &&
               size <= bytes_.size() - (address - base_);
    }

    std::vector<uint8_t> bytes(uint32_t address, uint32_t size) const {
        if (!contains(address, size)) {
            ADD_FAILURE() << std::hex << "read of " << size << " bytes at 0x" << address
                          << " lies outside the image";
            return std::vector<uint8_t>(size, 0);
        }
        const auto* start = bytes_.data() + (address - base_);
        return {start, start + size};
    }

    uint32_t u32(uint32_t address) const {
        const auto raw = bytes(address, 4);
        // The top byte is widened first because a byte promotes to int, and 0xFF shifted left by
        // 24 does not fit in an int.
        return raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24;
    }

    int32_t i32(uint32_t address) const { return static_cast<int32_t>(u32(address)); }

    double f64(uint32_t address) const {
        const auto raw = bytes(address, 8);
        double value;
        std::memcpy(&value, raw.data(), 8);
        return value;
    }

    std::string string(uint32_t address, uint32_t maxLength = 256) const {
        std::string text;
        // Reads bytes_ directly after a one-byte bounds check, so the walk stops quietly at the
        // image end. Running out of maxLength or image without finding a NUL is reported as
        // unterminated.
        for (uint32_t i = 0; i < maxLength && contains(address + i, 1); ++i) {
            const char c = static_cast<char>(bytes_[address + i - base_]);
            if (c == '\0') return text;
            text += c;
        }
        ADD_FAILURE() << "unterminated string at 0x" << std::hex << address;
        return text;
    }

    bool allZero(uint32_t address, uint32_t size) const {
        for (uint8_t byte : bytes(address, size)) {
            if (byte != 0) return false;
        }
        return true;
    }

  private:
    uint32_t base_;
    std::vector<uint8_t> bytes_;
};

// The address that the module's link map gives a symbol (demangled, "NAME::mouseAreas"),
// at the preferred base; records that nothing points to are found this way.
inline uint32_t linkMapAddress(const std::string& module, const std::string& symbol) {
    std::ifstream map(std::string(GAUGE_MAP_DIR) + "/" + module + ".map");
    // Matches lines holding only whitespace, a lowercase hex address and one symbol. The first
    // line whose symbol matches is used.
    const std::regex line("^\\s+0x([0-9a-f]+)\\s+(\\S+)\\s*$");
    std::string text;
    std::smatch match;
    while (std::getline(map, text)) {
        if (std::regex_match(text, match, line) && match[2] == symbol) {
            return static_cast<uint32_t>(std::stoul(match[1], nullptr, 16));
        }
    }
    // A map file that did not open also ends here, because getline reads nothing.
    ADD_FAILURE() << symbol << " is not in " << module << ".map";
    return 0;
}

}  // namespace modules
