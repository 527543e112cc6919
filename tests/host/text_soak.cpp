// A long differential run of both text routines against the oracle, under several caller x87
// control words: text, result bits, guard bytes and the control word after the call.
// Not part of the test run: ./soak.sh [INPUTS] runs it.

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_fixture.h"
#include "oracle.h"
#include "random_values.h"

namespace {

using namespace hosttest;

constexpr std::uint16_t kControlWords[] = {0x027F, 0x007F, 0x037F, 0x0E7F, 0x0A7F, 0x0240};

bool sameResult(double actual, double expected) {
    if (std::isnan(expected)) return std::isnan(actual);
    return std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected);
}

struct Tally {
    long checked = 0;
    long mismatches = 0;
};

void report(const char* routine, std::uint64_t a, std::uint64_t b, std::uint64_t c,
            std::uint16_t controlWord, const std::string& got, const std::string& want) {
    std::printf("MISMATCH %s inputs 0x%016llx 0x%016llx 0x%016llx cw 0x%04x: '%s' vs '%s'\n",
                routine, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                static_cast<unsigned long long>(c), controlWord, got.c_str(), want.c_str());
}

Tally soakReadout(long inputs) {
    Tally tally;
    auto module = loadLinked("tolvane");
    if (!module) std::exit(2);
    RandomValues random(0x5EED0001);
    for (long i = 0; i < inputs; ++i) {
        const double value = random.next();
        const std::uint16_t cw = kControlWords[i % std::size(kControlWords)];
        auto call = module->callText({.argument = value, .fpuControlWord = cw, .gauge = 0});
        ++tally.checked;
        const Expected expected = readoutOracle(value);
        if (!call || call->text != expected.text || !call->guardsIntact ||
            call->call.fpuControl != cw || !isX87LoadOf(call->resultRaw, value)) {
            ++tally.mismatches;
            report("readoutText", std::bit_cast<std::uint64_t>(value), 0, 0, cw,
                   call ? call->text : call.error().message, expected.text);
        }
    }
    return tally;
}

Tally soakClearance(long inputs) {
    Tally tally;
    auto module = loadLinked("corvan");
    if (!module) std::exit(2);
    RandomValues random(0x5EED0002);
    for (long i = 0; i < inputs; ++i) {
        const double height = random.next();
        const double ground = i % 4 == 0 ? random.next() : std::ldexp(random.next(), 8);
        const double unit = random.nextSelector();
        const std::uint16_t cw = kControlWords[i % std::size(kControlWords)];
        module->variables()[2] = ground;
        module->variables()[335] = unit;
        auto call = module->callText({.argument = height, .fpuControlWord = cw, .gauge = 0});
        ++tally.checked;
        const Expected expected = clearanceOracle(height, ground, unit);
        if (!call || call->text != expected.text || !call->guardsIntact ||
            call->call.fpuControl != cw || !sameResult(call->result, expected.result)) {
            ++tally.mismatches;
            report("clearanceText", std::bit_cast<std::uint64_t>(height),
                   std::bit_cast<std::uint64_t>(ground), std::bit_cast<std::uint64_t>(unit), cw,
                   call ? call->text : call.error().message, expected.text);
        }
        module->takeServiceCalls();
    }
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
    const auto start = std::chrono::steady_clock::now();
    const Tally readout = soakReadout(inputs);
    const Tally clearance = soakClearance(inputs);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("readoutText:   %ld inputs checked, %ld mismatches\n", readout.checked,
                readout.mismatches);
    std::printf("clearanceText: %ld inputs checked, %ld mismatches\n", clearance.checked,
                clearance.mismatches);
    std::printf("%.1f s\n", seconds);
    return readout.mismatches + clearance.mismatches == 0 ? 0 : 1;
}
