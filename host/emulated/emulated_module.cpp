/*
 * Loads a PE image into an emulated machine of its own and runs its routines there for the panel
 * host. load places the image, maps its pages and placed bytes, points each host-function import
 * word at a trap, allocates the host records at their fixed addresses, starts libraries and
 * optionally attaches the process. Every routine call passes through callRoutine, which sets
 * currentName_, currentValues_ and currentServices_ so that the service traps in serve can read
 * the call's values and record the services it used. executeCall and executeText wrap callRoutine
 * with memory writes, reads and text preparation, pointing currentOutput_ and formatCalls_ at
 * their reply only while the routine runs.
 */
#include "emulated/emulated_module.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "common/hex.h"
#include "contract/host_memory.h"
#include "emulated/wsprintf_trap.h"

namespace gaugehost::emulated {

using gaugehost::hex;
using namespace contract;
using panel::PageRun;
using panel::PlacedImage;
using panel::TextCall;

namespace {

// The machine as the services' memory: host-side access, faulting where nothing is mapped.
struct MachineMemory {
    // Holds a reference only; each use builds one on the stack for a single operation, so it never
    // outlives the machine.
    machine::Machine& machine;
    Result<std::uint32_t> readU32(std::uint32_t address) const { return machine.readU32(address); }
    Result<void> writeU32(std::uint32_t address, std::uint32_t value) {
        return machine.writeU32(address, value);
    }
    // memcpy lays the value out in the host's byte order, and the machine's write stores those
    // bytes as given.
    Result<void> writeU64(std::uint32_t address, std::uint64_t bits) {
        std::uint8_t bytes[8];
        std::memcpy(bytes, &bits, 8);
        return machine.write(address, bytes);
    }
    Result<void> write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
        return machine.write(address, bytes);
    }
};

}  // namespace

Result<std::unique_ptr<EmulatedModule>> EmulatedModule::load(const std::filesystem::path& path,
                                                             const panel::LoadOptions& options) {
    auto image = pe::Image::load(path);
    if (!image) return passOn(image);
    return load(std::move(*image), options);
}

Result<std::unique_ptr<EmulatedModule>> EmulatedModule::load(pe::Image image,
                                                             const panel::LoadOptions& options) {
    // The constructor is private, so the object is made with new here rather than through
    // make_unique.
    std::unique_ptr<EmulatedModule> module(new EmulatedModule(std::move(image)));
    module->budget_ = options.instructionBudget;
    module->timeout_ = options.timeout;
    // The machine must exist before place and mapImage, which map and write into it.
    auto created = machine::Machine::create();
    if (!created) return passOn(created);
    module->machine_ = std::move(*created);

    std::uint32_t base = 0;
    // An explicit base from the options wins; otherwise the base comes from the image's footprint.
    if (options.base) {
        base = *options.base;
    } else {
        // Nothing of the machine lies below the host's memory, so the first candidate is free.
        auto extent = panel::footprint(module->image());
        if (!extent) return passOn(extent);
        auto candidates = panel::candidateBases(module->image(), *extent);
        if (!candidates) return passOn(candidates);
        base = candidates->front();
    }
    if (auto placed = module->place(base); !placed) return passOn(placed);
    if (auto mapped = module->mapImage(); !mapped) return passOn(mapped);
    // A module with libraries gets at least the runtime budget; max keeps a larger budget already
    // set.
    if (!module->placed().libraries.empty()) {
        module->budget_ = std::max(module->budget_, options.runtimeInstructionBudget);
    }
    // allocateHostRecords fails unless each record lands at its fixed address, so it runs before
    // the libraries start and before the entry point is called.
    if (auto allocated = module->allocateHostRecords(); !allocated) {
        return passOn(allocated);
    }
    if (auto started = module->startLibraries(); !started) return passOn(started);
    if (options.callEntry) {
        if (auto attached = module->attachProcess(); !attached) return passOn(attached);
    }
    return module;
}

// Pages are mapped before the placed bytes are written into them; the import words written by
// linkHostFunctions also lie in those pages, and the code range is set last, from the image's base
// to its end.
Result<void> EmulatedModule::mapImage() {
    const PlacedImage& image = placed();
    for (const PageRun& run : image.pages) {
        if (auto mapped = machine_->map(run.address, run.size, run.access, fileName()); !mapped) {
            return mapped;
        }
    }
    for (const panel::PlacedWrite& write : image.writes()) {
        if (auto written = machine_->write(write.address, write.bytes); !written) return written;
    }
    if (auto linked = linkHostFunctions(); !linked) return linked;
    // A thread block of 0 means the image has none, and none is set.
    if (image.threadBlock != 0) {
        if (auto set = machine_->setThreadBlock(image.threadBlock); !set) return set;
    }
    return machine_->setCodeRange(image.base, image.end);
}

// wsprintfA is cdecl with 0 bytes popped, since the caller removes its varying arguments; the
// GAUGEHOST traps are stdcall and pop their 4 or 12 bytes, that is one or three words.
Result<std::uint32_t> EmulatedModule::hostFunctionTrap(HostFunction function) {
    switch (function) {
        case HostFunction::wsprintfA:
            return machine_->addTrap("USER32.dll!wsprintfA", machine::Convention::cdecl, 0,
                                     [this](machine::TrapContext& context) {
                                         // formatCalls_ is null except during a text call that
                                         // records its formats.
                                         return serveWsprintfAInto(context, formatCalls_);
                                     });
        case HostFunction::debugOutput:
            return machine_->addTrap(
                "GAUGEHOST.dll!HostOutput", machine::Convention::stdcall, 4,
                [this](machine::TrapContext& context) -> Result<std::uint32_t> {
                    auto text = context.argument(0);
                    if (!text) return passOn(text);
                    auto read = machine_->readStringUpTo(*text, kDebugOutputTextLimit);
                    if (!read) return fail("HostOutput: " + read.error().message);
                    // Output made outside executeCall or executeText is still read, then dropped.
                    if (currentOutput_ != nullptr) addDebugOutput(*currentOutput_, *read);
                    return 0u;
                });
        case HostFunction::stop:
            return machine_->addTrap(
                "GAUGEHOST.dll!HostStop", machine::Convention::stdcall, 4,
                [this](machine::TrapContext& context) -> Result<std::uint32_t> {
                    auto why = context.argument(0);
                    if (!why) return passOn(why);
                    auto read = machine_->readStringUpTo(*why, kStopReasonLimit);
                    if (!read) return fail("HostStop: " + read.error().message);
                    // HostStop never returns a value: the trap fails, ending the call with the
                    // stop message.
                    return fail(stopMessage(*read));
                });
        case HostFunction::protect:
            return machine_->addTrap(
                "GAUGEHOST.dll!HostProtect", machine::Convention::stdcall, 12,
                [this](machine::TrapContext& context) -> Result<std::uint32_t> {
                    std::uint32_t words[3];
                    for (std::uint32_t i = 0; i < 3; ++i) {
                        auto word = context.argument(i);
                        if (!word) return passOn(word);
                        words[i] = *word;
                    }
                    // A range outside the image's pages or an access value above 7 returns 0
                    // without changing anything; otherwise 1 or 0 tells whether the protection was
                    // applied.
                    if (!placed().holdsPages(words[0], words[1]) || words[2] > 7) return 0u;
                    auto done =
                        machine_->protectForCode(words[0], words[1], static_cast<Access>(words[2]));
                    return done ? 1u : 0u;
                });
    }
    return fail("no such host function");
}

// Each import word the host serves, filled with its trap.
Result<void> EmulatedModule::linkHostFunctions() {
    // One trap per host function, made on first use, so several import words for the same function
    // hold the same trap address.
    std::array<std::optional<std::uint32_t>, kHostFunctionCount> traps;
    for (const HostFunctionSlot& slot : placed().hostSlots) {
        auto& trap = traps[static_cast<std::size_t>(slot.function)];
        if (!trap) {
            auto added = hostFunctionTrap(slot.function);
            if (!added) return passOn(added);
            trap = *added;
        }
        // slot.slot is the import word's address; storing the trap there sends the module's
        // indirect calls into the host.
        if (auto written = machine_->writeU32(slot.slot, *trap); !written) return written;
    }
    return {};
}

// The host's records at the addresses every engine uses.
Result<void> EmulatedModule::allocateHostRecords() {
    // Allocated in this order, each one aligned to 16, and each must come back at its constant
    // address or the load fails.
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {
        {kTextBufferRegion, kTextBufferRegionSize},
        {kImageInfoRecords[0], kImageInfoRecordSize},
        {kImageInfoRecords[1], kImageInfoRecordSize}};
    for (const auto& [address, size] : expected) {
        auto allocated = machine_->allocate(size, 16);
        if (!allocated) return passOn(allocated);
        if (*allocated != address) {
            return fail(message("host record at " + hex(*allocated) + ", not " + hex(address)));
        }
    }
    return {};
}

// The first table is allocated on first request rather than at load.
Result<std::uint32_t> EmulatedModule::firstServicesTable() {
    if (tables_.empty()) return addServicesTable();
    return tables_.front();
}

Result<std::uint32_t> EmulatedModule::addServicesTable() {
    auto table = machine_->allocate(kServiceTableSlots * 4, 16);
    if (!table) return passOn(table);
    // Only the first table is pinned to kFirstServicesTable; tables added later may land anywhere.
    if (tables_.empty() && *table != kFirstServicesTable) {
        return fail(
            message("services table at " + hex(*table) + ", not " + hex(kFirstServicesTable)));
    }
    for (std::uint32_t slot = 0; slot < kServiceTableSlots; ++slot) {
        // Slots without a service still get a trap, one that fails when called and names the slot
        // and the return address.
        const auto service = serviceAt(slot);
        Result<std::uint32_t> trap = [&]() -> Result<std::uint32_t> {
            if (service) {
                return machine_->addTrap(
                    service->name, machine::Convention::stdcall, service->argumentCount * 4,
                    [this, table = *table, service = *service](machine::TrapContext& context) {
                        return serve(context, table, service);
                    });
            }
            return machine_->addTrap(
                "panel slot " + std::to_string(slot), machine::Convention::stdcall, 0,
                // The machine's message names the module, the routine and the trap.
                [slot](machine::TrapContext& context) -> Result<std::uint32_t> {
                    auto from = context.returnAddress();
                    return fail("called panel service slot " + std::to_string(slot) +
                                (from ? " from " + hex(*from) : std::string()) +
                                ", a slot that no module may call");
                });
        }();
        if (!trap) return passOn(trap);
        if (auto written = machine_->writeU32(*table + slot * 4, *trap); !written) {
            return passOn(written);
        }
    }
    tables_.push_back(*table);
    return *table;
}

Result<std::uint32_t> EmulatedModule::serve(machine::TrapContext& context, std::uint32_t table,
                                            const ServiceSlot& service) {
    // serve dereferences currentServices_, which callRoutine sets only for the length of
    // machine_->call. Past kMaxServiceCallsPerCall services in one routine call, the trap fails.
    if (currentServices_->size() >= kMaxServiceCallsPerCall) return fail(tooManyServiceCalls());
    ServiceCall call{.table = table,
                     .slot = service.slot,
                     .name = service.name,
                     .arguments = {},
                     .returned = 0,
                     .during = std::string(currentName_)};
    call.arguments.reserve(service.argumentCount);
    for (std::uint32_t i = 0; i < service.argumentCount; ++i) {
        auto argument = context.argument(i);
        if (!argument) return passOn(argument);
        call.arguments.push_back(*argument);
    }
    MachineMemory memory{*machine_};
    // The service's effect on memory and state runs first; the returned value is then taken from
    // currentValues_ for the slot.
    if (auto done =
            applyServiceEffect(service, call.arguments, memory, currentValues_, serviceState_);
        !done) {
        return passOn(done);
    }
    call.returned = serviceResult(currentValues_, service.slot);
    // The call is stored before the observer runs, so the observer sees it in place; it was moved,
    // so the return value is read back from the vector.
    currentServices_->push_back(std::move(call));
    if (observer_) observer_(currentServices_->back());
    return currentServices_->back().returned;
}

Result<CallResult> EmulatedModule::callRoutine(std::uint32_t routine, std::string_view name,
                                               std::span<const std::uint32_t> arguments,
                                               CallerX87 x87, const CallValues& values,
                                               std::vector<ServiceCall>& services) {
    machine::CallOptions options;
    options.x87 = x87;
    options.instructionBudget = budget_;
    options.timeout = timeout_;
    // currentName_ only views the caller's name, which must outlive the routine call.
    currentName_ = name;
    currentValues_ = values;
    currentServices_ = &services;
    auto result = machine_->call(routine, name, arguments, options);
    // Cleared whether or not the call succeeded, so no pointer into the caller's vector survives
    // it.
    currentServices_ = nullptr;
    // The machine's error is reworded through message(), keeping its cause.
    if (!result) return fail(message(result.error().message), result.error().cause);
    return result;
}

Result<ModuleCallReply> EmulatedModule::executeCall(const ModuleCall& call) {
    // Writes go in before the text refresh and the call; the reads come after, so they see what
    // the routine left in memory.
    for (const MemoryBytes& write : call.writes) {
        if (auto written = machine_->write(write.address, write.bytes); !written) {
            return passOn(written);
        }
    }
    MachineMemory memory{*machine_};
    if (call.refreshSourcesOf != 0) {
        if (auto done = refreshTextSources(call.refreshSourcesOf, memory, call.values()); !done) {
            return passOn(done);
        }
    }
    ModuleCallReply reply;
    // When makesCall is false, only the writes, refresh and reads happen, and reply.result keeps
    // its default.
    if (makesCall(call)) {
        currentOutput_ = &reply.debugOutput;
        auto result = callRoutine(call.routine, call.name, call.arguments, call.x87, call.values(),
                                  reply.services);
        currentOutput_ = nullptr;
        if (!result) return passOn(result);
        reply.result = *result;
    }
    for (const MemoryRange& range : call.reads) {
        auto bytes = machine_->read(range.address, range.size);
        if (!bytes) return passOn(bytes);
        reply.reads.push_back(std::move(*bytes));
    }
    return reply;
}

// Each call stands alone: a failure fills its own slot and the calls after it still run.
std::vector<Result<ModuleCallReply>> EmulatedModule::execute(std::span<const ModuleCall> calls) {
    std::vector<Result<ModuleCallReply>> replies;
    replies.reserve(calls.size());
    for (const ModuleCall& call : calls) replies.push_back(executeCall(call));
    return replies;
}

Result<TextCall> EmulatedModule::executeText(const TextBatch& batch, std::size_t index) {
    const TextCallSpec& spec = batch.calls[index];
    const CallValues values = batch.values(index);
    MachineMemory memory{*machine_};
    if (auto prepared = prepareTextCall(spec.element, memory, values); !prepared) {
        return passOn(prepared);
    }
    TextCall text;
    // The 64-bit argument is passed as two words, low word first.
    const std::uint32_t arguments[] = {static_cast<std::uint32_t>(spec.argument),
                                       static_cast<std::uint32_t>(spec.argument >> 32)};
    // Formats are kept in text.formats only while recording is switched on; both pointers are
    // reset after the call.
    formatCalls_ = recordingFormats_ ? &text.formats : nullptr;
    currentOutput_ = &text.debugOutput;
    auto result =
        callRoutine(spec.routine, kTextCallName, arguments, spec.x87, values, text.services);
    formatCalls_ = nullptr;
    currentOutput_ = nullptr;
    if (!result) return passOn(result);
    text.call = *result;
    if (auto read = machine_->read(kTextBufferRegion, text.bufferRegion); !read) {
        return passOn(read);
    }
    return text;
}

// Appends one result per spec in the batch, failures included.
void EmulatedModule::executeTexts(const TextBatch& batch, std::vector<Result<TextCall>>& texts) {
    for (std::size_t i = 0; i < batch.calls.size(); ++i) texts.push_back(executeText(batch, i));
}

Result<records::ModuleView> EmulatedModule::readRecords() const {
    return records::readModuleRecords(memoryReader(), linkageAddress(), bounds());
}

// The reader captures this and must not be used after the module is gone.
records::MemoryReader EmulatedModule::memoryReader() const {
    return
        [this](std::uint32_t address, std::uint32_t size) { return machine_->read(address, size); };
}

}  // namespace gaugehost::emulated
