#pragma once
// Which engine a command runs a module's code on, and how.

namespace gaugehost::cli {

// Where a module's code runs: in the emulated host, or natively in the runner (on this
// processor, or under QEMU where the kernel runs no 32-bit programs), or under QEMU always.
enum class Engine { emulated, native, qemu };

struct EngineOptions {
    Engine engine = Engine::emulated;
    // The QEMU path on a kernel without Landlock: run it, leaving files and TCP open to the
    // module's code, instead of refusing.
    bool withoutLandlock = false;
};

}  // namespace gaugehost::cli
