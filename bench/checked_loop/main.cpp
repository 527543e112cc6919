// gauge_checked_loop: the native engine's runner without its pipe, for the bench. A static i386
// program that loads a module as the runner does and then makes one text call the number of
// times it is asked, each exactly as the runner makes it (its call frame, the x87 state saved
// and restored, the stubs on the runner's own stack, the canaries, the services recorded, the
// reply encoded) but with the reply dropped instead of sent: what the runner's checks cost, set
// beside the text loop's plain calls.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "calls.h"
#include "channel.h"
#include "common/little_endian.h"
#include "contract/host_memory.h"
#include "hello.h"
#include "image_mapping.h"
#include "loop_protocol.h"
#include "module_entry.h"
#include "module_services.h"
#include "process_memory.h"
#include "sandbox.h"

namespace {

using namespace gaugehost;
using contract::MessageKind;

// Where each call's reply is encoded, then dropped.
alignas(16) std::array<std::uint8_t, 64 * 1024> dropped;

std::span<std::uint8_t> dropSpace(std::size_t size) {
    if (size > dropped.size()) failAndExit("checked loop: a reply of " + std::to_string(size));
    return std::span(dropped).first(size);
}

void loop(const contract::FrameView& frame) {
    if (frame.fields.size() < 8) failAndExit("checked loop: loop request cut short");
    const std::uint32_t count = le32(frame.fields, 0);
    ProcessMemory memory;
    memory.writeU32(le32(frame.fields, 4), contract::kFirstServicesTable);
    const auto call = frame.fields.subspan(8);
    for (std::uint32_t i = 0; i < count; ++i) {
        callStarts();
        makeTextCall(call, dropSpace);
    }
    // The text alone: the result stays the raw x87 value the runner keeps (built without
    // floating point, it rounds none).
    const auto* text = static_cast<const char*>(at(contract::kTextBufferAddress));
    writeFrame(bench::kLooped,
               bench::encode(bench::Looped{
                   std::string(text, strnlen(text, contract::kTextBufferCapacity)), 0}));
}

}  // namespace

int main() {
    if (!fenceRunnerState()) failAndExit("checked loop: cannot fence its call state");
    reserveHeap();
    if (!installFaultHandlers(inCanary)) {
        failAndExit("checked loop: cannot install its fault handlers");
    }
    setUpHostMemory();
    sayHello();
    contract::FrameView frame;
    while (nextFrame(frame)) {
        if (frame.kind == MessageKind::place) {
            placeImage(frame);
        } else if (frame.kind == MessageKind::load) {
            loadModule(frame);
        } else if (frame.kind == MessageKind::textSetup) {
            setUpTexts(frame.fields);
        } else if (frame.kind == bench::kLoop) {
            loop(frame);
        } else {
            failAndExit("checked loop: unexpected message " +
                        std::to_string(static_cast<unsigned>(frame.kind)));
        }
    }
    writeReplies();
    exitRunner(0);
}
