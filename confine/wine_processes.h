#pragma once
// The processes the Windows engine's confinement starts and waits for: Wine's programs, each
// with exactly the environment it is given.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace gaugehost::confine {

// Runs `command` in this process's place with exactly `environment`, no signal blocked; returns
// only if it cannot.
Result<void> becomeProgram(const std::vector<std::string>& command,
                           const std::vector<std::string>& environment);
// Waits for `child` to end: its exit status, or 128 + the signal that ended it.
Result<int> waitForExit(pid_t child);
// Runs `command` (its program an absolute path) with exactly `environment` and every signal's
// action the default, its standard input empty and its output kept in the scratch; fails unless
// it exits 0, with the last line it wrote on standard error.
Result<void> runToSuccess(const std::vector<std::string>& command,
                          const std::vector<std::string>& environment);

// A child of this process that is killed when this process ends (also from outside the child's
// PID namespace, where getppid() tells it nothing), and that reports to this process once: that
// it is ready (with a note for the user, maybe empty), or why it failed. Its end of the report
// closes when it executes a program.
struct TiedChild {
    pid_t pid = 0;    // 0 in the child
    int report = -1;  // the child's end in the child, this process's end here
};
Result<TiedChild> forkTiedChild();
// In the parent: lets a child that awaits it go ahead.
void letGoAhead(const TiedChild& child);
// In the child: waits until the parent lets it go ahead; an error where the parent ended first.
Result<void> awaitGoAhead(const TiedChild& child);
// In the child: reports `outcome` and closes its end of the report.
void reportToParent(const TiedChild& child, const Result<std::string>& outcome);
// In the parent: waits for the child's report. Its note when it is ready; nothing when its end
// closed with no word (it executed a program, or ended); an error: the one it reported.
Result<std::optional<std::string>> awaitReport(const TiedChild& child);

// Starts the wineserver of the box's prefix, persistent, and waits until it takes connections:
// its socket is in its folder in the scratch.
Result<void> startWineServer(const std::filesystem::path& wineserver);

}  // namespace gaugehost::confine
