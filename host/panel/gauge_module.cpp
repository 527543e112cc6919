/*
 * Loads a 32-bit PE gauge module into an emulated machine and runs its routines there. load() maps
 * the image with per-section page permissions, links its one permitted import
 * (user32.dll!wsprintfA) to a trap, and finds the Linkage and ImportTable exports and the
 * panel-services entry. It then allocates the text buffer and image-info records, optionally runs
 * the entry routine for process attach, and snapshots the Linkage records that later calls take
 * their routine addresses from. Every routine runs through callChecked, which sets during_ so that
 * service traps can tag the calls they record. link() installs a table of service traps whose
 * handler, serve(), records each call and fills in bitmap and variable values.
 */
#include "panel/gauge_module.h"

#include <algorithm>
#include <cstring>

#include "common/hex.h"
#include "common/printable.h"
#include "machine/layout.h"
#include "machine/wsprintf.h"
#include "pe/structures.h"

namespace gaugehost::panel {

using gaugehost::hex;

namespace {

// Section characteristics flags from the PE format: the section's memory may be executed, read or
// written.
constexpr std::uint32_t kSectionExecute = 0x20000000;
constexpr std::uint32_t kSectionRead = 0x40000000;
constexpr std::uint32_t kSectionWrite = 0x80000000;
// The service id whose ImportTable entry receives the address of a services table.
constexpr std::uint32_t kPanelServicesId = 0x0F;
constexpr std::uint32_t kImageInfoRecordSize = 32;

// Byte offsets in the records the host writes into.
constexpr std::uint32_t kImportEntrySize = 8;
// The ImportTable scan stops here, so a table with neither a match nor an all-zero terminator
// within this many entries fails.
constexpr std::uint32_t kMaxImportEntries = 256;
// Offsets used in serve() and callText(): the root bitmap's image-info pointer, the three text
// source bindings, a binding's double value and the element's text-buffer pointer.
constexpr std::uint32_t kBitmapImageInfo = 60;
constexpr std::uint32_t kTextSources = 60;
constexpr std::uint32_t kBindingSize = 28;
constexpr std::uint32_t kBindingValue = 12;
constexpr std::uint32_t kTextBufferField = 184;

// The character goes through unsigned char because std::tolower is undefined for negative values
// other than EOF.
std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A section with none of the three bits gives none here, but mapImage ORs this into a read-only
// default, so such pages stay readable.
machine::Access sectionAccess(std::uint32_t characteristics) {
    machine::Access access = machine::Access::none;
    if (characteristics & kSectionRead) access = access | machine::Access::read;
    if (characteristics & kSectionWrite) access = access | machine::Access::write;
    if (characteristics & kSectionExecute) access = access | machine::Access::execute;
    return access;
}

}  // namespace

Result<std::unique_ptr<GaugeModule>> GaugeModule::load(const std::filesystem::path& path,
                                                       const LoadOptions& options) {
    auto image = pe::Image::load(path);
    if (!image) return std::unexpected(image.error());
    return load(std::move(*image), options);
}

// The order matters: mapImage sets base_, which linkImports and findExports use to turn RVAs into
// addresses, and the records are read only after the entry routine has run.
Result<std::unique_ptr<GaugeModule>> GaugeModule::load(pe::Image image,
                                                       const LoadOptions& options) {
    std::unique_ptr<GaugeModule> module(new GaugeModule(std::move(image)));
    module->budget_ = options.instructionBudget;
    module->timeout_ = options.timeout;
    auto created = machine::Machine::create();
    if (!created) return std::unexpected(created.error());
    module->machine_ = std::move(*created);

    // An explicit base overrides the image's preferred one; mapImage then requires relocations to
    // move the image.
    const std::uint32_t base = options.base.value_or(module->image_.optionalHeader().imageBase);
    if (auto mapped = module->mapImage(base); !mapped) return std::unexpected(mapped.error());
    if (auto linked = module->linkImports(); !linked) return std::unexpected(linked.error());
    if (auto found = module->findExports(); !found) return std::unexpected(found.error());

    // Layout is guard, capacity, guard; textBuffer_ points just past the first guard so callText
    // can check both sides for overruns.
    auto buffer = module->machine_->allocate(kTextBufferGuard * 2 + kTextBufferCapacity, 16);
    if (!buffer) return std::unexpected(buffer.error());
    module->textBuffer_ = *buffer + kTextBufferGuard;
    // Each image-info record gets its own allocation; serve() alternates between the first two.
    for (auto& record : module->imageInfoRecords_) {
        auto allocated = module->machine_->allocate(kImageInfoRecordSize, 16);
        if (!allocated) return std::unexpected(allocated.error());
        record = *allocated;
    }

    // The entry routine must return exactly 1 in eax; an image without an entry point counts as
    // accepting (see callEntry).
    if (options.callEntry) {
        auto attached = module->callEntry(processAttach, module->base_, 0);
        if (!attached) return std::unexpected(attached.error());
        if (attached->eax != 1) {
            return std::unexpected(Error{module->message(
                "the entry routine refused process attach (returned " + hex(attached->eax) + ")")});
        }
    }

    // moduleStart, moduleStop and the gauge routines all come from this snapshot, so records
    // changed later by the module are not reread.
    auto records = module->readRecords();
    if (!records) return fail(module->message(records.error().message));
    module->recordsAtLoad_ = std::move(*records);
    return module;
}

std::string GaugeModule::message(const std::string& detail) const {
    return image_.fileName() + ": " + detail;
}

Result<void> GaugeModule::mapImage(std::uint32_t base) {
    const auto& header = image_.optionalHeader();
    // Mapping and permissions work in whole pages, so an unaligned base cannot be placed.
    if (base % machine::kPageSize != 0) {
        return fail(message("load base " + hex(base) + " is not page aligned"));
    }
    // Summed in 64 bits so a high base cannot wrap: 0xFFFF0000 plus 0x20000 is 0x100010000, which
    // in 32 bits would be 0x10000 and pass the check.
    const std::uint64_t end = std::uint64_t{base} + header.sizeOfImage;
    if (end > machine::kHeapBase) {
        return fail(message("image at " + hex(base) + " of " + hex(header.sizeOfImage) +
                            " bytes reaches into the host's memory at " + hex(machine::kHeapBase)));
    }
    // Only a moved image needs relocations, and it fails only when the list is empty and the file
    // says they were stripped; an empty list without that flag is accepted.
    if (base != header.imageBase) {
        auto relocations = image_.relocations();
        if (!relocations) return std::unexpected(relocations.error());
        if (relocations->empty() &&
            (image_.fileHeader().characteristics & pe::kFileRelocsStripped)) {
            return fail(message("has no base relocations, so it cannot be loaded at " + hex(base)));
        }
    }
    auto bytes = image_.map(base);
    if (!bytes) return std::unexpected(bytes.error());

    // Rounded up so a partial last page is mapped: with 0x1000-byte pages, 0x2001 bytes give 3
    // pages.
    const std::uint32_t pages =
        static_cast<std::uint32_t>((bytes->size() + machine::kPageSize - 1) / machine::kPageSize);
    // Page permissions from the sections that share each page; the headers are read-only.
    std::vector<machine::Access> access(pages, machine::Access::read);
    for (const pe::Section& section : image_.sections()) {
        // The last page is exclusive and rounded up, and pages beyond the mapped image are
        // skipped; sections sharing a page get the union of their permissions.
        const std::uint64_t first = section.virtualAddress / machine::kPageSize;
        const std::uint64_t last = (std::uint64_t{section.virtualAddress} +
                                    section.virtualExtent() + machine::kPageSize - 1) /
                                   machine::kPageSize;
        for (std::uint64_t page = first; page < last && page < pages; ++page) {
            access[page] = access[page] | sectionAccess(section.characteristics);
        }
    }
    // Each run of pages with the same permissions is a region of its own: the emulator changes
    // the permissions of part of a region by copying the whole region, which a large image
    // cannot afford page by page. Sections bound the runs, so they are few.
    for (std::uint32_t first = 0; first < pages;) {
        std::uint32_t past = first + 1;
        while (past < pages && access[past] == access[first]) ++past;
        // Each run is mapped with the permissions of its first page, which every page in the run
        // shares.
        if (auto mapped = machine_->map(base + first * machine::kPageSize,
                                        (past - first) * machine::kPageSize, access[first],
                                        image_.fileName());
            !mapped) {
            return mapped;
        }
        first = past;
    }
    // The contents go in with one write after every region exists.
    if (auto written = machine_->write(base, *bytes); !written) return written;
    // base_ is set only once mapping has succeeded.
    base_ = base;
    // The code range is the whole image, not just its executable sections as bounds() reports
    // them.
    return machine_->setCodeRange(base, base + header.sizeOfImage);
}

Result<void> GaugeModule::linkImports() {
    auto imports = image_.imports();
    if (!imports) return std::unexpected(imports.error());
    // One trap serves every IAT slot that imports wsprintfA, created on first use.
    std::optional<std::uint32_t> wsprintfTrap;
    for (const pe::ImportedDll& dll : *imports) {
        for (const pe::ImportedFunction& function : dll.functions) {
            // The DLL name is compared case-insensitively, the function name exactly; any other
            // import fails the load.
            const bool isWsprintf = lower(dll.name) == "user32.dll" && function.name == "wsprintfA";
            if (!isWsprintf) {
                // An import by ordinal has no name, so its ordinal is shown instead.
                const std::string what =
                    function.name ? *function.name : "ordinal " + std::to_string(*function.ordinal);
                // Names come from the file and are passed through printable before they go into a
                // message.
                return fail(message("imports " + printable(dll.name) + "!" + printable(what) +
                                    ", which this host does not provide"));
            }
            if (!wsprintfTrap) {
                auto trap = machine_->addTrap("USER32.dll!wsprintfA", machine::Convention::cdecl, 0,
                                              machine::serveWsprintfA);
                if (!trap) return std::unexpected(trap.error());
                wsprintfTrap = *trap;
            }
            // The IAT slot now holds the trap's address, so the module's indirect calls through it
            // land in the trap.
            if (auto written = machine_->writeU32(base_ + function.iatRva, *wsprintfTrap);
                !written) {
                return written;
            }
        }
    }
    return {};
}

Result<void> GaugeModule::findExports() {
    auto exports = image_.exports();
    if (!exports) return std::unexpected(exports.error());
    if (!exports->has_value()) return fail(message("exports nothing: no Linkage record"));
    for (const pe::Export& symbol : (*exports)->exports) {
        // If a name is exported more than once, the last one wins; an export left at 0 fails just
        // below.
        if (symbol.name == "Linkage") linkage_ = base_ + symbol.rva;
        if (symbol.name == "ImportTable") importTable_ = base_ + symbol.rva;
    }
    if (linkage_ == 0) return fail(message("does not export Linkage"));
    if (importTable_ == 0) return fail(message("does not export ImportTable"));

    // The entry for the panel services, in a list ended by an all-zero pair.
    for (std::uint32_t i = 0; i < kMaxImportEntries; ++i) {
        // Each entry is a 4-byte service id followed by a 4-byte pointer.
        const std::uint32_t entry = importTable_ + i * kImportEntrySize;
        auto serviceId = machine_->readU32(entry);
        auto pointer = machine_->readU32(entry + 4);
        // A failed read means the entry is not in mapped memory, so the scan cannot go on.
        if (!serviceId || !pointer) {
            return fail(message("ImportTable entry " + std::to_string(i) + " at " + hex(entry) +
                                " lies outside the image"));
        }
        if (*serviceId == kPanelServicesId) {
            // servicesEntry_ is the address of the pointer word, which link() later overwrites
            // with a table's address.
            servicesEntry_ = entry + 4;
            return {};
        }
        // The terminator is tested after the id, so only an entry with both words zero ends the
        // list.
        if (*serviceId == 0 && *pointer == 0) break;
    }
    return fail(message("ImportTable has no entry for the panel services (0x0F)"));
}

// Each slot holds the address of a trap: named services pop argumentCount*4 bytes (stdcall) and
// dispatch to serve(), and unnamed slots fail the call and report where it came from.
Result<std::uint32_t> GaugeModule::addServicesTable() {
    auto table = machine_->allocate(kServiceTableSlots * 4, 16);
    if (!table) return std::unexpected(table.error());
    for (std::uint32_t slot = 0; slot < kServiceTableSlots; ++slot) {
        const auto service = serviceAt(slot);
        // The immediately invoked lambda picks between the two trap kinds while yielding a single
        // Result.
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
                [this, slot](machine::TrapContext& context) -> Result<std::uint32_t> {
                    auto from = context.returnAddress();
                    return fail(message(std::string(context.routineName()) +
                                        " called panel service slot " + std::to_string(slot) +
                                        (from ? " from " + hex(*from) : std::string()) +
                                        ", a slot that no module may call"));
                });
        }();
        if (!trap) return std::unexpected(trap.error());
        if (auto written = machine_->writeU32(*table + slot * 4, *trap); !written) {
            return std::unexpected(written.error());
        }
    }
    // The table is kept so link() can reuse it; each call adds a new table.
    tables_.push_back(*table);
    return *table;
}

// With no table given, the first table is used, built on first need; a table that is given is
// written as it is.
Result<void> GaugeModule::link(std::optional<std::uint32_t> table) {
    if (!table) {
        if (tables_.empty()) {
            auto added = addServicesTable();
            if (!added) return std::unexpected(added.error());
        }
        table = tables_.front();
    }
    return machine_->writeU32(servicesEntry_, *table);
}

Result<std::uint32_t> GaugeModule::serve(machine::TrapContext& context, std::uint32_t table,
                                         const ServiceSlot& service) {
    ServiceCall call{.table = table,
                     .slot = service.slot,
                     .name = service.name,
                     .arguments = {},
                     .returned = 0,
                     .during = during_};
    // Arguments are read in order from the trap's stack frame, as many as the service declares.
    for (std::uint32_t i = 0; i < service.argumentCount; ++i) {
        auto argument = context.argument(i);
        if (!argument) return std::unexpected(argument.error());
        call.arguments.push_back(*argument);
    }
    // For an install whose root's first word is 0, the root is given a host image-info record.
    if (service.slot == kElementsInstall) {
        // The host's record for the root bitmap, alternating so that a later install leaves
        // a different address than the one before.
        const std::uint32_t root = call.arguments[0];
        auto kind = machine_->readU32(root);
        if (!kind) return std::unexpected(kind.error());
        if (*kind == 0) {
            // installs_ counts every such install, so records go 0, 1, 0, …: the third install
            // gets record 0 again.
            const std::uint32_t record = imageInfoRecords_[installs_++ % 2];
            if (auto written = machine_->writeU32(root + kBitmapImageInfo, record); !written) {
                return std::unexpected(written.error());
            }
        }
    } else if (service.slot == kVariableLookup) {
        // The binding's first word is the variable id; its value lands at kBindingValue, with 0.0
        // for an unknown id.
        const std::uint32_t binding = call.arguments[0];
        auto varId = machine_->readU32(binding);
        if (!varId) return std::unexpected(varId.error());
        if (auto written = machine_->writeDouble(binding + kBindingValue, variable(*varId));
            !written) {
            return std::unexpected(written.error());
        }
    }
    // The value returned to the module comes from results_ for the slot, or 0 when none is set.
    const auto result = results_.find(service.slot);
    call.returned = result != results_.end() ? result->second : 0;
    serviceCalls_.push_back(call);
    // The observer sees the call after it is recorded, with its return value filled in.
    if (observer_) observer_(call);
    return call.returned;
}

double GaugeModule::variable(std::uint32_t id) const {
    const auto found = variables_.find(id);
    return found != variables_.end() ? found->second : 0.0;
}

// Returns the calls recorded so far and leaves the list empty.
std::vector<ServiceCall> GaugeModule::takeServiceCalls() {
    return std::exchange(serviceCalls_, {});
}

Result<machine::CallResult> GaugeModule::callChecked(std::uint32_t routine, const std::string& name,
                                                     std::span<const std::uint32_t> arguments,
                                                     std::uint32_t argumentBytes,
                                                     std::uint16_t fpuControlWord,
                                                     std::uint16_t fpuStatusWord) {
    // during_ names the routine for calls that serve() records while it runs; it is cleared
    // whether the call succeeds or fails.
    during_ = name;
    machine::CallOptions options;
    options.fpuControlWord = fpuControlWord;
    options.fpuStatusWord = fpuStatusWord;
    options.instructionBudget = budget_;
    options.timeout = timeout_;
    auto result = machine_->call(routine, name, arguments, options);
    during_.clear();
    if (!result) return std::unexpected(Error{message(result.error().message)});
    // Checks the stdcall contract: the callee must pop exactly the argument bytes; the entry
    // routine takes 12 (three words), the text routine 8 (one double).
    if (result->argumentBytesRemoved != argumentBytes) {
        return fail(message(name + " removed " + std::to_string(result->argumentBytesRemoved) +
                            " bytes of arguments from the stack, not " +
                            std::to_string(argumentBytes)));
    }
    return result;
}

Result<machine::CallResult> GaugeModule::callEntry(std::uint32_t reason, std::uint32_t instance,
                                                   std::uint32_t reserved) {
    const std::uint32_t entry = image_.optionalHeader().addressOfEntryPoint;
    if (entry == 0) return machine::CallResult{.eax = 1};  // a library without one accepts all
    // Words are passed in argument order: instance, reason, reserved.
    const std::uint32_t arguments[] = {instance, reason, reserved};
    return callChecked(base_ + entry, "entry routine", arguments, 12);
}

Result<machine::CallResult> GaugeModule::callModuleStart() {
    return callChecked(recordsAtLoad_.moduleStart, "moduleStart", {}, 0);
}

Result<machine::CallResult> GaugeModule::callModuleStop() {
    return callChecked(recordsAtLoad_.moduleStop, "moduleStop", {}, 0);
}

// Gauges are indexed as listed in the Linkage snapshot from load time.
Result<const records::GaugeView*> GaugeModule::gaugeAt(unsigned gauge) const {
    if (gauge >= recordsAtLoad_.gauges.size()) {
        return fail(message("has no gauge " + std::to_string(gauge) + " in Linkage (it lists " +
                            std::to_string(recordsAtLoad_.gauges.size()) + ")"));
    }
    return &recordsAtLoad_.gauges[gauge];
}

Result<machine::CallResult> GaugeModule::callGaugeRoutine(GaugeRoutine routine, std::uint32_t value,
                                                          unsigned gauge,
                                                          std::uint16_t fpuControlWord) {
    auto view = gaugeAt(gauge);
    if (!view) return std::unexpected(view.error());
    const auto index = static_cast<unsigned>(routine);
    // Only install and generate take a 32-bit value; the other routines are called with no
    // arguments and must pop none.
    const bool takesValue = routine == GaugeRoutine::install || routine == GaugeRoutine::generate;
    const std::uint32_t arguments[] = {value};
    return callChecked(
        (*view)->routines[index], records::kGaugeRoutineNames[index],
        takesValue ? std::span<const std::uint32_t>(arguments) : std::span<const std::uint32_t>(),
        takesValue ? 4 : 0, fpuControlWord);
}

Result<TextCall> GaugeModule::callText(const TextCallOptions& options) {
    auto view = gaugeAt(options.gauge);
    if (!view) return std::unexpected(view.error());
    if (!(*view)->text) {
        return fail(message("gauge '" + printable((*view)->name) + "' has no text element"));
    }
    const records::ElementView& element = (*view)->elements[*(*view)->text];

    // The buffer, its guards, and the element's view of them.
    std::vector<std::uint8_t> fill(kTextBufferGuard * 2 + kTextBufferCapacity, kGuardByte);
    std::fill_n(fill.begin() + kTextBufferGuard, kTextBufferCapacity, kUnwrittenByte);
    if (auto written = machine_->write(textBuffer_ - kTextBufferGuard, fill); !written) {
        return std::unexpected(written.error());
    }
    // The element is pointed at the host buffer before each call, whatever it held before.
    if (auto written = machine_->writeU32(element.address + kTextBufferField, textBuffer_);
        !written) {
        return std::unexpected(written.error());
    }
    // Each of the three source bindings with a nonzero id gets its variable's current value; id 0
    // marks an unused binding.
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint32_t binding = element.address + kTextSources + i * kBindingSize;
        auto varId = machine_->readU32(binding);
        if (!varId) return std::unexpected(varId.error());
        if (*varId == 0) continue;
        if (auto written = machine_->writeDouble(binding + kBindingValue, variable(*varId));
            !written) {
            return std::unexpected(written.error());
        }
    }

    TextCall text;
    // The argument is the explicit one, else the first source's variable, else 0.0.
    text.argument = options.argument.value_or(
        element.sources.empty() ? 0.0 : variable(element.sources[0].varId));
    // The double is passed as two 32-bit stack words, hence the 8 bytes the routine must pop.
    const auto words = machine::doubleWords(text.argument);
    auto call = callChecked(element.textCallback, "text routine", words, 8, options.fpuControlWord,
                            options.fpuStatusWord);
    if (!call) return std::unexpected(call.error());
    text.call = *call;
    // The routine returns its value in st0, so exactly one value must be left on the x87 stack.
    if (call->fpuDepth != 1) {
        return fail(message("the text routine left " + std::to_string(call->fpuDepth) +
                            " values on the x87 stack, not its one result"));
    }
    text.result = call->st0Value;
    text.resultRaw = call->st0;

    auto bytes =
        machine_->read(textBuffer_ - kTextBufferGuard, kTextBufferGuard * 2 + kTextBufferCapacity);
    if (!bytes) return std::unexpected(bytes.error());
    // Only the guard bytes are checked; an overrun into them clears guardsIntact without failing
    // the call.
    text.guardsIntact = std::all_of(bytes->begin(), bytes->begin() + kTextBufferGuard,
                                    [](std::uint8_t b) { return b == kGuardByte; }) &&
                        std::all_of(bytes->end() - kTextBufferGuard, bytes->end(),
                                    [](std::uint8_t b) { return b == kGuardByte; });
    const auto buffer = bytes->begin() + kTextBufferGuard;
    // Without a NUL inside the capacity the text is the whole buffer, and terminated is false.
    const auto end = std::find(buffer, buffer + kTextBufferCapacity, 0);
    text.terminated = end != buffer + kTextBufferCapacity;
    text.text.assign(buffer, end);
    return text;
}

Result<records::ModuleView> GaugeModule::readRecords() const {
    return records::readModuleRecords(memoryReader(), linkage_, bounds());
}

// The reader captures this, so it must not be used after the module is gone.
records::MemoryReader GaugeModule::memoryReader() const {
    return
        [this](std::uint32_t address, std::uint32_t size) { return machine_->read(address, size); };
}

// Code ranges are the executable sections only, each from its start to the end of its virtual
// extent.
records::ImageBounds GaugeModule::bounds() const {
    records::ImageBounds bounds{
        .base = base_, .size = image_.optionalHeader().sizeOfImage, .code = {}};
    for (const pe::Section& section : image_.sections()) {
        if (section.characteristics & kSectionExecute) {
            bounds.code.emplace_back(base_ + section.virtualAddress,
                                     base_ + section.virtualAddress + section.virtualExtent());
        }
    }
    return bounds;
}

}  // namespace gaugehost::panel
