/*
 * Runs a module's routines as the host calls them and reports what they did. makeCall and
 * makeTextCall decode a frame, prepare memory, then go through callRoutine, which builds the entry
 * stack and clears `current`; while the routine runs, servePanelService records each service call
 * in `current`, and the reply is built from it afterwards. setUpTexts fills the variable list and
 * service results that the following makeTextCall frames use, and setUpHostMemory maps the
 * records, the stack and the service stubs those calls reach.
 */
#include "calls.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "channel.h"
#include "common/hex.h"
#include "contract/host_memory.h"
#include "contract/service_effects.h"
#include "host_records.h"
#include "module_entry.h"
#include "process_memory.h"

namespace {

using namespace gaugehost;
using contract::MessageKind;

// The call in progress, for the services it makes: the host's values, and the calls made.
struct CallInProgress {
    // The values the services return results from during this call.
    contract::CallValues values;
    std::uint32_t serviceCount = 0;
    // Fixed room; servePanelService ends the runner before a call would go past it.
    std::array<contract::RecordedService, contract::kMaxServiceCallsPerCall> services;
    std::vector<std::string> debugOutput;
};

// Global because services reach it from the module's stubs, which carry no context; it holds one
// call at a time.
CallInProgress current;
// Never reset here, so service state carries over from call to call.
contract::ServiceState serviceState;

// What the last text setup gave: the variables every text call gives, in order (their values
// replaced by each call's), and the service results.
std::vector<contract::VariableBits> textVariables;
std::vector<contract::ServiceResult> textServiceResults;

// Calls `routine` as the host does, with `values` for its services; what it left in the
// registers. Its service calls are in `current`.
contract::CallRegisters callRoutine(std::uint32_t routine, std::span<const std::uint32_t> arguments,
                                    contract::CallerX87 x87, const contract::CallValues& values) {
    // Three arguments give 12 bytes, which must fit in half the stack.
    const auto argumentBytes = static_cast<std::uint32_t>(4 * arguments.size());
    if (argumentBytes > contract::kStackSize / 2) {
        failAndExit(std::to_string(arguments.size()) + " argument words do not fit the stack");
    }
    ProcessMemory memory;
    // The return address sits at the entry stack pointer and the arguments start 4 bytes above it;
    // moduleReturn brings the routine's `ret` back into the runner.
    const std::uint32_t espAtEntry = contract::espAtEntry(arguments.size());
    memory.writeU32(espAtEntry, addressOf(reinterpret_cast<const void*>(&moduleReturn)));
    std::memcpy(at(espAtEntry + 4), arguments.data(), argumentBytes);
    // Cleared before the call, so the services and output recorded belong to this call alone.
    current.values = values;
    current.serviceCount = 0;
    current.debugOutput.clear();
    return callModule(routine, espAtEntry, x87);
}

}  // namespace

void setUpHostMemory() {
    mapHostRecords();
    mapCallStack();
    std::uint32_t stubs[contract::kServiceTableSlots];
    for (std::uint32_t slot = 0; slot < contract::kServiceTableSlots; ++slot) {
        // Each slot points at its own stub, kServiceStubSize bytes apart: slot 2 gets serviceStubs
        // + 2 * kServiceStubSize.
        stubs[slot] = addressOf(serviceStubs + slot * kServiceStubSize);
    }
    fillServicesTable(stubs);
}

void makeCall(std::span<const std::uint8_t> fields) {
    auto call = contract::decodeCall(fields);
    if (!call) failAndExit("runner: " + call.error().message);
    ProcessMemory memory;
    // The host's writes land before the call, so the routine sees them.
    for (const contract::MemoryBytes& write : call->writes) {
        std::memcpy(at(write.address), write.bytes.data(), write.bytes.size());
    }
    // 0 means no element's text sources are refreshed.
    if (call->refreshSourcesOf != 0) {
        (void)contract::refreshTextSources(call->refreshSourcesOf, memory, call->values());
    }
    contract::CallOutcome outcome;
    // Without a routine to call, the reply carries only the reads.
    if (contract::makesCall(*call)) {
        outcome.registers = callRoutine(call->routine, call->arguments, call->x87, call->values());
        for (const contract::RecordedService& service :
             std::span(current.services).first(current.serviceCount)) {
            // The recorded array has fixed room; only the words this service takes are sent.
            const std::uint32_t count = contract::serviceAt(service.slot)->argumentCount;
            outcome.services.push_back(
                {contract::kFirstServicesTable,
                 service.slot,
                 {service.arguments.begin(), service.arguments.begin() + count},
                 contract::serviceResult(call->values(), service.slot)});
        }
        outcome.debugOutput = current.debugOutput;
    }
    // Read after the call, so they show what the routine changed.
    for (const contract::MemoryRange& range : call->reads) {
        const auto* bytes = static_cast<const std::uint8_t*>(at(range.address));
        outcome.reads.emplace_back(bytes, bytes + range.size);
    }
    writeFrame(MessageKind::callDone, contract::encode(outcome));
}

void setUpTexts(std::span<const std::uint8_t> fields) {
    auto setup = contract::decodeTextSetup(fields);
    if (!setup) failAndExit("runner: " + setup.error().message);
    textVariables.clear();
    // Values stay 0 until each text call's decoding fills them in.
    for (const std::uint32_t id : setup->variableIds) textVariables.push_back({id, 0});
    textServiceResults = std::move(setup->serviceResults);
}

void makeTextCall(std::span<const std::uint8_t> fields, ReplySpace space) {
    contract::TextCallSpec call;
    if (auto decoded = contract::decodeTextCall(fields, call, textVariables); !decoded) {
        failAndExit("runner: " + decoded.error().message);
    }
    const contract::CallValues values{textVariables, textServiceResults};
    ProcessMemory memory;
    (void)contract::prepareTextCall(call.element, memory, values);
    // The 64-bit argument is passed low word first: 0x0000000200000001 gives {1, 2}.
    const std::uint32_t arguments[] = {static_cast<std::uint32_t>(call.argument),
                                       static_cast<std::uint32_t>(call.argument >> 32)};
    const contract::CallRegisters registers =
        callRoutine(call.routine, arguments, call.x87, values);
    const auto services = std::span(current.services).first(current.serviceCount);
    // Room for the length word and the frame, taken before writing, so the reply is built directly
    // in `space`'s buffer.
    contract::writeTextDone(
        space(4 + contract::textDoneFrameLength(services, current.debugOutput)), registers,
        std::span(static_cast<const std::uint8_t*>(at(contract::kTextBufferRegion)),
                  contract::kTextBufferRegionSize),
        services, current.debugOutput);
}

void addCallDebugOutput(std::string text) {
    contract::addDebugOutput(current.debugOutput, std::move(text));
}

std::uint32_t servePanelService(std::uint32_t slot, const std::uint32_t* arguments,
                                std::uint32_t& popBytes) {
    const auto service = contract::serviceAt(slot);
    if (!service) {
        // arguments[-1] is the word just below the arguments, which the message names as where the
        // call came from.
        failAndExit("called panel service slot " + std::to_string(slot) + " from " +
                    hex(arguments[-1]) + ", a slot that no module may call");
    }
    if (current.serviceCount >= contract::kMaxServiceCallsPerCall) {
        failAndExit(contract::tooManyServiceCalls());
    }
    // stdcall: three argument words give 12 bytes for the stub to pop.
    popBytes = 4 * service->argumentCount;
    const std::span<const std::uint32_t> words(arguments, service->argumentCount);
    ProcessMemory memory;
    (void)contract::applyServiceEffect(*service, words, memory, current.values, serviceState);
    // The count rises only after the limit check above, so the index stays inside the array.
    contract::RecordedService& recorded = current.services[current.serviceCount++];
    recorded.slot = slot;
    std::ranges::copy(words, recorded.arguments.begin());
    return contract::serviceResult(current.values, slot);
}
