// gauge_runner.exe: the Windows engine's runner, a Win32 program run under Wine (or Windows) for
// the host, which drives it over its standard streams as it drives the Linux runner. The
// system's own loader maps, relocates and links the module (LoadLibraryA, against the system's
// USER32); the runner gives it a services table of its own stubs and makes each call as the
// other runners do, with the host's records at the same addresses.
#include <windows.h>

#include <cstdint>
#include <string>

#include "calls.h"
#include "channel.h"
#include "common/hex.h"
#include "contract/panel_services.h"
#include "contract/runner_protocol.h"
#include "hello.h"
#include "host_records.h"
#include "library.h"
#include "module_entry.h"
#include "module_exceptions.h"

using namespace gaugehost;
using contract::MessageKind;

extern "C" std::uint32_t serveModule(std::int32_t id, const std::uint32_t* arguments) {
    if (id == kWsprintfId) failAndExit("runner: the wsprintfA stub was called");  // not linked
    return servePanelService(static_cast<std::uint32_t>(id), arguments,
                             runnerState.servicePopBytes);
}

int main() {
    // No dialog for a failure: the host hears of it on the channel.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    catchUnhandledExceptions(inCanary);
    if (!fenceRunnerState()) failAndExit("runner: cannot fence its call state");
    setUpHostMemory();
    sayHello();
    bool loaded = false;
    contract::FrameView frame;
    while (nextFrame(frame)) {
        if (frame.kind == MessageKind::loadLibrary && !loaded) {
            loadLibrary(frame.fields);
            loaded = true;
        } else if (frame.kind == MessageKind::textCall && loaded) {
            callStarts();
            makeTextCall(frame.fields);
            writeIfWaiting();
        } else if (frame.kind == MessageKind::call && loaded) {
            callStarts();
            makeCall(frame.fields);
            writeIfWaiting();
        } else if (frame.kind == MessageKind::textSetup && loaded) {
            setUpTexts(frame.fields);
        } else if (frame.kind == MessageKind::format) {
            format(frame.fields);
        } else {
            failAndExit("runner: unexpected message " +
                        std::to_string(static_cast<unsigned>(frame.kind)));
        }
    }
    writeReplies();
    exitRunner(0);
}
