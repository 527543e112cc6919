#pragma once
// Where the machine puts its own regions in the 32-bit address space besides the host's memory
// (contract/host_memory.h), the segments module code runs in, and the machine's limits. Module
// images go below the host's memory.

#include <cstdint>

#include "contract/host_memory.h"

namespace gaugehost::machine {

// The host's memory, which the machine maps where every engine has it; the emulator maps whole
// 4 KiB pages.
using contract::espAtEntry;
using contract::kHeapBase;
using contract::kHeapSize;
using contract::kHostMemoryBase;
using contract::kPageSize;
using contract::kStackBase;
using contract::kStackCushion;
using contract::kStackSize;
using contract::kStackTop;

inline constexpr std::uint64_t kMaxMappedBytes = 256ull << 20;
// Growth of the process's resident memory, with code in writable pages run, after which the
// emulator is renewed before the next call: the translations of self-modifying code stay within
// about this, where the emulator's own buffer would take a gigabyte.
inline constexpr std::uint64_t kRenewAfterGrowth = 64ull << 20;

// One executable page of trap stubs, from slot 1; the last slot is the return address every call
// pushes, with the page's bytes on either side of it, as an unwinder that reads the code around
// a return address finds them at a real caller's.
inline constexpr std::uint32_t kTrapPageBase = 0x7FFE'0000;
inline constexpr std::uint32_t kTrapStubSize = 16;
inline constexpr std::uint32_t kReturnSentinel = kTrapPageBase + kPageSize - kTrapStubSize;
inline constexpr std::uint32_t kMaxTraps = kPageSize / kTrapStubSize - 2;

// The processor's global descriptor table, one read-only page: module code runs at privilege
// level 3 in flat segments, as a Windows program's does, so the processor refuses privileged
// instructions. Between the stack and the trap page, with unmapped space on either side.
inline constexpr std::uint32_t kDescriptorTableBase = 0x7FFD'0000;
// Flat 4 GiB segments, DPL 3: CS, then DS, ES and SS. FS and GS hold the null selector, but for
// a module given a thread block.
inline constexpr std::uint16_t kUserCodeSelector = 0x1B;  // entry 3, RPL 3
inline constexpr std::uint16_t kUserDataSelector = 0x23;  // entry 4, RPL 3
// The thread block's segment, where a module has one (setThreadBlock): FS.
inline constexpr std::uint16_t kThreadBlockSelector = 0x2B;  // entry 5, RPL 3

static_assert(kHeapBase + kHeapSize <= kStackBase - kPageSize &&
              kStackTop < kDescriptorTableBase - kPageSize &&
              kDescriptorTableBase + kPageSize < kTrapPageBase);

}  // namespace gaugehost::machine
