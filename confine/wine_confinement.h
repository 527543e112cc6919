#pragma once
// What confines every process of the Windows engine's box, the wineserver and each runner alike:
// resource limits, no privileges, and Landlock rules from one list, in which they may read and
// execute the system's programs and libraries (Wine's and QEMU's among them), read the few other
// files Wine reads, and write only in the scratch.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "contract/runner_protocol.h"
#include "landlock.h"
#include "process_limits.h"

namespace gaugehost::confine {

// Wine's processes under QEMU 10, measured: a runner's VmData is 157 MiB before it loads a module
// (QEMU's translation buffer and Wine's heaps; its RSS 23 MiB), the wineserver's 151 MiB (RSS
// 15 MiB); a module image of up to 64 MiB held three times over (its message, its file, its
// mapping) would take a runner to ~350 MiB. A runner holds 12 descriptors, the wineserver 25 and
// 8 more for each runner. The largest file Wine writes is a registry file (~2 MiB), a module's
// copy at most 64 MiB; the scratch's size bounds them all together.
inline constexpr ResourceLimits kWineLimits{
    .fileSizeBytes = 64ULL << 20,
    .descriptors = 1024,
    .dataBytes = 512ULL << 20,
};

// The trusted programs of the box; an empty path is one this process does not run.
struct WinePrograms {
    std::filesystem::path wine;        // the loader, /usr/lib/wine/wine
    std::filesystem::path wineserver;  // /usr/lib/wine/wineserver32
    std::filesystem::path qemu;        // empty where the processor runs i386 code itself
};

enum class WineDomain {
    box,     // the box's init and the wineserver, which signals the runners
    runner,  // one runner, which may signal only its own processes
};

// The one list of what a process of the box may reach.
Ruleset wineRuleset(const WinePrograms& programs, WineDomain domain);

// Confines this process (and what it starts) as above, for good. Without Landlock in the kernel
// it refuses unless `withoutLandlock`.
Result<void> confineWineProcess(const WinePrograms& programs, WineDomain domain,
                                bool withoutLandlock);
// What confineWineProcess puts in force, for the host.
contract::Confinement wineConfinement();

// The environment of every Wine process of the box, and nothing of the host's.
std::vector<std::string> wineEnvironment();

}  // namespace gaugehost::confine
