#pragma once
// The memory the Linux runner gives a module: the host's records and call stack (host_records.h)
// and the image itself, placed and mapped where the host placed it. Shared by the runner and the
// bench's text loop, which load a module alike.

#include <array>
#include <cstdint>
#include <span>

#include "contract/runner_protocol.h"
#include "host_records.h"

// Answers a place request with the first base offered that is free for the image (with the
// libraries the host places above it).
void placeImage(const gaugehost::contract::FrameView& frame);
// The address of the runner's stub for each of the host's functions, by HostFunction.
using HostFunctionStubs = std::array<std::uint32_t, gaugehost::contract::kHostFunctionCount>;
// Maps what a load request places besides the image (process records, heap), copies in its
// bytes, links the host's functions to `stubs`, sets the pages' permissions and points FS at the
// thread block where there is one.
void mapImage(const gaugehost::contract::FrameView& frame, const HostFunctionStubs& stubs);
// Gives whole pages of the placed span new permissions (`access`: Access bits), for a library's
// VirtualProtect; false for pages outside it or where the system refuses.
bool protectPlaced(std::uint32_t address, std::uint32_t size, std::uint32_t access);
