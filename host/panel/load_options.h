#pragma once
// How a module is loaded: the engine that runs its code, where its image goes, and what each
// engine allows a call.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace gaugehost::panel {

// Where a module's code runs: in the emulated host, or natively in the runner. The runner runs
// on this processor where the kernel runs 32-bit programs and under QEMU where it does not
// (native), on the processor only (processor), or under QEMU even where the processor could
// (qemu). Or in the Windows runner under Wine, whose loader maps the module and whose USER32
// formats its text (windows), on the processor or under QEMU as the kernel allows.
enum class Engine { emulated, native, processor, qemu, windows };

// "emulated", "native", "processor", "qemu".
inline std::string engineLabel(Engine engine) {
    switch (engine) {
        case Engine::emulated:
            return "emulated";
        case Engine::native:
            return "native";
        case Engine::processor:
            return "processor";
        case Engine::qemu:
            return "qemu";
        case Engine::windows:
            return "windows";
    }
    return "?";
}

// How long the runner may take over a batch of calls: its k-th reply must arrive within
// base + k x perCall of the batch's start, or the runner is ended. A routine that loops, or that
// spins just short of any wait for one reply, ends within the batch's budget.
struct TimeBudget {
    // QEMU translating the module's code on first use, a busy machine.
    std::chrono::milliseconds base{2000};
    // A call takes tens of microseconds under QEMU.
    std::chrono::microseconds perCall{1000};
    // For a module that brings a C runtime (libraries the host maps beside it), whose exception
    // unwinding alone runs some 20 million instructions.
    std::chrono::microseconds runtimePerCall{500000};
};

// The native and Windows engines' programs and what they may spend.
struct RunnerOptions {
    std::filesystem::path runner;    // the gauge_runner program
    std::filesystem::path confiner;  // the gauge_confine program, which starts it
    // Under QEMU on a kernel without Landlock, run anyway, with files and TCP open to the module.
    bool withoutLandlock = false;
    TimeBudget budget{};
    std::filesystem::path windowsRunner;  // gauge_runner.exe, the Windows runner
    std::filesystem::path wineConfiner;   // gauge_wine_confine, Wine's box and its runners
};

struct LoadOptions {
    Engine engine = Engine::emulated;
    // Where the image goes; by default the first of candidateBases the engine can map.
    std::optional<std::uint32_t> base;
    bool callEntry = true;  // run the entry routine for process attach
    // The emulated engine: the instructions a call of a module routine may run, and a
    // wall-clock backstop per call beside them. Zero: none. Unicorn starts a timer thread for
    // every call that has one, which costs about 0.1 ms a call.
    std::uint64_t instructionBudget = 100000;
    std::chrono::microseconds timeout{0};
    // The same for a module that brings a C runtime, whose exception unwinding alone runs some
    // 20 million instructions.
    std::uint64_t runtimeInstructionBudget = 50'000'000;
    // The native engines' runner.
    RunnerOptions runner;
};

}  // namespace gaugehost::panel
