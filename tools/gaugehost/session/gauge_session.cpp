/*
 * Drives one gauge module through the host's call sequence and traces every call. open loads the
 * module with loadModule, using runner paths from runnerOptions, then picks the named gauge or the
 * first one and loads variable names for it. start, cycle and finish each build a list of host
 * calls and run them through make. make hands each outcome to traced to judge it, and traced
 * passes it to record, which drains the module's service calls and debug output into calls_ and
 * the optional trace stream. fetched_ and fetchedSet_ gather the looked-up variables across all
 * calls.
 */
#include "session/gauge_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/hex.h"
#include "common/printable.h"
#include "contract/panel_services.h"
#include "engine/module_loader.h"
#include "session/values.h"
#include "session/variable_names.h"
#include "session/variables_read.h"

namespace gaugehost::cli {

using gaugehost::hex;

namespace {

std::string instructions(std::uint64_t count) {
    // Chooses the singular for a count of exactly 1.
    return std::to_string(count) + (count == 1 ? " instruction" : " instructions");
}

}  // namespace

std::string callName(const panel::HostCall& call) {
    using Kind = panel::HostCall::Kind;
    switch (call.kind) {
        case Kind::entry:
            return "entry routine(" + panel::entryReasonName(call.reason) + ")";
        case Kind::link:
            return "link";
        case Kind::moduleStart:
            return "moduleStart()";
        case Kind::moduleStop:
            return "moduleStop()";
        case Kind::gaugeRoutine:
            // The routine's enum value indexes kGaugeRoutineNames. The value is shown in hex only
            // for routines that takesValue accepts; other routines get empty parentheses.
            return std::string(records::kGaugeRoutineNames[static_cast<unsigned>(call.routine)]) +
                   "(" + (panel::takesValue(call.routine) ? hex(call.value) : std::string()) + ")";
        case Kind::text:
            return "text routine";
    }
    // Reached only when kind holds a value none of the cases name.
    return "?";
}

std::string faultDetail(std::string_view message, std::string_view fileName,
                        std::string_view call) {
    // Strips "prefix: " only when both the prefix and the ": " after it are present, and reports
    // whether it stripped.
    const auto drop = [&message](std::string_view prefix) {
        if (prefix.empty() || !message.starts_with(prefix) ||
            !message.substr(prefix.size()).starts_with(": ")) {
            return false;
        }
        message.remove_prefix(prefix.size() + 2);
        return true;
    };
    // The routine's name is the call's up to its arguments or what follows it.
    const std::string_view routine = call.substr(0, std::min(call.find('('), call.find(" of ")));
    // The routine is dropped only after the file name, so "corvan.gau: gaugeDraw: invalid
    // instruction" becomes "invalid instruction"; a message not led by the file name is returned
    // whole.
    if (drop(fileName)) drop(routine);
    return std::string(message);
}

panel::RunnerOptions runnerOptions(const EngineOptions& engine) {
    // The defaults are paths fixed when the tool is built.
    panel::RunnerOptions options{.runner = GAUGE_RUNNER_PATH,
                                 .confiner = GAUGE_CONFINE_PATH,
                                 .windowsRunner = GAUGE_WINDOWS_RUNNER_PATH,
                                 .wineConfiner = GAUGE_WINE_CONFINE_PATH};
    // Installed, the programs lie in libexec beside the tool's bin; built, in the build tree.
    std::error_code error;
    // If the link cannot be read, the built paths stay.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // From prefix/bin/TOOL this gives prefix/libexec/gaugehost.
        const auto installed = self.parent_path().parent_path() / "libexec" / "gaugehost";
        // Only gauge_runner is checked, but all four paths switch together.
        if (std::filesystem::is_regular_file(installed / "gauge_runner", error)) {
            options.runner = installed / "gauge_runner";
            options.confiner = installed / "gauge_confine";
            options.windowsRunner = installed / "gauge_runner.exe";
            options.wineConfiner = installed / "gauge_wine_confine";
        }
    }
    const char* chosen = std::getenv("GAUGEHOST_RUNNER");
    // The variable is read after the installed check, so it wins; it replaces only the runner, and
    // an empty value is ignored.
    if (chosen != nullptr && *chosen != '\0') options.runner = chosen;
    options.withoutLandlock = engine.withoutLandlock;
    return options;
}

Outcome<std::unique_ptr<panel::ModuleHost>> loadModule(const std::filesystem::path& path,
                                                       const EngineOptions& engine,
                                                       std::optional<std::uint32_t> base) {
    // The entry routine is called by the caller, so that a trace shows it.
    auto loaded = gaugehost::engine::loadModule(path, {.engine = engine.engine,
                                                       .base = base,
                                                       .callEntry = false,
                                                       .runner = runnerOptions(engine)});
    // Every load failure is reported under the code "not-loadable".
    if (!loaded) return usageFailure("not-loadable", loaded.error());
    return std::move(*loaded);
}

Outcome<unsigned> gaugeNamed(const panel::ModuleHost& module, const std::string& name) {
    const auto& gauges = module.recordsAtLoad().gauges;
    std::string names;
    // The first gauge with the name wins; the loop also collects every name for the error message.
    for (unsigned i = 0; i < gauges.size(); ++i) {
        if (gauges[i].name == name) return i;
        names += (names.empty() ? "'" : ", '") + printable(gauges[i].name) + "'";
    }
    return usageFailure(
        module.fileName() + ": no gauge named '" + printable(name) + "'" +
        (names.empty() ? std::string(" (it lists none)") : " (it has " + names + ")"));
}

Outcome<std::unique_ptr<GaugeSession>> GaugeSession::open(const std::filesystem::path& path,
                                                          std::ostream* trace,
                                                          const EngineOptions& engine,
                                                          const std::optional<std::string>& gauge) {
    auto loaded = loadModule(path, engine);
    if (!loaded) return passOn(loaded);
    // The constructor is private, so the session is built with new inside this member.
    std::unique_ptr<GaugeSession> session(new GaugeSession(std::move(*loaded), trace));
    panel::ModuleHost& module = *session->module_;
    const auto& gauges = module.recordsAtLoad().gauges;
    if (gauges.empty()) {
        return usageFailure(module.fileName() + ": Linkage at " + hex(module.linkageAddress()) +
                            " lists no gauge");
    }
    if (gauge) {
        auto index = gaugeNamed(module, *gauge);
        if (!index) return passOn(index);
        session->gaugeIndex_ = *index;
    } else if (gauges.size() > 1) {
        session->warning_ = module.fileName() + " has " + std::to_string(gauges.size()) +
                            " gauges; this is the first, '" + printable(gauges[0].name) +
                            "' (choose one with --gauge)";
    }
    // Names are looked up by the chosen gauge's name, so this runs after the gauge index is
    // settled.
    auto names = variableNamesFor(session->gauge().name);
    if (!names) return usageFailure(names.error());
    session->names_ = std::move(*names);
    return session;
}

std::string GaugeSession::gaugeDescription() const {
    return module_->fileName() + ": gauge '" + printable(gauge().name) + "'";
}

std::vector<std::uint32_t> GaugeSession::variablesRead() const {
    return cli::variablesRead(gauge(), fetched_);
}

void GaugeSession::record(TracedCall call) {
    // Each binding read once a call: on the native engine a read is a round trip.
    std::map<std::uint32_t, std::optional<std::uint32_t>> fetchedBy;
    for (contract::ServiceCall& service : module_->takeServiceCalls()) {
        std::optional<std::uint32_t> variable;
        if (service.slot == contract::kVariableLookup && !service.arguments.empty()) {
            const auto [known, added] = fetchedBy.try_emplace(service.arguments[0]);
            // try_emplace leaves a new entry empty, so variableFetched runs only the first time a
            // binding appears.
            if (added) known->second = variableFetched(*module_, service);
            variable = known->second;
        }
        // The size is checked first, so once kMaxVariablesKept are kept, neither fetched_ nor
        // fetchedSet_ grows; fetchedSet_ keeps fetched_ free of repeats in first-seen order.
        if (variable && fetched_.size() < kMaxVariablesKept &&
            fetchedSet_.insert(*variable).second) {
            fetched_.push_back(*variable);
        }
        call.services.push_back({std::move(service), variable});
    }
    call.debugOutput = module_->takeDebugOutput();
    if (trace_) {
        *trace_ << call.call;
        // A faulting call's line shows only the fault, with no result or instruction count.
        if (call.fault) {
            *trace_ << " -> fault: " << *call.fault << "\n";
        } else {
            if (!call.detail.empty()) {
                *trace_ << call.detail;
            } else {
                *trace_ << (call.eax ? " -> eax " + hex(*call.eax) : " -> (no result)");
            }
            if (call.instructions) *trace_ << ", " << instructions(*call.instructions);
            *trace_ << "\n";
        }
        for (const TracedService& service : call.services) {
            *trace_ << "    " << contract::describe(service.call);
            if (service.variable) *trace_ << ", variable " << names_.label(*service.variable);
            *trace_ << "\n";
        }
        for (const panel::DebugOutput& output : call.debugOutput) {
            *trace_ << "    debug output from " << output.during << ": \""
                    << printable(output.text, "\"") << "\"\n";
        }
    }
    // calls_ keeps growing until takeCalls empties it.
    calls_.push_back(std::move(call));
}

Outcome<void> GaugeSession::make(std::span<const panel::HostCall> calls,
                                 std::optional<panel::TextCall>* text) {
    for (const panel::HostCall& call : calls) {
        // A failing call stops the list, so later calls are not made.
        panel::HostCallOutcome outcome = panel::makeHostCall(*module_, call);
        if (auto ok = traced(call, outcome); !ok) return ok;
        // A later text call in the same list would overwrite an earlier one's result.
        if (text && outcome.text) *text = std::move(outcome.text);
    }
    return {};
}

Outcome<void> GaugeSession::traced(const panel::HostCall& call,
                                   const panel::HostCallOutcome& outcome) {
    using Kind = panel::HostCall::Kind;
    // A successful link is neither traced nor recorded in calls_.
    if (call.kind == Kind::link) {
        if (!outcome.result) return usageFailure("not-linked", outcome.result.error());
        return {};
    }
    TracedCall traced;
    traced.call = callName(call);
    traced.routine = routineCallOf(call);
    // "text routine()" lets faultDetail cut the routine name to "text routine".
    if (call.kind == Kind::text) traced.call += "()";
    if (!outcome.result) {
        // The fault is recorded before the failure is returned, so the trace and calls_ show the
        // faulting call.
        traced.fault =
            faultDetail(outcome.result.error().message, module_->fileName(), traced.call);
        record(std::move(traced));
        return checkFailure("routine-fault", outcome.result.error());
    }
    if (const auto& text = outcome.text) {
        // The result as a double, then ST(0)'s own 80 bits: the double may have rounded them,
        // and converting a signalling NaN sets its quiet bit.
        traced.call = callName(call) + "(" + formatValue(text->argument) + " " +
                      formatBits(text->argument) + ")";
        traced.routine.argument = text->argument;
        traced.text = TextReturned{text->result, text->resultRaw, text->text};
        traced.detail = " -> " + formatValue(text->result) + " (st(0) " +
                        formatBits(text->resultRaw.signExponent, text->resultRaw.mantissa) +
                        "), text " + doubleQuoted(text->text);
    }
    if (panel::returnsInEax(call)) traced.eax = outcome.result->eax;
    if (module_->countsInstructions()) traced.instructions = outcome.result->instructions;
    record(std::move(traced));
    // The call is recorded first, then process attach is judged: any eax other than 1 is a
    // refusal.
    if (call.kind == Kind::entry && call.reason == panel::processAttach &&
        outcome.result->eax != 1) {
        return checkFailure("entry-refused", module_->fileName() +
                                                 ": the entry routine refused process attach (" +
                                                 hex(outcome.result->eax) + ")");
    }
    return {};
}

Outcome<void> GaugeSession::start() {
    // The module's opening calls come before the gauge's.
    std::vector<panel::HostCall> calls = panel::moduleOpening(module_->base());
    for (const panel::HostCall& call : panel::gaugeOpening(gaugeIndex_)) calls.push_back(call);
    return make(calls);
}

Outcome<panel::TextCall> GaugeSession::cycle(const std::map<std::uint32_t, double>& variables,
                                             std::uint16_t fpuControlWord) {
    // The variables are set before the calls, so the routines of this cycle read them.
    module_->variables() = variables;
    std::optional<panel::TextCall> text;
    if (auto made = make(panel::gaugeCycle(gaugeIndex_, {.controlWord = fpuControlWord}), &text);
        !made) {
        return passOn(made);
    }
    return std::move(*text);
}

Outcome<void> GaugeSession::finish() {
    // Closing reverses start: the gauge is closed before the module.
    std::vector<panel::HostCall> calls = panel::gaugeClosing(gaugeIndex_);
    for (const panel::HostCall& call : panel::moduleClosing(module_->base())) calls.push_back(call);
    return make(calls);
}

std::optional<TextCallProblem> textCallProblem(const panel::TextCall& text) {
    if (text.guardsIntact && text.terminated) return std::nullopt;  // most calls: no words made
    const std::string buffer =
        "the host's " + std::to_string(contract::kTextBufferCapacity) + "-byte text buffer";
    // An overrun is the problem, whatever else it broke.
    if (!text.guardsIntact) return TextCallProblem{"text-overrun", "wrote outside " + buffer};
    return TextCallProblem{"text-unterminated", "left no NUL in " + buffer};
}

Outcome<void> checkTextCall(const panel::TextCall& text, const std::string& fileName) {
    if (auto problem = textCallProblem(text)) {
        // The problem's code becomes the check failure's code, and its message follows the file
        // name.
        return checkFailure(problem->code, fileName + ": the text routine " + problem->message);
    }
    return {};
}

}  // namespace gaugehost::cli
