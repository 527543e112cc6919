// gauge_runner: runs a gauge module's code on the processor it runs on (or in QEMU's x87 where
// the kernel runs no 32-bit programs), for the host, which drives it over a pipe. It maps the
// image the host placed, links wsprintfA and a services table of its own stubs, and makes each
// call as the emulated host does, with the host's records at the same addresses.
#include <cpuid.h>
#include <sys/mman.h>
#include <sys/utsname.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "channel.h"
#include "common/hex.h"
#include "common/little_endian.h"
#include "machine/access.h"
#include "machine/layout.h"
#include "module_entry.h"
#include "native/runner_protocol.h"
#include "panel/host_memory.h"
#include "panel/service_effects.h"
#include "sandbox.h"
#include "windows/wsprintf.h"

namespace {

using namespace gaugehost;
using native::MessageKind;

constexpr std::uint32_t kHostRegionSize = 64 * 1024;
static_assert(panel::kHostRecordsEnd - machine::kHeapBase <= kHostRegionSize);

void* at(std::uint32_t address) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

// Module and host memory, reached directly: a bad address faults, and the fault is reported.
struct ProcessMemory {
    Result<std::uint32_t> readU32(std::uint32_t address) const {
        std::uint32_t value = 0;
        std::memcpy(&value, at(address), 4);
        return value;
    }
    Result<void> writeU32(std::uint32_t address, std::uint32_t value) {
        std::memcpy(at(address), &value, 4);
        return {};
    }
    Result<void> writeU64(std::uint32_t address, std::uint64_t bits) {
        std::memcpy(at(address), &bits, 8);
        return {};
    }
};

// The call in progress, for the services it makes.
struct CallInProgress {
    const panel::ModuleCall* call = nullptr;
    native::CallOutcome outcome;
};

CallInProgress current;
panel::ServiceState serviceState;

bool mapFixed(std::uint32_t address, std::uint32_t size, int protection) {
    void* mapped = mmap(at(address), size, protection,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped == MAP_FAILED) return false;
    if (mapped != at(address)) {  // QEMU takes the address as a hint
        munmap(mapped, size);
        return false;
    }
    return true;
}

std::string cpuBrand() {
    unsigned registers[12] = {};
    if (__get_cpuid_max(0x8000'0000, nullptr) < 0x8000'0004) return "unknown";
    for (unsigned i = 0; i < 3; ++i) {
        __get_cpuid(0x8000'0002 + i, &registers[4 * i], &registers[4 * i + 1],
                    &registers[4 * i + 2], &registers[4 * i + 3]);
    }
    char text[49] = {};
    std::memcpy(text, registers, 48);
    std::string brand(text);
    brand.erase(0, brand.find_first_not_of(' '));
    return brand;
}

// The host's regions at the emulated host's addresses: its records, and the call stack with
// an unmapped page below it.
void mapHostRegions() {
    if (!mapFixed(machine::kHeapBase, kHostRegionSize, PROT_READ | PROT_WRITE)) {
        failAndExit("runner: cannot map the host's records at " + hex(machine::kHeapBase));
    }
    if (!mapFixed(machine::kStackBase - machine::kPageSize, machine::kPageSize, PROT_NONE) ||
        !mapFixed(machine::kStackBase, machine::kStackSize, PROT_READ | PROT_WRITE)) {
        failAndExit("runner: cannot map the call stack at " + hex(machine::kStackBase));
    }
    for (std::uint32_t slot = 0; slot < panel::kServiceTableSlots; ++slot) {
        const auto stub = static_cast<std::uint32_t>(
            reinterpret_cast<std::uintptr_t>(serviceStubs + slot * kServiceStubSize));
        ProcessMemory{}.writeU32(panel::kFirstServicesTable + 4 * slot, stub);
    }
}

void sayHello() {
    utsname names{};
    uname(&names);
    writeFrame(MessageKind::hello,
               native::encode(native::Hello{native::kProtocolVersion, names.machine, cpuBrand()}));
}

void place(const Frame& frame) {
    auto request = native::decodePlace(frame.fields);
    if (!request) failAndExit("runner: " + request.error().message);
    for (const std::uint32_t base : request->candidates) {
        if (mapFixed(base, request->size, PROT_READ | PROT_WRITE)) {
            writeFrame(MessageKind::placed, native::encodePlaced(base));
            return;
        }
    }
    failAndExit("runner: none of the " + std::to_string(request->candidates.size()) +
                " bases offered is free for an image of " + hex(request->size) + " bytes");
}

int protectionOf(std::uint8_t access) {
    int protection = PROT_NONE;
    if (access & static_cast<std::uint8_t>(machine::Access::read)) protection |= PROT_READ;
    if (access & static_cast<std::uint8_t>(machine::Access::write)) protection |= PROT_WRITE;
    if (access & static_cast<std::uint8_t>(machine::Access::execute)) protection |= PROT_EXEC;
    return protection;
}

void mapImage(const Frame& frame) {
    auto request = native::decodeLoad(frame.fields);
    if (!request) failAndExit("runner: " + request.error().message);
    std::memcpy(at(request->base), request->image.data(), request->image.size());
    const auto wsprintf =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&wsprintfStub));
    for (const std::uint32_t slot : request->wsprintfSlots)
        ProcessMemory{}.writeU32(slot, wsprintf);
    for (const native::PageRunWire& run : request->pages) {
        if (mprotect(at(run.address), run.size, protectionOf(run.access)) != 0) {
            failAndExit("runner: cannot set the permissions of " + hex(run.size) + " bytes at " +
                        hex(run.address));
        }
    }
}

void load(const Frame& frame) {
    mapImage(frame);
    const bool sandboxed = enterSandbox();
    writeFrame(MessageKind::loaded, native::encodeLoaded(sandboxed));
}

std::uint16_t wordAt(const std::uint8_t* bytes) {
    return le16(std::span(bytes, 2), 0);
}

void makeCall(const panel::ModuleCall& call) {
    ProcessMemory memory;
    for (const panel::MemoryBytes& write : call.writes) {
        std::memcpy(at(write.address), write.bytes.data(), write.bytes.size());
    }
    if (call.refreshSourcesOf != 0) {
        (void)panel::refreshTextSources(call.refreshSourcesOf, memory, call);
    }
    current = {&call, {}};
    native::CallOutcome& outcome = current.outcome;
    if (panel::makesCall(call)) {
        const auto argumentBytes = static_cast<std::uint32_t>(4 * call.arguments.size());
        if (argumentBytes > machine::kStackSize / 2) {
            failAndExit(std::to_string(call.arguments.size()) +
                        " argument words do not fit the stack");
        }
        const std::uint32_t espAtEntry = machine::espAtEntry(call.arguments.size());
        memory.writeU32(espAtEntry, static_cast<std::uint32_t>(
                                        reinterpret_cast<std::uintptr_t>(&moduleReturn)));
        for (std::size_t i = 0; i < call.arguments.size(); ++i) {
            memory.writeU32(espAtEntry + 4 + 4 * static_cast<std::uint32_t>(i), call.arguments[i]);
        }
        // The caller's x87: its control word and flags, every register empty.
        std::memset(runnerState.frame.environment, 0, sizeof runnerState.frame.environment);
        std::memcpy(runnerState.frame.environment, &call.fpuControlWord, 2);
        std::memcpy(runnerState.frame.environment + 4, &call.fpuStatusWord, 2);
        runnerState.frame.environment[8] = 0xFF;
        runnerState.frame.environment[9] = 0xFF;
        runnerState.frame.routine = call.routine;
        runnerState.frame.espAtEntry = espAtEntry;
        enterModule();
        if (const std::uint8_t* broken = brokenCanary()) {
            failAndExit("wrote over the runner's memory at " +
                        hex(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(broken))));
        }
        outcome.eax = runnerState.frame.eax;
        outcome.edx = runnerState.frame.edx;
        outcome.ebx = runnerState.frame.ebx;
        outcome.esi = runnerState.frame.esi;
        outcome.edi = runnerState.frame.edi;
        outcome.ebp = runnerState.frame.ebp;
        outcome.espAfter = runnerState.frame.espAfter;
        outcome.fpuControl = wordAt(runnerState.frame.fpuState);
        outcome.fpuStatus = wordAt(runnerState.frame.fpuState + 4);
        outcome.fpuTag = wordAt(runnerState.frame.fpuState + 8);
        std::memcpy(outcome.st0.data(), runnerState.frame.fpuState + 28, 10);
    }
    for (const panel::MemoryRange& range : call.reads) {
        const auto* bytes = static_cast<const std::uint8_t*>(at(range.address));
        outcome.reads.emplace_back(bytes, bytes + range.size);
    }
    writeFrame(MessageKind::callDone, native::encode(outcome));
    current = {};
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
    if (current.outcome.services.size() >= panel::kMaxServiceCallsPerCall) {
        failAndExit(panel::tooManyServiceCalls());
    }
    runnerState.servicePopBytes = 4 * service->argumentCount;
    const std::span<const std::uint32_t> words(arguments, service->argumentCount);
    ProcessMemory memory;
    (void)panel::applyServiceEffect(*service, words, memory, *current.call, serviceState);
    const std::uint32_t returned = panel::serviceResult(*current.call, slot);
    current.outcome.services.push_back(
        {panel::kFirstServicesTable, slot, {words.begin(), words.end()}, returned});
    return returned;
}

int main() {
    setCanaries();
    reserveHeap();
    if (!installFaultHandlers()) failAndExit("runner: cannot install its fault handlers");
    mapHostRegions();
    sayHello();
    enum class Stage { place, load, calls } stage = Stage::place;
    Frame frame;
    while (readFrame(frame)) {
        if (frame.kind == MessageKind::place && stage == Stage::place) {
            place(frame);
            stage = Stage::load;
        } else if (frame.kind == MessageKind::load && stage == Stage::load) {
            load(frame);
            stage = Stage::calls;
        } else if (frame.kind == MessageKind::call && stage == Stage::calls) {
            auto call = native::decodeCall(frame.fields);
            if (!call) failAndExit("runner: " + call.error().message);
            makeCall(*call);
        } else {
            failAndExit("runner: unexpected message " +
                        std::to_string(static_cast<unsigned>(frame.kind)));
        }
    }
    exitRunner(0);
}
