#pragma once
// Where the machine puts its own regions in the 32-bit address space, the segments module code
// runs in, and the machine's limits. Module images go below the host's memory.

#include <cstddef>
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
// Space left above the arguments of a call.
inline constexpr std::uint32_t kStackCushion = 64;

// ESP at the entry of a call of `argumentCount` stack words, which the caller has checked fit the
// stack: below the cushion and the arguments, at the return address.
constexpr std::uint32_t espAtEntry(std::size_t argumentCount) {
    return kStackTop - kStackCushion - 4 * static_cast<std::uint32_t>(argumentCount) - 4;
}

// One executable page of trap stubs; slot 0 is the return address every call pushes.
inline constexpr std::uint32_t kTrapPageBase = 0x7FFE'0000;
inline constexpr std::uint32_t kTrapStubSize = 16;
inline constexpr std::uint32_t kReturnSentinel = kTrapPageBase;
inline constexpr std::uint32_t kMaxTraps = kPageSize / kTrapStubSize - 1;

// The processor's global descriptor table, one read-only page: module code runs at privilege
// level 3 in flat segments, as a Windows program's does, so the processor refuses privileged
// instructions. Between the stack and the trap page, with unmapped space on either side.
inline constexpr std::uint32_t kDescriptorTableBase = 0x7FFD'0000;
// Flat 4 GiB segments, DPL 3: CS, then DS, ES and SS. FS and GS hold the null selector.
inline constexpr std::uint16_t kUserCodeSelector = 0x1B;  // entry 3, RPL 3
inline constexpr std::uint16_t kUserDataSelector = 0x23;  // entry 4, RPL 3

// Everything from here up is the host's; a module's image must end below it.
inline constexpr std::uint32_t kHostMemoryBase = kHeapBase;
static_assert(kHeapBase + kHeapSize <= kStackBase - kPageSize &&
              kStackTop < kDescriptorTableBase - kPageSize &&
              kDescriptorTableBase + kPageSize < kTrapPageBase);

}  // namespace gaugehost::machine
