#pragma once
// What a call into emulated code takes and gives back: the caller's x87 state and the machine's
// budgets; the registers it left (contract/registers.h).

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>

#include "contract/registers.h"

namespace gaugehost::machine {

// IF and the always-one bit: DF clear, IOPL 0.
inline constexpr std::uint32_t kEntryEflags = 0x0000'0202;

struct CallOptions {
    contract::CallerX87 x87{};
    std::uint64_t instructionBudget = 100000;  // instructions inside the code range
    // Backstop against a runaway that the budget cannot see; zero disables it. The emulator
    // runs a timer thread per call for it, which costs about 0.1 ms a call.
    std::chrono::microseconds timeout = std::chrono::seconds(2);
};

// A double argument takes two stack words, low word first.
inline std::array<std::uint32_t, 2> doubleWords(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return {static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
}

// One emulated write seen by write watching: the instruction, where, how wide, what.
struct MemoryWrite {
    std::uint32_t pc = 0;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint64_t value = 0;

    friend bool operator==(const MemoryWrite&, const MemoryWrite&) = default;
};

}  // namespace gaugehost::machine
