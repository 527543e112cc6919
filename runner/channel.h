#pragma once
// The runner's end of the pipe: frames in on standard input, out on standard output. Only read
// and write system calls, so that it keeps working inside the sandbox.

#include <cstdint>
#include <span>
#include <vector>

#include "native/runner_protocol.h"

using gaugehost::native::Frame;

// The next frame; false at the end of input or on a broken one.
bool readFrame(Frame& frame);
void writeFrame(gaugehost::native::MessageKind kind, gaugehost::native::WireWriter fields);
// Reports a failure and ends the runner.
[[noreturn]] void failAndExit(std::string_view message);
// exit(2) itself: exit_group is not among the system calls the sandbox allows.
[[noreturn]] void exitRunner(int status);
