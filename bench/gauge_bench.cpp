// The benchmark report, over every gauge folder's module: instruction counts, sizes, call rates
// beside their ceilings, whole commands' instructions, tool timings. Prints one table.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench_report.h"
#include "catalog/gauge_catalog.h"
#include "emulated/emulated_module.h"

namespace bench {

// The module's built file is its name plus ".gau" under GAUGE_DIST_DIR, so "corvan" becomes
// corvan.gau there.
std::filesystem::path distFile(const std::string& module) {
    return std::filesystem::path(GAUGE_DIST_DIR) / (module + ".gau");
}

// A failed load prints the load error, and a load that links badly prints "cannot link"; either
// way the report stops with status 2. The bench variables are set only after linking succeeds.
std::unique_ptr<gaugehost::emulated::EmulatedModule> loadLinked(const std::string& name) {
    auto module = gaugehost::emulated::EmulatedModule::load(distFile(name));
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
    // A gauge whose folder gives no bench part gets empty variables.
    return gauge.bench ? gauge.bench->variables : catalog::Variables{};
}

namespace {

void printTable(const std::vector<Row>& rows) {
    // Each column starts at its heading's length (what 4, measured 8, goal 4, note 4), so no
    // column is narrower than its heading.
    std::size_t widths[4] = {4, 8, 4, 4};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.what.size());
        widths[1] = std::max(widths[1], row.measured.size());
        widths[2] = std::max(widths[2], row.goal.size());
        widths[3] = std::max(widths[3], row.note.size());
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d) {
        // Each cell is left-justified and padded to its column's width; the widths are cast
        // because printf's * takes an int.
        std::printf("| %-*s | %-*s | %-*s | %-*s |\n", static_cast<int>(widths[0]), a.c_str(),
                    static_cast<int>(widths[1]), b.c_str(), static_cast<int>(widths[2]), c.c_str(),
                    static_cast<int>(widths[3]), d.c_str());
    };
    line("what", "measured", "goal", "note");
    // The separator row is dashes at each column's width, which makes the output a pipe table.
    line(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'),
         std::string(widths[3], '-'));
    for (const Row& row : rows) line(row.what, row.measured, row.goal, row.note);
}

std::string processorName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // The first "model name" line wins; the +2 skips the colon and the space after it.
        if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
    }
    return "unknown processor";
}

}  // namespace

}  // namespace bench

int main() {
    // Each section takes its measurements when called, so the rows come out in the order the
    // sections run.
    std::vector<bench::Row> rows = bench::instructionCountRows();
    for (auto& row : bench::moduleSizeRows()) rows.push_back(row);
    for (auto& row : bench::callRateRows()) rows.push_back(row);
    for (auto& row : bench::toolInstructionRows()) rows.push_back(row);
    for (auto& row : bench::toolTimingRows()) rows.push_back(row);
    for (auto& row : bench::serveLoadRows()) rows.push_back(row);
    std::printf("Measured on %s\n\n", bench::processorName().c_str());
    bench::printTable(rows);
    return 0;
}
