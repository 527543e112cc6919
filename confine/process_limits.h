#pragma once
// What the runner's process may hold, set before it starts: no file it could write or dump, few
// descriptors, bounded memory, no capabilities, no new privileges, a session of its own, and an
// end when the host's process ends. The Windows engine's processes get the same with limits of
// their own.

#include <sys/resource.h>

#include "common/result.h"

namespace gaugehost::confine {

// Private writable memory the process may map: QEMU's translation buffer (128 MiB) and its own
// needs (about 20 MiB), the runner's heap, and a module image of up to 64 MiB three times over
// (the load message, its decoded copy, the mapping), with room to spare.
inline constexpr unsigned long long kDataLimitBytes = 512ULL << 20;
inline constexpr unsigned long long kDescriptorLimit = 16;

struct ResourceLimits {
    rlim_t fileSizeBytes = 0;
    rlim_t descriptors = 0;
    rlim_t dataBytes = 0;
};
inline constexpr ResourceLimits kNativeRunnerLimits{0, kDescriptorLimit, kDataLimitBytes};

// Its own session and process group, descriptors past 2 closed, SIGKILL when the parent ends
// (strictly, the parent's thread that started it: the host starts runners from threads that
// outlive them).
Result<void> detachFromTheHost();
// SIGKILL when the parent ends. `lifeline` is this process's end of a socket pair (or pipe) whose
// other end the parent holds: a parent that ended before the signal was set has hung up there,
// seen also from inside a PID namespace the parent lies outside of, where getppid() tells
// nothing.
Result<void> endWithTheParent(int lifeline);
// `limits` (the file size, descriptors and data), no core dumps, no locked memory and no message
// queues, soft and hard alike.
Result<void> setResourceLimits(const ResourceLimits& limits = kNativeRunnerLimits);
// Every capability gone for good (a root host's too), and no_new_privs.
Result<void> dropPrivileges();

}  // namespace gaugehost::confine
