// gaugehost-serve's side of serve: it serves in its own process.
#include "cli/serve_program.h"

namespace gaugehost::cli {

Outcome<void> handOverServe(char**) {
    return {};
}

Outcome<void> serveHere(const ServeOptions& options, Streams streams) {
    return serveCommand(options, streams);
}

}  // namespace gaugehost::cli
