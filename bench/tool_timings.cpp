// Wall time of `gaugehost inspect` and `gaugehost render` on each module, median of runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_report.h"
#include "catalog/gauge_catalog.h"

namespace bench {

namespace {

// An odd count makes the median a single element: with 9 runs, index 9/2 = 4 is the fifth of the
// nine sorted times.
constexpr int kRuns = 9;

std::string medianMilliseconds(const std::string& command) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // The raw status from `std::system` is kept and compared with 0, and it is reported
        // unchanged on failure.
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        // The first failing run ends the measurement, and the times gathered so far are discarded.
        if (status != 0) return "failed (exit " + std::to_string(status) + ")";
    }
    std::ranges::sort(times);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", times[kRuns / 2]);
    return text;
}

}  // namespace

std::vector<Row> toolTimingRows() {
    const std::string tool = GAUGEHOST_BINARY;
    std::vector<Row> rows;
    // Every render writes to this one file, which is removed once all modules are timed.
    const auto picture = std::filesystem::temp_directory_path() / "gauge_bench_render.png";
    for (const std::string& module : catalog::gaugeNames()) {
        const std::string file = distFile(module).string();
        rows.push_back({"gaugehost inspect " + module,
                        medianMilliseconds(tool + " inspect " + file), "",
                        "median of " + std::to_string(kRuns) + " runs"});
        rows.push_back({"gaugehost render " + module,
                        medianMilliseconds(tool + " render " + file + " -o " + picture.string()),
                        "", "median of " + std::to_string(kRuns) + " runs"});
    }
    std::filesystem::remove(picture);
    return rows;
}

}  // namespace bench
