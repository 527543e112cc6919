#pragma once
// One gauge module on a panel host, on either engine, driven the way the host drives it: loaded
// and linked, started, then cycle after cycle (update, generate, draw, text), then released and
// unloaded. Problems loading are usage failures (the file is not a loadable gauge module); a
// routine that faults, the entry routine included, is a check failure.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "panel/host_calls.h"
#include "panel/module_host.h"
#include "session/engine_options.h"
#include "session/outcome.h"
#include "session/routine_call.h"
#include "variables/known_variables.h"

namespace gaugehost::cli {

// A service the module called during a call, and the variable it fetched if it fetched one.
struct TracedService {
    contract::ServiceCall call;
    std::optional<std::uint32_t> variable;
};

// What the text routine gave back: ST(0) as a double and as the routine left it, and the text.
struct TextReturned {
    double result = 0;
    contract::Float80 st0;
    std::string text;
};

// One call the host made, as the trace shows it.
struct TracedCall {
    std::string call;                           // "gaugeInstall(0x00000000)"
    RoutineCall routine;                        // the same call for JSON
    std::optional<std::uint32_t> eax;           // none for routines that return nothing
    std::optional<std::uint64_t> instructions;  // where the engine counts them
    std::string detail;                         // the text routine's result and text
    std::optional<TextReturned> text;           // the text routine's, when it returned
    std::optional<std::string> fault;           // the call failed with this
    std::vector<TracedService> services;
    std::vector<panel::DebugOutput> debugOutput;  // what the module wrote as debug output
};

class GaugeSession {
  public:
    // `trace`, when given, receives one line per routine the host calls (with its fault, if it
    // faults) and one indented line per service the module calls during it, with the variable a
    // lookup fetched. `gauge` names the gauge to drive; without it, the first (with a warning()
    // when there are several).
    static Outcome<std::unique_ptr<GaugeSession>> open(
        const std::filesystem::path& path, std::ostream* trace, const EngineOptions& engine = {},
        const std::optional<std::string>& gauge = {});

    panel::ModuleHost& module() { return *module_; }
    // The gauge driven, as read at load.
    const records::GaugeView& gauge() const { return module_->recordsAtLoad().gauges[gaugeIndex_]; }
    unsigned gaugeIndex() const { return gaugeIndex_; }
    // "m.gau: gauge 'name'", for messages.
    std::string gaugeDescription() const;
    // The names of the host's variables and of the gauge's own.
    const variables::VariableNames& names() const { return names_; }
    const std::optional<std::string>& warning() const { return warning_; }
    // The variables the gauge read in the calls so far: its text element's sources, then those
    // its routines fetched, each once.
    std::vector<std::uint32_t> variablesRead() const;
    // Every call made so far, for a report.
    const std::vector<TracedCall>& calls() const { return calls_; }
    // The calls made so far, forgotten here (a long-running session keeps only what it takes).
    std::vector<TracedCall> takeCalls() { return std::exchange(calls_, {}); }

    // The module opened and the gauge opened (panel/host_calls.h): the entry routine for process
    // attach and the link to the host's services, then moduleStart, gaugeQuery, gaugeInstall(0)
    // and gaugeInitialize.
    Outcome<void> start();
    // The host's variables, then the gauge's cycle: gaugeUpdate, gaugeGenerate(0), gaugeDraw and
    // the text routine (its argument: the value of the first source's variable).
    Outcome<panel::TextCall> cycle(const std::map<std::uint32_t, double>& variables,
                                   std::uint16_t fpuControlWord);
    // The gauge closed and the module closed: gaugeRelease, moduleStop and the entry routine for
    // process detach.
    Outcome<void> finish();

  private:
    GaugeSession(std::unique_ptr<panel::ModuleHost> module, std::ostream* trace)
        : module_(std::move(module)), trace_(trace) {}

    // Makes the calls in order, each traced, up to the first that fails; what a text call among
    // them wrote goes to `text`.
    Outcome<void> make(std::span<const panel::HostCall> calls,
                       std::optional<panel::TextCall>* text = nullptr);
    // What a call gave, traced and judged: a link that fails is a usage failure; a routine that
    // faults is a check failure, as is an entry routine that refuses process attach.
    Outcome<void> traced(const panel::HostCall& call, const panel::HostCallOutcome& outcome);
    void record(TracedCall call);

    std::unique_ptr<panel::ModuleHost> module_;
    std::ostream* trace_;
    unsigned gaugeIndex_ = 0;
    std::optional<std::string> warning_;
    variables::VariableNames names_;
    std::vector<TracedCall> calls_;
    // The variables fetched by lookups so far, each once, in order. A module may fetch any number
    // of them; past this many the rest are not kept.
    static constexpr std::size_t kMaxVariablesKept = 4096;
    std::vector<std::uint32_t> fetched_;
    std::set<std::uint32_t> fetchedSet_;
};

// A host call as traces and reports name it: "entry routine(process attach)", "moduleStart()",
// "gaugeInstall(0x00000000)", "gaugeUpdate()" (only install and generate take the value),
// "text routine".
std::string callName(const panel::HostCall& call);

// A module call's failure message without the module and the routine it starts with, for a
// report that names them already: "invalid instruction at eip 0x10001030" of "corvan.gau:
// gaugeDraw: invalid instruction at eip 0x10001030". `call` names the routine as a report does
// ("gaugeDraw()", "text routine of gauge 'corvan'"), or is empty where only the module is named.
std::string faultDetail(std::string_view message, std::string_view fileName,
                        std::string_view call = {});

// The native engine's runner: $GAUGEHOST_RUNNER, else the one installed or built with the
// tool, started by the gauge_confine beside the tool's own, on the path `engine` asks for.
panel::RunnerOptions runnerOptions(const EngineOptions& engine);

// The module loaded, not yet linked and its entry routine not yet called, on `engine`; a load
// failure is a usage failure (the file is no loadable gauge module, or the engine is missing).
Outcome<std::unique_ptr<panel::ModuleHost>> loadModule(const std::filesystem::path& path,
                                                       const EngineOptions& engine,
                                                       std::optional<std::uint32_t> base = {});

// The gauge named `name` in the module's records, or a usage failure naming those there are.
Outcome<unsigned> gaugeNamed(const panel::ModuleHost& module, const std::string& name);

// What a text call broke of the host's text buffer, as a finding's code and what the routine
// did ("wrote outside the host's 32-byte text buffer"); nothing when the buffer is sound.
struct TextCallProblem {
    std::string code;  // "text-overrun" or "text-unterminated"
    std::string message;
};
std::optional<TextCallProblem> textCallProblem(const panel::TextCall& text);

// A check failure when the text routine wrote outside the host's buffer or left no NUL in it.
Outcome<void> checkTextCall(const panel::TextCall& text, const std::string& fileName);

}  // namespace gaugehost::cli
