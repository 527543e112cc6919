#pragma once
// One runner in a box (wine_box.h): this process joins the box's namespaces and is confined as
// the box's own processes are, in a Landlock domain of its own; its child, in the box's PID
// namespace, runs the Windows runner under Wine and is killed when this process ends.

#include <sys/types.h>

#include <filesystem>

#include "common/result.h"

namespace gaugehost::confine {

struct RunRequest {
    pid_t box = 0;  // the process that started the box (its namespaces')
    std::filesystem::path wine;
    bool withoutLandlock = false;
};

// Joins the box and confines this process, for good.
Result<void> enterTheBox(const RunRequest& request);
// Starts Wine with the box's runner in a child, with this process's standard streams: its pid.
Result<pid_t> startRunner(const RunRequest& request);

}  // namespace gaugehost::confine
