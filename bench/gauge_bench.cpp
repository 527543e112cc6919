// The benchmark report, over every gauge folder's module: Google Benchmark measures call rates;
// the other rows are counted or timed directly. Prints one table.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench_report.h"
#include "catalog/gauge_catalog.h"
#include "native/native_module.h"
#include "panel/gauge_module.h"
#include "unicorn_loop.h"

namespace bench {

std::filesystem::path distFile(const std::string& module) {
    return std::filesystem::path(GAUGE_DIST_DIR) / (module + ".gau");
}

std::unique_ptr<gaugehost::panel::GaugeModule> loadLinked(const std::string& name) {
    auto module = gaugehost::panel::GaugeModule::load(distFile(name));
    if (!module || !(*module)->link()) {
        std::fprintf(stderr, "gauge_bench: cannot load %s: %s\n", name.c_str(),
                     module ? "cannot link" : module.error().message.c_str());
        std::exit(2);
    }
    (*module)->variables() = benchVariables(name);
    return std::move(*module);
}

catalog::Variables benchVariables(const std::string& name) {
    const catalog::Gauge& gauge = catalog::gauge(name);
    return gauge.bench ? gauge.bench->variables : catalog::Variables{};
}

namespace {

using gaugehost::panel::GaugeRoutine;

void textRoutine(benchmark::State& state, const std::string& name) {
    auto module = loadLinked(name);
    for (auto _ : state) {
        auto call = module->callText();
        if (!call) state.SkipWithError(call.error().message.c_str());
        module->takeServiceCalls();
    }
    state.SetItemsProcessed(state.iterations());
}

void unicornLoop(benchmark::State& state, const std::string& name) {
    auto loop = UnicornLoop::load(distFile(name), benchVariables(name));
    if (!loop) {
        state.SkipWithError(loop.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        auto text = (*loop)->call();
        if (!text) state.SkipWithError(text.error().message.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

void updateCycle(benchmark::State& state, const std::string& name) {
    auto module = loadLinked(name);
    for (auto _ : state) {
        for (auto routine : {GaugeRoutine::query, GaugeRoutine::initialize, GaugeRoutine::update,
                             GaugeRoutine::generate, GaugeRoutine::draw}) {
            if (!module->callGaugeRoutine(routine)) state.SkipWithError("gauge routine failed");
        }
        if (!module->callText()) state.SkipWithError("text routine failed");
        module->takeServiceCalls();
    }
    state.SetItemsProcessed(state.iterations());
}

// The native engine answers a batch in one exchange with its runner: calls per second in
// batches of a thousand, the way the differential tests and gaugehost compare make them.
constexpr std::size_t kNativeBatch = 1000;
std::string nativeEngineName;  // and whether its runner is confined, for the report

void nativeTextRoutine(benchmark::State& state, const std::string& name) {
    gaugehost::native::NativeLoadOptions options;
    options.runner = {.runner = GAUGE_RUNNER_PATH, .confiner = GAUGE_CONFINE_PATH};
    auto module = gaugehost::native::NativeModule::load(distFile(name), options);
    if (!module || !(*module)->link()) {
        state.SkipWithError(module ? "cannot link" : module.error().message.c_str());
        return;
    }
    nativeEngineName =
        (*module)->engineName() + ((*module)->confinement().empty() ? "" : ", confined");
    std::vector<gaugehost::panel::TextCallInput> inputs(kNativeBatch);
    for (auto& input : inputs) input.variables = benchVariables(name);
    for (auto _ : state) {
        for (const auto& call : (*module)->callTexts(inputs)) {
            if (!call) state.SkipWithError(call.error().message.c_str());
        }
        (*module)->takeServiceCalls();
    }
    state.SetItemsProcessed(state.iterations() * kNativeBatch);
}

// The rates of every module, named after its gauge: its text routine on each engine, and its
// update cycle.
void registerRates() {
    for (const std::string& name : catalog::gaugeNames()) {
        benchmark::RegisterBenchmark(("textRoutine/" + name).c_str(), textRoutine, name);
        benchmark::RegisterBenchmark(("unicornLoop/" + name).c_str(), unicornLoop, name);
    }
    for (const std::string& name : catalog::gaugeNames()) {
        benchmark::RegisterBenchmark(("updateCycle/" + name).c_str(), updateCycle, name);
    }
    for (const std::string& name : catalog::gaugeNames()) {
        benchmark::RegisterBenchmark(("nativeTextRoutine/" + name).c_str(), nativeTextRoutine,
                                     name);
    }
}

// Keeps each run's rate for the report, and prints nothing itself.
class RateCollector : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                rows.push_back({run.benchmark_name(), "-", "", run.error_message});
                continue;
            }
            const double seconds = run.GetAdjustedRealTime() / 1e9;  // per iteration, ns
            const bool native = run.benchmark_name().starts_with("nativeTextRoutine");
            const double rate = seconds > 0 ? (native ? kNativeBatch : 1.0) / seconds : 0.0;
            const bool textRoutine = run.benchmark_name().starts_with("textRoutine");
            char measured[64];
            std::snprintf(measured, sizeof measured, "%.0f /s", rate);
            if (native) {
                rows.push_back({run.benchmark_name(), measured, "",
                                "native engine (" + nativeEngineName + "), batches of 1000"});
                continue;
            }
            rows.push_back({run.benchmark_name(), measured, textRoutine ? ">= 100000 /s" : "",
                            textRoutine ? (rate >= 100000 ? "met" : "missed")
                                        : "one cycle: 5 routines and the text"});
        }
    }
    std::vector<Row> rows;
};

void printTable(const std::vector<Row>& rows) {
    std::size_t widths[4] = {4, 8, 4, 4};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.what.size());
        widths[1] = std::max(widths[1], row.measured.size());
        widths[2] = std::max(widths[2], row.goal.size());
        widths[3] = std::max(widths[3], row.note.size());
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d) {
        std::printf("| %-*s | %-*s | %-*s | %-*s |\n", static_cast<int>(widths[0]), a.c_str(),
                    static_cast<int>(widths[1]), b.c_str(), static_cast<int>(widths[2]), c.c_str(),
                    static_cast<int>(widths[3]), d.c_str());
    };
    line("what", "measured", "goal", "note");
    line(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'),
         std::string(widths[3], '-'));
    for (const Row& row : rows) line(row.what, row.measured, row.goal, row.note);
}

std::string processorName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
    }
    return "unknown processor";
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::registerRates();
    std::vector<bench::Row> rows = bench::instructionCountRows();
    for (auto& row : bench::moduleSizeRows()) rows.push_back(row);
    bench::RateCollector rates;
    benchmark::RunSpecifiedBenchmarks(&rates);
    for (auto& row : rates.rows) rows.push_back(row);
    for (auto& row : bench::toolTimingRows()) rows.push_back(row);
    std::printf("Measured on %s\n\n", bench::processorName().c_str());
    bench::printTable(rows);
    benchmark::Shutdown();
    return 0;
}
