#pragma once
// What a runner serves a loaded module: the image mapped and linked to the runner's stubs
// (wsprintfA, and our libraries' host services), and the services those stubs reach.

#include "contract/runner_protocol.h"

// Maps the load request's image, links it to the stubs, enters the sandbox and writes the
// loaded reply.
void loadModule(const gaugehost::contract::FrameView& frame);
