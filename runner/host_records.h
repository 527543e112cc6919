#pragma once
// The host's memory as every runner gives it to a module, at the emulated host's addresses: its
// records (text buffer, imageInfo records, services table) and the call stack, each mapped the
// way the runner's system maps memory; and the first services table filled with stubs.

#include <cstdint>
#include <span>

#include "contract/host_memory.h"
#include "process_memory.h"

// The part of the host's heap that holds its records, mapped.
inline constexpr std::uint32_t kHostRecordsRegionSize = 64 * 1024;
static_assert(gaugehost::contract::kHostRecordsEnd - gaugehost::contract::kHeapBase <=
              kHostRecordsRegionSize);

// The host's records at their addresses.
void mapHostRecords();
// The call stack, with an unmapped page below it.
void mapCallStack();

// Fills the first services table: slot i goes to stubs[i].
inline void fillServicesTable(std::span<const std::uint32_t> stubs) {
    for (std::uint32_t slot = 0; slot < stubs.size(); ++slot) {
        ProcessMemory{}.writeU32(gaugehost::contract::kFirstServicesTable + 4 * slot, stubs[slot]);
    }
}
