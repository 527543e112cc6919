// A long differential run of both text routines against the oracle, on both engines, under
// several caller x87 control words: text, result bits, guard bytes, and the x87 state after
// the call (the caller's control word and flags, one result on the stack). The native engine
// is skipped, saying why, where it cannot run.
// Not part of the test run: ./soak.sh [INPUTS] runs it.

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/random_values.h"
#include "host_fixture.h"
#include "oracle.h"

namespace {

using namespace hosttest;
using gaugehost::RandomValues;
using gaugehost::panel::TextCall;
using gaugehost::panel::TextCallInput;

constexpr std::uint16_t kControlWords[] = {0x027F, 0x007F, 0x037F, 0x0E7F, 0x0A7F, 0x0240};
constexpr std::size_t kBatch = 10000;
constexpr std::size_t kProgressEvery = 200000;  // inputs between two progress lines

bool sameResult(double actual, double expected) {
    if (std::isnan(expected)) return std::isnan(actual);
    return std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected);
}

bool leavesTheCallersX87(const TextCall& call, std::uint16_t controlWord) {
    return call.call.fpuControl == controlWord && call.call.fpuStatus == 0x3800 &&
           call.call.fpuDepth == 1;
}

struct Tally {
    long checked = 0;
    long mismatches = 0;
};

void report(const char* routine, const TextCallInput& input, const std::string& got,
            const std::string& want) {
    const auto bits = [](double value) {
        return static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value));
    };
    const auto variable = [&](std::uint32_t id) {
        const auto found = input.variables.find(id);
        return found != input.variables.end() ? bits(found->second) : 0ull;
    };
    std::printf("MISMATCH %s inputs 0x%016llx 0x%016llx 0x%016llx cw 0x%04x: '%s' vs '%s'\n",
                routine, bits(*input.options.argument), variable(2), variable(335),
                input.options.fpuControlWord, got.c_str(), want.c_str());
}

// Runs the inputs in batches; `expect` gives the expected text, `matches` checks the call.
Tally soak(
    ModuleHost& module, const char* routine, std::vector<TextCallInput> inputs,
    const std::function<Expected(const TextCallInput&)>& expect,
    const std::function<bool(const TextCallInput&, const TextCall&, const Expected&)>& matches) {
    Tally tally;
    const std::string name = module.engineName() + " " + routine;
    for (std::size_t first = 0; first < inputs.size(); first += kBatch) {
        if (first % kProgressEvery == 0 && first != 0) {
            std::printf("  %s: %zu of %zu inputs\n", name.c_str(), first, inputs.size());
            std::fflush(stdout);
        }
        const std::span batch(inputs.data() + first, std::min(kBatch, inputs.size() - first));
        auto calls = module.callTexts(batch);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            ++tally.checked;
            const Expected expected = expect(batch[i]);
            if (!calls[i] || !matches(batch[i], *calls[i], expected)) {
                ++tally.mismatches;
                report(routine, batch[i], calls[i] ? calls[i]->text : calls[i].error().message,
                       expected.text);
            }
        }
    }
    return tally;
}

Tally soakReadout(Engine engine, long count) {
    auto module = loadOn(engine, "tolvane");
    if (!module) std::exit(2);
    RandomValues random(0x5EED0001);
    std::vector<TextCallInput> inputs(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        inputs[i].options.argument = random.next();
        inputs[i].options.fpuControlWord = kControlWords[i % std::size(kControlWords)];
    }
    return soak(
        *module, "readoutText", std::move(inputs),
        [](const TextCallInput& input) { return readoutOracle(*input.options.argument); },
        [](const TextCallInput& input, const TextCall& call, const Expected& expected) {
            return call.text == expected.text && call.guardsIntact &&
                   call.resultRaw == x87Loaded(*input.options.argument) &&
                   leavesTheCallersX87(call, input.options.fpuControlWord);
        });
}

Tally soakClearance(Engine engine, long count) {
    auto module = loadOn(engine, "corvan");
    if (!module) std::exit(2);
    RandomValues random(0x5EED0002);
    std::vector<TextCallInput> inputs(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        inputs[i].options.argument = random.next();
        inputs[i].variables[2] = i % 4 == 0 ? random.next() : std::ldexp(random.next(), 8);
        inputs[i].variables[335] = random.nextSelector();
        inputs[i].options.fpuControlWord = kControlWords[i % std::size(kControlWords)];
    }
    return soak(
        *module, "clearanceText", std::move(inputs),
        [](const TextCallInput& input) {
            return clearanceOracle(*input.options.argument, input.variables.at(2),
                                   input.variables.at(335));
        },
        [](const TextCallInput& input, const TextCall& call, const Expected& expected) {
            return call.text == expected.text && call.guardsIntact &&
                   sameResult(call.result, expected.result) &&
                   leavesTheCallersX87(call, input.options.fpuControlWord);
        });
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
    for (const Engine engine : {Engine::emulated, Engine::native}) {
        if (auto reason = unavailable(engine)) {
            std::printf("%s engine skipped: %s\n", engineLabel(engine).c_str(), reason->c_str());
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        const Tally readout = soakReadout(engine, inputs);
        const Tally clearance = soakClearance(engine, inputs);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto module = loadOn(engine, "tolvane");
        const std::string name = module ? module->engineName() : engineLabel(engine);
        std::printf("totals, %s engine (%s), %.1f s:\n", engineLabel(engine).c_str(), name.c_str(),
                    seconds);
        std::printf("  readoutText:   %ld inputs checked, %ld mismatches\n", readout.checked,
                    readout.mismatches);
        std::printf("  clearanceText: %ld inputs checked, %ld mismatches\n", clearance.checked,
                    clearance.mismatches);
        mismatches += readout.mismatches + clearance.mismatches;
    }
    return mismatches == 0 ? 0 : 1;
}
