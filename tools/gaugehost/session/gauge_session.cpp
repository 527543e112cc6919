#include "session/gauge_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/hex.h"
#include "common/printable.h"
#include "panel/gauge_module.h"
#include "panel/panel_services.h"
#include "session/values.h"
#include "session/variable_names.h"
#include "session/variables_read.h"

namespace gaugehost::cli {

using gaugehost::hex;

namespace {

std::string instructions(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " instruction" : " instructions");
}

}  // namespace

std::string routineCall(panel::GaugeRoutine routine, std::uint32_t value) {
    const auto index = static_cast<unsigned>(routine);
    const bool takesValue =
        routine == panel::GaugeRoutine::install || routine == panel::GaugeRoutine::generate;
    return std::string(records::kGaugeRoutineNames[index]) + "(" +
           (takesValue ? hex(value) : std::string()) + ")";
}

std::string faultDetail(std::string_view message, std::string_view fileName,
                        std::string_view call) {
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
    if (drop(fileName)) drop(routine);
    return std::string(message);
}

native::RunnerOptions runnerOptions(const EngineOptions& engine) {
    native::RunnerOptions options{.runner = GAUGE_RUNNER_PATH, .confiner = GAUGE_CONFINE_PATH};
    // Installed, both programs lie in libexec beside the tool's bin; built, in the build tree.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto installed = self.parent_path().parent_path() / "libexec" / "gaugehost";
        if (std::filesystem::is_regular_file(installed / "gauge_runner", error)) {
            options.runner = installed / "gauge_runner";
            options.confiner = installed / "gauge_confine";
        }
    }
    const char* chosen = std::getenv("GAUGEHOST_RUNNER");
    if (chosen != nullptr && *chosen != '\0') options.runner = chosen;
    options.path =
        engine.engine == Engine::qemu ? native::RunnerPath::qemu : native::RunnerPath::any;
    options.withoutLandlock = engine.withoutLandlock;
    return options;
}

Outcome<std::unique_ptr<panel::ModuleHost>> loadModule(const std::filesystem::path& path,
                                                       const EngineOptions& engine,
                                                       std::optional<std::uint32_t> base) {
    // The entry routine is called by the caller, so that a trace shows it.
    if (engine.engine == Engine::emulated) {
        panel::LoadOptions options;
        options.callEntry = false;
        options.base = base;
        auto loaded = panel::GaugeModule::load(path, options);
        if (!loaded) return usageFailure("not-loadable", loaded.error());
        return std::unique_ptr<panel::ModuleHost>(std::move(*loaded));
    }
    native::NativeLoadOptions options;
    options.runner = runnerOptions(engine);
    options.callEntry = false;
    options.base = base;
    auto loaded = native::NativeModule::load(path, options);
    if (!loaded) return usageFailure("not-loadable", loaded.error());
    return std::unique_ptr<panel::ModuleHost>(std::move(*loaded));
}

Outcome<unsigned> gaugeNamed(const panel::ModuleHost& module, const std::string& name) {
    const auto& gauges = module.recordsAtLoad().gauges;
    std::string names;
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
    for (panel::ServiceCall& service : module_->takeServiceCalls()) {
        std::optional<std::uint32_t> variable;
        if (service.slot == panel::kVariableLookup && !service.arguments.empty()) {
            const auto [known, added] = fetchedBy.try_emplace(service.arguments[0]);
            if (added) known->second = variableFetched(*module_, service);
            variable = known->second;
        }
        if (variable && fetched_.size() < kMaxVariablesKept &&
            fetchedSet_.insert(*variable).second) {
            fetched_.push_back(*variable);
        }
        call.services.push_back({std::move(service), variable});
    }
    if (trace_) {
        *trace_ << call.call;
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
            *trace_ << "    " << panel::describe(service.call);
            if (service.variable) *trace_ << ", variable " << names_.label(*service.variable);
            *trace_ << "\n";
        }
    }
    calls_.push_back(std::move(call));
}

Outcome<void> GaugeSession::traced(RoutineCall routine, const std::string& call,
                                   const Result<machine::CallResult>& result, Returns returns) {
    TracedCall traced;
    traced.call = call;
    traced.routine = std::move(routine);
    if (!result) {
        traced.fault = faultDetail(result.error().message, module_->fileName(), call);
        record(std::move(traced));
        return checkFailure("routine-fault", result.error());
    }
    if (returns == Returns::value) traced.eax = result->eax;
    if (module_->countsInstructions()) traced.instructions = result->instructions;
    record(std::move(traced));
    return {};
}

Outcome<void> GaugeSession::callRoutine(panel::GaugeRoutine routine, std::uint32_t value) {
    return traced(gaugeRoutineCall(routine, value, gaugeIndex_), routineCall(routine, value),
                  module_->callGaugeRoutine(routine, value, gaugeIndex_));
}

Outcome<void> GaugeSession::start() {
    panel::ModuleHost& module = *module_;
    auto attached = module.callEntry(panel::processAttach, module.base(), 0);
    if (auto ok = traced(entryRoutineCall(module.base(), panel::processAttach, 0),
                         "entry routine(process attach)", attached);
        !ok) {
        return ok;
    }
    if (attached->eax != 1) {
        return checkFailure("entry-refused", module.fileName() +
                                                 ": the entry routine refused process attach (" +
                                                 hex(attached->eax) + ")");
    }
    if (auto linked = module.link(); !linked) return usageFailure("not-linked", linked.error());
    if (auto ok = traced(moduleRoutineCall("moduleStart"), "moduleStart()",
                         module_->callModuleStart(), Returns::nothing);
        !ok) {
        return ok;
    }
    for (const auto routine : {panel::GaugeRoutine::query, panel::GaugeRoutine::install,
                               panel::GaugeRoutine::initialize}) {
        if (auto ok = callRoutine(routine); !ok) return ok;
    }
    return {};
}

Outcome<panel::TextCall> GaugeSession::cycle(const std::map<std::uint32_t, double>& variables,
                                             std::uint16_t fpuControlWord) {
    module_->variables() = variables;
    for (const auto routine :
         {panel::GaugeRoutine::update, panel::GaugeRoutine::generate, panel::GaugeRoutine::draw}) {
        if (auto ok = callRoutine(routine); !ok) return passOn(ok);
    }
    panel::TextCallOptions options;
    options.fpuControlWord = fpuControlWord;
    options.gauge = gaugeIndex_;
    auto text = module_->callText(options);
    if (!text) {
        TracedCall failed;
        failed.call = "text routine()";
        failed.routine = textRoutineCall(gaugeIndex_, std::nullopt, fpuControlWord);
        failed.fault = faultDetail(text.error().message, module_->fileName(), failed.call);
        record(std::move(failed));
        return checkFailure("routine-fault", text.error());
    }
    // The result as a double, then ST(0)'s own 80 bits: the double may have rounded them, and
    // converting a signalling NaN sets its quiet bit.
    TracedCall call;
    call.call =
        "text routine(" + formatValue(text->argument) + " " + formatBits(text->argument) + ")";
    call.routine = textRoutineCall(gaugeIndex_, text->argument, fpuControlWord);
    call.text = TextReturned{text->result, text->resultRaw, text->text};
    call.detail = " -> " + formatValue(text->result) + " (st(0) " +
                  formatBits(text->resultRaw.signExponent, text->resultRaw.mantissa) + "), text " +
                  doubleQuoted(text->text);
    if (module_->countsInstructions()) call.instructions = text->call.instructions;
    record(std::move(call));
    return *text;
}

Outcome<void> GaugeSession::finish() {
    if (auto ok = callRoutine(panel::GaugeRoutine::release); !ok) return ok;
    if (auto ok = traced(moduleRoutineCall("moduleStop"), "moduleStop()", module_->callModuleStop(),
                         Returns::nothing);
        !ok) {
        return ok;
    }
    return traced(entryRoutineCall(module_->base(), panel::processDetach, 0),
                  "entry routine(process detach)",
                  module_->callEntry(panel::processDetach, module_->base(), 0));
}

std::optional<TextCallProblem> textCallProblem(const panel::TextCall& text) {
    const std::string buffer =
        "the host's " + std::to_string(panel::kTextBufferCapacity) + "-byte text buffer";
    // An overrun is the problem, whatever else it broke.
    if (!text.guardsIntact) return TextCallProblem{"text-overrun", "wrote outside " + buffer};
    if (!text.terminated) return TextCallProblem{"text-unterminated", "left no NUL in " + buffer};
    return std::nullopt;
}

Outcome<void> checkTextCall(const panel::TextCall& text, const std::string& fileName) {
    if (auto problem = textCallProblem(text)) {
        return checkFailure(problem->code, fileName + ": the text routine " + problem->message);
    }
    return {};
}

}  // namespace gaugehost::cli
