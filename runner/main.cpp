// gauge_runner: runs a gauge module's code on the processor it runs on (or in QEMU's x87 where
// the kernel runs no 32-bit programs), for the host, which drives it over a pipe. It maps the
// image the host placed, links wsprintfA and a services table of its own stubs, and makes each
// call as the emulated host does, with the host's records at the same addresses.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channel.h"
#include "common/hex.h"
#include "contract/host_memory.h"
#include "contract/runner_protocol.h"
#include "contract/service_effects.h"
#include "contract/wsprintf.h"
#include "hello.h"
#include "image_mapping.h"
#include "module_entry.h"
#include "process_memory.h"
#include "sandbox.h"

namespace {

using namespace gaugehost;
using contract::MessageKind;

// The call in progress, for the services it makes: the host's values, and the calls made.
struct CallInProgress {
    contract::CallValues values;
    std::uint32_t serviceCount = 0;
    std::array<contract::RecordedService, contract::kMaxServiceCallsPerCall> services;
};

CallInProgress current;
contract::ServiceState serviceState;

// What the last text setup gave: the variables every text call gives, in order (their values
// replaced by each call's), and the service results.
std::vector<contract::VariableBits> textVariables;
std::vector<contract::ServiceResult> textServiceResults;

void load(const contract::FrameView& frame) {
    mapImage(frame, addressOf(reinterpret_cast<const void*>(&wsprintfStub)));
    const bool sandboxed = enterSandbox();
    writeFrame(MessageKind::loaded, contract::encodeLoaded(sandboxed));
}

// Calls `routine` as the host does, with `values` for its services; what it left in the
// registers. Its service calls are in `current`.
contract::CallRegisters callRoutine(std::uint32_t routine, std::span<const std::uint32_t> arguments,
                                    contract::CallerX87 x87, const contract::CallValues& values) {
    const auto argumentBytes = static_cast<std::uint32_t>(4 * arguments.size());
    if (argumentBytes > contract::kStackSize / 2) {
        failAndExit(std::to_string(arguments.size()) + " argument words do not fit the stack");
    }
    ProcessMemory memory;
    const std::uint32_t espAtEntry = contract::espAtEntry(arguments.size());
    memory.writeU32(espAtEntry, addressOf(reinterpret_cast<const void*>(&moduleReturn)));
    std::memcpy(at(espAtEntry + 4), arguments.data(), argumentBytes);
    current.values = values;
    current.serviceCount = 0;
    return callModule(routine, espAtEntry, x87);
}

void makeCall(const contract::ModuleCall& call) {
    ProcessMemory memory;
    for (const contract::MemoryBytes& write : call.writes) {
        std::memcpy(at(write.address), write.bytes.data(), write.bytes.size());
    }
    if (call.refreshSourcesOf != 0) {
        (void)contract::refreshTextSources(call.refreshSourcesOf, memory, call.values());
    }
    contract::CallOutcome outcome;
    if (contract::makesCall(call)) {
        outcome.registers = callRoutine(call.routine, call.arguments, call.x87, call.values());
        for (const contract::RecordedService& service :
             std::span(current.services).first(current.serviceCount)) {
            const std::uint32_t count = contract::serviceAt(service.slot)->argumentCount;
            outcome.services.push_back(
                {contract::kFirstServicesTable,
                 service.slot,
                 {service.arguments.begin(), service.arguments.begin() + count},
                 contract::serviceResult(call.values(), service.slot)});
        }
    }
    for (const contract::MemoryRange& range : call.reads) {
        const auto* bytes = static_cast<const std::uint8_t*>(at(range.address));
        outcome.reads.emplace_back(bytes, bytes + range.size);
    }
    writeFrame(MessageKind::callDone, contract::encode(outcome));
}

void setUpTexts(const contract::FrameView& frame) {
    auto setup = contract::decodeTextSetup(frame.fields);
    if (!setup) failAndExit("runner: " + setup.error().message);
    textVariables.clear();
    for (const std::uint32_t id : setup->variableIds) textVariables.push_back({id, 0});
    textServiceResults = std::move(setup->serviceResults);
}

void makeTextCall(const contract::FrameView& frame) {
    contract::TextCallSpec call;
    if (auto decoded = contract::decodeTextCall(frame.fields, call, textVariables); !decoded) {
        failAndExit("runner: " + decoded.error().message);
    }
    const contract::CallValues values{textVariables, textServiceResults};
    ProcessMemory memory;
    (void)contract::prepareTextCall(call.element, memory, values);
    const std::uint32_t arguments[] = {static_cast<std::uint32_t>(call.argument),
                                       static_cast<std::uint32_t>(call.argument >> 32)};
    const contract::CallRegisters registers =
        callRoutine(call.routine, arguments, call.x87, values);
    const auto services = std::span(current.services).first(current.serviceCount);
    contract::writeTextDone(
        replySpace(4 + contract::textDoneFrameLength(services)), registers,
        std::span(static_cast<const std::uint8_t*>(at(contract::kTextBufferRegion)),
                  contract::kTextBufferRegionSize),
        services);
}

std::uint32_t serveWsprintf(const std::uint32_t* arguments) {
    const std::uint32_t buffer = arguments[0];
    const auto* format = static_cast<const char*>(at(arguments[1]));
    const void* end = std::memchr(format, 0, contract::kWsprintfBufferSize);
    if (end == nullptr) {
        failAndExit("wsprintfA: format at " + hex(arguments[1]) + " has no NUL within " +
                    std::to_string(contract::kWsprintfBufferSize) + " bytes");
    }
    std::size_t next = 2;
    const contract::NextArgument nextArgument = [&]() -> Result<std::uint32_t> {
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
    std::memcpy(at(buffer), text->c_str(), text->size() + 1);
    return static_cast<std::uint32_t>(text->size());
}

}  // namespace

extern "C" std::uint32_t serveModule(std::int32_t id, const std::uint32_t* arguments) {
    if (id == kWsprintfId) {
        runnerState.servicePopBytes = 0;  // cdecl
        return serveWsprintf(arguments);
    }
    const auto slot = static_cast<std::uint32_t>(id);
    const auto service = contract::serviceAt(slot);
    if (!service) {
        failAndExit("called panel service slot " + std::to_string(slot) + " from " +
                    hex(arguments[-1]) + ", a slot that no module may call");
    }
    if (current.serviceCount >= contract::kMaxServiceCallsPerCall) {
        failAndExit(contract::tooManyServiceCalls());
    }
    runnerState.servicePopBytes = 4 * service->argumentCount;
    const std::span<const std::uint32_t> words(arguments, service->argumentCount);
    ProcessMemory memory;
    (void)contract::applyServiceEffect(*service, words, memory, current.values, serviceState);
    contract::RecordedService& recorded = current.services[current.serviceCount++];
    recorded.slot = slot;
    std::ranges::copy(words, recorded.arguments.begin());
    return contract::serviceResult(current.values, slot);
}

int main() {
    if (!fenceRunnerState()) failAndExit("runner: cannot fence its call state");
    reserveHeap();
    if (!installFaultHandlers(inCanary)) failAndExit("runner: cannot install its fault handlers");
    mapHostRecords();
    mapCallStack();
    std::uint32_t stubs[contract::kServiceTableSlots];
    for (std::uint32_t slot = 0; slot < contract::kServiceTableSlots; ++slot) {
        stubs[slot] = addressOf(serviceStubs + slot * kServiceStubSize);
    }
    fillServicesTable(stubs);
    sayHello();
    enum class Stage { place, load, calls } stage = Stage::place;
    contract::FrameView frame;
    while (nextFrame(frame)) {
        if (frame.kind == MessageKind::place && stage == Stage::place) {
            placeImage(frame);
            stage = Stage::load;
        } else if (frame.kind == MessageKind::load && stage == Stage::load) {
            load(frame);
            stage = Stage::calls;
        } else if (frame.kind == MessageKind::textCall && stage == Stage::calls) {
            callStarts();
            makeTextCall(frame);
            writeIfWaiting();
        } else if (frame.kind == MessageKind::call && stage == Stage::calls) {
            auto call = contract::decodeCall(frame.fields);
            if (!call) failAndExit("runner: " + call.error().message);
            callStarts();
            makeCall(*call);
            writeIfWaiting();
        } else if (frame.kind == MessageKind::textSetup && stage == Stage::calls) {
            setUpTexts(frame);
        } else {
            failAndExit("runner: unexpected message " +
                        std::to_string(static_cast<unsigned>(frame.kind)));
        }
    }
    writeReplies();
    exitRunner(0);
}
