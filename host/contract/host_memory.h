#pragma once
// Where the host keeps its own memory in a module's 32-bit address space, the same on every
// engine so that both hand a module the same pointers: its heap, which holds the text buffer
// between its guards, the records that elementsInstall leaves behind imageInfo and the first
// services table; and the stack every call runs on. A module's image ends below all of it.

#include <array>
#include <cstddef>
#include <cstdint>

#include "contract/panel_services.h"
#include "system_libraries/process_block.h"

namespace gaugehost::contract {

inline constexpr std::uint32_t kPageSize = 0x1000;

// The host's own records and buffers: high enough to be free in a 32-bit Linux process under
// QEMU too, whose own mappings start at 0x40000000.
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

// Everything from here up is the host's; a module's image must end below it.
inline constexpr std::uint32_t kHostMemoryBase = kHeapBase;

inline constexpr std::uint32_t kTextBufferCapacity = 32;
inline constexpr std::uint32_t kTextBufferGuard = 32;  // on each side
inline constexpr std::uint32_t kTextBufferRegionSize = kTextBufferGuard * 2 + kTextBufferCapacity;
inline constexpr std::uint8_t kGuardByte = 0xA5;
inline constexpr std::uint8_t kUnwrittenByte = 0xCD;

// The region as every text call starts with it: guard, unwritten buffer, guard.
inline constexpr auto kTextBufferFill = [] {
    std::array<std::uint8_t, kTextBufferRegionSize> fill{};
    for (std::uint32_t i = 0; i < kTextBufferRegionSize; ++i) {
        const bool buffer = i >= kTextBufferGuard && i < kTextBufferGuard + kTextBufferCapacity;
        fill[i] = buffer ? kUnwrittenByte : kGuardByte;
    }
    return fill;
}();

inline constexpr std::uint32_t kTextBufferRegion = kHeapBase;
inline constexpr std::uint32_t kTextBufferAddress = kTextBufferRegion + kTextBufferGuard;
inline constexpr std::uint32_t kImageInfoRecordSize = 32;
// Alternating, so that a later install leaves a different address than the one before.
inline constexpr std::uint32_t kImageInfoRecords[2] = {kHeapBase + 0x60, kHeapBase + 0x80};
inline constexpr std::uint32_t kFirstServicesTable = kHeapBase + 0xA0;
// Where more tables may go, past the first.
inline constexpr std::uint32_t kHostRecordsEnd = kFirstServicesTable + kServiceTableSlots * 4;

static_assert(kHostRecordsEnd <= kHeapBase + kHeapSize && kHeapBase + kHeapSize < kStackBase);

// The process records and heap of a module that imports from our system libraries
// (system_libraries/process_block.h): above the host's heap, below the stack's guard page.
static_assert(kProcessRegionBase >= kHeapBase + kHeapSize &&
              kProcessRegionBase + kProcessRegionSize <= kProcessHeapBase &&
              std::uint64_t{kProcessHeapBase} + kProcessHeapSize <= kStackBase - kPageSize);

}  // namespace gaugehost::contract
