// A long differential run of every gauge's text routine against its folder's reference model,
// on both engines, under several caller x87 control words: text, result bits, guard bytes, and
// the x87 state after the call (the caller's control word and flags, one result on the stack).
// Each routine's line gives the rate its inputs were made and checked at.
// The native engine is skipped, saying why, where it cannot run; so is a gauge whose folder
// waives its reference model or its differential inputs, and one that neither gives nor waives
// them fails the soak.
// Not part of the test run: ./soak.sh [INPUTS] runs it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_fixture.h"
#include "random_inputs.h"

namespace {

using namespace hosttest;

constexpr std::uint16_t kControlWords[] = {0x027F, 0x007F, 0x037F, 0x0E7F, 0x0A7F, 0x0240};
constexpr std::size_t kBatch = 10000;
constexpr std::size_t kProgressEvery = 200000;  // inputs between two progress lines

// The gauge, and its text routine as its folder names it.
std::string routineLabel(const catalog::Gauge& gauge) {
    return gauge.text ? gauge.name + " " + gauge.text->routine : gauge.name;
}

struct Tally {
    std::string engineName;  // as the loaded module names its engine
    long checked = 0;
    long mismatches = 0;
    double seconds = 0;  // the calls and their checks
};

// Runs `count` random inputs of the gauge in batches against its reference model.
Tally soak(Engine engine, const catalog::Gauge& gauge, long count) {
    auto module = loadOn(engine, gauge.name);
    if (!module) std::exit(2);
    const catalog::ReferenceModel model = gauge.referenceModel();
    const auto inputs = randomInputs(
        *gauge.differential, gauge.differential->soakSeed, static_cast<std::size_t>(count),
        [](std::size_t i) { return kControlWords[i % std::size(kControlWords)]; });
    const std::string routine = routineLabel(gauge);
    Tally tally{.engineName = module->engineName()};
    const std::string name = tally.engineName + " " + routine;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t first = 0; first < inputs.size(); first += kBatch) {
        if (first % kProgressEvery == 0 && first != 0) {
            std::printf("  %s: %zu of %zu inputs\n", name.c_str(), first, inputs.size());
            std::fflush(stdout);
        }
        const std::span batch(inputs.data() + first, std::min(kBatch, inputs.size() - first));
        auto calls = module->callTexts(batch);
        module->takeServiceCalls();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            ++tally.checked;
            const catalog::ExpectedText expected =
                model(batch[i].variables, *batch[i].options.argument);
            if (!calls[i] || !agrees(gauge, batch[i], *calls[i], expected)) {
                ++tally.mismatches;
                std::printf("MISMATCH %s %s cw 0x%04x: '%s' vs '%s'\n", routine.c_str(),
                            describe(batch[i]).c_str(), batch[i].options.x87.controlWord,
                            calls[i] ? calls[i]->text.c_str() : calls[i].error().message.c_str(),
                            expected.text.c_str());
            }
        }
    }
    tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return tally;
}

}  // namespace

int main(int argc, char** argv) {
    long inputs = 1000000;
    if (argc > 1) {
        char* end = nullptr;
        inputs = std::strtol(argv[1], &end, 10);
        if (*end != '\0' || inputs <= 0) {
            std::fprintf(stderr, "text_soak: '%s' is not a positive number of inputs\n", argv[1]);
            return 2;
        }
    }
    long mismatches = 0;
    for (const Engine engine : kEngines) {
        if (auto reason = unavailable(engine)) {
            std::printf("%s engine skipped: %s\n", engineLabel(engine).c_str(), reason->c_str());
            continue;
        }
        std::vector<std::pair<std::string, Tally>> tallies;
        const auto start = std::chrono::steady_clock::now();
        std::string name = engineLabel(engine);
        for (const catalog::Gauge& gauge : catalog::gauges()) {
            if (!gauge.problem.empty()) {
                std::printf("%s: %s\n", gauge.name.c_str(), gauge.problem.c_str());
                ++mismatches;
                continue;
            }
            if (!gauge.differential || !gauge.referenceModel()) {
                const std::string key = !gauge.differential ? "differential"
                                        : !gauge.records    ? "records"
                                                            : "referenceModel";
                const std::string* reason = gauge.waiver(key);
                std::printf("%s skipped: its folder gives no %s%s%s\n", gauge.name.c_str(),
                            key.c_str(), reason ? ", waived: " : "", reason ? reason->c_str() : "");
                if (!reason) ++mismatches;
                continue;
            }
            tallies.emplace_back(routineLabel(gauge), soak(engine, gauge, inputs));
            name = tallies.back().second.engineName;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("totals, %s engine (%s), %.1f s:\n", engineLabel(engine).c_str(), name.c_str(),
                    seconds);
        std::size_t width = 0;
        for (const auto& [routine, tally] : tallies) width = std::max(width, routine.size() + 1);
        for (const auto& [routine, tally] : tallies) {
            std::printf("  %-*s %ld inputs checked, %ld mismatches, %.0f inputs/s\n",
                        static_cast<int>(width), (routine + ":").c_str(), tally.checked,
                        tally.mismatches, tally.seconds > 0 ? tally.checked / tally.seconds : 0.0);
            mismatches += tally.mismatches;
        }
    }
    return mismatches == 0 ? 0 : 1;
}
