#pragma once
// The `serve` subcommand on gaugehost's command line: its options and help, and the options
// as typed turned into ServeOptions.

#include <string>

#include "commands/commands.h"
#include "session/outcome.h"

namespace CLI {
class App;
}

namespace gaugehost::cli {

struct RawServe {
    std::string module;
    std::string port;
    std::string host;
    bool strict = false;
    bool open = false;
};

CLI::App* addServeSubcommand(CLI::App& app, RawServe& raw);
Outcome<ServeOptions> serveOptions(const RawServe& raw, const CLI::App& command);

}  // namespace gaugehost::cli
