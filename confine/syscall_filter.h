#pragma once
// The seccomp allowlist of the QEMU path: the x86-64 system calls that QEMU's user-mode
// emulator makes to start the runner and run it, and nothing a module's code could use to reach
// the machine. A call the list does not allow ends the process (SIGSYS); calls of any other ABI
// (i386, x32) do too.

#include <sys/types.h>

#include <cstdint>

#include "common/result.h"

namespace gaugehost::confine {

// Where QEMU keeps the guest's 4 GiB (its -B option): every pointer a guest system call hands
// to the kernel lies inside. QEMU's own pointers (its image, heap, stack) lie far above it.
inline constexpr std::uint64_t kGuestWindowBase = 0x1000'0000'0000;
inline constexpr std::uint64_t kGuestWindowSize = 0x1'0000'0000;

struct SyscallFilterPlan {
    const char* execPath;  // the one execve allowed: this pointer, QEMU's path, next
    pid_t self;            // kill and tgkill may name only this process
};

// Loads the filter into this process; it stays through execve.
Result<void> loadQemuAllowlist(const SyscallFilterPlan& plan);

// The Windows box's one filter, which allows every other call (Wine needs most of them): memory
// files and System V segments fail with ENOSYS, in every ABI. Their pages outlive every mapping,
// so no process's resident size shows them, and a segment outlives the box; Wine keeps its
// shared memory in files on the box's bounded scratch instead.
Result<void> loadMemoryRefusals();

}  // namespace gaugehost::confine
