#pragma once
// The shipped modules (one for each gauge folder, catalog/gauge_catalog.h) loaded in a panel
// host, on the emulated engine or the native one, and the records they hold, found by explicit
// byte offsets (never through the modules' own structure definitions).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "catalog/gauge_test_params.h"
#include "common/little_endian.h"
#include "emulated/emulated_module.h"
#include "engine/module_loader.h"
#include "native/native_module.h"
#include "windows/wine_box.h"

namespace hosttest {

using gaugehost::emulated::EmulatedModule;
using gaugehost::panel::Engine;
using gaugehost::panel::ModuleHost;

inline std::filesystem::path distFile(const std::string& name) {
    return std::filesystem::path(GAUGE_DIST_DIR) / (name + ".gau");
}

// Another base than either module's preferred one: everything must hold there too.
inline constexpr std::uint32_t kOtherBase = 0x23450000;

// Every native test runs on each of the native runner's paths the machine has, the processor
// (where the kernel runs 32-bit programs) and QEMU, and skips, saying why, on one it lacks.
inline constexpr Engine kEngines[] = {Engine::emulated, Engine::processor, Engine::qemu};
inline constexpr Engine kNativeEngines[] = {Engine::processor, Engine::qemu};

// The runners and their confining programs as the build made them.
inline gaugehost::panel::RunnerOptions runnerOptions() {
    return {.runner = GAUGE_RUNNER_PATH,
            .confiner = GAUGE_CONFINE_PATH,
            .windowsRunner = GAUGE_WINDOWS_RUNNER_PATH,
            .wineConfiner = GAUGE_WINE_CONFINE_PATH};
}

// Why the engine cannot run here, if it cannot; tests that need it skip with this.
inline std::optional<std::string> unavailable(Engine engine) {
    if (engine == Engine::emulated) return std::nullopt;
    if (engine == Engine::windows) {
        auto available = gaugehost::windows::available(runnerOptions());
        if (!available) return available.error().message;
        return std::nullopt;
    }
    auto launcher = gaugehost::native::findLauncher(runnerOptions(), engine);
    if (!launcher) return launcher.error().message;
    return std::nullopt;
}

#define SKIP_WITHOUT(engine)                                                  \
    if (auto reason = hosttest::unavailable(engine)) GTEST_SKIP() << *reason; \
    static_assert(true)

// Runs `test` on each native path the machine has; the test skips, saying why, when it has none.
template <class Test>
void onEachNativeEngine(const Test& test) {
    std::string skipped;
    bool ran = false;
    for (const Engine engine : kNativeEngines) {
        if (auto reason = unavailable(engine)) {
            skipped += (skipped.empty() ? "" : "; ") + engineLabel(engine) + ": " + *reason;
            continue;
        }
        SCOPED_TRACE(engineLabel(engine));
        test(engine);
        ran = true;
    }
    if (!ran) GTEST_SKIP() << skipped;
    if (!skipped.empty()) std::printf("[ SKIPPED  ] %s\n", skipped.c_str());
}

struct Placement {
    std::string module;
    bool relocated;
};

inline std::string placementName(const testing::TestParamInfo<Placement>& info) {
    return catalog::testName(info.param.module) +
           (info.param.relocated ? "_relocated" : "_preferredBase");
}

inline void PrintTo(const Placement& placement, std::ostream* out) {
    *out << placement.module << (placement.relocated ? " relocated" : " at its preferred base");
}

// Every module, at its preferred base and relocated.
inline auto everyPlacement() {
    std::vector<Placement> placements;
    for (const std::string& name : catalog::gaugeNames()) {
        placements.push_back({name, false});
        placements.push_back({name, true});
    }
    return testing::ValuesIn(placements);
}

// A module on an engine, at its preferred base or another.
struct GaugeOnEngine {
    std::string gauge;
    Engine engine;
    bool relocated;
};

inline std::string gaugeOnEngineName(const testing::TestParamInfo<GaugeOnEngine>& info) {
    return catalog::testName(info.param.gauge) + "_" + engineLabel(info.param.engine) +
           (info.param.relocated ? "_relocated" : "_preferredBase");
}

inline void PrintTo(const GaugeOnEngine& param, std::ostream* out) {
    *out << param.gauge << " on the " << engineLabel(param.engine) << " engine"
         << (param.relocated ? ", relocated" : "");
}

// Every module on every engine, at its preferred base and relocated.
inline auto everyGaugeOnEveryEngine() {
    std::vector<GaugeOnEngine> cases;
    for (const std::string& name : catalog::gaugeNames()) {
        for (const Engine engine : kEngines) {
            cases.push_back({name, engine, false});
            cases.push_back({name, engine, true});
        }
    }
    return testing::ValuesIn(cases);
}

// Every module on every engine, at its preferred base only.
inline auto everyGaugeOnEveryEngineAtItsBase() {
    std::vector<GaugeOnEngine> cases;
    for (const std::string& name : catalog::gaugeNames()) {
        for (const Engine engine : kEngines) cases.push_back({name, engine, false});
    }
    return testing::ValuesIn(cases);
}

// What a load gave, or null with a failure naming why; linked to the first services table.
template <class Module>
std::unique_ptr<Module> linkedOrNull(gaugehost::Result<std::unique_ptr<Module>> module) {
    if (!module) {
        ADD_FAILURE() << module.error().message;
        return nullptr;
    }
    if (auto linked = (*module)->link(); !linked) {
        ADD_FAILURE() << linked.error().message;
        return nullptr;
    }
    return std::move(*module);
}

inline std::unique_ptr<EmulatedModule> loadLinked(const std::string& name, bool relocated = false) {
    gaugehost::panel::LoadOptions options;
    if (relocated) options.base = kOtherBase;
    return linkedOrNull(EmulatedModule::load(distFile(name), options));
}

// The image loaded on `engine`, not yet linked: at `base` if one is given, else where the host
// puts it; the native engine's runner started with `runner`, by default as runnerOptions says.
inline gaugehost::Result<std::unique_ptr<ModuleHost>> loadImageOn(
    Engine engine, gaugehost::pe::Image image,
    std::optional<gaugehost::panel::RunnerOptions> runner = std::nullopt,
    std::optional<std::uint32_t> base = std::nullopt) {
    return gaugehost::engine::loadModule(
        std::move(image),
        {.engine = engine, .base = base, .runner = runner.value_or(runnerOptions())});
}

// The module loaded and linked on `engine`; null (with a failure) when it cannot be.
inline std::unique_ptr<ModuleHost> loadOn(Engine engine, const std::string& name,
                                          bool relocated = false) {
    auto image = gaugehost::pe::Image::load(distFile(name));
    if (!image) {
        ADD_FAILURE() << image.error().message;
        return nullptr;
    }
    return linkedOrNull(loadImageOn(engine, std::move(*image), std::nullopt,
                                    relocated ? std::optional(kOtherBase) : std::nullopt));
}

// The module's file with `code` written over the bytes at `address` (an address at the
// module's preferred base).
inline gaugehost::pe::Image withCodeAt(const std::string& name, std::uint32_t address,
                                       std::span<const std::uint8_t> code) {
    auto image = gaugehost::pe::Image::load(distFile(name));
    EXPECT_TRUE(image) << image.error().message;
    const std::uint32_t rva = address - image->optionalHeader().imageBase;
    auto offset = image->fileOffsetOf(rva, static_cast<std::uint32_t>(code.size()), "patch");
    EXPECT_TRUE(offset) << offset.error().message;
    std::vector<std::uint8_t> bytes(image->fileBytes().begin(), image->fileBytes().end());
    std::ranges::copy(code, bytes.begin() + *offset);
    auto patched = gaugehost::pe::Image::parse(std::move(bytes), "patched-" + name + ".gau");
    EXPECT_TRUE(patched) << patched.error().message;
    return std::move(*patched);
}

// Machine code from its pieces: opcode bytes, and operands through le32Bytes.
inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A 32-bit operand as the instruction holds it, low byte first.
inline std::vector<std::uint8_t> le32Bytes(std::uint32_t value) {
    std::vector<std::uint8_t> bytes(4);
    gaugehost::putLe32(bytes, 0, value);
    return bytes;
}

// Addresses of the records, by the offsets of the frame's layouts.
struct RecordAddresses {
    std::uint32_t linkage, header, rootArray, root, children, text, importTable;
};

inline std::uint32_t word(ModuleHost& module, std::uint32_t address) {
    auto value = module.readU32(address);
    if (!value) ADD_FAILURE() << value.error().message;
    return value.value_or(0);
}

inline RecordAddresses recordAddresses(ModuleHost& module) {
    RecordAddresses at{};
    at.linkage = module.linkageAddress();
    at.importTable = module.importTableAddress();
    at.header = word(module, at.linkage + 24);
    at.rootArray = word(module, at.header + 8);
    at.root = word(module, at.rootArray);
    at.children = word(module, at.root + 40);
    at.text = word(module, at.children);
    return at;
}

}  // namespace hosttest
