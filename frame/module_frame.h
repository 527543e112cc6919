#pragma once
// The spine of every gauge module: the exported records, the module and library routines.

#include <cstdint>

#include "gauge_records.h"

// The host stores its PanelServices table into the first entry (serviceId 0x0F).
extern "C" ImportEntry ImportTable[2];

inline constexpr std::uint32_t moduleIdGauge = 0x13;
inline constexpr std::uint32_t gaugeHeaderVersion = 610;
inline constexpr std::uint32_t panelServicesId = 0x0F;
static_assert(moduleIdGauge == gaugehost::records::layout::kModuleId);
static_assert(gaugeHeaderVersion == gaugehost::records::layout::kHeaderVersion);
static_assert(panelServicesId == gaugehost::records::layout::kPanelServicesId);

void __stdcall moduleStart();
void __stdcall moduleStop();

// Read before every service call: the host may replace the table between calls.
inline PanelServices* panelServices() {
    return ImportTable[0].servicePointer;
}
