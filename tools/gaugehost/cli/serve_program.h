#pragma once
// `gaugehost serve` runs as a program of its own, gaugehost-serve: only it links the HTTP server
// (Debian's cpp-httplib, and with it OpenSSL, zlib and brotli), whose loading and OpenSSL's start
// would otherwise cost every command about 7 M instructions before main. gaugehost hands a serve
// command line over to it whole; gaugehost-serve serves it itself.

#include "commands/commands.h"
#include "session/outcome.h"

namespace gaugehost::cli {

// In gaugehost: replaces this process with gaugehost-serve on the same command line (`argv`, as
// main has it), before anything of the command is printed; returns only the failure to start it.
// In gaugehost-serve: returns at once, to serve in this process.
Outcome<void> handOverServe(char** argv);

// The serve command in this process: in gaugehost-serve, serveCommand; in gaugehost, which has
// handed serve over before, a failure saying so.
Outcome<void> serveHere(const ServeOptions& options, Streams streams);

}  // namespace gaugehost::cli
