#pragma once
// Landlock, the kernel's unprivileged access control, as the runners' confinements use it: the
// process and what it runs next may reach the named files and folders as each rule says and no
// other file; where the kernel's Landlock knows them, it may bind or connect no TCP port, and may
// reach no abstract socket (and, unless told otherwise, signal no process) outside its own
// domain.

#include <filesystem>
#include <vector>

#include "common/result.h"

namespace gaugehost::confine {

// The kernel's Landlock ABI version; 0 where it has none or it is turned off.
int landlockAbi();

enum class Access {
    read,            // read files, list folders
    readAndExecute,  // and execute files
    readAndWrite,    // and make, write, rename and remove files and folders; no execute, no devices
};

// A file, or a folder and everything beneath it.
struct PathRule {
    std::filesystem::path path;
    Access access = Access::read;
};

struct Ruleset {
    std::vector<PathRule> paths;
    // Signals only to processes of the same domain (ABI 6). Off where a process outside it, in
    // a domain of its own, must still be signalled.
    bool scopeSignals = true;
};

// Restricts this process (and everything it runs) as above, with what the ABI `abi` (>= 1)
// offers. Needs no_new_privs set first.
Result<void> restrictSelf(int abi, const Ruleset& ruleset);
// The same, with only `readAndExecute`, each read and executed.
Result<void> restrictToFiles(int abi, const std::vector<std::filesystem::path>& readAndExecute);

}  // namespace gaugehost::confine
