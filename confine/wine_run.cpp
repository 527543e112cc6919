/*
 * Puts one runner in an existing box: enterTheBox joins the namespaces of `request.box` and
 * confines this process as the runner, and only after that is startRunner's child in the box's PID
 * namespace.
 */
#include "wine_run.h"

#include <unistd.h>

#include "wine_confinement.h"
#include "wine_namespaces.h"
#include "wine_processes.h"
#include "wine_scratch.h"

namespace gaugehost::confine {

Result<void> enterTheBox(const RunRequest& request) {
    if (auto joined = joinNamespaces(request.box); !joined) return joined;
    return confineWineProcess({.wine = request.wine, .wineserver = {}, .qemu = {}},
                              WineDomain::runner, request.withoutLandlock);
}

Result<pid_t> startRunner(const RunRequest& request) {
    auto child = forkTiedChild();
    if (!child) return passOn(child);
    if (child->pid == 0) {
        const auto started =
            becomeProgram({request.wine.string(), kRunnerInTheBox}, wineEnvironment());
        reportToParent(*child, passOn(started));
        _exit(1);
    }
    // A successful exec closes the child's end with no word, so an empty report means Wine
    // started.
    const auto report = awaitReport(*child);
    close(child->report);
    if (!report) {
        waitForExit(child->pid);
        return passOn(report);
    }
    return child->pid;
}

}  // namespace gaugehost::confine
