// Machine: creation, the address space and host-side memory access.
#include "machine/machine.h"

#include <sys/mman.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/hex.h"
#include "machine/instructions.h"

namespace gaugehost::machine {

namespace {

// One past the last 32-bit address, kept in 64 bits so that end computations do not wrap.
constexpr std::uint64_t kAddressSpace = 1ull << 32;

std::uint32_t emulatorPermissions(Access access) {
    std::uint32_t permissions = UC_PROT_NONE;
    if (allows(access, Access::read)) permissions |= UC_PROT_READ;
    if (allows(access, Access::write)) permissions |= UC_PROT_WRITE;
    if (allows(access, Access::execute)) permissions |= UC_PROT_EXEC;
    return permissions;
}

// For example, 5000 bytes round up to 8192, and 0 stays 0.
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
    // Type goes in bits 40..43, S in 44, DPL in 45..46, P in 47, limit 19..16 in 48..51, D/B in 54
    // and G in 55, with every base field zero. With G set, a limit of 0xFFFFF pages covers 4 GiB.
    return kLimitLow | type << 40 | kCodeOrData | dpl << 45 | kPresent | kLimitHigh | kBig | kPages;
}

// Level 0's data segment, used once: to leave level 0 for good.
constexpr std::uint16_t kSystemDataSelector = 0x10;  // entry 2, RPL 0

}  // namespace

// The third component is taken from bits 8..15 of the packed value uc_version returns; major and
// minor come through the out parameters.
std::string emulatorName() {
    unsigned major = 0, minor = 0;
    const unsigned version = uc_version(&major, &minor);
    return "Unicorn " + std::to_string(major) + "." + std::to_string(minor) + "." +
           std::to_string((version >> 8) & 0xFF);
}

Result<std::unique_ptr<Machine>> Machine::create() {
    // The order matters. enterUserMode writes into the descriptor table and trap page that
    // mapPlatformRegions maps, and the entry state it saves at the end is what calls start from.
    std::unique_ptr<Machine> machine(new Machine());
    uc_engine* uc = nullptr;
    if (const uc_err error = uc_open(UC_ARCH_X86, UC_MODE_32, &uc); error != UC_ERR_OK) {
        return fail(std::string("machine: cannot open the x86 emulator: ") + uc_strerror(error));
    }
    // Stored before any step that can fail, so the destructor closes the emulator on every failed
    // return.
    machine->uc_ = uc;
    if (auto mapped = machine->mapPlatformRegions(); !mapped) return passOn(mapped);
    if (auto entered = machine->enterUserMode(); !entered) return passOn(entered);
    if (auto hooked = machine->installHooks(); !hooked) return passOn(hooked);
    return machine;
}

Machine::~Machine() {
    // The saved context is freed before the engine it was allocated from is closed.
    if (entryState_ != nullptr) uc_context_free(entryState_);
    if (uc_ != nullptr) uc_close(uc_);
}

Result<void> Machine::mapPlatformRegions() {
    if (auto heap = map(kHeapBase, kHeapSize, kReadWrite, "host heap"); !heap) return heap;
    // The emulated code's stores to its stack, the most it makes, go to the stack's bytes
    // through a callback: the emulator takes its slowest way for every store to memory it maps
    // as RAM, looking for translated code to drop.
    if (auto stack = mapMemory(kStackBase, kStackSize, kReadWrite, "stack", true); !stack) {
        return stack;
    }
    // Readable and executable to emulated code. The host still fills the page through write, which
    // ignores page permissions.
    if (auto traps = map(kTrapPageBase, kPageSize, kReadExecute, "trap page"); !traps) {
        return traps;
    }
    // int3 everywhere: a jump into the page that is no stub raises an exception.
    const std::vector<std::uint8_t> breakpoints(kPageSize, 0xCC);
    if (auto written = write(kTrapPageBase, breakpoints); !written) return written;
    // Read-only to emulated code; enterUserMode and setThreadBlock write the descriptors through
    // the host side.
    return map(kDescriptorTableBase, kPageSize, Access::read, "descriptor table");
}

// Unicorn starts at level 0, and the only way out is the processor's own: an interrupt return to
// an outer level, here one iretd placed in the trap page for the moment. Level 3 lasts, since
// the emulator hands exceptions to the hooks instead of to an interrupt table; the state reached
// is saved, and every call starts from it.
Result<void> Machine::enterUserMode() {
    const std::string what = "machine: cannot enter privilege level 3: ";
    // Entries 0 and 1 are null, 2 is level 0's data (0x10), 3 the user code (0x1B) and 4 the user
    // data (0x23). A selector is the index times 8 plus the RPL: 3 × 8 + 3 = 0x1B.
    const std::array<std::uint64_t, 5> table{0, 0, flatSegment(0x3, 0), flatSegment(0xB, 3),
                                             flatSegment(0x3, 3)};
    if (auto written = write(kDescriptorTableBase,
                             std::bit_cast<std::array<std::uint8_t, sizeof table>>(table));
        !written) {
        return written;
    }
    uc_x86_mmr gdtr{};
    gdtr.base = kDescriptorTableBase;
    // The limit is the offset of the table's last byte: 5 entries × 8 bytes − 1 = 39.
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
    // EIP is the return sentinel, which is also the end address given to uc_emu_start, so
    // emulation stops as soon as the iretd lands there.
    const std::array<std::uint32_t, 5> popped{kReturnSentinel, kUserCodeSelector, kEntryEflags,
                                              kStackTop - kStackCushion, kUserDataSelector};
    if (auto written = write(frame, std::bit_cast<std::array<std::uint8_t, 20>>(popped));
        !written) {
        return written;
    }
    std::uint32_t esp = frame;
    // The result is not checked here; a wrong ESP shows up in the test of where the iretd ended.
    uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
    // The iretd sits in the page's last byte, inside the sentinel's slot. It is turned back into
    // int3 right after, whether or not emulation succeeded.
    const std::uint32_t iretd = kTrapPageBase + kPageSize - 1;
    if (auto written = write(iretd, std::array<std::uint8_t, 1>{0xCF}); !written) return written;
    const uc_err error = uc_emu_start(uc_, iretd, kReturnSentinel, 0, 0);
    if (auto written = write(iretd, std::array<std::uint8_t, 1>{0xCC}); !written) return written;
    std::uint32_t eip = 0, cs = 0, ss = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    uc_reg_read(uc_, UC_X86_REG_CS, &cs);
    uc_reg_read(uc_, UC_X86_REG_SS, &ss);
    // Success means the emulator stopped at the sentinel with CS and SS reloaded as the level-3
    // selectors.
    if (error != UC_ERR_OK || eip != kReturnSentinel || cs != kUserCodeSelector ||
        ss != kUserDataSelector) {
        return fail(what + "iretd ended at eip " + hex(eip) + " with cs " + hex16(cs) + ", ss " +
                    hex16(ss) + " (" + uc_strerror(error) + ")");
    }

    // These are written once level 3 is reached: DS and ES get flat user data, and FS and GS the
    // null selector.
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
    // What every call finds besides: the entry registers, and a clean x87 (empty registers
    // holding zero, TOP 0, no flags).
    static constexpr std::array<std::uint8_t, 16> kZero{};
    static constexpr int kRegisters[] = {
        UC_X86_REG_FP0,   UC_X86_REG_FP1, UC_X86_REG_FP2, UC_X86_REG_FP3,    UC_X86_REG_FP4,
        UC_X86_REG_FP5,   UC_X86_REG_FP6, UC_X86_REG_FP7, UC_X86_REG_FPCW,   UC_X86_REG_FPSW,
        UC_X86_REG_FPTAG, UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,    UC_X86_REG_EDX,
        UC_X86_REG_ESI,   UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_EFLAGS, UC_X86_REG_MXCSR};
    // These are the values for kRegisters from index 8 on. FPCW comes first, then FPSW 0 and FPTAG
    // 0xFFFF, which marks every x87 register empty. The entry general registers, EFLAGS, and MXCSR
    // 0x1F80 (every SSE exception masked, round to nearest) follow.
    std::uint32_t values[] = {contract::kDefaultFpuControlWord,
                              0,
                              0xFFFF,
                              contract::kEntryEax,
                              contract::kEntryEbx,
                              contract::kEntryEcx,
                              contract::kEntryEdx,
                              contract::kEntryEsi,
                              contract::kEntryEdi,
                              contract::kEntryEbp,
                              kEntryEflags,
                              0x1F80};
    std::array<void*, std::size(kRegisters)> from{};
    // The eight x87 registers are each written from the 16 zero bytes, and the rest point into
    // values, offset by 8.
    for (std::size_t i = 0; i < 8; ++i) from[i] = const_cast<std::uint8_t*>(kZero.data());
    for (std::size_t i = 8; i < from.size(); ++i) from[i] = &values[i - 8];
    if (const uc_err refused = uc_reg_write_batch(uc_, const_cast<int*>(kRegisters), from.data(),
                                                  static_cast<int>(from.size()));
        refused != UC_ERR_OK) {
        return fail(what + "entry registers: " + uc_strerror(refused));
    }
    if (const uc_err refused = uc_context_alloc(uc_, &entryState_); refused != UC_ERR_OK) {
        return fail(what + "saving the state: " + uc_strerror(refused));
    }
    // Saved once here. Each call restores this context, and setThreadBlock amends it and saves it
    // again.
    uc_context_save(uc_, entryState_);
    return {};
}

Result<void> Machine::setThreadBlock(std::uint32_t address) {
    const std::string what = "machine: thread block at " + hex(address) + ": ";
    if (auto idle = rejectDuringCall(what); !idle) return idle;
    // One page from `address`: byte-granular limit 0xFFF, 32-bit, read and write, DPL 3.
    const std::uint64_t base = address;
    // The base is split across bits 16..39 and 56..63. The limit is 0xFFF with G clear, so the
    // segment is exactly one 4 KiB page, counted in bytes. The type is 3 (read/write data) with
    // DPL 3. For example, base 0x7FFDF000 puts 0xFDF000 in bits 16..39 and 0x7F in bits 56..63.
    const std::uint64_t descriptor = 0x0FFFull | (base & 0xFFFFFF) << 16 | 0x3ull << 40 |
                                     1ull << 44 | 3ull << 45 | 1ull << 47 | 1ull << 54 |
                                     (base >> 24) << 56;
    // Clearing the RPL and table bits of 0x2B leaves byte offset 0x28, entry 5.
    const std::uint32_t entry = kThreadBlockSelector & ~7u;
    if (auto written = write(kDescriptorTableBase + entry,
                             std::bit_cast<std::array<std::uint8_t, 8>>(descriptor));
        !written) {
        return written;
    }
    uc_x86_mmr gdtr{};
    gdtr.base = kDescriptorTableBase;
    // The table limit grows to cover entry 5: 0x28 + 8 − 1 = 0x2F.
    gdtr.limit = entry + 8 - 1;
    std::uint32_t selector = kThreadBlockSelector;
    // The entry state is restored first, so the state saved below is the entry state with only
    // GDTR and FS changed, not whatever registers a previous call left.
    uc_context_restore(uc_, entryState_);
    if (const uc_err error = uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr); error != UC_ERR_OK) {
        return fail(what + "descriptor table: " + uc_strerror(error));
    }
    if (const uc_err error = uc_reg_write(uc_, UC_X86_REG_FS, &selector); error != UC_ERR_OK) {
        return fail(what + "FS: " + uc_strerror(error));
    }
    uc_context_save(uc_, entryState_);
    // Remembered so that renewEmulator can set the block up again on a fresh emulator.
    threadBlock_ = address;
    return {};
}

Result<void> Machine::rejectDuringCall(std::string_view what) const {
    // Changes are refused only while a routine runs, and the message names that routine.
    if (!running_) return {};
    return fail(std::string(what) + ": not allowed while routine '" + std::string(call_.routine) +
                "' is running");
}

void Machine::Unmap::operator()(std::uint8_t* pages) const {
    // size is the rounded length given to mmap, which munmap must be given back.
    munmap(pages, size);
}

Result<void> Machine::map(std::uint32_t address, std::uint32_t size, Access access,
                          std::string label) {
    return mapMemory(address, size, access, std::move(label), false);
}

namespace {

// A region's bytes as the emulated code reads and writes them when they are reached through
// callbacks, up to 8 at a time; the usual sizes copied without a call.
std::uint64_t readThrough(uc_engine*, std::uint64_t offset, unsigned size, void* memory) {
    // offset is relative to the region's base, and memory is the region's host pages, passed as
    // the user data when mapping.
    const auto* at = static_cast<const std::uint8_t*>(memory) + offset;
    std::uint64_t value = 0;
    switch (size) {
        case 4:
            std::memcpy(&value, at, 4);
            break;
        case 8:
            std::memcpy(&value, at, 8);
            break;
        case 2:
            std::memcpy(&value, at, 2);
            break;
        case 1:
            std::memcpy(&value, at, 1);
            break;
        default:
            // Other sizes copy at most 8 bytes, the width of the value returned.
            std::memcpy(&value, at, std::min<unsigned>(size, 8));
    }
    return value;
}

void writeThrough(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                  void* memory) {
    auto* at = static_cast<std::uint8_t*>(memory) + offset;
    switch (size) {
        case 4:
            std::memcpy(at, &value, 4);
            break;
        case 8:
            std::memcpy(at, &value, 8);
            break;
        case 2:
            std::memcpy(at, &value, 2);
            break;
        case 1:
            std::memcpy(at, &value, 1);
            break;
        default:
            std::memcpy(at, &value, std::min<unsigned>(size, 8));
    }
}

}  // namespace

Result<void> Machine::mapMemory(std::uint32_t address, std::uint32_t size, Access access,
                                std::string label, bool throughCallbacks) {
    const std::string what = "map '" + label + "' at " + hex(address);
    if (auto idle = rejectDuringCall(what); !idle) return idle;
    if (address % kPageSize != 0) return fail(what + ": address is not 4 KiB aligned");
    if (size == 0) return fail(what + ": size is zero");
    // Sizes round up to whole pages, and the region, its page flags and mappedBytes_ all count the
    // rounded size. A request for 0x1800 bytes maps 0x2000.
    const std::uint64_t rounded = roundUpToPage(size);
    // Computed in 64 bits, so a region ending exactly at 4 GiB gives end = 2^32 without wrapping,
    // which is allowed.
    const std::uint64_t end = address + rounded;
    if (end > kAddressSpace) {
        return fail(what + ": " + byteCount(rounded) + " run past the 4 GiB address space");
    }
    // Regions do not overlap, so only the last one starting before `end` can reach `address`.
    const auto next = end >= kAddressSpace ? regions_.end()
                                           : regions_.lower_bound(static_cast<std::uint32_t>(end));
    if (next != regions_.begin()) {
        const auto& [base, region] = *std::prev(next);
        // For example, a region at 0x1000 of 0x2000 bytes reaches 0x3000: mapping at 0x2000 fails,
        // while mapping at 0x3000 succeeds.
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
    // Zeroed pages of the host's, given to the emulator: the host reads and writes them in place.
    void* pages = mmap(nullptr, rounded, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) return fail(what + ": no host memory: " + std::strerror(errno));
    // The region takes ownership on success; on any failure before that, this unique_ptr unmaps
    // the pages.
    std::unique_ptr<std::uint8_t[], Unmap> memory(static_cast<std::uint8_t*>(pages),
                                                  Unmap{static_cast<std::size_t>(rounded)});
    // uc_mmio_map takes no permissions, so for a callback region access is kept only in the page
    // flags.
    const uc_err error =
        throughCallbacks
            ? uc_mmio_map(uc_, address, rounded, readThrough, memory.get(), writeThrough,
                          memory.get())
            : uc_mem_map_ptr(uc_, address, rounded, emulatorPermissions(access), memory.get());
    if (error != UC_ERR_OK) {
        return fail(what + ": emulator refused: " + uc_strerror(error));
    }
    // Each page's flag byte holds the access bits (the low three, read back with & 7), plus
    // kMayHoldCode if the page was mapped executable.
    const std::uint8_t flags =
        static_cast<std::uint8_t>(access) | (allows(access, Access::execute) ? kMayHoldCode : 0);
    regions_.emplace(
        address, Region{static_cast<std::uint32_t>(rounded), std::move(label), std::move(memory),
                        std::vector<std::uint8_t>(rounded / kPageSize, flags), throughCallbacks});
    mappedBytes_ += rounded;
    return {};
}

// This public form refuses while a routine runs. protectForCode does not check that, and splits
// its range at region ends.
Result<void> Machine::protect(std::uint32_t address, std::uint32_t size, Access access) {
    const std::string what = "protect " + byteCount(size) + " at " + hex(address);
    if (auto idle = rejectDuringCall(what); !idle) return idle;
    return protectPages(address, size, access);
}

Result<void> Machine::protectForCode(std::uint32_t address, std::uint32_t size, Access access) {
    // Each step covers the rest of one region, so a range crossing two adjacent regions makes two
    // protectPages calls. A gap fails, after the pages before it have already changed.
    for (std::uint64_t at = address; at < std::uint64_t{address} + size;) {
        const auto* found = regionAt(static_cast<std::uint32_t>(at));
        if (found == nullptr)
            return fail("protect: " + hex(static_cast<std::uint32_t>(at)) + " is unmapped");
        const std::uint64_t end = std::min<std::uint64_t>(
            std::uint64_t{address} + size, std::uint64_t{found->first} + found->second.size);
        if (auto done = protectPages(static_cast<std::uint32_t>(at),
                                     static_cast<std::uint32_t>(end - at), access);
            !done) {
            return done;
        }
        at = end;
    }
    return {};
}

Result<void> Machine::protectPages(std::uint32_t address, std::uint32_t size, Access access) {
    const std::string what = "protect " + byteCount(size) + " at " + hex(address);
    // Nothing is rounded here: the range must be page-aligned and not empty.
    if (address % kPageSize != 0 || size % kPageSize != 0 || size == 0) {
        return fail(what + ": address and size must be whole 4 KiB pages");
    }
    const auto* found = regionAt(address);
    if (found == nullptr) return fail(what + ": " + hex(address) + " is unmapped");
    // The range must lie in one region, because pages indexes that region's flags.
    if (address + static_cast<std::uint64_t>(size) >
        found->first + std::uint64_t{found->second.size}) {
        return fail(what + ": runs past the end of region '" + found->second.label + "'");
    }
    if (const uc_err error = uc_mem_protect(uc_, address, size, emulatorPermissions(access));
        error != UC_ERR_OK) {
        return fail(what + ": emulator refused: " + uc_strerror(error));
    }
    // What was decoded or translated under the old permissions goes (dropped while the pages
    // still say they may hold code).
    dropTranslations(address, size);
    Region& region = regions_.at(found->first);
    // kMayHoldCode stays set once a page has it, and is added whenever the new access is
    // executable. Later writes to a page that was once code therefore still drop translations.
    for (std::uint32_t page = (address - found->first) / kPageSize;
         page < (address - found->first + size) / kPageSize; ++page) {
        region.pages[page] = static_cast<std::uint8_t>(
            static_cast<std::uint8_t>(access) | (region.pages[page] & kMayHoldCode) |
            (allows(access, Access::execute) ? kMayHoldCode : 0));
    }
    return {};
}

void Machine::dropTranslations(std::uint32_t address, std::uint64_t size) {
    // end can reach 2^32, which is what dropAllTranslations passes.
    const std::uint64_t end = address + size;
    // The runs of pages that may hold code, each dropped at once.
    std::optional<std::uint64_t> runStart;
    std::uint64_t runEnd = 0;
    const auto dropRun = [&] {
        if (!runStart) return;
        uc_ctl_remove_cache(uc_, *runStart, runEnd);
        // decoded_ has one slot per page of the code range, counted from its begin. The slots
        // reset are those whose page could hold an instruction that overlaps the run.
        if (codeRange_ && !decoded_.empty()) {
            // An instruction may start up to 14 bytes before the bytes that changed.
            const auto [begin, past] = *codeRange_;
            const std::uint64_t first = std::max<std::uint64_t>(
                begin, *runStart >= kMaxInstructionLength ? *runStart - kMaxInstructionLength : 0);
            const std::uint64_t last = std::min<std::uint64_t>(past, runEnd);
            for (std::uint64_t at = first; at < last;
                 at = (at - begin) / kPageSize * kPageSize + begin + kPageSize) {
                decoded_[(at - begin) / kPageSize].reset();
            }
        }
        runStart.reset();
    };
    // Starts from the region containing address, or else the first one after it.
    auto it = regions_.upper_bound(address);
    if (it != regions_.begin()) --it;
    for (; it != regions_.end() && it->first < end; ++it) {
        const auto& [base, region] = *it;
        const std::uint64_t regionEnd = base + std::uint64_t{region.size};
        if (regionEnd <= address) continue;
        const std::uint64_t first = std::max<std::uint64_t>(base, address) / kPageSize * kPageSize;
        for (std::uint64_t page = first; page < std::min(regionEnd, end); page += kPageSize) {
            if (region.pages[(page - base) / kPageSize] & kMayHoldCode) {
                // Each flagged page that follows straight on extends the run, across region
                // boundaries too; a flagged page after a gap first drops the open run. For
                // example, flagged pages at 0x1000 and 0x2000, with 0x3000 unflagged, drop one run
                // [0x1000, 0x3000).
                if (!runStart || runEnd != page) {
                    dropRun();
                    runStart = page;
                }
                runEnd = page + kPageSize;
            }
        }
    }
    // The run still open when the loop ends is dropped here.
    dropRun();
}

void Machine::dropAllTranslations() {
    dropTranslations(0, kAddressSpace);
}

const std::pair<const std::uint32_t, Machine::Region>* Machine::regionAt(
    std::uint32_t address) const {
    // Most accesses fall where the last one did.
    if (lastRegion_ != nullptr && address - lastRegion_->first < lastRegion_->second.size) {
        return lastRegion_;
    }
    // upper_bound gives the first region starting after address, so only the one before it can
    // contain it.
    auto after = regions_.upper_bound(address);
    if (after == regions_.begin()) return nullptr;
    const auto& candidate = *std::prev(after);
    if (address - candidate.first >= candidate.second.size) return nullptr;
    // lastRegion_ is updated even though this method is const, and hits here are served by the
    // test above.
    lastRegion_ = &candidate;
    return &candidate;
}

std::uint8_t Machine::pageFlags(std::uint32_t address) const {
    // The address must be mapped: the region is used without a null check.
    const auto* region = regionAt(address);
    return region->second.pages[(address - region->first) / kPageSize];
}

std::string Machine::describe(std::uint32_t address) const {
    const auto* region = regionAt(address);
    return region == nullptr ? "unmapped" : "region '" + region->second.label + "'";
}

// Walks region by region, so adjacent regions count as one mapped run. The result is the first
// address not covered, or a value of 2^32 or more when the range runs off the address space. For
// example, with regions [0x1000, 0x2000) and [0x2000, 0x3000), address 0x1800 and size 0x2000 step
// to 0x2000 and then 0x3000, which is returned.
std::optional<std::uint64_t> Machine::firstUnmapped(std::uint32_t address,
                                                    std::uint64_t size) const {
    std::uint64_t at = address;
    const std::uint64_t end = at + size;
    while (at < end) {
        if (at >= kAddressSpace) return at;
        const auto* region = regionAt(static_cast<std::uint32_t>(at));
        if (region == nullptr) return at;
        at = region->first + std::uint64_t{region->second.size};
    }
    return std::nullopt;
}

void Machine::copyOut(std::uint32_t address, std::span<std::uint8_t> bytes) const {
    std::uint64_t at = address;
    for (std::size_t done = 0; done < bytes.size();) {
        // The whole range must be mapped, as read checks with firstUnmapped first. Each pass
        // copies as much as the current region holds.
        const auto& [base, region] = *regionAt(static_cast<std::uint32_t>(at));
        const std::size_t chunk = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.size() - done, base + std::uint64_t{region.size} - at));
        std::memcpy(bytes.data() + done, region.memory.get() + (at - base), chunk);
        done += chunk;
        at += chunk;
    }
}

void Machine::copyIn(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    std::uint64_t at = address;
    bool mayHoldCode = false;
    for (std::size_t done = 0; done < bytes.size();) {
        // As in copyOut, every byte of the range must already be mapped.
        const auto* found = regionAt(static_cast<std::uint32_t>(at));
        const std::uint32_t base = found->first;
        auto& region = const_cast<Region&>(found->second);  // a region of this machine's
        const std::size_t chunk = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.size() - done, base + std::uint64_t{region.size} - at));
        std::memcpy(region.memory.get() + (at - base), bytes.data() + done, chunk);
        for (std::uint64_t page = (at - base) / kPageSize;
             page <= (at - base + chunk - 1) / kPageSize && !mayHoldCode; ++page) {
            mayHoldCode = (region.pages[page] & kMayHoldCode) != 0;
        }
        done += chunk;
        at += chunk;
    }
    // The emulator does not notice new code written from outside: translations of it go.
    if (mayHoldCode) dropTranslations(address, bytes.size());
}

namespace {

std::string accessFailure(std::string_view verb, std::uint64_t size, std::uint32_t address,
                          std::uint64_t missing) {
    return "host " + std::string(verb) + " of " + byteCount(size) + " at " + hex(address) + ": " +
           (missing >= kAddressSpace ? std::string("runs past the 4 GiB address space")
                                     : hex(static_cast<std::uint32_t>(missing)) + " is unmapped");
}

}  // namespace

Result<void> Machine::read(std::uint32_t address, std::span<std::uint8_t> bytes) const {
    if (bytes.empty()) return {};
    // Fast path: the whole read lies inside one region.
    if (const auto* region = regionAt(address);
        region != nullptr && address - region->first + bytes.size() <= region->second.size) {
        std::memcpy(bytes.data(), region->second.memory.get() + (address - region->first),
                    bytes.size());
        return {};
    }
    if (auto missing = firstUnmapped(address, bytes.size())) {
        return fail(accessFailure("read", bytes.size(), address, *missing));
    }
    copyOut(address, bytes);
    return {};
}

Result<std::vector<std::uint8_t>> Machine::read(std::uint32_t address, std::uint32_t size) const {
    std::vector<std::uint8_t> bytes(size);
    if (auto done = read(address, std::span(bytes)); !done) return passOn(done);
    return bytes;
}

Result<void> Machine::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    // Only mapping is checked: the host writes into read-only or executable pages too.
    if (auto missing = firstUnmapped(address, bytes.size())) {
        return fail(accessFailure("write", bytes.size(), address, *missing));
    }
    copyIn(address, bytes);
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
    // Ten bytes: the mantissa first, then sign and exponent, the x87's layout in memory.
    std::memcpy(bytes.data(), &value.mantissa, 8);
    std::memcpy(bytes.data() + 8, &value.signExponent, 2);
    return write(address, bytes);
}

// Reads at most maxLength bytes and stops at a NUL, which is left out. Reaching maxLength without
// a NUL is not an error here, and the string may cross adjacent regions.
Result<std::string> Machine::readStringUpTo(std::uint32_t address, std::size_t maxLength) const {
    std::string text;
    std::uint64_t at = address;
    while (text.size() < maxLength) {
        if (at >= kAddressSpace) {
            return fail("host read of string at " + hex(address) +
                        ": runs past the 4 GiB address space");
        }
        const auto* region = regionAt(static_cast<std::uint32_t>(at));
        if (region == nullptr) {
            return fail("host read of string at " + hex(address) + ": " +
                        hex(static_cast<std::uint32_t>(at)) + " is unmapped");
        }
        const auto& [base, found] = *region;
        const std::uint64_t regionEnd = base + std::uint64_t{found.size};
        const auto* first = reinterpret_cast<const char*>(found.memory.get() + (at - base));
        const std::size_t chunk = static_cast<std::size_t>(
            std::min<std::uint64_t>(regionEnd - at, maxLength - text.size()));
        // Searches the rest of this region for a NUL, capped by what is still wanted.
        const auto* nul = static_cast<const char*>(std::memchr(first, 0, chunk));
        text.append(first, nul != nullptr ? nul : first + chunk);
        if (nul != nullptr) break;
        at += chunk;
    }
    return text;
}

Result<std::string> Machine::readCString(std::uint32_t address, std::size_t limit) const {
    auto text = readStringUpTo(address, limit);
    if (!text) return text;
    // A string of exactly limit bytes is refused: with limit 4, "abc" is accepted but "abcd" is
    // not.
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
    // Bump allocation from heapNext_, and nothing is ever freed. The start is rounded up in 64
    // bits, so heapNext_ 0x1005 with align 16 gives 0x1010.
    const std::uint64_t start =
        (std::uint64_t{heapNext_} + align - 1) & ~(std::uint64_t{align} - 1);
    const std::uint64_t heapEnd = std::uint64_t{kHeapBase} + kHeapSize;
    // On failure heapNext_ is left unchanged.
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
    if (auto missing = firstUnmapped(address, size)) {
        return fail(byteCount(size) + " at " + hex(address) + ": " +
                    (*missing >= kAddressSpace
                         ? std::string("run past the 4 GiB address space")
                         : hex(static_cast<std::uint32_t>(*missing)) + " is unmapped"));
    }
    const std::uint64_t end = address + size;
    // Steps from address to each following page boundary, so each page touched is checked once.
    // Address 0x1FF0 with size 0x20 checks 0x1FF0 and then 0x2000.
    for (std::uint64_t page = address; page < end;
         page = page / kPageSize * kPageSize + kPageSize) {
        const auto at = static_cast<std::uint32_t>(page);
        // & 7 drops kMayHoldCode and keeps the page's access bits.
        if (!allows(static_cast<Access>(pageFlags(at) & 7), wanted)) {
            return fail(byteCount(size) + " at " + hex(address) + ": " + hex(at) + " (" +
                        describe(at) + ") is not " + verb);
        }
    }
    return {};
}

namespace {

// This process's resident memory, in bytes; 0 when it cannot be read.
std::uint64_t residentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%llu %llu", &size, &resident);
    std::fclose(statm);
    // statm's second field counts resident pages, scaled here by the system page size.
    return read == 2 ? resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

Result<void> Machine::boundTranslations() {
    // Nothing happens until code in writable pages has been decoded. The first measurement becomes
    // the baseline, and the emulator is renewed once resident memory has grown kRenewAfterGrowth
    // beyond it.
    if (writableDecodes_ == 0) return {};
    const std::uint64_t resident = residentBytes();
    // If statm cannot be read, resident is 0 and so is the baseline, and the test below never
    // renews.
    if (residentAtRenewal_ == 0) residentAtRenewal_ = resident;
    if (resident < residentAtRenewal_ + kRenewAfterGrowth) return {};
    return renewEmulator();
}

// Replaces the emulator with a fresh one over the same host pages. Region contents survive, while
// translations and emulator state go.
Result<void> Machine::renewEmulator() {
    const std::string what = "machine: renewing the emulator: ";
    if (auto idle = rejectDuringCall(what); !idle) return idle;
    // The saved context belongs to the old engine, so it is freed before that engine is closed.
    if (entryState_ != nullptr) uc_context_free(std::exchange(entryState_, nullptr));
    uc_close(std::exchange(uc_, nullptr));
    if (const uc_err error = uc_open(UC_ARCH_X86, UC_MODE_32, &uc_); error != UC_ERR_OK) {
        return fail(what + uc_strerror(error));
    }
    for (auto& [base, region] : regions_) {
        const uc_err mapped =
            region.throughCallbacks
                ? uc_mmio_map(uc_, base, region.size, readThrough, region.memory.get(),
                              writeThrough, region.memory.get())
                : uc_mem_map_ptr(uc_, base, region.size, UC_PROT_ALL, region.memory.get());
        if (mapped != UC_ERR_OK) return fail(what + region.label + ": " + uc_strerror(mapped));
        // Callback regions have no permissions to restore.
        if (region.throughCallbacks) continue;
        // Pages with equal access bits are grouped into one uc_mem_protect call: flags R, R, RW
        // give two calls.
        for (std::size_t first = 0; first < region.pages.size();) {
            std::size_t past = first + 1;
            const auto access = static_cast<Access>(region.pages[first] & 7);
            while (past < region.pages.size() &&
                   static_cast<Access>(region.pages[past] & 7) == access) {
                ++past;
            }
            if (const uc_err error =
                    uc_mem_protect(uc_, base + first * kPageSize, (past - first) * kPageSize,
                                   emulatorPermissions(access));
                error != UC_ERR_OK) {
                return fail(what + region.label + ": " + uc_strerror(error));
            }
            first = past;
        }
    }
    // Same order as create, user mode and then hooks. Write watches and the thread block follow,
    // and the thread block saves the entry state again.
    if (auto entered = enterUserMode(); !entered) return entered;
    if (auto hooked = installHooks(); !hooked) return hooked;
    for (const auto& watch : writeWatches_) {
        if (auto hooked = hookWriteWatch(*watch); !hooked) return hooked;
    }
    if (threadBlock_) {
        if (auto set = setThreadBlock(*threadBlock_); !set) return set;
    }
    // Both counters restart, so boundTranslations measures growth from this renewal.
    writableDecodes_ = 0;
    residentAtRenewal_ = residentBytes();
    return {};
}

}  // namespace gaugehost::machine
