// gaugehost's side of serve: gaugehost-serve started in this process's place.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/serve_program.h"
#include "common/printable.h"

namespace gaugehost::cli {

namespace {

// Installed, in libexec beside the tool's bin, as the runner; built, in the build tree.
std::filesystem::path serveProgram() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto installed =
            self.parent_path().parent_path() / "libexec" / "gaugehost" / "gaugehost-serve";
        if (std::filesystem::is_regular_file(installed, error)) return installed;
    }
    return GAUGEHOST_SERVE_PATH;
}

}  // namespace

Outcome<void> handOverServe(char** argv) {
    const std::filesystem::path program = serveProgram();
    ::execv(program.c_str(), argv);
    return usageFailure("cannot start " + printable(program.string()) + ": " +
                        std::strerror(errno));
}

Outcome<void> serveHere(const ServeOptions&, Streams) {
    return usageFailure("serve runs in gaugehost-serve, not in gaugehost");
}

}  // namespace gaugehost::cli
