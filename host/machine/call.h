#pragma once
// What a call into emulated code takes and gives back.

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>

#include "machine/float80.h"

namespace gaugehost::machine {

// What Windows gives a program: all exceptions masked, 53-bit precision, round to nearest.
inline constexpr std::uint16_t kDefaultFpuControlWord = 0x027F;

// What every call finds in the general registers, on both engines: junk, distinct and
// recognisable, so that code relying on what it was not given, or changing what it must keep,
// shows up. ESP points at the return address.
inline constexpr std::uint32_t kEntryEax = 0xEAEA'EAEA;
inline constexpr std::uint32_t kEntryEbx = 0xEBEB'EBEB;
inline constexpr std::uint32_t kEntryEcx = 0xECEC'ECEC;
inline constexpr std::uint32_t kEntryEdx = 0xEDED'EDED;
inline constexpr std::uint32_t kEntryEsi = 0x5151'5151;
inline constexpr std::uint32_t kEntryEdi = 0xD1D1'D1D1;
inline constexpr std::uint32_t kEntryEbp = 0xBBBB'BBBB;
// IF and the always-one bit: DF clear, IOPL 0.
inline constexpr std::uint32_t kEntryEflags = 0x0000'0202;

struct CallOptions {
    std::uint16_t fpuControlWord = kDefaultFpuControlWord;
    std::uint16_t fpuStatusWord = 0;           // e.g. exception flags the caller already raised
    std::uint64_t instructionBudget = 100000;  // instructions inside the code range
    // Backstop against a runaway that the budget cannot see; zero disables it. The emulator
    // runs a timer thread per call for it, which costs about 0.1 ms a call.
    std::chrono::microseconds timeout = std::chrono::seconds(2);
};

struct CallResult {
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    // The registers a routine must keep, as it left them.
    std::uint32_t ebx = 0;
    std::uint32_t esi = 0;
    std::uint32_t edi = 0;
    std::uint32_t ebp = 0;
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

// Fills what a CallResult derives from the registers a call left: ST(0) as a double, the x87
// depth from the tag word, and the argument bytes removed from ESP after and at entry.
inline void deriveFromRegisters(CallResult& result, std::uint32_t espAtEntry) {
    result.st0Value = result.st0.toDouble();
    result.fpuDepth = 0;
    for (int i = 0; i < 8; ++i) {
        if (((result.fpuTag >> (2 * i)) & 3) != 3) ++result.fpuDepth;
    }
    result.argumentBytesRemoved = std::int64_t{result.espAfter} - (std::int64_t{espAtEntry} + 4);
}

// The registers a routine must give back as it found them (EBX, ESI, EDI, EBP): the host's
// caller keeps its own values there across the call, so a change would crash it. Their names,
// the value every call on every engine starts them with, and where a CallResult holds them.
struct CalleeSavedRegister {
    const char* name;
    std::uint32_t entryValue;
    std::uint32_t CallResult::*returned;
};
inline constexpr CalleeSavedRegister kCalleeSavedRegisters[] = {
    {"EBX", kEntryEbx, &CallResult::ebx},
    {"ESI", kEntryEsi, &CallResult::esi},
    {"EDI", kEntryEdi, &CallResult::edi},
    {"EBP", kEntryEbp, &CallResult::ebp}};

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
