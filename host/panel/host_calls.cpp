/*
 * Turns each call the host makes into a plain value, strings those values into the stages of a
 * module's life, and hands each one to the matching ModuleHost method. Each factory fills only the
 * fields its kind reads and leaves the rest at their defaults. The stage builders join these
 * values in the host's order, and moduleLife chains the stages for a given number of gauges.
 * makeHostCall turns each kind into one call on the module and keeps a text call's written text
 * beside its registers.
 */
#include "panel/host_calls.h"

namespace gaugehost::panel {

HostCall HostCall::entry(std::uint32_t reason, std::uint32_t instance, std::uint32_t reserved) {
    return {.kind = Kind::entry, .reason = reason, .instance = instance, .reserved = reserved};
}

HostCall HostCall::link() {
    return {.kind = Kind::link};
}

HostCall HostCall::moduleStart() {
    return {.kind = Kind::moduleStart};
}

HostCall HostCall::moduleStop() {
    return {.kind = Kind::moduleStop};
}

HostCall HostCall::gaugeRoutine(GaugeRoutine routine, unsigned gauge, std::uint32_t value,
                                contract::CallerX87 x87) {
    return {
        .kind = Kind::gaugeRoutine, .routine = routine, .value = value, .gauge = gauge, .x87 = x87};
}

HostCall HostCall::text(unsigned gauge, contract::CallerX87 x87, std::optional<double> argument) {
    return {.kind = Kind::text, .gauge = gauge, .x87 = x87, .argument = argument};
}

std::string entryReasonName(std::uint32_t reason) {
    switch (reason) {
        case processDetach:
            return "process detach";
        case processAttach:
            return "process attach";
        case threadAttach:
            return "thread attach";
        case threadDetach:
            return "thread detach";
    }
    // Any other reason falls through to its decimal number, so reason 7 yields "7".
    return std::to_string(reason);
}

bool returnsInEax(const HostCall& call) {
    return call.kind == HostCall::Kind::entry || call.kind == HostCall::Kind::gaugeRoutine;
}

std::vector<HostCall> moduleOpening(std::uint32_t base) {
    // The base goes in as the instance word, and the reserved word is 0.
    return {HostCall::entry(processAttach, base, 0), HostCall::link(), HostCall::moduleStart()};
}

std::vector<HostCall> gaugeOpening(unsigned gauge) {
    return {HostCall::gaugeRoutine(GaugeRoutine::query, gauge),
            HostCall::gaugeRoutine(GaugeRoutine::install, gauge),
            HostCall::gaugeRoutine(GaugeRoutine::initialize, gauge)};
}

std::vector<HostCall> gaugeCycle(unsigned gauge, contract::CallerX87 x87) {
    return {HostCall::gaugeRoutine(GaugeRoutine::update, gauge),
            HostCall::gaugeRoutine(GaugeRoutine::generate, gauge),
            HostCall::gaugeRoutine(GaugeRoutine::draw, gauge), HostCall::text(gauge, x87)};
}

std::vector<HostCall> gaugeClosing(unsigned gauge) {
    return {HostCall::gaugeRoutine(GaugeRoutine::release, gauge)};
}

std::vector<HostCall> gaugeRoutines(unsigned gauge, std::uint32_t value) {
    std::vector<HostCall> calls;
    // Walks the enumerators from 0 up to release inclusive, so the routines must be numbered
    // consecutively in the host's order. Every call is given the same `value`.
    for (unsigned index = 0; index <= static_cast<unsigned>(GaugeRoutine::release); ++index) {
        calls.push_back(HostCall::gaugeRoutine(static_cast<GaugeRoutine>(index), gauge, value));
    }
    return calls;
}

std::vector<HostCall> moduleClosing(std::uint32_t base) {
    return {HostCall::moduleStop(), HostCall::entry(processDetach, base, 0)};
}

std::vector<HostCall> moduleLife(std::uint32_t base, unsigned gauges) {
    // Each gauge's opening, cycle and closing run to the end before the next gauge starts. For 2
    // gauges the list is 3 + 2 × (3 + 4 + 1) + 2 = 21 calls; for 0 gauges it is the 5 module calls
    // alone.
    std::vector<HostCall> calls = moduleOpening(base);
    for (unsigned gauge = 0; gauge < gauges; ++gauge) {
        for (auto stage : {gaugeOpening(gauge), gaugeCycle(gauge), gaugeClosing(gauge)}) {
            calls.insert(calls.end(), stage.begin(), stage.end());
        }
    }
    for (const HostCall& call : moduleClosing(base)) calls.push_back(call);
    return calls;
}

HostCallOutcome makeHostCall(ModuleHost& module, const HostCall& call) {
    switch (call.kind) {
        case HostCall::Kind::entry:
            // Only a text call fills the second member; every other kind leaves it empty.
            return {module.callEntry(call.reason, call.instance, call.reserved), std::nullopt};
        case HostCall::Kind::link: {
            auto linked = module.link();
            if (!linked) return {passOn(linked), std::nullopt};
            // A successful link reports an empty CallResult because no routine ran. A failed link
            // passes its error on.
            return {contract::CallResult{}, std::nullopt};
        }
        case HostCall::Kind::moduleStart:
            return {module.callModuleStart(), std::nullopt};
        case HostCall::Kind::moduleStop:
            return {module.callModuleStop(), std::nullopt};
        case HostCall::Kind::gaugeRoutine:
            return {module.callGaugeRoutine(call.routine, call.value, call.gauge, call.x87),
                    std::nullopt};
        case HostCall::Kind::text: {
            auto text =
                module.callText({.argument = call.argument, .x87 = call.x87, .gauge = call.gauge});
            if (!text) return {passOn(text), std::nullopt};
            // Braced initializers are evaluated left to right, so `text->call` is copied before
            // `*text` is moved from.
            return {text->call, std::move(*text)};
        }
    }
    // Reached only when `kind` holds a value outside the enumerators.
    return {fail("unknown host call"), std::nullopt};
}

}  // namespace gaugehost::panel
