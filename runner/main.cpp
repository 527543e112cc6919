// gauge_runner: runs a gauge module's code on the processor it runs on (or in QEMU's x87 where
// the kernel runs no 32-bit programs), for the host, which drives it over a pipe. It maps the
// image the host placed, links wsprintfA and a services table of its own stubs, and makes each
// call as the emulated host does, with the host's records at the same addresses.
#include <cstdint>
#include <cstring>
#include <string>

#include "calls.h"
#include "channel.h"
#include "contract/runner_protocol.h"
#include "hello.h"
#include "image_mapping.h"
#include "module_entry.h"
#include "module_services.h"
#include "sandbox.h"

namespace {

using namespace gaugehost;
using contract::MessageKind;

}  // namespace

int main() {
    if (!fenceRunnerState()) failAndExit("runner: cannot fence its call state");
    reserveHeap();
    if (!installFaultHandlers(inCanary)) failAndExit("runner: cannot install its fault handlers");
    setUpHostMemory();
    sayHello();
    enum class Stage { place, load, calls } stage = Stage::place;
    contract::FrameView frame;
    while (nextFrame(frame)) {
        if (frame.kind == MessageKind::place && stage == Stage::place) {
            placeImage(frame);
            stage = Stage::load;
        } else if (frame.kind == MessageKind::load && stage == Stage::load) {
            loadModule(frame);
            stage = Stage::calls;
        } else if (frame.kind == MessageKind::textCall && stage == Stage::calls) {
            callStarts();
            makeTextCall(frame.fields);
            writeIfWaiting();
        } else if (frame.kind == MessageKind::call && stage == Stage::calls) {
            callStarts();
            makeCall(frame.fields);
            writeIfWaiting();
        } else if (frame.kind == MessageKind::textSetup && stage == Stage::calls) {
            setUpTexts(frame.fields);
        } else {
            failAndExit("runner: unexpected message " +
                        std::to_string(static_cast<unsigned>(frame.kind)));
        }
    }
    writeReplies();
    exitRunner(0);
}
