#pragma once
// What a process and every process it started use, all their threads together, as the kernel
// counts it: the processor time that bounds a runner spinning threads, which its wall time does
// not show, and the resident memory that bounds one mapping memory its data limit does not
// count (shared and grows-down mappings).

#include <sys/types.h>

#include <chrono>
#include <cstdint>

namespace gaugehost::native {

struct ProcessTreeUse {
    std::chrono::milliseconds processorTime{0};  // user and system time so far
    std::uint64_t residentBytes = 0;             // pages resident now: private, shared and file
};

// What `pid`, its threads and its descendants use; a process that ends while it is read counts
// as nothing more.
ProcessTreeUse processTreeUse(pid_t pid);

}  // namespace gaugehost::native
