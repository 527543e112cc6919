#pragma once
// One gauge module on a panel host, on either engine, driven the way the host drives it: loaded
// and linked, started, then frame after frame (update, generate, draw, text), then released and
// unloaded.
// Problems loading are usage failures (the file is not a loadable gauge module); problems in
// the module's routines are check failures.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>

#include "commands.h"
#include "native/native_module.h"
#include "outcome.h"
#include "panel/module_host.h"

namespace gaugehost::cli {

class GaugeSession {
  public:
    // `trace`, when given, receives one line per routine the host calls and one indented line
    // per service the module calls during it.
    static Outcome<std::unique_ptr<GaugeSession>> open(const std::filesystem::path& path,
                                                       std::ostream* trace,
                                                       Engine engine = Engine::emulated);

    panel::ModuleHost& module() { return *module_; }
    // The module's first gauge, as read at load.
    const records::GaugeView& gauge() const { return module_->recordsAtLoad().gauges.front(); }

    // moduleStart, then gaugeQuery, gaugeInstall(0) and gaugeInitialize.
    Outcome<void> start();
    // The host's variables, then gaugeUpdate, gaugeGenerate(0), gaugeDraw and the text
    // routine (its argument: the value of the first source's variable).
    Outcome<panel::TextCall> frame(const std::map<std::uint32_t, double>& variables,
                                   std::uint16_t fpuControlWord);
    // gaugeRelease, moduleStop and the entry routine for process detach.
    Outcome<void> finish();

  private:
    GaugeSession(std::unique_ptr<panel::ModuleHost> module, std::ostream* trace)
        : module_(std::move(module)), trace_(trace) {}

    Outcome<void> callRoutine(panel::GaugeRoutine routine, std::uint32_t value = 0);
    Outcome<void> traced(const std::string& call, const Result<machine::CallResult>& result);
    void traceServices();

    std::unique_ptr<panel::ModuleHost> module_;
    std::ostream* trace_;
};

// The native engine's runner: $GAUGEHOST_RUNNER, else the one built with the tool.
native::RunnerOptions runnerOptions();

// The module loaded, not yet linked and its entry routine not yet called, on `engine`; a load
// failure is a usage failure (the file is no loadable gauge module, or the engine is missing).
Outcome<std::unique_ptr<panel::ModuleHost>> loadModule(const std::filesystem::path& path,
                                                       Engine engine,
                                                       std::optional<std::uint32_t> base = {});

// A check failure when the text routine wrote outside the host's buffer or left no NUL in it.
Outcome<void> checkTextCall(const panel::TextCall& text, const std::string& fileName);

// "00328" with quotes, bytes outside printable ASCII as \xNN.
std::string quotedText(const std::string& text);

}  // namespace gaugehost::cli
