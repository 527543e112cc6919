// gaugehost serve on the command line.
#include <CLI/CLI.hpp>

#include "cli/command_synopsis.h"
#include "cli/option_groups.h"
#include "cli/subcommands.h"

namespace gaugehost::cli {

// Each option lands in `raw` as typed, and nothing is checked here. A bad --port or engine is
// reported by serveOptions after CLI11 has parsed.
CLI::App* addServeSubcommand(CLI::App& app, RawServe& raw) {
    CLI::App* serve = app.add_subcommand(
        "serve", "Show the gauge live in the browser, a control for each variable it reads");
    // The module operand collects every path given into a vector. If none is given, it stays empty
    // and serveOptions refuses it.
    serve->add_option(kModuleOperand, raw.modules,
                      "The gauge modules to serve, or folders of them (each .gau file in it)");
    // --port is kept as a string, so that empty means not given and ServeOptions keeps its default
    // of 8098.
    serve->add_option("--port", raw.port, "The port to listen on (default 8098; 0: any free)")
        ->type_name("N");
    serve->add_option("--host", raw.host, "The address to listen on (default 127.0.0.1)")
        ->type_name("ADDR");
    serve->add_flag("--strict", raw.strict,
                    "Make every warning an error: a request naming a variable the gauge does not "
                    "read gets a 400");
    serve->add_flag("--open", raw.open, "Open the page in the default browser (xdg-open)");
    serve
        ->add_option("--scenario", raw.scenario,
                     "A scenario file as play takes, loaded in the page at start")
        ->type_name("SCENARIO.csv");
    // This passes true, the same flag serveOptions passes to engineOptions, and the engine default
    // is the RawServe member's "emulated".
    addEngineOptions(*serve, raw.engine, true, "Where the module's code runs (default emulated)");
    serve->footer(
        "Serves a page that shows the gauge as the host draws it (its code on --engine), at a "
        "chosen\n"
        "scale, with a number field and a slider for each variable the gauge reads (its\n"
        "text element's sources and those it fetches through variableLookup), the text,\n"
        "the text routine's result, the calls of the last update and the module's\n"
        "findings, and the mouse areas the gauge installs, outlined over its picture. The\n"
        "address carries the view (/?73=150&2=12800&335=0&scale=4). When\n"
        "the module file changes, the page shows the new module with the same values, or\n"
        "why it does not load; a module that does not load yet is served all the same,\n"
        "and picked up when it does. A scenario file as `play` takes can be played in the\n"
        "page, frame by frame or as an animation, with a table and a plot of what each\n"
        "frame shows and how many frames differ from what they expect: a file picked in\n"
        "the page, --scenario's, or an example (the .csv files beside the module). The\n"
        "scenario loaded is kept by the server, for the page's next load.\n"
        "\n"
        "Several modules, or a folder (each .gau file in it), are served at once: the\n"
        "page at / lists them, each with its own view at /NAME/ (the file's name without\n"
        ".gau). Prints the address to open (--open opens it), then a line with the\n"
        "time for each load of the module: its gauge and the count of its findings, or\n"
        "why it does not load. Ctrl-C stops it.\n"
        "\n"
        "It listens on the loopback address unless --host (an IPv4 or IPv6 address, or\n"
        "localhost) says otherwise, answers only requests whose Host header names that\n"
        "address and port, and serves only its page and the modules it was started with.\n"
        "\n"
        "Exit status: 0 stopped by Ctrl-C or SIGTERM; 2 bad usage, a --scenario file or a\n"
        "folder that cannot be read, or an address that cannot be listened on.");
    return serve;
}

// This is called once CLI11 is done, and it returns a usage failure for the first problem found.
Outcome<ServeOptions> serveOptions(const RawServe& raw, const CLI::App& command) {
    if (raw.modules.empty()) {
        // seeHelp(&command) points the message at this subcommand's help.
        return usageFailure("serve: MODULE.gau is required" + seeHelp(&command));
    }
    ServeOptions options;
    // Each operand becomes a path as typed. A folder is not expanded here.
    for (const std::string& module : raw.modules) options.modules.emplace_back(module);
    if (!raw.scenario.empty()) options.scenario = raw.scenario;
    // Without --port, options.port keeps 8098.
    if (!raw.port.empty()) {
        // The bounds 0–65535 let the cast below keep the value whole. For example, "8080" becomes
        // 8080, "0" asks for any free port, and "70000" fails here.
        auto port = wholeOption("--port", raw.port, 0, 65535);
        if (!port) return passOn(port);
        options.port = static_cast<std::uint16_t>(*port);
    }
    if (!raw.host.empty()) options.host = raw.host;
    auto engine = engineOptions(raw.engine, true);
    if (!engine) return passOn(engine);
    options.engine = *engine;
    // The flags are copied as they are: false unless given.
    options.strict = raw.strict;
    options.open = raw.open;
    return options;
}

}  // namespace gaugehost::cli
