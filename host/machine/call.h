#pragma once
// What a call into emulated code takes and gives back.

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>

#include "machine/float80.h"

namespace gaugehost::machine {

struct CallOptions {
    std::uint16_t fpuControlWord = 0x027F;     // all exceptions masked, 53-bit, nearest
    std::uint16_t fpuStatusWord = 0;           // e.g. exception flags the caller already raised
    std::uint64_t instructionBudget = 100000;  // instructions inside the code range
    // Backstop against a runaway that the budget cannot see; zero disables it. The emulator
    // runs a timer thread per call for it, which costs about 0.1 ms a call.
    std::chrono::microseconds timeout = std::chrono::seconds(2);
};

struct CallResult {
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    Float80 st0{};        // raw, meaningful only when fpuDepth > 0
    double st0Value = 0;  // st0 rounded to a double
    int fpuDepth = 0;     // registers in use on the x87 stack (tag word not empty)
    std::uint16_t fpuControl = 0;
    std::uint16_t fpuStatus = 0;
    std::uint16_t fpuTag = 0;
    std::uint32_t espAfter = 0;
    // Bytes of arguments the callee popped on return: ESP after, less ESP at entry + 4.
    std::int64_t argumentBytesRemoved = 0;
    std::uint64_t instructions = 0;  // executed inside the code range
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
