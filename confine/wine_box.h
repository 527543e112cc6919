#pragma once
// The Windows engine's box: namespaces of its own (wine_namespaces.h), a scratch file system
// (wine_scratch.h) holding an overlay of a prepared Wine prefix and the Windows runner, every
// process in it confined alike (wine_confinement.h), and a persistent wineserver that the runners
// started in it (wine_run.h) share. It lasts while its standard input is open.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "wine_confinement.h"

namespace gaugehost::confine {

// Makes a Wine prefix in `folder`, which must not exist yet: Wine's own wineboot, trusted and so
// not confined, in namespaces of its own with a scratch /tmp as its home, so that nothing else
// changes; the prefix lies at the box's place (/tmp/prefix) while it is made. A note for the
// user, maybe empty.
Result<std::string> makePrefix(const std::filesystem::path& folder, const WinePrograms& programs);

struct BoxRequest {
    std::filesystem::path prefix;  // made by makePrefix; the box never changes it
    std::filesystem::path runner;  // the Windows runner, copied into the scratch
    WinePrograms programs;
    bool withoutLandlock = false;
};

// A box ready for runners: this process is in its user, mount and network namespaces and makes
// children in its PID namespace, whose init is `init`.
struct Box {
    pid_t init = 0;
    std::string note;  // for the user, maybe empty
};

// Makes the box and starts its wineserver.
Result<Box> startBox(const BoxRequest& request);
// Waits until the box ends, once its standard input has: its init's exit status.
Result<int> waitForTheBoxToEnd(const Box& box);

}  // namespace gaugehost::confine
