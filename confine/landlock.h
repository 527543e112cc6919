#pragma once
// Landlock, the kernel's unprivileged access control, as the runner's confinement uses it: the
// process and what it runs next may read and execute the named files and reach no other file;
// where the kernel's Landlock knows them, it may bind or connect no TCP port, and may neither
// signal a process nor reach an abstract socket outside its own domain.

#include <filesystem>
#include <vector>

#include "common/result.h"

namespace gaugehost::confine {

// The kernel's Landlock ABI version; 0 where it has none or it is turned off.
int landlockAbi();

// Restricts this process (and everything it runs) as above, with what the ABI `abi` (>= 1)
// offers. Needs no_new_privs set first.
Result<void> restrictToFiles(int abi, const std::vector<std::filesystem::path>& readAndExecute);

}  // namespace gaugehost::confine
