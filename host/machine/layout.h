#pragma once
// Where the machine puts its own regions in the 32-bit address space, and its limits.
// Module images go elsewhere (their preferred bases lie far below these).

#include <cstdint>

namespace gaugehost::machine {

inline constexpr std::uint32_t kPageSize = 0x1000;  // the emulator maps whole 4 KiB pages
inline constexpr std::uint64_t kMaxMappedBytes = 256ull << 20;

// The host's own records and buffers, handed out by Machine::allocate. The native runner keeps
// them at the same addresses, so both engines hand a module the same pointers; high enough to be
// free in a 32-bit Linux process under QEMU too, whose own mappings start at 0x40000000.
inline constexpr std::uint32_t kHeapBase = 0x7E00'0000;
inline constexpr std::uint32_t kHeapSize = 16u << 20;

// Stack for calls; nothing is mapped just below, so an overflow faults cleanly.
inline constexpr std::uint32_t kStackBase = 0x7FF0'0000;
inline constexpr std::uint32_t kStackSize = 64u << 10;
inline constexpr std::uint32_t kStackTop = kStackBase + kStackSize;
// Space left above the arguments of a call; ESP at entry is kStackTop - kStackCushion - the
// argument bytes - 4 (the return address).
inline constexpr std::uint32_t kStackCushion = 64;

// One executable page of trap stubs; slot 0 is the return address every call pushes.
inline constexpr std::uint32_t kTrapPageBase = 0x7FFE'0000;
inline constexpr std::uint32_t kTrapStubSize = 16;
inline constexpr std::uint32_t kReturnSentinel = kTrapPageBase;
inline constexpr std::uint32_t kMaxTraps = kPageSize / kTrapStubSize - 1;

}  // namespace gaugehost::machine
