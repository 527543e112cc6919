#pragma once
// What the host keeps for a module at fixed addresses of its heap, the same on every engine so
// that both hand a module the same pointers: the text buffer between its guards, the records
// that elementsInstall leaves behind imageInfo, the first services table. And the fields of the
// module's records that the host fills in, by byte offset.

#include <array>
#include <cstdint>

#include "machine/layout.h"
#include "panel/panel_services.h"
#include "records/record_layout.h"

namespace gaugehost::panel {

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

inline constexpr std::uint32_t kTextBufferRegion = machine::kHeapBase;
inline constexpr std::uint32_t kTextBufferAddress = kTextBufferRegion + kTextBufferGuard;
inline constexpr std::uint32_t kImageInfoRecordSize = 32;
// Alternating, so that a later install leaves a different address than the one before.
inline constexpr std::uint32_t kImageInfoRecords[2] = {machine::kHeapBase + 0x60,
                                                       machine::kHeapBase + 0x80};
inline constexpr std::uint32_t kFirstServicesTable = machine::kHeapBase + 0xA0;
// Where more tables may go, past the first.
inline constexpr std::uint32_t kHostRecordsEnd = kFirstServicesTable + kServiceTableSlots * 4;

// The fields of the module's records that the host fills in.
using namespace records::layout;

}  // namespace gaugehost::panel
