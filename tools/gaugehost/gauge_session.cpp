/*
 * Drives one gauge module through the panel host's order of calls on either engine: load without
 * the entry routine, process attach, link, start, frames, then release, stop and process detach.
 * Every routine call except the text routine passes through traced, which turns a failed call into
 * a check failure and, when a trace stream is set, writes the call, its result and the services it
 * called. GaugeSession::open must succeed before start, frame and finish are called. Helpers here
 * also quote text, choose the native runner and check a text call's buffer.
 */
#include "gauge_session.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/hex.h"
#include "panel/gauge_module.h"
#include "panel/panel_services.h"
#include "values.h"

namespace gaugehost::cli {

using gaugehost::hex;

namespace {

// Only install and generate show their value; install with 0 prints its name with the value in hex
// inside the parentheses, while draw prints its name with empty parentheses.
std::string routineCall(panel::GaugeRoutine routine, std::uint32_t value) {
    const auto index = static_cast<unsigned>(routine);
    const bool takesValue =
        routine == panel::GaugeRoutine::install || routine == panel::GaugeRoutine::generate;
    return std::string(records::kGaugeRoutineNames[index]) + "(" +
           (takesValue ? hex(value) : std::string()) + ")";
}

std::string instructions(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " instruction" : " instructions");
}

}  // namespace

// Control bytes, bytes from 0x7F up, the quote and the backslash each become \xNN, so a newline
// prints as \x0a and a quote as \x22; the eight-byte buffer holds those four characters and the
// NUL.
std::string quotedText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

native::RunnerOptions runnerOptions() {
    // An unset or empty variable falls back to the runner path fixed when the tool was built.
    const char* chosen = std::getenv("GAUGEHOST_RUNNER");
    return {.runner = chosen != nullptr && *chosen != '\0' ? chosen : GAUGE_RUNNER_PATH};
}

Outcome<std::unique_ptr<panel::ModuleHost>> loadModule(const std::filesystem::path& path,
                                                       Engine engine,
                                                       std::optional<std::uint32_t> base) {
    // The entry routine is called by the caller, so that a trace shows it.
    if (engine == Engine::emulated) {
        panel::LoadOptions options;
        options.callEntry = false;
        // When base is given, the engine is asked to place the module at that address; compare
        // uses this to put both engines at one base.
        options.base = base;
        auto loaded = panel::GaugeModule::load(path, options);
        if (!loaded) return usageFailure(loaded.error());
        return std::unique_ptr<panel::ModuleHost>(std::move(*loaded));
    }
    native::NativeLoadOptions options;
    options.runner = runnerOptions();
    options.callEntry = false;
    options.base = base;
    auto loaded = native::NativeModule::load(path, options);
    if (!loaded) return usageFailure(loaded.error());
    return std::unique_ptr<panel::ModuleHost>(std::move(*loaded));
}

Outcome<std::unique_ptr<GaugeSession>> GaugeSession::open(const std::filesystem::path& path,
                                                          std::ostream* trace, Engine engine) {
    auto loaded = loadModule(path, engine);
    if (!loaded) return std::unexpected(loaded.error());
    std::unique_ptr<GaugeSession> session(new GaugeSession(std::move(*loaded), trace));
    panel::ModuleHost& module = *session->module_;

    // Process attach runs before link, with the module's base as the instance; a failure reported
    // by traced is turned into a usage failure with the same message.
    auto attached = module.callEntry(panel::processAttach, module.base(), 0);
    if (auto ok = session->traced("entry routine(process attach)", attached); !ok) {
        return usageFailure(ok.error().message);
    }
    // Any EAX other than 1 counts as a refusal, and the value is included in the message.
    if (attached->eax != 1) {
        return usageFailure(module.fileName() + ": the entry routine refused process attach (" +
                            hex(attached->eax) + ")");
    }
    if (auto linked = module.link(); !linked) return usageFailure(linked.error());
    // A module that links but lists no gauge is rejected here, which lets gauge() rely on front().
    if (module.recordsAtLoad().gauges.empty()) {
        return usageFailure(module.fileName() + ": Linkage at " + hex(module.linkageAddress()) +
                            " lists no gauge");
    }
    return session;
}

Outcome<void> GaugeSession::traced(const std::string& call,
                                   const Result<machine::CallResult>& result) {
    // A failed call writes no trace line; its error becomes a check failure.
    if (!result) return checkFailure(result.error());
    if (trace_) {
        // The module start and stop routines return nothing: their EAX is noise.
        const bool returnsNothing = call == "moduleStart()" || call == "moduleStop()";
        *trace_ << call << (returnsNothing ? " -> (no result)" : " -> eax " + hex(result->eax));
        // Instruction counts are added only on engines that count them.
        if (module_->countsInstructions()) *trace_ << ", " << instructions(result->instructions);
        *trace_ << "\n";
        traceServices();
    }
    return {};
}

// Takes the module's pending service calls and prints each one indented under its routine's line.
void GaugeSession::traceServices() {
    for (const panel::ServiceCall& call : module_->takeServiceCalls()) {
        if (trace_) *trace_ << "    " << panel::describe(call) << "\n";
    }
}

Outcome<void> GaugeSession::callRoutine(panel::GaugeRoutine routine, std::uint32_t value) {
    return traced(routineCall(routine, value), module_->callGaugeRoutine(routine, value));
}

Outcome<void> GaugeSession::start() {
    // start stops at the first routine that fails, and install gets the value 0 from callRoutine's
    // default.
    if (auto ok = traced("moduleStart()", module_->callModuleStart()); !ok) return ok;
    for (const auto routine : {panel::GaugeRoutine::query, panel::GaugeRoutine::install,
                               panel::GaugeRoutine::initialize}) {
        if (auto ok = callRoutine(routine); !ok) return ok;
    }
    return {};
}

Outcome<panel::TextCall> GaugeSession::frame(const std::map<std::uint32_t, double>& variables,
                                             std::uint16_t fpuControlWord) {
    // The host's variables replace the whole map before update runs, so a variable absent from
    // this frame's map is not kept from the last frame.
    module_->variables() = variables;
    for (const auto routine :
         {panel::GaugeRoutine::update, panel::GaugeRoutine::generate, panel::GaugeRoutine::draw}) {
        if (auto ok = callRoutine(routine); !ok) return std::unexpected(ok.error());
    }
    panel::TextCallOptions options;
    options.fpuControlWord = fpuControlWord;
    auto text = module_->callText(options);
    // Only a failure of the call itself ends the frame; a write outside the buffer or a missing
    // NUL is left to checkTextCall.
    if (!text) return checkFailure(text.error());
    if (trace_) {
        // The result as a double, then ST(0)'s own 80 bits: the double may have rounded them,
        // and converting a signalling NaN sets its quiet bit.
        *trace_ << "text routine(" << formatValue(text->argument) << " "
                << formatBits(text->argument) << ") -> " << formatValue(text->result) << " (st(0) "
                << formatBits(text->resultRaw.signExponent, text->resultRaw.mantissa) << "), text "
                << quotedText(text->text);
        if (module_->countsInstructions()) *trace_ << ", " << instructions(text->call.instructions);
        *trace_ << "\n";
        traceServices();
    }
    return *text;
}

Outcome<void> GaugeSession::finish() {
    // finish stops at the first step that fails, so later steps are skipped.
    if (auto ok = callRoutine(panel::GaugeRoutine::release); !ok) return ok;
    if (auto ok = traced("moduleStop()", module_->callModuleStop()); !ok) return ok;
    return traced("entry routine(process detach)",
                  module_->callEntry(panel::processDetach, module_->base(), 0));
}

Outcome<void> checkTextCall(const panel::TextCall& text, const std::string& fileName) {
    const std::string buffer = std::to_string(panel::kTextBufferCapacity) + "-byte text buffer";
    // The guards are checked before the terminator, so a call that did both reports the write
    // outside the buffer.
    if (!text.guardsIntact) {
        return checkFailure(fileName + ": the text routine wrote outside the host's " + buffer);
    }
    if (!text.terminated) {
        return checkFailure(fileName + ": the text routine left no NUL in the host's " + buffer);
    }
    return {};
}

}  // namespace gaugehost::cli
