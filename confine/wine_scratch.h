#pragma once
// The box's file system as its init lays it out over the host's: a proc of the box's own PID
// namespace, and a scratch tmpfs over /tmp (the one place a process of the box may write)
// holding the Wine prefix and the runner.

#include "common/result.h"

namespace gaugehost::confine {

inline constexpr const char* kScratch = "/tmp";
inline constexpr const char* kPrefixInTheBox = "/tmp/prefix";
inline constexpr const char* kRunnerInTheBox = "/tmp/gauge_runner.exe";

// The scratch holds the runner, the prefix's files as Wine rewrites them (its registry, ~2 MiB),
// the wineserver's shared-memory files and whatever a module writes, such as a copy of a module
// image (at most 64 MiB): 128 MiB leaves room for all of that, and is all the memory a module
// filling it can take.
inline constexpr unsigned kScratchMebibytes = 128;
inline constexpr unsigned kScratchFiles = 16384;

// A proc of this process's PID namespace on /proc.
Result<void> mountProcOfTheBox();
// The scratch on /tmp, hiding what the host keeps there.
Result<void> mountScratch();

enum class PrefixWrites {
    toTheScratch,  // an overlay: the folder stays as it is, the changes live in the scratch
    toTheFolder,   // the folder itself
};
// The prefix folder `prefixFolder` (opened before the scratch hid it) at kPrefixInTheBox. It must
// be this user's there: Wine refuses a prefix that is not.
Result<void> placePrefix(int prefixFolder, PrefixWrites writes);

}  // namespace gaugehost::confine
