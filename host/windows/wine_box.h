#pragma once
// Wine as the Windows engine runs it. Wine's 32-bit programs run on the processor where the
// kernel runs 32-bit programs, else under qemu-i386 10 or later, handed to it by a binfmt_misc
// entry that exists only inside the box's namespaces. A Wine prefix is made once for the user
// (in their cache folder, again when Wine changes) and never written afterwards: each process
// of the host's that uses the engine starts one box (gauge_wine_confine box), with namespaces
// of its own, Wine's server and a scratch copy of the prefix; every Windows runner of the
// process runs inside it, and it ends with the process.

#include <filesystem>

#include "common/result.h"
#include "native/runner_process.h"
#include "panel/load_options.h"

namespace gaugehost::windows {

// How a Windows runner starts here: gauge_wine_confine joining this process's box, the prefix
// made and the box started first where need be. A machine without Wine, or that could run it
// only under a QEMU too old to carry it, fails naming what to install.
Result<native::Launch> runnerLaunch(const panel::RunnerOptions& options);

// Whether the Windows engine can run here (Wine, and QEMU where it needs one, and the engine's
// programs), or what is missing; without making the prefix or starting the box.
Result<void> available(const panel::RunnerOptions& options);

// "Wine 8.0 under qemu-i386 10.0": the launch's engine with the Wine version the runner named.
std::string engineName(const native::Launch& launch, const contract::Hello& hello);

// The user's prefix, made first (about 20 s under QEMU) where there is none that the Wine
// installed made; one process at a time makes it.
Result<std::filesystem::path> preparedPrefix(const panel::RunnerOptions& options);

// Where the prefix is kept: $XDG_CACHE_HOME/gaugehost/wine-prefix, else under ~/.cache.
Result<std::filesystem::path> prefixFolder();

}  // namespace gaugehost::windows
