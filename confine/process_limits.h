#pragma once
// What the runner's process may hold, set before it starts: no file it could write or dump, few
// descriptors, bounded memory, no capabilities, no new privileges, a session of its own, and an
// end when the host's process ends.

#include "common/result.h"

namespace gaugehost::confine {

// Private writable memory the process may map: QEMU's translation buffer (128 MiB) and its own
// needs (about 20 MiB), the runner's heap, and a module image of up to 64 MiB three times over
// (the load message, its decoded copy, the mapping), with room to spare.
inline constexpr unsigned long long kDataLimitBytes = 512ULL << 20;
inline constexpr unsigned long long kDescriptorLimit = 16;

// Its own session and process group, descriptors past 2 closed, SIGKILL when the parent ends
// (strictly, the parent's thread that started it: the host starts runners from threads that
// outlive them).
Result<void> detachFromTheHost();
// The resource limits above, soft and hard alike.
Result<void> setResourceLimits();
// Every capability gone for good (a root host's too), and no_new_privs.
Result<void> dropPrivileges();

}  // namespace gaugehost::confine
