#pragma once
// Random inputs of a gauge's text routine, as its folder's expectations.json describes them
// (the argument, then each variable it reads, each of a kind), for the differential tests and
// the soak; and what a call must give for one, by the folder's reference model.

#include <cmath>
#include <string>
#include <vector>

#include "common/random_values.h"
#include "text_cases.h"
#include "x87_values.h"

namespace hosttest {

inline double draw(gaugehost::RandomValues& random, catalog::InputKind kind, std::size_t index) {
    switch (kind) {
        case catalog::InputKind::elevation256:
            return index % 4 == 0 ? random.next() : std::ldexp(random.next(), 8);
        case catalog::InputKind::selector:
            return random.nextSelector();
        case catalog::InputKind::value:
            break;
    }
    return random.next();
}

// `count` inputs drawn from `seed`; `controlWord(i)` gives the caller's x87 control word of each.
template <class ControlWord>
std::vector<TextCallInput> randomInputs(const catalog::Differential& inputs, std::uint64_t seed,
                                        std::size_t count, const ControlWord& controlWord) {
    gaugehost::RandomValues random(seed);
    std::vector<TextCallInput> drawn(count);
    for (std::size_t i = 0; i < count; ++i) {
        drawn[i].options.argument = draw(random, inputs.argument, i);
        for (const catalog::RandomVariable& variable : inputs.variables) {
            drawn[i].variables[variable.id] = draw(random, variable.kind, i);
        }
        drawn[i].options.x87.controlWord = controlWord(i);
    }
    return drawn;
}

// The input in a line: the argument and each variable, as bits.
inline std::string describe(const TextCallInput& input) {
    std::string line = "argument " + hexBits(input.options.argument.value_or(0.0));
    for (const auto& [id, value] : input.variables) {
        line += " variable " + std::to_string(id) + " " + hexBits(value);
    }
    return line;
}

// Whether the call gave what the reference model says, with its buffer intact, its argument
// handed back where the routine does that, and the caller's x87 as the caller had it.
inline bool agrees(const catalog::Gauge& gauge, const TextCallInput& input, const TextCall& call,
                   const catalog::ExpectedText& expected) {
    const double argument = *input.options.argument;
    return call.text == expected.text && call.guardsIntact &&
           sameResult(call.result, expected.result) &&
           (!gauge.text || !gauge.text->returnsArgument || call.resultRaw == x87Loaded(argument)) &&
           call.call.fpuControl == input.options.x87.controlWord && call.call.fpuStatus == 0x3800 &&
           call.call.fpuDepth == 1;
}

}  // namespace hosttest
