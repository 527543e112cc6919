#pragma once
// The memory a runner gives a module: the host's records, a call stack, a services table and the
// image itself, each at the emulated host's addresses. Shared by the runner and the bench's text
// loop, which load a module alike.

#include <cstdint>
#include <span>

#include "contract/runner_protocol.h"

// The host's records (text buffer, imageInfo records, services table) at their addresses.
void mapHostRecords();
// The call stack, with an unmapped page below it.
void mapCallStack();
// Fills the first services table: slot i goes to stubs[i].
void fillServicesTable(std::span<const std::uint32_t> stubs);
// Answers a place request with the first base offered that is free for the image.
void placeImage(const gaugehost::contract::FrameView& frame);
// Copies in the image of a load request, links wsprintfA to `wsprintf` and sets the pages'
// permissions.
void mapImage(const gaugehost::contract::FrameView& frame, std::uint32_t wsprintf);
