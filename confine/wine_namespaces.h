#pragma once
// The Windows engine's box as the kernel sees it: user, mount, network and PID namespaces of its
// own, made by the process that starts the box and joined by each process that runs in it. In
// the box's user namespace the user is themselves (their uid and gid as outside) and no one else
// exists. It lies in a user namespace of the setup's, in which the user is root: binfmt_misc's
// control file belongs to its namespace's root, so an unprivileged user can hand i386 programs
// to QEMU only there, and the box's processes, in a namespace within, use that handler.

#include <sys/types.h>

#include <filesystem>

#include "common/result.h"

namespace gaugehost::confine {

// Moves this process into the box's user, mount and network namespaces and makes its next child
// the init of the box's PID namespace. With `qemu`, i386 ELF programs (executables and PIEs) go
// to it there, opened now (binfmt_misc's F), as the files are at this point. Every mount is
// private, so nothing mounted inside shows outside; no network interface is up, not even
// loopback.
Result<void> enterNewNamespaces(const std::filesystem::path& qemu);

// Moves this process into the namespaces of process `box` (one that entered them as above): its
// next child is in the box's PID namespace. Goes to the root folder.
Result<void> joinNamespaces(pid_t box);

}  // namespace gaugehost::confine
