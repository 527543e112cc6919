// gaugehost: see a gauge module's records, run it, draw it, play it through a time series and
// compare it with a real x87, on a panel host of its own, without the simulator.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/serve_program.h"
#include "commands/commands.h"
#include "reports/output_file.h"

namespace {

using namespace gaugehost::cli;

// Reports go to standard output through a stream that knows why a write failed.
DescriptorStream& standardOutput() {
    static DescriptorStream out(STDOUT_FILENO);
    return out;
}

int finish(const Outcome<void>& outcome) {
    const int error = standardOutput().flushAndError();
    std::string writeFailure;
    if (error != 0)
        writeFailure = std::string("cannot write to standard output: ") + std::strerror(error);
    if (!outcome) {
        std::cerr << "gaugehost: " << outcome.error().message << "\n";
        if (error != 0) std::cerr << "gaugehost: " << writeFailure << "\n";
        return error != 0 ? kExitUsage : outcome.error().status;
    }
    if (error != 0) {
        std::cerr << "gaugehost: " << writeFailure << "\n";
        return kExitUsage;
    }
    return kExitOk;
}

bool writesToStandardOutput(const std::optional<std::filesystem::path>& output) {
    return output && output->string() == kStandardStream;
}

Outcome<void> dispatch(const Command& command) {
    Streams streams{standardOutput(), std::cerr, isatty(STDOUT_FILENO) == 1};
    // A picture on standard output sends the report to standard error.
    Streams pictureOnStdout{std::cerr, std::cerr, isatty(STDERR_FILENO) == 1};
    if (const auto* inspect = std::get_if<InspectOptions>(&command)) {
        return inspectCommand(*inspect, streams);
    }
    if (const auto* run = std::get_if<RunOptions>(&command)) return runCommand(*run, streams);
    if (const auto* render = std::get_if<RenderOptions>(&command)) {
        return renderCommand(*render,
                             writesToStandardOutput(render->output) ? pictureOnStdout : streams);
    }
    if (const auto* play = std::get_if<PlayOptions>(&command)) {
        return playCommand(*play, writesToStandardOutput(play->output) ? pictureOnStdout : streams);
    }
    if (const auto* diff = std::get_if<DiffOptions>(&command)) return diffCommand(*diff, streams);
    if (const auto* serve = std::get_if<ServeOptions>(&command)) return serveHere(*serve, streams);
    return compareCommand(std::get<CompareOptions>(command), streams);
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe is an error to report, not a signal that ends the tool silently.
    std::signal(SIGPIPE, SIG_IGN);
    auto parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) return finish(gaugehost::passOn(parsed));
    if (const auto* printout = std::get_if<Printout>(&*parsed)) {
        standardOutput() << printout->text;
        return finish({});
    }
    const Invocation& invocation = std::get<Invocation>(*parsed);
    if (std::holds_alternative<ServeOptions>(invocation.command)) {
        if (auto handed = handOverServe(argv); !handed) return finish(handed);
    }
    for (const std::string& warning : invocation.warnings) {
        std::cerr << "gaugehost: warning: " << warning << "\n";
    }
    return finish(dispatch(invocation.command));
}
