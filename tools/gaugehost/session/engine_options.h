#pragma once
// Which engine a command runs a module's code on, and how.

#include "panel/load_options.h"

namespace gaugehost::cli {

// Where a module's code runs; the command line offers emulated, native, qemu and windows.
using panel::Engine;

struct EngineOptions {
    Engine engine = Engine::emulated;
    // The QEMU path on a kernel without Landlock: run it, leaving files and TCP open to the
    // module's code, instead of refusing.
    bool withoutLandlock = false;
};

}  // namespace gaugehost::cli
