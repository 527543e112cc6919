#pragma once
// An emulated 32-bit x86 address space and CPU in which native code calls routines of a
// mapped module, serves the module's imports with traps, and watches what it writes.
// Knows nothing of file formats: the caller maps already relocated bytes.
//
// The emulated code runs as a Windows program's does: at privilege level 3, in flat segments,
// with IOPL 0. A privileged instruction or a system call instruction ends the call with a
// message naming it and its address.
//
// Addresses are 32-bit; ranges are half-open [begin, end). Host-side reads and writes
// ignore page permissions and are never reported as the module's writes. Hooks hold a
// pointer to the machine, so it lives behind a unique_ptr and does not move.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "contract/access.h"
#include "contract/float80.h"
#include "contract/registers.h"
#include "machine/call.h"
#include "machine/layout.h"
#include "machine/trap.h"

struct uc_struct;
struct uc_context;

namespace gaugehost::machine {

// The host's vocabulary that the machine speaks: page permissions, x87 values, what a call left.
using contract::Access;
using contract::CallResult;
using contract::Float80;
using contract::kReadExecute;
using contract::kReadWrite;

// The emulator behind every Machine, with its version: "Unicorn 2.0.1".
std::string emulatorName();

class Machine {
  public:
    // Maps the stack, the host heap, the trap page and the descriptor table, and takes the
    // processor to privilege level 3.
    static Result<std::unique_ptr<Machine>> create();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Memory. `address` must be page aligned; `size` is rounded up to whole pages.
    Result<void> map(std::uint32_t address, std::uint32_t size, Access access, std::string label);
    // Changes the permissions of whole pages inside mapped regions.
    Result<void> protect(std::uint32_t address, std::uint32_t size, Access access);
    // The same for a trap that acts on the emulated code's behalf (VirtualProtect), during a
    // call, across the regions the pages lie in.
    Result<void> protectForCode(std::uint32_t address, std::uint32_t size, Access access);
    std::uint64_t mappedBytes() const { return mappedBytes_; }

    Result<void> read(std::uint32_t address, std::span<std::uint8_t> bytes) const;
    Result<std::vector<std::uint8_t>> read(std::uint32_t address, std::uint32_t size) const;
    Result<void> write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    Result<std::uint32_t> readU32(std::uint32_t address) const;
    Result<void> writeU32(std::uint32_t address, std::uint32_t value);
    Result<double> readDouble(std::uint32_t address) const;
    Result<void> writeDouble(std::uint32_t address, double value);
    Result<Float80> readFloat80(std::uint32_t address) const;
    Result<void> writeFloat80(std::uint32_t address, Float80 value);
    // Up to maxLength bytes, ending before the first NUL; no NUL among them is not an error.
    Result<std::string> readStringUpTo(std::uint32_t address, std::size_t maxLength) const;
    // A NUL-terminated string that must end within `limit` bytes (NUL included).
    Result<std::string> readCString(std::uint32_t address, std::size_t limit) const;

    // Whether the emulated code itself could access every byte of the range in that way:
    // for host services that act on the module's behalf and must fault where it would.
    Result<void> checkAccess(std::uint32_t address, std::uint64_t size, Access wanted) const;

    // Bump allocation from the host heap, zero-filled; never freed. `align`: a power of two.
    Result<std::uint32_t> allocate(std::uint32_t size, std::uint32_t align = 8);

    // A stub in the trap page; executing it runs `handler` natively, then returns to the
    // caller with EAX set, popping `argumentBytes` for stdcall (nothing for cdecl).
    Result<std::uint32_t> addTrap(std::string name, Convention convention,
                                  std::uint32_t argumentBytes, TrapHandler handler);

    // Points FS at a thread block of `address` (a page, mapped), as Windows does for a thread:
    // a data segment of its own in the descriptor table, which every call starts with.
    Result<void> setThreadBlock(std::uint32_t address);

    // The module's code: the only place besides the trap page where execution may go, and
    // where instructions are counted against each call's budget.
    Result<void> setCodeRange(std::uint32_t begin, std::uint32_t end);

    // Runs `routine` with `arguments` pushed as a C caller does (argument 0 lowest) until it
    // returns. The processor state the machine was created with (privilege level, segments),
    // registers, x87 state and stack are reset first, so a failed call leaves the machine fit
    // for the next one.
    Result<CallResult> call(std::uint32_t routine, std::string_view routineName,
                            std::span<const std::uint32_t> arguments,
                            const CallOptions& options = {});

    // Called before each instruction inside the code range, with its address and the x87
    // control word in force; for tests that must see what the code runs under.
    using InstructionObserver = std::function<void(std::uint32_t pc, std::uint16_t fpuControl)>;
    void setInstructionObserver(InstructionObserver observer) { observer_ = std::move(observer); }

    // Records every emulated write that touches a watched range (attempted ones that then
    // fault included), in order, until stopWatchingWrites.
    Result<void> watchWrites(std::uint32_t begin, std::uint32_t end);
    Result<void> watchAllWrites();
    Result<void> stopWatchingWrites();
    std::vector<MemoryWrite> takeWrites();

  private:
    // Host pages behind a region, unmapped with it.
    struct Unmap {
        std::size_t size;
        void operator()(std::uint8_t* pages) const;
    };
    // A page's flags: its Access bits, and whether it has been executable, so that translated
    // code of it may exist.
    static constexpr std::uint8_t kMayHoldCode = 0x08;
    struct Region {
        std::uint32_t size;
        std::string label;
        // Its bytes, which the emulator reads and writes in place: host access is a copy.
        std::unique_ptr<std::uint8_t[], Unmap> memory;
        std::vector<std::uint8_t> pages;  // flags, page by page
        bool throughCallbacks = false;    // the emulated code's accesses go through callbacks
    };
    // What the code hook must know of an instruction, decoded once per address.
    enum class InstructionKind : std::uint8_t { unknown, ordinary, floatLoad, refused };
    struct DecodedPage {
        std::array<InstructionKind, kPageSize> at{};
    };
    // One watched range of writes; its hook holds a pointer to it.
    struct WriteWatch {
        Machine* machine;
        std::uint32_t begin;
        std::uint64_t end;
        std::size_t hook = 0;
    };
    struct Trap {
        std::string name;
        Convention convention;
        std::uint32_t argumentBytes;
        TrapHandler handler;
    };
    // What one call in progress needs its hooks to know.
    struct CallState {
        std::string_view routine;
        std::uint64_t budget = 0;
        std::uint64_t instructions = 0;
        std::optional<std::uint32_t> lastPc;  // last instruction started in the code range
        std::optional<Error> stopReason;      // the first error wins
        bool floatLoadRan = false;            // the last instruction was fld m32fp or m64fp
    };

    Machine() = default;
    Result<void> mapPlatformRegions();
    // map(), or with the emulated code's reads and writes going through callbacks onto the
    // region's bytes (readable and writable, never executable) if asked.
    Result<void> mapMemory(std::uint32_t address, std::uint32_t size, Access access,
                           std::string label, bool throughCallbacks);
    // Takes the processor to level 3 and saves the state every call starts from.
    Result<void> enterUserMode();
    Result<void> installHooks();
    Result<void> rejectDuringCall(std::string_view what) const;
    // Gives the emulated processor and memory to an emulator opened afresh: the regions (ours,
    // with their bytes and pages' permissions), the descriptor table and level 3, the hooks,
    // the write watches and the thread block. What the old one translated goes with it: the one
    // way to give back the buffer that code rewriting itself fills, which the emulator's own
    // flush would touch whole.
    Result<void> renewEmulator();
    // Renews the emulator when code in writable pages has run and this process has grown by
    // kRenewAfterGrowth since the last renewal (self-modifying code filling the translations).
    Result<void> boundTranslations();
    Result<void> protectPages(std::uint32_t address, std::uint32_t size, Access access);
    Result<std::uint32_t> prepareCall(std::string_view routineName,
                                      std::span<const std::uint32_t> arguments,
                                      const CallOptions& options);
    Result<CallResult> collectResult(std::string_view routineName, std::uint32_t entryEsp,
                                     const CallOptions& options, int emulatorError);
    Result<void> addWriteWatch(std::uint32_t begin, std::uint64_t end);
    Result<void> hookWriteWatch(WriteWatch& watch);
    // Drops translated code, and what the code hook decoded, of the pages in the range that may
    // hold any, so that it is translated again from current bytes and hooks.
    void dropTranslations(std::uint32_t address, std::uint64_t size);
    void dropAllTranslations();
    // The instruction of `size` bytes at `pc` in the code range, as the code hook must know it,
    // decoded from its bytes: kept in decoded_ while its pages are not writable (code that the
    // module's own stores may change is decoded each time it runs).
    InstructionKind instructionAt(std::uint32_t pc, std::uint32_t size);
    // Copies between the host and mapped memory that `firstUnmapped` has found whole.
    void copyOut(std::uint32_t address, std::span<std::uint8_t> bytes) const;
    void copyIn(std::uint32_t address, std::span<const std::uint8_t> bytes);
    // Ends the call in progress with `message`, unless an earlier stop already did.
    void stop(std::string message, Cause cause = Cause::other);
    // Unicorn 2.0.1 loads a signalling NaN from a 32- or 64-bit operand unchanged; the x87
    // quiets it and raises invalid. Done after each such load, before the next instruction.
    void quietLoadedSignallingNan();
    // "privileged instruction 'cli' at 0x..." when the instruction at `pc` is one no module
    // may run.
    std::optional<std::string> forbiddenAt(std::uint32_t pc) const;

    // Names what is at `address` for error messages: "unmapped" or "region 'label' ...".
    std::string describe(std::uint32_t address) const;
    // " after eip 0x..." naming the last instruction started in the code range.
    std::string lastPcNote() const;
    const std::pair<const std::uint32_t, Region>* regionAt(std::uint32_t address) const;
    // The first byte of the range outside every region, if any.
    std::optional<std::uint64_t> firstUnmapped(std::uint32_t address, std::uint64_t size) const;
    // The flags of the page holding `address`, which is mapped.
    std::uint8_t pageFlags(std::uint32_t address) const;

    friend struct MachineHooks;  // the emulator's callbacks, in machine_call.cpp

    uc_struct* uc_ = nullptr;
    // The processor as every call starts: at level 3 in the user segments, with the entry
    // registers and a clean x87.
    uc_context* entryState_ = nullptr;
    std::map<std::uint32_t, Region> regions_;  // by base address; never removed
    mutable const std::pair<const std::uint32_t, Region>* lastRegion_ = nullptr;  // found last
    std::uint64_t mappedBytes_ = 0;
    std::uint32_t heapNext_ = kHeapBase;
    std::vector<Trap> traps_;  // trap i has its stub in slot i + 1
    std::optional<std::pair<std::uint32_t, std::uint32_t>> codeRange_;
    std::vector<std::unique_ptr<DecodedPage>> decoded_;  // by page from the code range's start
    std::vector<std::unique_ptr<WriteWatch>> writeWatches_;
    std::optional<std::uint32_t> threadBlock_;
    // Instructions decoded in writable pages since the emulator was last renewed, and this
    // process's resident memory then.
    std::uint64_t writableDecodes_ = 0;
    std::uint64_t residentAtRenewal_ = 0;
    std::vector<MemoryWrite> writes_;
    bool running_ = false;
    CallState call_;
    InstructionObserver observer_;
};

}  // namespace gaugehost::machine
