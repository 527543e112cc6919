#pragma once
// One gauge module on an emulated panel, driven the way the host drives it: loaded and linked,
// started, then frame after frame (update, generate, draw, text), then released and unloaded.
// Problems loading are usage failures (the file is not a loadable gauge module); problems in
// the module's routines are check failures.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>

#include "outcome.h"
#include "panel/gauge_module.h"

namespace gaugehost::cli {

class GaugeSession {
  public:
    // `trace`, when given, receives one line per routine the host calls and one indented line
    // per service the module calls during it.
    static Outcome<std::unique_ptr<GaugeSession>> open(const std::filesystem::path& path,
                                                       std::ostream* trace);

    panel::GaugeModule& module() { return *module_; }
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
    GaugeSession(std::unique_ptr<panel::GaugeModule> module, std::ostream* trace)
        : module_(std::move(module)), trace_(trace) {}

    Outcome<void> callRoutine(panel::GaugeRoutine routine, std::uint32_t value = 0);
    Outcome<void> traced(const std::string& call, const Result<machine::CallResult>& result);
    void traceServices();

    std::unique_ptr<panel::GaugeModule> module_;
    std::ostream* trace_;
};

// A check failure when the text routine wrote outside the host's buffer or left no NUL in it.
Outcome<void> checkTextCall(const panel::TextCall& text, const std::string& fileName);

// "00328" with quotes, bytes outside printable ASCII as \xNN.
std::string quotedText(const std::string& text);

}  // namespace gaugehost::cli
