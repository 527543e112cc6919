// Call rates of every module's text routine on each engine, each beside its ceiling measured in
// the same run: the emulated engine against a minimal Unicorn loop, the native engine on each of
// its paths against the text loop program on that path. Google Benchmark runs them all in
// repetitions, interleaved at random, and each keeps its best repetition, so that an engine and
// its ceiling see the machine as busy as each other.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "bench_report.h"
#include "native/native_module.h"
#include "text_loop.h"
#include "unicorn_loop.h"

namespace bench {

namespace {

using gaugehost::Result;
using gaugehost::panel::Engine;
using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 5;
constexpr double kRepetitionSeconds = 0.2;
constexpr std::size_t kNativeBatch = 1000;      // as the differential tests and compare make them
constexpr std::uint32_t kEmulatedBatch = 1000;  // the Unicorn loop's calls in one start
constexpr auto kLoopStep = std::chrono::milliseconds(20);

// Makes some calls and says how many, or why it could not.
using Step = std::function<Result<std::uint64_t>()>;

// Registers `step` under `name`: its rate is the calls it makes per second.
void registerStep(const std::string& name, Step step) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [step = std::move(step)](benchmark::State& state) {
                                     std::uint64_t calls = 0;
                                     for (auto _ : state) {
                                         auto made = step();
                                         if (!made) {
                                             state.SkipWithError(made.error().message.c_str());
                                             break;
                                         }
                                         calls += *made;
                                     }
                                     state.SetItemsProcessed(static_cast<std::int64_t>(calls));
                                 })
        ->MinTime(kRepetitionSeconds)
        ->Repetitions(kRepetitions)
        ->UseRealTime();
}

// Each benchmark's best repetition, in calls per second, or the error that stopped it.
class BestRates : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            if (run.error_occurred) {
                errors[name] = run.error_message;
                continue;
            }
            const auto found = run.counters.find("items_per_second");
            if (found == run.counters.end()) continue;
            best[name] = std::max(best[name], static_cast<double>(found->second));
        }
    }

    Result<double> rate(const std::string& name) const {
        if (const auto error = errors.find(name); error != errors.end()) {
            return gaugehost::fail(error->second);
        }
        if (const auto found = best.find(name); found != best.end()) return found->second;
        return gaugehost::fail("no rate measured");
    }

  private:
    std::map<std::string, double> best;
    std::map<std::string, std::string> errors;
};

std::string perSecond(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f /s", rate);
    return text;
}

// An engine and its ceiling, registered as two benchmarks, or why they could not be.
struct Pair {
    std::string engine, ceiling;  // their rows' names, which the benchmarks bear too
    std::string checked;          // the ceiling's calls made with the engine's checks, or none
    double goal = 0;              // the least fraction of the ceiling the engine must reach
    std::string engineNote, ceilingNote;
    Result<void> registered;
};

// The engine's row and its ceiling's, or both saying why they could not be measured.
void addPair(std::vector<Row>& rows, const Pair& pair, const BestRates& rates) {
    char goalText[48];
    std::snprintf(goalText, sizeof goalText, ">= %.2f of %s", pair.goal,
                  pair.ceiling.substr(0, pair.ceiling.find('/')).c_str());
    auto engine = pair.registered ? rates.rate(pair.engine) : gaugehost::passOn(pair.registered);
    auto ceiling = pair.registered ? rates.rate(pair.ceiling) : gaugehost::passOn(pair.registered);
    if (!engine || !ceiling) {
        const std::string why = "not measured: " + (!engine ? engine : ceiling).error().message;
        rows.push_back({pair.engine, "-", goalText, why});
        rows.push_back({pair.ceiling, "-", "", why});
        if (!pair.checked.empty()) rows.push_back({pair.checked, "-", "", why});
        return;
    }
    const double ratio = *engine / *ceiling;
    char measured[64];
    std::snprintf(measured, sizeof measured, "%.0f /s (%.2f of %.0f /s)", *engine, ratio, *ceiling);
    rows.push_back({pair.engine, measured, goalText,
                    std::string(ratio >= pair.goal ? "met" : "missed") + pair.engineNote});
    rows.push_back({pair.ceiling, perSecond(*ceiling), "", pair.ceilingNote});
    if (pair.checked.empty()) return;
    auto checked = rates.rate(pair.checked);
    if (!checked) {
        rows.push_back({pair.checked, "-", "", "not measured: " + checked.error().message});
        return;
    }
    char note[160];
    std::snprintf(note, sizeof note,
                  "the runner's own calls, every check made, the reply dropped: the checks take "
                  "%.1f times the plain loop's time; the engine is %.2f of it",
                  *ceiling / *checked, *engine / *checked);
    rows.push_back({pair.checked, perSecond(*checked), "", note});
}

// A step's first text must be the engine's: a ceiling that does other work measures nothing.
Result<void> sameText(const std::string& engine, const std::string& ceiling) {
    if (engine == ceiling) return {};
    return gaugehost::fail("the ceiling shows '" + ceiling + "' where the engine shows '" + engine +
                           "'");
}

Result<void> registerEmulated(const std::string& name, const Pair& pair) {
    std::shared_ptr<gaugehost::emulated::EmulatedModule> module = loadLinked(name);
    auto loaded = UnicornLoop::load(distFile(name), benchVariables(name));
    if (!loaded) return gaugehost::passOn(loaded);
    std::shared_ptr<UnicornLoop> loop = std::move(*loaded);
    auto first = module->callText();
    auto looped = loop->call();
    if (!first) return gaugehost::passOn(first);
    if (!looped) return gaugehost::passOn(looped);
    if (auto same = sameText(first->text, *looped); !same) return gaugehost::passOn(same);
    if (auto batch = loop->calls(kEmulatedBatch); !batch) return gaugehost::passOn(batch);
    if (auto same = sameText(first->text, loop->text()); !same) return gaugehost::passOn(same);
    registerStep(pair.engine, [module]() -> Result<std::uint64_t> {
        auto text = module->callText();
        module->takeServiceCalls();
        if (!text) return gaugehost::passOn(text);
        return 1;
    });
    registerStep(pair.ceiling, [loop]() { return loop->calls(kEmulatedBatch); });
    return {};
}

// The native engine in batches, and the text loop in steps of about kLoopStep, on `engine`'s
// path.
Result<void> registerNative(const std::string& name, Engine engine, const Pair& pair) {
    gaugehost::panel::LoadOptions options;
    options.engine = engine;
    options.runner.runner = GAUGE_RUNNER_PATH;
    options.runner.confiner = GAUGE_CONFINE_PATH;
    auto loaded = gaugehost::native::NativeModule::load(distFile(name), options);
    if (!loaded) return gaugehost::passOn(loaded);
    std::shared_ptr<gaugehost::native::NativeModule> module = std::move(*loaded);
    if (auto linked = module->link(); !linked) return gaugehost::passOn(linked);
    auto started = TextLoop::start(distFile(name), benchVariables(name), engine, LoopCalls::plain);
    if (!started) return gaugehost::passOn(started);
    std::shared_ptr<TextLoop> loop = std::move(*started);
    auto startedChecked =
        TextLoop::start(distFile(name), benchVariables(name), engine, LoopCalls::checked);
    if (!startedChecked) return gaugehost::passOn(startedChecked);
    std::shared_ptr<TextLoop> checked = std::move(*startedChecked);
    auto inputs = std::make_shared<std::vector<gaugehost::panel::TextCallInput>>(kNativeBatch);
    for (auto& input : *inputs) input.variables = benchVariables(name);

    const auto began = Clock::now();
    auto looped = loop->run(10000);
    if (!looped) return gaugehost::passOn(looped);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const auto count = static_cast<std::uint32_t>(std::clamp(
        10000 * std::chrono::duration<double>(kLoopStep).count() / seconds, 1000.0, 1e8));
    auto first = module->callTexts(std::span(*inputs).first(1));
    if (!first.front()) return gaugehost::passOn(first.front());
    if (auto same = sameText(first.front()->text, *looped); !same) return gaugehost::passOn(same);
    auto checkedText = checked->run(kNativeBatch);
    if (!checkedText) return gaugehost::passOn(checkedText);
    if (auto same = sameText(first.front()->text, *checkedText); !same) {
        return gaugehost::passOn(same);
    }

    registerStep(pair.engine, [module, inputs]() -> Result<std::uint64_t> {
        for (auto& text : module->callTexts(*inputs)) {
            if (!text) return gaugehost::passOn(text);
        }
        module->takeServiceCalls();
        return kNativeBatch;
    });
    registerStep(pair.ceiling, [loop, count]() -> Result<std::uint64_t> {
        auto text = loop->run(count);
        if (!text) return gaugehost::passOn(text);
        return count;
    });
    // The checked loop's calls cost about what the engine's do: the engine's batch.
    registerStep(pair.checked, [checked]() -> Result<std::uint64_t> {
        auto text = checked->run(kNativeBatch);
        if (!text) return gaugehost::passOn(text);
        return kNativeBatch;
    });
    return {};
}

// Five gauge routines and the text, as the panel calls them for a frame, one cycle a step.
void registerUpdateCycle(const std::string& name, const std::string& row) {
    using gaugehost::panel::GaugeRoutine;
    std::shared_ptr<gaugehost::emulated::EmulatedModule> module = loadLinked(name);
    registerStep(row, [module]() -> Result<std::uint64_t> {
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
    });
}

// Every step registered runs, in repetitions interleaved at random.
BestRates runRegistered() {
    char program[] = "gauge_bench";
    char interleaved[] = "--benchmark_enable_random_interleaving=true";
    char* arguments[] = {program, interleaved, nullptr};
    int count = 2;
    benchmark::Initialize(&count, arguments);
    BestRates rates;
    benchmark::RunSpecifiedBenchmarks(&rates);
    benchmark::ClearRegisteredBenchmarks();
    return rates;
}

constexpr int kCompareRuns = 3;

// What `gaugehost compare` reports of a module with its default inputs: its calls a second, and
// the engine beside the emulated one.
struct CompareRate {
    double callsPerSecond = 0;
    Engine engine = Engine::processor;
};

Result<CompareRate> compareRate(const std::string& name) {
    const std::string command =
        std::string(GAUGEHOST_BINARY) + " compare " + distFile(name).string() + " --json";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return gaugehost::fail("cannot run " + command);
    std::string output;
    char buffer[4096];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
        output.append(buffer, read);
    }
    const auto report = nlohmann::json::parse(output, nullptr, false);
    if (report.is_discarded() || !report.contains("rate")) {
        return gaugehost::fail("gaugehost compare " + name + " gave no report");
    }
    const std::string native = report["engines"]["native"];
    return CompareRate{report["rate"]["callsPerSecond"],
                       native.starts_with("qemu") ? Engine::qemu : Engine::processor};
}

// compare's rate, its best of kCompareRuns, against the slower of its two engines as the
// benchmarks measured them in this run: the host's own work between the engines' calls.
Row compareRow(const std::string& name, const BestRates& rates) {
    const std::string what = "gaugehost compare " + name;
    const std::string goal = ">= 0.50 of the slower engine";
    Result<CompareRate> best = gaugehost::fail("not run");
    for (int run = 0; run < kCompareRuns; ++run) {
        auto measured = compareRate(name);
        if (!measured) return {what, "-", goal, "not measured: " + measured.error().message};
        if (!best || measured->callsPerSecond > best->callsPerSecond) best = measured;
    }
    const std::string nativeRow =
        "nativeTextRoutine/" + name + " (" + engineLabel(best->engine) + ")";
    auto emulated = rates.rate("textRoutine/" + name);
    auto native = rates.rate(nativeRow);
    if (!emulated || !native) {
        return {what, "-", goal,
                "not measured: " + (!emulated ? emulated : native).error().message};
    }
    const double slower = std::min(*emulated, *native);
    const double ratio = best->callsPerSecond / slower;
    char measured[80];
    std::snprintf(measured, sizeof measured, "%.0f /s (%.2f of %.0f /s)", best->callsPerSecond,
                  ratio, slower);
    return {what, measured, goal,
            std::string(ratio >= 0.5 ? "met" : "missed") + "; both engines, best of " +
                std::to_string(kCompareRuns) + " runs"};
}

}  // namespace

std::vector<Row> callRateRows() {
    std::vector<Pair> pairs;
    std::vector<std::string> cycles;
    for (const std::string& name : catalog::gaugeNames()) {
        Pair emulated{.engine = "textRoutine/" + name,
                      .ceiling = "unicornLoop/" + name,
                      .checked = {},
                      // Each call its own start of the emulator, as checking each call needs.
                      .goal = 0.3,
                      .engineNote = "; one call at a time, each its own start",
                      .ceilingNote = "a driver's " + std::to_string(kEmulatedBatch) +
                                     " calls in one uc_emu_start, the stubs by a hook, none on "
                                     "the module's code",
                      .registered = {}};
        emulated.registered = registerEmulated(name, emulated);
        pairs.push_back(std::move(emulated));
        for (const Engine engine : {Engine::processor, Engine::qemu}) {
            const std::string engineName = engineLabel(engine);
            Pair native{.engine = "nativeTextRoutine/" + name + " (" + engineName + ")",
                        .ceiling = "textLoop/" + name + " (" + engineName + ")",
                        .checked = "checkedLoop/" + name + " (" + engineName + ")",
                        .goal = 0.3,
                        .engineNote = "; batches of " + std::to_string(kNativeBatch),
                        .ceilingNote = "static i386 program's own loop, confined alike",
                        .registered = {}};
            native.registered = registerNative(name, engine, native);
            pairs.push_back(std::move(native));
        }
        cycles.push_back("updateCycle/" + name);
        registerUpdateCycle(name, cycles.back());
    }
    const BestRates rates = runRegistered();
    std::vector<Row> rows;
    for (const Pair& pair : pairs) addPair(rows, pair, rates);
    for (const std::string& cycle : cycles) {
        auto rate = rates.rate(cycle);
        rows.push_back({cycle, rate ? perSecond(*rate) : "-", "",
                        rate ? "one cycle: 5 routines and the text"
                             : "not measured: " + rate.error().message});
    }
    for (const std::string& name : catalog::gaugeNames()) rows.push_back(compareRow(name, rates));
    return rows;
}

}  // namespace bench
