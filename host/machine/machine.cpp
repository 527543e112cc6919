// Machine: creation, the address space and host-side memory access.
#include "machine/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/hex.h"

namespace gaugehost::machine {

namespace {

constexpr std::uint64_t kAddressSpace = 1ull << 32;

std::uint32_t emulatorPermissions(Access access) {
    std::uint32_t permissions = UC_PROT_NONE;
    if (allows(access, Access::read)) permissions |= UC_PROT_READ;
    if (allows(access, Access::write)) permissions |= UC_PROT_WRITE;
    if (allows(access, Access::execute)) permissions |= UC_PROT_EXEC;
    return permissions;
}

std::uint64_t roundUpToPage(std::uint64_t size) {
    return (size + kPageSize - 1) / kPageSize * kPageSize;
}

// A flat 4 GiB segment descriptor: base 0, limit 0xFFFFF in 4 KiB units, 32-bit, present.
// `type`: 0xB code (execute, read), 0x3 data (read, write); both marked accessed already, so
// that the processor never writes to the read-only table when it loads one.
std::uint64_t flatSegment(std::uint64_t type, std::uint64_t dpl) {
    constexpr std::uint64_t kLimitLow = 0xFFFF;
    constexpr std::uint64_t kCodeOrData = 1ull << 44;
    constexpr std::uint64_t kPresent = 1ull << 47;
    constexpr std::uint64_t kLimitHigh = 0xFull << 48;
    constexpr std::uint64_t kBig = 1ull << 54;  // 32-bit operands and stack
    constexpr std::uint64_t kPages = 1ull << 55;
    return kLimitLow | type << 40 | kCodeOrData | dpl << 45 | kPresent | kLimitHigh | kBig | kPages;
}

// Level 0's data segment, used once: to leave level 0 for good.
constexpr std::uint16_t kSystemDataSelector = 0x10;  // entry 2, RPL 0

}  // namespace

std::string emulatorName() {
    unsigned major = 0, minor = 0;
    const unsigned version = uc_version(&major, &minor);
    return "Unicorn " + std::to_string(major) + "." + std::to_string(minor) + "." +
           std::to_string((version >> 8) & 0xFF);
}

Result<std::unique_ptr<Machine>> Machine::create() {
    std::unique_ptr<Machine> machine(new Machine());
    uc_engine* uc = nullptr;
    if (const uc_err error = uc_open(UC_ARCH_X86, UC_MODE_32, &uc); error != UC_ERR_OK) {
        return fail(std::string("machine: cannot open the x86 emulator: ") + uc_strerror(error));
    }
    machine->uc_ = uc;
    if (auto mapped = machine->mapPlatformRegions(); !mapped) return passOn(mapped);
    if (auto entered = machine->enterUserMode(); !entered) return passOn(entered);
    if (auto hooked = machine->installHooks(); !hooked) return passOn(hooked);
    return machine;
}

Machine::~Machine() {
    if (userMode_ != nullptr) uc_context_free(userMode_);
    if (uc_ != nullptr) uc_close(uc_);
}

Result<void> Machine::mapPlatformRegions() {
    if (auto heap = map(kHeapBase, kHeapSize, kReadWrite, "host heap"); !heap) return heap;
    if (auto stack = map(kStackBase, kStackSize, kReadWrite, "stack"); !stack) return stack;
    if (auto traps = map(kTrapPageBase, kPageSize, kReadExecute, "trap page"); !traps) {
        return traps;
    }
    // int3 everywhere: a jump into the page that is no stub raises an exception.
    const std::vector<std::uint8_t> breakpoints(kPageSize, 0xCC);
    if (auto written = write(kTrapPageBase, breakpoints); !written) return written;
    return map(kDescriptorTableBase, kPageSize, Access::read, "descriptor table");
}

// Unicorn starts at level 0, and the only way out is the processor's own: an interrupt return to
// an outer level, here one iretd placed in the trap page for the moment. Level 3 lasts, since
// the emulator hands exceptions to the hooks instead of to an interrupt table; the state reached
// is saved, and every call starts from it.
Result<void> Machine::enterUserMode() {
    const std::string what = "machine: cannot enter privilege level 3: ";
    const std::array<std::uint64_t, 5> table{0, 0, flatSegment(0x3, 0), flatSegment(0xB, 3),
                                             flatSegment(0x3, 3)};
    if (auto written = write(kDescriptorTableBase,
                             std::bit_cast<std::array<std::uint8_t, sizeof table>>(table));
        !written) {
        return written;
    }
    uc_x86_mmr gdtr{};
    gdtr.base = kDescriptorTableBase;
    gdtr.limit = sizeof table - 1;
    if (const uc_err error = uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr); error != UC_ERR_OK) {
        return fail(what + "descriptor table: " + uc_strerror(error));
    }
    // Unicorn's initial stack segment is a 16-bit one, which iretd would pop from with SP.
    std::uint32_t selector = kSystemDataSelector;
    if (const uc_err error = uc_reg_write(uc_, UC_X86_REG_SS, &selector); error != UC_ERR_OK) {
        return fail(what + "stack segment: " + uc_strerror(error));
    }

    // iretd to an outer level pops EIP, CS, EFLAGS, ESP and SS.
    const std::uint32_t frame = kStackTop - kStackCushion - 20;
    const std::array<std::uint32_t, 5> popped{kReturnSentinel, kUserCodeSelector, kEntryEflags,
                                              kStackTop - kStackCushion, kUserDataSelector};
    if (auto written = write(frame, std::bit_cast<std::array<std::uint8_t, 20>>(popped));
        !written) {
        return written;
    }
    std::uint32_t esp = frame;
    uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
    const std::uint32_t iretd = kTrapPageBase + kPageSize - 1;
    if (auto written = write(iretd, std::array<std::uint8_t, 1>{0xCF}); !written) return written;
    const uc_err error = uc_emu_start(uc_, iretd, kReturnSentinel, 0, 0);
    if (auto written = write(iretd, std::array<std::uint8_t, 1>{0xCC}); !written) return written;
    std::uint32_t eip = 0, cs = 0, ss = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    uc_reg_read(uc_, UC_X86_REG_CS, &cs);
    uc_reg_read(uc_, UC_X86_REG_SS, &ss);
    if (error != UC_ERR_OK || eip != kReturnSentinel || cs != kUserCodeSelector ||
        ss != kUserDataSelector) {
        return fail(what + "iretd ended at eip " + hex(eip) + " with cs " + hex16(cs) + ", ss " +
                    hex16(ss) + " (" + uc_strerror(error) + ")");
    }

    const std::pair<int, std::uint32_t> segments[] = {{UC_X86_REG_DS, kUserDataSelector},
                                                      {UC_X86_REG_ES, kUserDataSelector},
                                                      {UC_X86_REG_FS, 0},
                                                      {UC_X86_REG_GS, 0}};
    for (const auto& [id, value] : segments) {
        selector = value;
        if (const uc_err refused = uc_reg_write(uc_, id, &selector); refused != UC_ERR_OK) {
            return fail(what + "data segment " + hex16(value) + ": " + uc_strerror(refused));
        }
    }
    if (const uc_err refused = uc_context_alloc(uc_, &userMode_); refused != UC_ERR_OK) {
        return fail(what + "saving the state: " + uc_strerror(refused));
    }
    uc_context_save(uc_, userMode_);
    return {};
}

Result<void> Machine::rejectDuringCall(std::string_view what) const {
    if (!running_) return {};
    return fail(std::string(what) + ": not allowed while routine '" + std::string(call_.routine) +
                "' is running");
}

Result<void> Machine::map(std::uint32_t address, std::uint32_t size, Access access,
                          std::string label) {
    const std::string what = "map '" + label + "' at " + hex(address);
    if (auto idle = rejectDuringCall(what); !idle) return idle;
    if (address % kPageSize != 0) return fail(what + ": address is not 4 KiB aligned");
    if (size == 0) return fail(what + ": size is zero");
    const std::uint64_t rounded = roundUpToPage(size);
    const std::uint64_t end = address + rounded;
    if (end > kAddressSpace) {
        return fail(what + ": " + byteCount(rounded) + " run past the 4 GiB address space");
    }
    // Regions do not overlap, so only the last one starting before `end` can reach `address`.
    const auto next = end >= kAddressSpace ? regions_.end()
                                           : regions_.lower_bound(static_cast<std::uint32_t>(end));
    if (next != regions_.begin()) {
        const auto& [base, region] = *std::prev(next);
        if (base + std::uint64_t{region.size} > address) {
            return fail(what + " (" + byteCount(rounded) + "): overlaps region '" + region.label +
                        "' at " + hex(base));
        }
    }
    if (mappedBytes_ + rounded > kMaxMappedBytes) {
        return fail(what + ": " + byteCount(rounded) + " would exceed the limit of " +
                    byteCount(kMaxMappedBytes) + " mapped (" + byteCount(mappedBytes_) +
                    " already)");
    }
    if (const uc_err error = uc_mem_map(uc_, address, rounded, emulatorPermissions(access));
        error != UC_ERR_OK) {
        return fail(what + ": emulator refused: " + uc_strerror(error));
    }
    regions_.emplace(address, Region{static_cast<std::uint32_t>(rounded), std::move(label),
                                     allows(access, Access::execute)});
    mappedBytes_ += rounded;
    return {};
}

Result<void> Machine::protect(std::uint32_t address, std::uint32_t size, Access access) {
    const std::string what = "protect " + byteCount(size) + " at " + hex(address);
    if (auto idle = rejectDuringCall(what); !idle) return idle;
    if (address % kPageSize != 0 || size % kPageSize != 0 || size == 0) {
        return fail(what + ": address and size must be whole 4 KiB pages");
    }
    const auto* region = regionAt(address);
    if (region == nullptr) return fail(what + ": " + hex(address) + " is unmapped");
    if (address + static_cast<std::uint64_t>(size) >
        region->first + std::uint64_t{region->second.size}) {
        return fail(what + ": runs past the end of region '" + region->second.label + "'");
    }
    if (const uc_err error = uc_mem_protect(uc_, address, size, emulatorPermissions(access));
        error != UC_ERR_OK) {
        return fail(what + ": emulator refused: " + uc_strerror(error));
    }
    if (allows(access, Access::execute)) regions_.at(region->first).everExecutable = true;
    dropTranslations(address, size);
    return {};
}

void Machine::dropTranslations(std::uint32_t address, std::uint64_t size) {
    const std::uint64_t end = address + size;
    for (const auto& [base, region] : regions_) {
        const std::uint64_t first = std::max<std::uint64_t>(base, address);
        const std::uint64_t past = std::min<std::uint64_t>(base + std::uint64_t{region.size}, end);
        if (region.everExecutable && first < past) uc_ctl_remove_cache(uc_, first, past);
    }
}

void Machine::dropAllTranslations() {
    dropTranslations(0, kAddressSpace);
}

const std::pair<const std::uint32_t, Machine::Region>* Machine::regionAt(
    std::uint32_t address) const {
    auto after = regions_.upper_bound(address);
    if (after == regions_.begin()) return nullptr;
    const auto& candidate = *std::prev(after);
    if (address - candidate.first >= candidate.second.size) return nullptr;
    return &candidate;
}

std::string Machine::describe(std::uint32_t address) const {
    const auto* region = regionAt(address);
    return region == nullptr ? "unmapped" : "region '" + region->second.label + "'";
}

namespace {

// The first byte of [address, address + size) outside every region, if any.
template <class Regions>
std::optional<std::uint64_t> firstUnmapped(const Regions& regions, std::uint32_t address,
                                           std::uint64_t size) {
    std::uint64_t at = address;
    const std::uint64_t end = at + size;
    while (at < end) {
        if (at >= kAddressSpace) return at;
        auto after = regions.upper_bound(static_cast<std::uint32_t>(at));
        if (after == regions.begin()) return at;
        const auto& [base, region] = *std::prev(after);
        const std::uint64_t regionEnd = base + std::uint64_t{region.size};
        if (at >= regionEnd) return at;
        at = regionEnd;
    }
    return std::nullopt;
}

std::string accessFailure(std::string_view verb, std::uint64_t size, std::uint32_t address,
                          std::uint64_t missing) {
    return "host " + std::string(verb) + " of " + byteCount(size) + " at " + hex(address) + ": " +
           (missing >= kAddressSpace ? std::string("runs past the 4 GiB address space")
                                     : hex(static_cast<std::uint32_t>(missing)) + " is unmapped");
}

}  // namespace

Result<void> Machine::read(std::uint32_t address, std::span<std::uint8_t> bytes) const {
    if (bytes.empty()) return {};
    if (auto missing = firstUnmapped(regions_, address, bytes.size())) {
        return fail(accessFailure("read", bytes.size(), address, *missing));
    }
    if (const uc_err error = uc_mem_read(uc_, address, bytes.data(), bytes.size());
        error != UC_ERR_OK) {
        return fail("host read of " + byteCount(bytes.size()) + " at " + hex(address) + ": " +
                    uc_strerror(error));
    }
    return {};
}

Result<std::vector<std::uint8_t>> Machine::read(std::uint32_t address, std::uint32_t size) const {
    std::vector<std::uint8_t> bytes(size);
    if (auto done = read(address, std::span(bytes)); !done) return passOn(done);
    return bytes;
}

Result<void> Machine::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    if (auto missing = firstUnmapped(regions_, address, bytes.size())) {
        return fail(accessFailure("write", bytes.size(), address, *missing));
    }
    if (const uc_err error = uc_mem_write(uc_, address, bytes.data(), bytes.size());
        error != UC_ERR_OK) {
        return fail("host write of " + byteCount(bytes.size()) + " at " + hex(address) + ": " +
                    uc_strerror(error));
    }
    dropTranslations(address, bytes.size());  // the emulator does not notice new code itself
    return {};
}

namespace {

template <class T>
std::array<std::uint8_t, sizeof(T)> bytesOf(const T& value) {
    return std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(value);
}

}  // namespace

Result<std::uint32_t> Machine::readU32(std::uint32_t address) const {
    std::array<std::uint8_t, 4> bytes{};
    if (auto done = read(address, std::span(bytes)); !done) return passOn(done);
    return std::bit_cast<std::uint32_t>(bytes);
}

Result<void> Machine::writeU32(std::uint32_t address, std::uint32_t value) {
    return write(address, bytesOf(value));
}

Result<double> Machine::readDouble(std::uint32_t address) const {
    std::array<std::uint8_t, 8> bytes{};
    if (auto done = read(address, std::span(bytes)); !done) return passOn(done);
    return std::bit_cast<double>(bytes);
}

Result<void> Machine::writeDouble(std::uint32_t address, double value) {
    return write(address, bytesOf(value));
}

Result<Float80> Machine::readFloat80(std::uint32_t address) const {
    std::array<std::uint8_t, 10> bytes{};
    if (auto done = read(address, std::span(bytes)); !done) return passOn(done);
    return Float80::fromBytes(bytes);
}

Result<void> Machine::writeFloat80(std::uint32_t address, Float80 value) {
    std::array<std::uint8_t, 10> bytes{};
    std::memcpy(bytes.data(), &value.mantissa, 8);
    std::memcpy(bytes.data() + 8, &value.signExponent, 2);
    return write(address, bytes);
}

Result<std::string> Machine::readStringUpTo(std::uint32_t address, std::size_t maxLength) const {
    std::string text;
    std::uint64_t at = address;
    while (text.size() < maxLength) {
        // Read up to the end of the page, so that a string ending just before an unmapped
        // page is fine.
        const std::uint64_t pageLeft = kPageSize - at % kPageSize;
        const std::uint64_t chunk = std::min<std::uint64_t>(pageLeft, maxLength - text.size());
        if (at + chunk > kAddressSpace) {
            return fail("host read of string at " + hex(address) +
                        ": runs past the 4 GiB address space");
        }
        std::vector<std::uint8_t> bytes(chunk);
        if (auto done = read(static_cast<std::uint32_t>(at), std::span(bytes)); !done) {
            return fail("host read of string at " + hex(address) + ": " +
                        hex(static_cast<std::uint32_t>(at)) + " is unmapped");
        }
        const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        text.append(bytes.begin(), nul);
        if (nul != bytes.end()) break;
        at += chunk;
    }
    return text;
}

Result<std::string> Machine::readCString(std::uint32_t address, std::size_t limit) const {
    auto text = readStringUpTo(address, limit);
    if (!text) return text;
    if (text->size() >= limit) {
        return fail("host read of string at " + hex(address) + ": no terminating NUL within " +
                    byteCount(limit));
    }
    return text;
}

Result<std::uint32_t> Machine::allocate(std::uint32_t size, std::uint32_t align) {
    const std::string what = "allocate " + byteCount(size) + " aligned to " + std::to_string(align);
    if (align == 0 || !std::has_single_bit(align)) {
        return fail(what + ": alignment is not a power of two");
    }
    const std::uint64_t start =
        (std::uint64_t{heapNext_} + align - 1) & ~(std::uint64_t{align} - 1);
    const std::uint64_t heapEnd = std::uint64_t{kHeapBase} + kHeapSize;
    if (start + size > heapEnd) {
        return fail(what + ": host heap exhausted (" + byteCount(heapEnd - heapNext_) +
                    " left of " + byteCount(kHeapSize) + ")");
    }
    heapNext_ = static_cast<std::uint32_t>(start + size);
    return static_cast<std::uint32_t>(start);
}

Result<void> Machine::checkAccess(std::uint32_t address, std::uint64_t size, Access wanted) const {
    if (size == 0) return {};
    const char* verb = allows(wanted, Access::execute) ? "executable"
                       : allows(wanted, Access::write) ? "writable"
                                                       : "readable";
    if (auto missing = firstUnmapped(regions_, address, size)) {
        return fail(byteCount(size) + " at " + hex(address) + ": " +
                    (*missing >= kAddressSpace
                         ? std::string("run past the 4 GiB address space")
                         : hex(static_cast<std::uint32_t>(*missing)) + " is unmapped"));
    }
    // The emulator holds the current permissions, page by page, after any protect().
    uc_mem_region* pages = nullptr;
    std::uint32_t count = 0;
    if (const uc_err error = uc_mem_regions(uc_, &pages, &count); error != UC_ERR_OK) {
        return fail(byteCount(size) + " at " + hex(address) +
                    ": cannot list regions: " + uc_strerror(error));
    }
    const std::uint32_t needed = emulatorPermissions(wanted);
    const std::uint64_t end = address + size;
    std::optional<std::uint64_t> refused;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t first = std::max<std::uint64_t>(pages[i].begin, address);
        const std::uint64_t last = std::min<std::uint64_t>(pages[i].end, end - 1);
        if (first <= last && (pages[i].perms & needed) != needed) {
            refused = std::min(refused.value_or(first), first);
        }
    }
    uc_free(pages);
    if (refused) {
        const auto at = static_cast<std::uint32_t>(*refused);
        return fail(byteCount(size) + " at " + hex(address) + ": " + hex(at) + " (" + describe(at) +
                    ") is not " + verb);
    }
    return {};
}

}  // namespace gaugehost::machine
