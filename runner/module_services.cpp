/*
 * Serves a loaded module's calls back into the runner. loadModule maps and links the image, then
 * enters the sandbox and reports whether that worked. serveModule is the C entry the stubs call on
 * the host stack. It dispatches on the id, and the negative ids are the runner's own services. It
 * also sets servicePopBytes, which the stub adds to ESP after popping the return address, before
 * jumping back. The sandboxed flag set at load decides whether the protect service may still call
 * mprotect.
 */
#include "module_services.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "calls.h"
#include "channel.h"
#include "common/hex.h"
#include "contract/host_memory.h"
#include "contract/wsprintf.h"
#include "image_mapping.h"
#include "module_entry.h"
#include "process_memory.h"
#include "sandbox.h"

namespace {

using namespace gaugehost;
using contract::MessageKind;

// Whether the system call filter is in force: it allows no mprotect.
bool sandboxed = false;

}  // namespace

void loadModule(const contract::FrameView& frame) {
    const auto stub = [](void (*function)()) {
        return addressOf(reinterpret_cast<const void*>(function));
    };
    // The order of this array must match HostFunction's numbering, because mapImage picks each
    // slot's stub by that index. Mapping has to come before the sandbox, since strict seccomp then
    // forbids mmap and mprotect.
    mapImage(frame,
             {stub(&wsprintfStub), stub(&debugOutputStub), stub(&stopStub), stub(&protectStub)});
    sandboxed = enterSandbox();
    writeFrame(MessageKind::loaded, contract::encodeLoaded(sandboxed));
}

namespace {

std::uint32_t serveWsprintf(const std::uint32_t* arguments) {
    // Follows the wsprintfA argument layout: the buffer first, then the format, then the variadic
    // values from the third word onward.
    const std::uint32_t buffer = arguments[0];
    const auto* format = static_cast<const char*>(at(arguments[1]));
    // The format must hold a NUL within the buffer size; otherwise the runner exits and names the
    // address.
    const void* end = std::memchr(format, 0, contract::kWsprintfBufferSize);
    if (end == nullptr) {
        failAndExit("wsprintfA: format at " + hex(arguments[1]) + " has no NUL within " +
                    std::to_string(contract::kWsprintfBufferSize) + " bytes");
    }
    std::size_t next = 2;
    const contract::NextArgument nextArgument = [&]() -> Result<std::uint32_t> {
        // Each request takes the next 32-bit stack word, in order, and never fails.
        return arguments[next++];
    };
    const contract::ReadString readString = [](std::uint32_t address,
                                               std::size_t maxLength) -> Result<std::string> {
        const auto* text = static_cast<const char*>(at(address));
        return std::string(text, strnlen(text, maxLength));
    };
    auto text = contract::formatWsprintfA(
        std::string_view(format, static_cast<const char*>(end) - format), nextArgument, readString);
    if (!text) failAndExit(text.error().message);
    // The copy includes the terminating NUL, while the return value counts only the characters, as
    // wsprintfA does.
    std::memcpy(at(buffer), text->c_str(), text->size() + 1);
    return static_cast<std::uint32_t>(text->size());
}

// A NUL-terminated text of the module's at `address`, cut at `limit` bytes.
std::string moduleText(std::uint32_t address, std::size_t limit) {
    const auto* text = static_cast<const char*>(at(address));
    return std::string(text, strnlen(text, limit));
}

}  // namespace

extern "C" std::uint32_t serveModule(std::int32_t id, const std::uint32_t* arguments) {
    if (id == kWsprintfId) {
        runnerState.servicePopBytes = 0;  // cdecl
        return serveWsprintf(arguments);
    }
    if (id == kDebugOutputId) {
        // One pointer argument, removed by the stub as the callee does.
        runnerState.servicePopBytes = 4;
        addCallDebugOutput(moduleText(arguments[0], contract::kDebugOutputTextLimit));
        return 0;
    }
    if (id == kStopId) {
        // The stop service never returns to the module: failAndExit ends the runner with the
        // module's reason.
        failAndExit(contract::stopMessage(moduleText(arguments[0], contract::kStopReasonLimit)));
    }
    if (id == kProtectId) {
        // Three 32-bit arguments. The reply is 1 or 0, and it is always 0 once the sandbox is in
        // force.
        runnerState.servicePopBytes = 12;
        return !sandboxed && protectPlaced(arguments[0], arguments[1], arguments[2]) ? 1 : 0;
    }
    return servePanelService(static_cast<std::uint32_t>(id), arguments,
                             runnerState.servicePopBytes);
}
