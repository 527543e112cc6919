#pragma once
// The processor time a process and every process it started have used, all their threads
// together, as the kernel counts it: what bounds a runner that spins threads, which its wall
// time does not show.

#include <sys/types.h>

#include <chrono>

namespace gaugehost::native {

// User and system time of `pid`, its threads and its descendants, so far; a process that ends
// while it is read counts as nothing more.
std::chrono::milliseconds processorTime(pid_t pid);

}  // namespace gaugehost::native
