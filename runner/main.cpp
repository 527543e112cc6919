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
#include "common/little_endian.h"
#include "hello.h"
#include "image_mapping.h"
#include "machine/layout.h"
#include "module_entry.h"
#include "native/runner_protocol.h"
#include "panel/host_memory.h"
#include "panel/service_effects.h"
#include "process_memory.h"
#include "sandbox.h"
#include "windows/wsprintf.h"

namespace {

using namespace gaugehost;
using native::MessageKind;

// The call in progress, for the services it makes: the host's values, and the calls made.
struct CallInProgress {
    panel::CallValues values;
    std::uint32_t serviceCount = 0;
    std::array<native::RecordedService, panel::kMaxServiceCallsPerCall> services;
};

CallInProgress current;
panel::ServiceState serviceState;

// What the last text setup gave: the variables every text call gives, in order (their values
// replaced by each call's), and the service results.
std::vector<panel::VariableBits> textVariables;
std::vector<panel::ServiceResult> textServiceResults;

void load(const native::FrameView& frame) {
    mapImage(frame, addressOf(reinterpret_cast<const void*>(&wsprintfStub)));
    const bool sandboxed = enterSandbox();
    writeFrame(MessageKind::loaded, native::encodeLoaded(sandboxed));
}

std::uint16_t wordAt(const std::uint8_t* bytes) {
    return le16(std::span(bytes, 2), 0);
}

// Calls `routine` as the host does, with `values` for its services; what it left in the
// registers. Its service calls are in `current`.
native::CallRegisters callRoutine(std::uint32_t routine, std::span<const std::uint32_t> arguments,
                                  std::uint16_t fpuControlWord, std::uint16_t fpuStatusWord,
                                  const panel::CallValues& values) {
    const auto argumentBytes = static_cast<std::uint32_t>(4 * arguments.size());
    if (argumentBytes > machine::kStackSize / 2) {
        failAndExit(std::to_string(arguments.size()) + " argument words do not fit the stack");
    }
    ProcessMemory memory;
    const std::uint32_t espAtEntry = machine::espAtEntry(arguments.size());
    memory.writeU32(espAtEntry, addressOf(reinterpret_cast<const void*>(&moduleReturn)));
    std::memcpy(at(espAtEntry + 4), arguments.data(), argumentBytes);
    // The caller's x87: its control word and flags, every register empty.
    std::memset(runnerState.frame.environment, 0, sizeof runnerState.frame.environment);
    std::memcpy(runnerState.frame.environment, &fpuControlWord, 2);
    std::memcpy(runnerState.frame.environment + 4, &fpuStatusWord, 2);
    runnerState.frame.environment[8] = 0xFF;
    runnerState.frame.environment[9] = 0xFF;
    runnerState.frame.routine = routine;
    runnerState.frame.espAtEntry = espAtEntry;
    current.values = values;
    current.serviceCount = 0;
    enterModule();
    native::CallRegisters registers;
    registers.eax = runnerState.frame.eax;
    registers.edx = runnerState.frame.edx;
    registers.ebx = runnerState.frame.ebx;
    registers.esi = runnerState.frame.esi;
    registers.edi = runnerState.frame.edi;
    registers.ebp = runnerState.frame.ebp;
    registers.espAfter = runnerState.frame.espAfter;
    registers.fpuControl = wordAt(runnerState.frame.fpuState);
    registers.fpuStatus = wordAt(runnerState.frame.fpuState + 4);
    registers.fpuTag = wordAt(runnerState.frame.fpuState + 8);
    std::memcpy(registers.st0.data(), runnerState.frame.fpuState + 28, 10);
    return registers;
}

void makeCall(const panel::ModuleCall& call) {
    ProcessMemory memory;
    for (const panel::MemoryBytes& write : call.writes) {
        std::memcpy(at(write.address), write.bytes.data(), write.bytes.size());
    }
    if (call.refreshSourcesOf != 0) {
        (void)panel::refreshTextSources(call.refreshSourcesOf, memory, call.values());
    }
    native::CallOutcome outcome;
    if (panel::makesCall(call)) {
        outcome.registers = callRoutine(call.routine, call.arguments, call.fpuControlWord,
                                        call.fpuStatusWord, call.values());
        for (const native::RecordedService& service :
             std::span(current.services).first(current.serviceCount)) {
            const std::uint32_t count = panel::serviceAt(service.slot)->argumentCount;
            outcome.services.push_back(
                {panel::kFirstServicesTable,
                 service.slot,
                 {service.arguments.begin(), service.arguments.begin() + count},
                 panel::serviceResult(call.values(), service.slot)});
        }
    }
    for (const panel::MemoryRange& range : call.reads) {
        const auto* bytes = static_cast<const std::uint8_t*>(at(range.address));
        outcome.reads.emplace_back(bytes, bytes + range.size);
    }
    writeFrame(MessageKind::callDone, native::encode(outcome));
}

void setUpTexts(const native::FrameView& frame) {
    auto setup = native::decodeTextSetup(frame.fields);
    if (!setup) failAndExit("runner: " + setup.error().message);
    textVariables.clear();
    for (const std::uint32_t id : setup->variableIds) textVariables.push_back({id, 0});
    textServiceResults = std::move(setup->serviceResults);
}

void makeTextCall(const native::FrameView& frame) {
    panel::TextCallSpec call;
    if (auto decoded = native::decodeTextCall(frame.fields, call, textVariables); !decoded) {
        failAndExit("runner: " + decoded.error().message);
    }
    const panel::CallValues values{textVariables, textServiceResults};
    ProcessMemory memory;
    (void)panel::prepareTextCall(call.element, memory, values);
    const std::uint32_t arguments[] = {static_cast<std::uint32_t>(call.argument),
                                       static_cast<std::uint32_t>(call.argument >> 32)};
    const native::CallRegisters registers =
        callRoutine(call.routine, arguments, call.fpuControlWord, call.fpuStatusWord, values);
    const auto services = std::span(current.services).first(current.serviceCount);
    native::writeTextDone(replySpace(4 + native::textDoneFrameLength(services)), registers,
                          std::span(static_cast<const std::uint8_t*>(at(panel::kTextBufferRegion)),
                                    panel::kTextBufferRegionSize),
                          services);
}

std::uint32_t serveWsprintf(const std::uint32_t* arguments) {
    const std::uint32_t buffer = arguments[0];
    const auto* format = static_cast<const char*>(at(arguments[1]));
    const void* end = std::memchr(format, 0, windows::kWsprintfBufferSize);
    if (end == nullptr) {
        failAndExit("wsprintfA: format at " + hex(arguments[1]) + " has no NUL within " +
                    std::to_string(windows::kWsprintfBufferSize) + " bytes");
    }
    std::size_t next = 2;
    const windows::NextArgument nextArgument = [&]() -> Result<std::uint32_t> {
        return arguments[next++];
    };
    const windows::ReadString readString = [](std::uint32_t address,
                                              std::size_t maxLength) -> Result<std::string> {
        const auto* text = static_cast<const char*>(at(address));
        return std::string(text, strnlen(text, maxLength));
    };
    auto text = windows::formatWsprintfA(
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
    const auto service = panel::serviceAt(slot);
    if (!service) {
        failAndExit("called panel service slot " + std::to_string(slot) + " from " +
                    hex(arguments[-1]) + ", a slot that no module may call");
    }
    if (current.serviceCount >= panel::kMaxServiceCallsPerCall) {
        failAndExit(panel::tooManyServiceCalls());
    }
    runnerState.servicePopBytes = 4 * service->argumentCount;
    const std::span<const std::uint32_t> words(arguments, service->argumentCount);
    ProcessMemory memory;
    (void)panel::applyServiceEffect(*service, words, memory, current.values, serviceState);
    native::RecordedService& recorded = current.services[current.serviceCount++];
    recorded.slot = slot;
    std::ranges::copy(words, recorded.arguments.begin());
    return panel::serviceResult(current.values, slot);
}

int main() {
    if (!fenceRunnerState()) failAndExit("runner: cannot fence its call state");
    reserveHeap();
    if (!installFaultHandlers(inCanary)) failAndExit("runner: cannot install its fault handlers");
    mapHostRecords();
    mapCallStack();
    std::uint32_t stubs[panel::kServiceTableSlots];
    for (std::uint32_t slot = 0; slot < panel::kServiceTableSlots; ++slot) {
        stubs[slot] = addressOf(serviceStubs + slot * kServiceStubSize);
    }
    fillServicesTable(stubs);
    sayHello();
    enum class Stage { place, load, calls } stage = Stage::place;
    native::FrameView frame;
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
            auto call = native::decodeCall(frame.fields);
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
