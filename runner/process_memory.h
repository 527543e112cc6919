#pragma once
// Module and host memory as the runner reaches it: directly, at the addresses the emulated host
// uses. A bad address faults, and the fault handler reports it.

#include <cstdint>
#include <cstring>
#include <span>

#include "common/result.h"

inline void* at(std::uint32_t address) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

inline std::uint32_t addressOf(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The memory the host's service effects and text calls take (contract/service_effects.h).
struct ProcessMemory {
    gaugehost::Result<std::uint32_t> readU32(std::uint32_t address) const {
        std::uint32_t value = 0;
        std::memcpy(&value, at(address), 4);
        return value;
    }
    gaugehost::Result<void> writeU32(std::uint32_t address, std::uint32_t value) {
        std::memcpy(at(address), &value, 4);
        return {};
    }
    gaugehost::Result<void> writeU64(std::uint32_t address, std::uint64_t bits) {
        std::memcpy(at(address), &bits, 8);
        return {};
    }
    gaugehost::Result<void> write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
        std::memcpy(at(address), bytes.data(), bytes.size());
        return {};
    }
};
