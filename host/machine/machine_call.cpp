// Machine: traps, the code range, calls into emulated code and the emulator's hooks.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <exception>

#include "common/hex.h"
#include "common/little_endian.h"
#include "machine/instructions.h"
#include "machine/machine.h"

namespace gaugehost::machine {

namespace {

// The highest address of the 32-bit space. The code hook spans 0 to it, and watchAllWrites passes
// it plus one as an exclusive end, which fits because the arithmetic is 64-bit.
constexpr std::uint64_t kLastAddress = 0xFFFF'FFFF;
// Widest single store the hook may see beginning before a watched range yet reaching into it.
constexpr std::uint32_t kWidestStore = 16;

std::uint32_t readRegister(uc_engine* uc, int id) {
    std::uint32_t value = 0;  // 16-bit registers fill only the low half
    uc_reg_read(uc, id, &value);
    return value;
}

// Passes all four bytes of the value. Its only use here is to put the x87 status word back.
void writeRegister(uc_engine* uc, int id, std::uint32_t value) {
    uc_reg_write(uc, id, &value);
}

// Looks up the exception name by vector number. Vectors 0 to 19 have names and anything above is
// called "interrupt". For example, 13 gives "general protection", and a software interrupt such as
// 128 gives "interrupt".
std::string exceptionName(std::uint32_t number) {
    static constexpr const char* kNames[] = {"divide error",
                                             "debug",
                                             "non-maskable interrupt",
                                             "breakpoint",
                                             "overflow",
                                             "bound range exceeded",
                                             "invalid opcode",
                                             "x87 not available",
                                             "double fault",
                                             "coprocessor segment overrun",
                                             "invalid TSS",
                                             "segment not present",
                                             "stack fault",
                                             "general protection",
                                             "page fault",
                                             "reserved",
                                             "x87 floating-point error",
                                             "alignment check",
                                             "machine check",
                                             "SIMD floating-point error"};
    return number < std::size(kNames) ? kNames[number] : "interrupt";
}

// How an access that the emulator refused is named in messages.
struct Refusal {
    const char* access;  // read, write or fetch
    const char* reason;  // empty when nothing is mapped there
};

// Maps each unmapped kind to an empty reason, which invalidMemory prints as "unmapped" without
// describing the region. Each protection kind names the permission that was missing. Any other
// type falls back to "access" and "refused".
Refusal refusalOf(uc_mem_type type) {
    switch (type) {
        case UC_MEM_READ_UNMAPPED:
            return {"read", ""};
        case UC_MEM_WRITE_UNMAPPED:
            return {"write", ""};
        case UC_MEM_FETCH_UNMAPPED:
            return {"fetch", ""};
        case UC_MEM_READ_PROT:
            return {"read", "not readable"};
        case UC_MEM_WRITE_PROT:
            return {"write", "not writable"};
        case UC_MEM_FETCH_PROT:
            return {"fetch", "not executable"};
        default:
            return {"access", "refused"};
    }
}

// Prints whole milliseconds as ms and anything else in microseconds. For example, 2000000 us gives
// "2000 ms" and 1500 us gives "1500 us".
std::string describeDuration(std::chrono::microseconds duration) {
    const auto micros = duration.count();
    if (micros % 1000 == 0) return std::to_string(micros / 1000) + " ms";
    return std::to_string(micros) + " us";
}

}  // namespace

// The emulator's callbacks; each gets the Machine (or a WriteWatch) as user data.
struct MachineHooks {
    // Before every instruction, wherever it is: one hook, so that the emulator calls no other
    // for it.
    static void code(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user) {
        // The user data here is the Machine, as installHooks registers it.
        auto& machine = *static_cast<Machine*>(user);
        // Each unsigned difference tests begin <= address < end in a single comparison, because an
        // address below begin wraps to a huge value. With a range of 0x1000..0x3000, address
        // 0x0FFF gives 2^64-1, which is not below 0x2000. The trap-page test works the same way.
        if (machine.codeRange_ && address - machine.codeRange_->first <
                                      machine.codeRange_->second - machine.codeRange_->first) {
            codeInRange(machine, address, size);
        } else if (address - kTrapPageBase < kPageSize) {
            trapPage(uc, machine, address);
        } else {
            foreignCode(machine, address);
        }
    }

    // Does nothing when no call runs or a stop is already recorded. Instructions the emulator
    // still reaches before it halts are then neither counted nor checked.
    static void codeInRange(Machine& machine, std::uint64_t address, std::uint32_t size) {
        auto& call = machine.call_;
        if (!machine.running_ || call.stopReason) [[unlikely]] {
            return;
        }
        // The count rises before the comparison, and the hook runs before the instruction
        // executes. With a budget of 3, the fourth instruction is stopped before it runs.
        if (++call.instructions > call.budget) [[unlikely]] {
            return budgetExhausted(machine, static_cast<std::uint32_t>(address));
        }
        const auto pc = static_cast<std::uint32_t>(address);
        // Records the pc only after the budget check. lastPcNote reads it for trap, fetch and
        // foreign-code messages, and trap-page instructions never change it.
        call.lastPc = pc;
        // The flag was set by the previous instruction, whose result in ST0 can only be inspected
        // now, before this instruction runs. call() repeats the check after the emulator returns,
        // to cover a load that was the last instruction.
        if (call.floatLoadRan) machine.quietLoadedSignallingNan();
        // What is known of the instruction, or it decoded now.
        const std::uint32_t offset = pc - machine.codeRange_->first;
        const Machine::DecodedPage* page = machine.decoded_[offset / kPageSize].get();
        Machine::InstructionKind kind =
            page != nullptr ? page->at[offset % kPageSize] : Machine::InstructionKind::unknown;
        if (kind == Machine::InstructionKind::unknown) kind = machine.instructionAt(pc, size);
        // Stops the call before this instruction executes.
        if (kind == Machine::InstructionKind::refused) [[unlikely]] {
            return refused(machine, pc);
        }
        // Tells the next hook whether to run the signalling-NaN check on ST0.
        call.floatLoadRan = kind == Machine::InstructionKind::floatLoad;
        // The observer gets each in-range pc with the x87 control word in force before that
        // instruction.
        if (machine.observer_) [[unlikely]] {
            observe(machine, pc);
        }
    }

    // The cold ends of codeInRange, kept out of its way.
    [[gnu::noinline]] static void budgetExhausted(Machine& machine, std::uint32_t pc) {
        // Records outOfTime, the cause collectResult also gives a wall-clock timeout.
        machine.stop(std::string(machine.call_.routine) + ": instruction budget of " +
                         std::to_string(machine.call_.budget) + " exhausted at " + hex(pc),
                     Cause::outOfTime);
    }
    // Stopping before the instruction runs, as the processor would have refused it.
    [[gnu::noinline]] static void refused(Machine& machine, std::uint32_t pc) {
        // Uses forbiddenAt's description of the bytes when it has one, otherwise a generic message
        // with the pc.
        machine.stop(std::string(machine.call_.routine) + ": " +
                     machine.forbiddenAt(pc).value_or("privileged instruction at " + hex(pc)));
    }
    [[gnu::noinline]] static void observe(Machine& machine, std::uint32_t pc) {
        // FPCW is 16 bits wide, so the zeroed 16-bit variable receives all of it.
        std::uint16_t control = 0;
        uc_reg_read(machine.uc_, UC_X86_REG_FPCW, &control);
        machine.observer_(pc, control);
    }

    // Each stub sits at kTrapPageBase + slot * kTrapStubSize, and addTrap hands out slots from 1
    // upward. Execution there runs the native handler and then returns to the emulated caller as a
    // ret would.
    static void trapPage(uc_engine* uc, Machine& machine, std::uint64_t address) {
        if (!machine.running_ || machine.call_.stopReason) return;
        // The sentinel is the address uc_emu_start was told to stop at, so reaching it ends the
        // call without running any handler.
        if (address == kReturnSentinel) return;  // the end of the call, not a trap
        const std::string_view routine = machine.call_.routine;
        const std::uint64_t offset = address - kTrapPageBase;
        const std::uint64_t slot = offset / kTrapStubSize;
        // Rejects an address inside a stub, slot 0, and any slot past the registered traps. With
        // two traps, offset 3 * kTrapStubSize gives slot 3, which is greater than 2, so the call
        // stops.
        if (offset % kTrapStubSize != 0 || slot == 0 || slot > machine.traps_.size()) {
            machine.stop(std::string(routine) + ": execution at " +
                         hex(static_cast<std::uint32_t>(address)) +
                         " in the trap page, which is no trap stub" + machine.lastPcNote());
            return;
        }
        // Slot 1 holds the first trap added, hence the minus one.
        const Machine::Trap& trap = machine.traps_[slot - 1];
        // On entry, ESP points at the return address the emulated call pushed, and the arguments
        // lie above it. TrapContext reads them from this value.
        const std::uint32_t esp = readRegister(uc, UC_X86_REG_ESP);
        TrapContext context(machine, trap.name, routine, esp);
        // Turns a thrown exception into an ordinary failure, so it does not propagate out of the
        // emulator's callback.
        const auto eax = [&]() -> Result<std::uint32_t> {
            try {
                return trap.handler(context);
            } catch (const std::exception& thrown) {
                return fail(std::string("handler threw: ") + thrown.what());
            }
        }();
        if (!eax) {
            machine.stop(std::string(routine) + ": trap '" + trap.name +
                         "': " + eax.error().message);
            return;
        }
        const auto returnAddress = machine.readU32(esp);
        if (!returnAddress) {
            machine.stop(std::string(routine) + ": trap '" + trap.name +
                         "': return address: " + returnAddress.error().message);
            return;
        }
        // Under stdcall the stub removes the arguments itself, like ret n, and under cdecl the
        // caller does. For example, a stdcall trap with 8 argument bytes entered at ESP 0x1000
        // resumes with ESP 0x100C. That is 4 for the return address plus 8.
        const std::uint32_t popped =
            trap.convention == Convention::stdcall ? trap.argumentBytes : 0;
        // EIP last: the emulator resumes there after the hook.
        static constexpr int kRegisters[] = {UC_X86_REG_EAX, UC_X86_REG_ESP, UC_X86_REG_EIP};
        std::uint32_t values[] = {*eax, esp + 4 + popped, *returnAddress};
        void* from[] = {&values[0], &values[1], &values[2]};
        uc_reg_write_batch(uc, const_cast<int*>(kRegisters), from, std::size(kRegisters));
    }

    // Any instruction that is neither in the code range nor in the trap page stops the call. The
    // message describes the region and the last pc.
    static void foreignCode(Machine& machine, std::uint64_t address) {
        if (!machine.running_ || machine.call_.stopReason) return;
        const auto at = static_cast<std::uint32_t>(address);
        machine.stop(std::string(machine.call_.routine) + ": execution outside the code range at " +
                     hex(at) + " (" + machine.describe(at) + ")" + machine.lastPcNote());
    }

    // Always records a stop and returns false, so the emulator treats the access as unhandled and
    // uc_emu_start returns an error. collectResult then reports the recorded message, because
    // stopReason takes precedence.
    static bool invalidMemory(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                              std::int64_t, void* user) {
        auto& machine = *static_cast<Machine*>(user);
        const auto at = static_cast<std::uint32_t>(address);
        const Refusal refusal = refusalOf(type);
        const std::string where =
            *refusal.reason == '\0' ? "unmapped" : machine.describe(at) + " is " + refusal.reason;
        // Produces text such as "name: write of N bytes at A (unmapped)", followed by the eip or
        // the last pc.
        std::string message = std::string(machine.call_.routine) + ": " + refusal.access + " of " +
                              byteCount(static_cast<std::uint64_t>(size)) + " at " + hex(at) +
                              " (" + where + ")";
        if (std::string_view(refusal.access) == "fetch") {
            message += machine.lastPcNote();  // eip is the address itself
        } else {
            message += " from eip " + hex(readRegister(uc, UC_X86_REG_EIP));
        }
        machine.stop(std::move(message));
        return false;
    }

    // Every interrupt or CPU exception stops the call. For general protection (vector 13), it
    // first checks whether the bytes at EIP form a forbidden instruction, so it can name that
    // instruction. A software interrupt such as int 0x80 is reported as CPU exception 128
    // ("interrupt").
    static void interrupt(uc_engine* uc, std::uint32_t number, void* user) {
        auto& machine = *static_cast<Machine*>(user);
        constexpr std::uint32_t kGeneralProtection = 13;
        const std::uint32_t eip = readRegister(uc, UC_X86_REG_EIP);
        if (number == kGeneralProtection) {
            if (auto forbidden = machine.forbiddenAt(eip)) {
                machine.stop(std::string(machine.call_.routine) + ": " + *forbidden);
                return;
            }
        }
        machine.stop(std::string(machine.call_.routine) + ": CPU exception " +
                     std::to_string(number) + " (" + exceptionName(number) + ") at eip " +
                     hex(eip));
    }

    static void watchedWrite(uc_engine* uc, uc_mem_type, std::uint64_t address, int size,
                             std::int64_t value, void* user) {
        // The user data here is the WriteWatch, which holds its own range and the Machine that
        // collects the writes.
        auto& watch = *static_cast<Machine::WriteWatch*>(user);
        // The hook starts up to kWidestStore - 1 bytes before begin, so it also sees stores that
        // end before the range. With begin 0x2000, a 4-byte store at 0x1FFC ends at 0x2000 and is
        // dropped, while one at 0x1FFE overlaps and is recorded.
        if (address + static_cast<std::uint64_t>(size) <= watch.begin || address >= watch.end) {
            return;  // a store just before the range that the widened hook saw
        }
        // Records the writing instruction's eip, the address, the size and the value. They stay in
        // writes_ until takeWrites.
        watch.machine->writes_.push_back(
            {readRegister(uc, UC_X86_REG_EIP), static_cast<std::uint32_t>(address),
             static_cast<std::uint32_t>(size), static_cast<std::uint64_t>(value)});
    }
};

Result<std::uint32_t> TrapContext::argument(std::uint32_t index) const {
    // Computes the address in 64 bits so that a large index cannot wrap. Argument 0 is at esp+4,
    // past the return address; for example, esp 0x8000 and index 2 give 0x800C.
    const std::uint64_t address = std::uint64_t{esp_} + 4 + 4ull * index;
    // Refuses a word whose last byte would pass 0xFFFFFFFF. For example, esp 0xFFFFFFF8 with index
    // 1 gives address 2^32, whose end exceeds the space.
    if (address + 4 > kLastAddress + 1) {
        return fail("trap '" + std::string(trapName_) + "': argument " + std::to_string(index) +
                    " lies past the 4 GiB address space");
    }
    auto word = machine_.readU32(static_cast<std::uint32_t>(address));
    if (!word) {
        return fail("trap '" + std::string(trapName_) + "': argument " + std::to_string(index) +
                    ": " + word.error().message);
    }
    return word;
}

// Reads the word at the trap's entry ESP, which is the address the emulated code will return to.
Result<std::uint32_t> TrapContext::returnAddress() const {
    return machine_.readU32(esp_);
}

// Does to ST0 what loading a signalling NaN does on the processor: it sets the quiet bit and
// raises the invalid-operation flag. It runs once after each float load, from the code hook or at
// the end of a call.
void Machine::quietLoadedSignallingNan() {
    // Clears the flag first, so each load is checked once whether or not ST0 changes.
    call_.floatLoadRan = false;
    // The buffer is 16 bytes, but only its first 10 bytes hold the 80-bit value.
    std::array<std::uint8_t, 16> st0{};
    uc_reg_read(uc_, UC_X86_REG_ST0, st0.data());
    const auto [mantissa, signExponent] = Float80::fromBytes(std::span(st0).first<10>());
    constexpr std::uint64_t kIntegerBit = 1ull << 63;
    constexpr std::uint64_t kQuietBit = 1ull << 62;
    // A value counts as signalling when its exponent is all ones, the integer bit is set, the
    // quiet bit is clear and the lower fraction is nonzero. For example, mantissa
    // 0x8000000000000001 becomes 0xC000000000000001. Mantissa 0x8000000000000000, an infinity, is
    // left alone.
    const bool signalling = (signExponent & 0x7FFF) == 0x7FFF && (mantissa & kIntegerBit) &&
                            !(mantissa & kQuietBit) && (mantissa & (kQuietBit - 1));
    if (!signalling) return;
    // Writes only the 8 mantissa bytes; the sign and exponent in bytes 8 and 9 stay as read.
    putLe64(st0, 0, mantissa | kQuietBit);
    uc_reg_write(uc_, UC_X86_REG_ST0, st0.data());
    // Invalid operation; unmasked, it is also pending (ES and B), as on the processor.
    constexpr std::uint32_t kInvalid = 0x0001;
    constexpr std::uint32_t kPending = 0x8080;
    std::uint32_t status = readRegister(uc_, UC_X86_REG_FPSW) | kInvalid;
    // The low six bits are the x87 exception flags in FPSW and their masks in FPCW, so the mask
    // test selects a raised flag whose mask is clear. With control 0x037F, everything is masked
    // and nothing becomes pending; with 0x037E, invalid is unmasked and the pending bits are set.
    if (status & ~readRegister(uc_, UC_X86_REG_FPCW) & 0x3F) status |= kPending;
    writeRegister(uc_, UC_X86_REG_FPSW, status);
}

// Copies at most kMaxInstructionLength bytes of the instruction. If any byte of that span is
// unmapped, it classifies an empty span instead. It tests runsUnrefused first and isFloatLoad
// second.
Machine::InstructionKind Machine::instructionAt(std::uint32_t pc, std::uint32_t size) {
    const std::uint32_t offset = pc - codeRange_->first;
    std::unique_ptr<DecodedPage>& page = decoded_[offset / kPageSize];
    std::array<std::uint8_t, kMaxInstructionLength> bytes{};
    std::uint32_t length = std::min<std::uint32_t>(size, bytes.size());
    if (firstUnmapped(pc, length)) length = 0;
    const auto instruction = std::span(bytes).first(length);
    copyOut(pc, instruction);
    const InstructionKind kind = runsUnrefused(instruction) ? InstructionKind::refused
                                 : isFloatLoad(instruction) ? InstructionKind::floatLoad
                                                            : InstructionKind::ordinary;
    // Caches only when neither the first nor the last byte lies in a writable page. Code in a
    // writable page can be rewritten, which would leave a cached kind stale. An empty span is
    // never cached, and each decode left uncached is counted in writableDecodes_.
    const bool writable = length == 0 ||
                          (pageFlags(pc) & static_cast<std::uint8_t>(Access::write)) ||
                          (pageFlags(pc + length - 1) & static_cast<std::uint8_t>(Access::write));
    if (!writable) {
        if (!page) page = std::make_unique<DecodedPage>();
        page->at[offset % kPageSize] = kind;
    } else {
        ++writableDecodes_;
    }
    return kind;
}

// Shortens the span one byte at a time until all of it is mapped, so an instruction near the end
// of mapped memory is still examined. For example, with 3 mapped bytes left, only those 3 are
// read.
std::optional<std::string> Machine::forbiddenAt(std::uint32_t pc) const {
    // Up to the longest instruction, but not past the end of the mapped pages.
    std::array<std::uint8_t, kMaxInstructionLength> bytes{};
    std::uint32_t length = bytes.size();
    while (length > 0 && firstUnmapped(pc, length)) --length;
    copyOut(pc, std::span(bytes).first(length));
    auto forbidden = forbiddenInstruction(std::span(bytes).first(length), pc);
    if (!forbidden) return std::nullopt;
    return *forbidden + " at " + hex(pc);
}

// lastPc is set only by codeInRange, so without one the message says that no instruction in the
// range has run.
std::string Machine::lastPcNote() const {
    return call_.lastPc ? " after eip " + hex(*call_.lastPc) : " before any instruction ran";
}

void Machine::stop(std::string message, Cause cause) {
    // The first reason wins. A later stop, for example an invalid access after the budget ran out,
    // still halts the emulator but keeps the budget message.
    if (!call_.stopReason) call_.stopReason = Error{std::move(message), cause};
    uc_emu_stop(uc_);
}

// The code hook covers every address. The invalid-memory and interrupt hooks pass begin 1 and end
// 0, which the emulator takes to mean all addresses. The first hook that fails to install ends the
// setup, and the later ones are not added.
Result<void> Machine::installHooks() {
    uc_hook hook = 0;
    const auto add = [&](int type, void* callback, void* user, std::uint64_t begin,
                         std::uint64_t end) -> Result<void> {
        if (const uc_err error = uc_hook_add(uc_, &hook, type, callback, user, begin, end);
            error != UC_ERR_OK) {
            return fail(std::string("machine: cannot install a hook: ") + uc_strerror(error));
        }
        return {};
    };
    if (auto added =
            add(UC_HOOK_CODE, reinterpret_cast<void*>(&MachineHooks::code), this, 0, kLastAddress);
        !added) {
        return added;
    }
    if (auto added = add(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&MachineHooks::invalidMemory),
                         this, 1, 0);
        !added) {
        return added;
    }
    return add(UC_HOOK_INTR, reinterpret_cast<void*>(&MachineHooks::interrupt), this, 1, 0);
}

Result<std::uint32_t> Machine::addTrap(std::string name, Convention convention,
                                       std::uint32_t argumentBytes, TrapHandler handler) {
    const std::string what = "addTrap '" + name + "'";
    if (auto idle = rejectDuringCall(what); !idle) return passOn(idle);
    if (!handler) return fail(what + ": no handler");
    // Requires whole 4-byte stack words no larger than 65532 bytes, the amount a stdcall stub
    // pops.
    if (argumentBytes % 4 != 0 || argumentBytes > 0xFFFC) {
        return fail(what + ": " + std::to_string(argumentBytes) +
                    " argument bytes is not a whole number of stack words up to 65532");
    }
    if (traps_.size() >= kMaxTraps) {
        return fail(what + ": the trap page holds at most " + std::to_string(kMaxTraps) + " traps");
    }
    traps_.push_back({std::move(name), convention, argumentBytes, std::move(handler)});
    // Returns the stub address of the new slot. The first trap gets kTrapPageBase + kTrapStubSize,
    // which trapPage maps back to index 0.
    return kTrapPageBase + static_cast<std::uint32_t>(traps_.size()) * kTrapStubSize;
}

Result<void> Machine::setCodeRange(std::uint32_t begin, std::uint32_t end) {
    const std::string what = "setCodeRange " + hex(begin) + ".." + hex(end);
    if (auto idle = rejectDuringCall(what); !idle) return idle;
    if (begin >= end) return fail(what + ": empty range");
    // Compares in 64 bits so that kTrapPageBase + kPageSize cannot wrap. The end is exclusive, so
    // a range that ends exactly at kTrapPageBase is accepted.
    if (begin < kTrapPageBase + std::uint64_t{kPageSize} && end > kTrapPageBase) {
        return fail(what + ": overlaps the trap page at " + hex(kTrapPageBase));
    }
    codeRange_ = {begin, end};
    // Forgets every cached kind and sizes the table to one slot per page, rounded up. For example,
    // a range of one and a half pages gets 2 slots.
    decoded_.clear();
    decoded_.resize((std::uint64_t{end} - begin + kPageSize - 1) / kPageSize);
    return {};
}

Result<std::uint32_t> Machine::prepareCall(std::string_view routineName,
                                           std::span<const std::uint32_t> arguments,
                                           const CallOptions& options) {
    const std::uint64_t argumentBytes = 4ull * arguments.size();
    // Argument words may take at most half of the stack.
    if (argumentBytes > kStackSize / 2) {
        return fail(std::string(routineName) + ": " + std::to_string(arguments.size()) +
                    " argument words do not fit the stack");
    }
    if (auto bounded = boundTranslations(); !bounded) return passOn(bounded);
    const std::uint32_t entryEsp = espAtEntry(arguments.size());
    // The return address, then the arguments: one write.
    std::array<std::uint32_t, 16> small{};
    std::vector<std::uint32_t> large;
    const std::size_t words = arguments.size() + 1;
    std::uint32_t* frame = small.data();
    if (words > small.size()) {
        large.resize(words);
        frame = large.data();
    }
    frame[0] = kReturnSentinel;
    std::ranges::copy(arguments, frame + 1);
    if (auto done =
            write(entryEsp, std::span(reinterpret_cast<const std::uint8_t*>(frame), 4 * words));
        !done) {
        return passOn(done);
    }

    // The state every call starts from (machine.cpp, enterUserMode): privilege level,
    // segments, the entry registers, a clean x87, and the emulator's own record of exceptions
    // in flight, which it never clears itself (without this, the exception after a fault would
    // be a double fault). Then the stack and the caller's x87 words.
    uc_context_restore(uc_, entryState_);
    static constexpr int kRegisters[] = {UC_X86_REG_ESP, UC_X86_REG_FPCW, UC_X86_REG_FPSW};
    std::uint32_t values[] = {entryEsp, options.x87.controlWord, options.x87.statusWord};
    void* from[] = {&values[0], &values[1], &values[2]};
    uc_reg_write_batch(uc_, const_cast<int*>(kRegisters), from, std::size(kRegisters));
    return entryEsp;
}

Result<CallResult> Machine::call(std::uint32_t routine, std::string_view routineName,
                                 std::span<const std::uint32_t> arguments,
                                 const CallOptions& options) {
    // Refuses nesting: running_ stays true for the whole of uc_emu_start, so a trap handler cannot
    // start another call.
    if (running_) {
        return fail(std::string(routineName) + ": cannot start while '" +
                    std::string(call_.routine) + "' is running (calls do not nest)");
    }
    if (!codeRange_) return fail(std::string(routineName) + ": no code range set");
    // The emulator stops on reaching the sentinel, so a routine that begins there would end before
    // running anything.
    if (routine == kReturnSentinel) {
        return fail(std::string(routineName) + ": " + hex(routine) + " is the return sentinel");
    }
    const auto entryEsp = prepareCall(routineName, arguments, options);
    if (!entryEsp) return passOn(entryEsp);

    // Starts the per-call record afresh with this routine's name and budget and a zero instruction
    // count. The routine name is kept as a view, which stays valid for the duration of this call.
    call_ = CallState{routineName, options.instructionBudget, 0, std::nullopt, std::nullopt};
    running_ = true;
    // Stops when execution reaches the sentinel. A negative timeout is clamped to 0, which the
    // emulator takes as no time limit, and count 0 means no instruction limit.
    const uc_err error = uc_emu_start(
        uc_, routine, kReturnSentinel,
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, options.timeout.count())), 0);
    running_ = false;
    if (call_.floatLoadRan) quietLoadedSignallingNan();
    return collectResult(routineName, *entryEsp, options, error);
}

Result<CallResult> Machine::collectResult(std::string_view routineName, std::uint32_t entryEsp,
                                          const CallOptions& options, int emulatorError) {
    // Precedence is a recorded stop first, then the emulator's invalid-instruction error, then any
    // other emulator error, then not having reached the sentinel. Only a clean return reads the
    // registers.
    if (call_.stopReason) return std::unexpected(*call_.stopReason);
    const std::string routine(routineName);
    const std::uint32_t eip = readRegister(uc_, UC_X86_REG_EIP);
    if (emulatorError == UC_ERR_INSN_INVALID) {
        // Some privileged instructions are unknown to the emulated processor.
        if (auto forbidden = forbiddenAt(eip)) return fail(routine + ": " + *forbidden);
        return fail(routine + ": invalid instruction at eip " + hex(eip));
    }
    if (emulatorError != UC_ERR_OK) {
        return fail(routine + ": emulation failed at eip " + hex(eip) + ": " +
                    uc_strerror(static_cast<uc_err>(emulatorError)));
    }
    // Without an error and away from the sentinel, the emulator stopped for its timeout or for no
    // recorded reason; the timeout query tells the two apart.
    if (eip != kReturnSentinel) {
        std::size_t timedOut = 0;
        uc_query(uc_, UC_QUERY_TIMEOUT, &timedOut);
        if (timedOut != 0) {
            return fail(routine + ": wall-clock timeout of " + describeDuration(options.timeout) +
                            " reached at eip " + hex(eip),
                        Cause::outOfTime);
        }
        return fail(routine + ": stopped at eip " + hex(eip) + " without returning");
    }

    // The emulator's name for each field of the register table, in its order.
    static constexpr int kRegisters[] = {UC_X86_REG_EAX,   UC_X86_REG_EDX,  UC_X86_REG_EBX,
                                         UC_X86_REG_ESI,   UC_X86_REG_EDI,  UC_X86_REG_EBP,
                                         UC_X86_REG_ESP,   UC_X86_REG_FPCW, UC_X86_REG_FPSW,
                                         UC_X86_REG_FPTAG, UC_X86_REG_ST0};
    static_assert(std::size(kRegisters) == contract::kRegisterCount);
    // Each as the emulator stores it: little-endian, at most 10 bytes (ST(0)).
    std::array<std::array<std::uint8_t, 16>, std::size(kRegisters)> bytes{};
    void* into[std::size(kRegisters)];
    for (std::size_t i = 0; i < bytes.size(); ++i) into[i] = bytes[i].data();
    // Reads every register into its own 16-byte buffer in one batch. forEachRegister then decodes
    // buffer i into field i, which the static_assert keeps in step with the contract's register
    // count.
    uc_reg_read_batch(uc_, const_cast<int*>(kRegisters), into, std::size(kRegisters));
    contract::CallRegisters registers;
    contract::forEachRegister([&](const auto& field, std::size_t i) {
        contract::getField(bytes[i], registers.*field.member);
    });
    return contract::callResult(registers, entryEsp, call_.instructions);
}

Result<void> Machine::addWriteWatch(std::uint32_t begin, std::uint64_t end) {
    const std::string what = "watchWrites " + hex(begin) + "..";
    if (auto idle = rejectDuringCall(what); !idle) return idle;
    // The watch lives on the heap, so its address, which the emulator holds as hook user data,
    // stays fixed while writeWatches_ grows. It is kept only once its hook is installed.
    auto watch = std::make_unique<WriteWatch>(WriteWatch{this, begin, end});
    if (auto hooked = hookWriteWatch(*watch); !hooked)
        return fail(what + ": " + hooked.error().message);
    writeWatches_.push_back(std::move(watch));
    return {};
}

Result<void> Machine::hookWriteWatch(WriteWatch& watch) {
    // Starts the hook kWidestStore - 1 bytes early, clamped at 0, and ends it inclusively at end -
    // 1. For example, begin 0x2000 gives a first address of 0x1FF1, begin 8 gives 0, and
    // watchAllWrites ends at 0xFFFFFFFF.
    const std::uint64_t first = watch.begin >= kWidestStore ? watch.begin - kWidestStore + 1 : 0;
    if (const uc_err error = uc_hook_add(uc_, &watch.hook, UC_HOOK_MEM_WRITE,
                                         reinterpret_cast<void*>(&MachineHooks::watchedWrite),
                                         &watch, first, watch.end - 1);
        error != UC_ERR_OK) {
        return fail(std::string("cannot install a hook: ") + uc_strerror(error));
    }
    return {};
}

Result<void> Machine::watchWrites(std::uint32_t begin, std::uint32_t end) {
    if (begin >= end) return fail("watchWrites " + hex(begin) + ".." + hex(end) + ": empty range");
    return addWriteWatch(begin, end);
}

Result<void> Machine::watchAllWrites() {
    // Uses 2^32 as the exclusive end, which is why end is 64-bit here.
    return addWriteWatch(0, kLastAddress + 1);
}

Result<void> Machine::stopWatchingWrites() {
    if (auto idle = rejectDuringCall("stopWatchingWrites"); !idle) return idle;
    // Deletes every hook before freeing the watches, whose addresses those hooks still hold.
    // Writes already collected stay until takeWrites.
    for (const auto& watch : writeWatches_) uc_hook_del(uc_, watch->hook);
    writeWatches_.clear();
    return {};
}

std::vector<MemoryWrite> Machine::takeWrites() {
    // Hands over the collected writes and leaves the list empty for the next ones.
    return std::exchange(writes_, {});
}

}  // namespace gaugehost::machine
