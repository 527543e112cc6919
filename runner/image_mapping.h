#pragma once
// The memory the Linux runner gives a module: the host's records and call stack (host_records.h)
// and the image itself, placed and mapped where the host placed it. Shared by the runner and the
// bench's text loop, which load a module alike.

#include <cstdint>
#include <span>

#include "contract/runner_protocol.h"
#include "host_records.h"

// Answers a place request with the first base offered that is free for the image.
void placeImage(const gaugehost::contract::FrameView& frame);
// Copies in the image of a load request, links wsprintfA to `wsprintf` and sets the pages'
// permissions.
void mapImage(const gaugehost::contract::FrameView& frame, std::uint32_t wsprintf);
