// Call rates of every module's text routine on each engine, each beside its ceiling measured in
// the same run: the emulated engine against a minimal Unicorn loop, the native engine on each of
// its paths against the text loop program on that path. An engine and its ceiling take turns in
// short slices, and each keeps its best slice, so that both see the machine as busy as the other.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "bench_report.h"
#include "native/native_module.h"
#include "text_loop.h"
#include "unicorn_loop.h"

namespace bench {

namespace {

using gaugehost::Result;
using gaugehost::native::RunnerPath;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr auto kSlice = std::chrono::milliseconds(200);
constexpr std::size_t kNativeBatch = 1000;  // as the differential tests and compare make them
constexpr auto kLoopStep = std::chrono::milliseconds(20);

// Makes some calls and says how many, or why it could not.
using Step = std::function<Result<std::uint64_t>()>;

Result<double> sliceRate(const Step& step) {
    const auto start = Clock::now();
    std::uint64_t calls = 0;
    do {
        auto made = step();
        if (!made) return gaugehost::passOn(made);
        calls += *made;
    } while (Clock::now() - start < kSlice);
    return calls / std::chrono::duration<double>(Clock::now() - start).count();
}

// The best rate of the engine and of its ceiling over rounds in which they take turns.
struct Pair {
    double engine = 0;
    double ceiling = 0;
};

Result<Pair> bestRates(const Step& engine, const Step& ceiling) {
    Pair best;
    for (int round = 0; round < kRounds; ++round) {
        auto top = sliceRate(ceiling);
        if (!top) return gaugehost::passOn(top);
        auto rate = sliceRate(engine);
        if (!rate) return gaugehost::passOn(rate);
        best.ceiling = std::max(best.ceiling, *top);
        best.engine = std::max(best.engine, *rate);
    }
    return best;
}

std::string perSecond(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f /s", rate);
    return text;
}

// The engine's row and its ceiling's, or both saying why they could not be measured.
void addPair(std::vector<Row>& rows, const std::string& engine, const std::string& ceiling,
             double goal, const std::string& engineNote, const std::string& ceilingNote,
             const Result<Pair>& rates) {
    char goalText[48];
    std::snprintf(goalText, sizeof goalText, ">= %.2f of %s", goal,
                  ceiling.substr(0, ceiling.find('/')).c_str());
    if (!rates) {
        rows.push_back({engine, "-", goalText, "not measured: " + rates.error().message});
        rows.push_back({ceiling, "-", "", "not measured: " + rates.error().message});
        return;
    }
    const double ratio = rates->engine / rates->ceiling;
    char measured[64];
    std::snprintf(measured, sizeof measured, "%.0f /s (%.2f of %.0f /s)", rates->engine, ratio,
                  rates->ceiling);
    rows.push_back(
        {engine, measured, goalText, std::string(ratio >= goal ? "met" : "missed") + engineNote});
    rows.push_back({ceiling, perSecond(rates->ceiling), "", ceilingNote});
}

// A step's first text must be the engine's: a ceiling that does other work measures nothing.
Result<void> sameText(const std::string& engine, const std::string& ceiling) {
    if (engine == ceiling) return {};
    return gaugehost::fail("the ceiling shows '" + ceiling + "' where the engine shows '" + engine +
                           "'");
}

Result<Pair> emulatedRates(const std::string& name) {
    auto module = loadLinked(name);
    auto loop = UnicornLoop::load(distFile(name), benchVariables(name));
    if (!loop) return gaugehost::passOn(loop);
    auto first = module->callText();
    auto looped = (*loop)->call();
    if (!first) return gaugehost::passOn(first);
    if (!looped) return gaugehost::passOn(looped);
    if (auto same = sameText(first->text, *looped); !same) return gaugehost::passOn(same);
    const Step engine = [&]() -> Result<std::uint64_t> {
        auto text = module->callText();
        module->takeServiceCalls();
        if (!text) return gaugehost::passOn(text);
        return 1;
    };
    const Step ceiling = [&]() -> Result<std::uint64_t> {
        auto text = (*loop)->call();
        if (!text) return gaugehost::passOn(text);
        return 1;
    };
    return bestRates(engine, ceiling);
}

// The native engine in batches, and the text loop in steps of about kLoopStep, on `path`.
Result<Pair> nativeRates(const std::string& name, RunnerPath path, std::string& engineName) {
    gaugehost::native::NativeLoadOptions options;
    options.runner = {.runner = GAUGE_RUNNER_PATH, .confiner = GAUGE_CONFINE_PATH, .path = path};
    auto module = gaugehost::native::NativeModule::load(distFile(name), options);
    if (!module) return gaugehost::passOn(module);
    if (auto linked = (*module)->link(); !linked) return gaugehost::passOn(linked);
    auto loop = TextLoop::start(distFile(name), benchVariables(name), path);
    if (!loop) return gaugehost::passOn(loop);
    engineName = (*module)->engineName();
    std::vector<gaugehost::panel::TextCallInput> inputs(kNativeBatch);
    for (auto& input : inputs) input.variables = benchVariables(name);

    const auto started = Clock::now();
    auto looped = (*loop)->run(10000);
    if (!looped) return gaugehost::passOn(looped);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const auto count = static_cast<std::uint32_t>(std::clamp(
        10000 * std::chrono::duration<double>(kLoopStep).count() / seconds, 1000.0, 1e8));
    auto first = (*module)->callTexts(std::span(inputs).first(1));
    if (!first.front()) return gaugehost::passOn(first.front());
    if (auto same = sameText(first.front()->text, *looped); !same) return gaugehost::passOn(same);

    const Step engine = [&]() -> Result<std::uint64_t> {
        for (auto& text : (*module)->callTexts(inputs)) {
            if (!text) return gaugehost::passOn(text);
        }
        (*module)->takeServiceCalls();
        return kNativeBatch;
    };
    const Step ceiling = [&]() -> Result<std::uint64_t> {
        auto text = (*loop)->run(count);
        if (!text) return gaugehost::passOn(text);
        return count;
    };
    return bestRates(engine, ceiling);
}

// Five gauge routines and the text, as the panel calls them for a frame, one cycle a step.
Result<double> updateCycleRate(const std::string& name) {
    using gaugehost::panel::GaugeRoutine;
    auto module = loadLinked(name);
    const Step cycle = [&]() -> Result<std::uint64_t> {
        for (const auto routine :
             {GaugeRoutine::query, GaugeRoutine::initialize, GaugeRoutine::update,
              GaugeRoutine::generate, GaugeRoutine::draw}) {
            if (auto called = module->callGaugeRoutine(routine); !called) {
                return gaugehost::passOn(called);
            }
        }
        auto text = module->callText();
        module->takeServiceCalls();
        if (!text) return gaugehost::passOn(text);
        return 1;
    };
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto rate = sliceRate(cycle);
        if (!rate) return gaugehost::passOn(rate);
        best = std::max(best, *rate);
    }
    return best;
}

}  // namespace

std::vector<Row> callRateRows() {
    std::vector<Row> rows;
    for (const std::string& name : catalog::gaugeNames()) {
        addPair(rows, "textRoutine/" + name, "unicornLoop/" + name, 1.0, "; one call at a time",
                "one uc_emu_start a call, the stubs by a hook, none on the module's code",
                emulatedRates(name));
        for (const RunnerPath path : {RunnerPath::processor, RunnerPath::qemu}) {
            std::string engineName = path == RunnerPath::processor ? "processor" : "qemu";
            auto rates = nativeRates(name, path, engineName);
            addPair(rows, "nativeTextRoutine/" + name + " (" + engineName + ")",
                    "textLoop/" + name + " (" + engineName + ")", 0.25,
                    "; batches of " + std::to_string(kNativeBatch),
                    "static i386 program's own loop, confined alike", rates);
        }
        auto cycles = updateCycleRate(name);
        rows.push_back({"updateCycle/" + name, cycles ? perSecond(*cycles) : "-", "",
                        cycles ? "one cycle: 5 routines and the text"
                               : "not measured: " + cycles.error().message});
    }
    return rows;
}

}  // namespace bench
