// A module's routines found and decoded with Capstone, and what their instructions refer to.
#include "reports/routine_code.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "common/hex.h"
#include "common/printable.h"
#include "contract/panel_services.h"
#include "panel/placed_image.h"
#include "reports/address_names.h"

namespace gaugehost::cli {

namespace {

// Capstone's handle and one instruction's storage, closed when done.
class Decoder {
  public:
    // Opens 32-bit x86 decoding with detail turned on, which inGroup, directTarget and
    // cs_regs_access rely on. The single cs_insn from cs_malloc is reused by every decode.
    static Result<std::unique_ptr<Decoder>> open(AsmSyntax syntax) {
        auto decoder = std::unique_ptr<Decoder>(new Decoder);
        if (cs_open(CS_ARCH_X86, CS_MODE_32, &decoder->handle_) != CS_ERR_OK) {
            return fail("cannot set up the x86 decoder (Capstone)");
        }
        // Set before the options, so that the destructor closes the handle even when cs_malloc
        // fails below.
        decoder->opened_ = true;
        cs_option(decoder->handle_, CS_OPT_DETAIL, CS_OPT_ON);
        cs_option(decoder->handle_, CS_OPT_SYNTAX,
                  syntax == AsmSyntax::att ? CS_OPT_SYNTAX_ATT : CS_OPT_SYNTAX_INTEL);
        decoder->insn_ = cs_malloc(decoder->handle_);
        if (decoder->insn_ == nullptr) return fail("cannot set up the x86 decoder (Capstone)");
        return decoder;
    }
    ~Decoder() {
        if (insn_ != nullptr) cs_free(insn_, 1);
        if (opened_) cs_close(&handle_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The instruction at `address` from `bytes` (which start there), or null.
    const cs_insn* decode(std::span<const std::uint8_t> bytes, std::uint32_t address) {
        // cs_disasm_iter advances these local copies past the instruction, so the caller's span
        // and address are unchanged and each call decodes exactly one instruction.
        const std::uint8_t* code = bytes.data();
        std::size_t size = bytes.size();
        std::uint64_t at = address;
        // The pointer returned is the shared insn_, which the next decode overwrites, so callers
        // must read it before decoding again.
        return cs_disasm_iter(handle_, &code, &size, &at, insn_) ? insn_ : nullptr;
    }
    csh handle() const { return handle_; }

  private:
    Decoder() = default;
    csh handle_ = 0;
    bool opened_ = false;
    cs_insn* insn_ = nullptr;
};

bool inGroup(const cs_insn& insn, std::uint8_t group) {
    const cs_detail& detail = *insn.detail;
    return std::ranges::find(std::span(detail.groups, detail.groups_count), group) !=
           std::span(detail.groups, detail.groups_count).end();
}

// The target of a branch or call written in the instruction.
std::optional<std::uint32_t> directTarget(const cs_insn& insn) {
    // Only a single immediate operand counts. A jump or call through a register or through memory
    // has no target here.
    const cs_x86& x86 = insn.detail->x86;
    if (x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM &&
        (inGroup(insn, CS_GRP_JUMP) || inGroup(insn, CS_GRP_CALL))) {
        return static_cast<std::uint32_t>(x86.operands[0].imm);
    }
    return std::nullopt;
}

// Where no path goes on to the next instruction.
bool endsPath(const cs_insn& insn) {
    // Conditional jumps and calls are not in this list, so decoding also goes on past them to the
    // next instruction.
    switch (insn.id) {
        case X86_INS_JMP:
        case X86_INS_LJMP:
        case X86_INS_RET:
        case X86_INS_RETF:
        case X86_INS_IRET:
        case X86_INS_IRETD:
        case X86_INS_HLT:
        case X86_INS_UD2:
        case X86_INS_INT3:
            return true;
        default:
            return false;
    }
}

// The general register that `reg` is part of (AL, AH and AX of EAX), or `reg` itself.
unsigned fullRegister(unsigned reg) {
    // Registers not in the map, such as EAX itself or ESP and SP, come back unchanged.
    static const std::map<unsigned, unsigned> parts = {
        {X86_REG_AL, X86_REG_EAX}, {X86_REG_AH, X86_REG_EAX}, {X86_REG_AX, X86_REG_EAX},
        {X86_REG_BL, X86_REG_EBX}, {X86_REG_BH, X86_REG_EBX}, {X86_REG_BX, X86_REG_EBX},
        {X86_REG_CL, X86_REG_ECX}, {X86_REG_CH, X86_REG_ECX}, {X86_REG_CX, X86_REG_ECX},
        {X86_REG_DL, X86_REG_EDX}, {X86_REG_DH, X86_REG_EDX}, {X86_REG_DX, X86_REG_EDX},
        {X86_REG_SI, X86_REG_ESI}, {X86_REG_DI, X86_REG_EDI}, {X86_REG_BP, X86_REG_EBP},
    };
    const auto part = parts.find(reg);
    return part == parts.end() ? reg : part->second;
}

// A routine to decode, and how it came to be known.
struct Start {
    std::uint32_t address;
    std::string name;
    std::string foundBy;
    std::string key;
};

class RoutineFinder {
  public:
    RoutineFinder(Decoder& decoder, std::span<const std::uint8_t> image,
                  const records::ImageBounds& bounds, AddressNames& names)
        : decoder_(decoder), image_(image), bounds_(bounds), names_(names) {}

    // Addresses outside code are dropped. A known start only gains the new foundBy, at most once
    // for each text. Once kMaxRoutines starts exist, a new address is only counted in notFollowed_
    // and is never decoded.
    void add(const Start& start) {
        if (!inCode(start.address)) return;
        if (isStart(start.address)) {
            std::vector<std::string>& found = found_[start.address];
            if (std::ranges::find(found, start.foundBy) == found.end()) {
                found.push_back(start.foundBy);
            }
            return;
        }
        if (starts_.size() >= kMaxRoutines) {
            notFollowed_.insert(start.address);
            return;
        }
        starts_.push_back(start);
        startAddresses_.insert(start.address);
        found_[start.address].push_back(start.foundBy);
        // The name is registered at once, so that references met later can be named by it.
        names_.addRoutine(start.address, start.name);
    }

    Disassembly run(AsmSyntax syntax) {
        Disassembly disassembly{
            .syntax = syntax, .routines = {}, .notFollowed = 0, .unavailable = std::nullopt};
        // Starts found on the way are appended, and decoded in turn.
        for (std::size_t i = 0; i < starts_.size(); ++i) {
            // Copied rather than referenced, because decodeRoutine calls add, which appends to
            // starts_ and can move its elements.
            const Start start = starts_[i];
            disassembly.routines.push_back(decodeRoutine(start));
        }
        // Thunks are named for every routine before any references are named, so that a call to a
        // thunk reads as the import.
        for (RoutineCode& routine : disassembly.routines) nameThunk(routine);
        for (RoutineCode& routine : disassembly.routines) {
            // found_ is read only after all decoding, so a routine also lists callers that were
            // found after it was decoded.
            routine.foundBy = found_[routine.address];
            nameReferences(routine);
        }
        // Decoding follows the order of discovery, so the routines are sorted by address only at
        // the end.
        std::ranges::sort(disassembly.routines, {}, &RoutineCode::address);
        disassembly.notFollowed = notFollowed_.size();
        return disassembly;
    }

  private:
    // A routine of the module's own that only jumps through an import's slot is named by the
    // import ("msvcrt.dll!sprintf"), as the calls to it are.
    void nameThunk(RoutineCode& routine) {
        // Only a one-instruction routine still named sub_ qualifies, and its instruction must be a
        // jmp through an absolute address that uses no register and whose address names an import.
        if (!routine.name.starts_with("sub_") || routine.instructions.size() != 1) return;
        const DecodedInstruction& only = routine.instructions.front();
        const cs_insn* insn = decoder_.decode(only.bytes, only.address);
        if (insn == nullptr || insn->id != X86_INS_JMP || insn->detail->x86.op_count != 1) return;
        const cs_x86_op& op = insn->detail->x86.operands[0];
        if (op.type != X86_OP_MEM || op.mem.base != X86_REG_INVALID ||
            op.mem.index != X86_REG_INVALID) {
            return;
        }
        if (const std::string* imported = names_.import(static_cast<std::uint32_t>(op.mem.disp))) {
            routine.name = *imported;
            // The key becomes the import's name as well, so it no longer depends on the count of
            // the call that found it.
            routine.key = *imported;
            names_.renameRoutine(routine.address, *imported);
        }
    }

    // The executable bytes from `address` to the end of its code range.
    std::span<const std::uint8_t> codeFrom(std::uint32_t address) const {
        // Each range in bounds_.code is treated as [begin, end). The span is also cut at the
        // mapped image's size, so a range that runs past the image gives fewer bytes or none.
        for (const auto& [begin, end] : bounds_.code) {
            if (address < begin || address >= end) continue;
            const std::uint64_t offset = address - bounds_.base;
            const std::uint64_t stop = std::min<std::uint64_t>(end - bounds_.base, image_.size());
            if (offset >= stop) return {};
            return image_.subspan(offset, stop - offset);
        }
        return {};
    }
    bool inCode(std::uint32_t address) const { return !codeFrom(address).empty(); }

    bool isStart(std::uint32_t address) const { return startAddresses_.contains(address); }

    RoutineCode decodeRoutine(const Start& start) {
        RoutineCode routine{.name = start.name,
                            .foundBy = {},
                            .key = start.key,
                            .address = start.address,
                            .end = start.address,
                            .instructions = {},
                            .stopped = std::nullopt};
        std::map<std::uint32_t, DecodedInstruction> decoded;
        // This is a stack of addresses to decode from: the start, then the jump targets met on the
        // way, taken last in, first out.
        std::vector<std::uint32_t> paths{start.address};
        std::size_t calls = 0;
        while (!paths.empty() && !routine.stopped) {
            std::uint32_t address = paths.back();
            paths.pop_back();
            // Follows one straight path until it meets code already decoded, another routine's
            // start, the end of code, or an instruction that ends the path.
            while (!decoded.contains(address)) {
                if (address != start.address && isStart(address)) break;  // runs into another
                const std::span<const std::uint8_t> code = codeFrom(address);
                if (code.empty()) {
                    routine.stopped = "leaves the executable sections at " + hex(address);
                    break;
                }
                if (decoded.size() >= kMaxRoutineInstructions) {
                    routine.stopped =
                        "longer than " + std::to_string(kMaxRoutineInstructions) + " instructions";
                    break;
                }
                const cs_insn* insn = decoder_.decode(code, address);
                if (insn == nullptr) {
                    routine.stopped = "no valid instruction at " + hex(address);
                    break;
                }
                DecodedInstruction instruction{.address = address,
                                               .bytes = {insn->bytes, insn->bytes + insn->size},
                                               .mnemonic = insn->mnemonic,
                                               .operands = insn->op_str,
                                               .symbolic = {},
                                               .names = {}};
                decoded.emplace(address, std::move(instruction));
                const auto target = directTarget(*insn);
                // A direct call adds its target as a new routine and is not followed. The new
                // routine's key is the caller's key and the call's count in decoding order; for
                // example, the third call decoded in "moduleStart" gives "moduleStart>call3". A
                // repeated target still raises the count.
                if (target && inGroup(*insn, CS_GRP_CALL)) {
                    ++calls;
                    add({*target, "sub_" + hex(*target).substr(2), "called from " + start.name,
                         start.key + ">call" + std::to_string(calls)});
                } else if (target && !isStart(*target)) {
                    paths.push_back(*target);
                }
                // A conditional jump has pushed its target above and then falls through to the
                // next instruction here.
                if (endsPath(*insn)) break;
                address += insn->size;
            }
        }
        // The map is ordered by address, so the instructions come out sorted. end is one past the
        // last byte of the highest instruction; for example, a 5-byte instruction at 0x401010
        // makes end 0x401015. There can be gaps between address and end.
        for (auto& [address, instruction] : decoded) {
            routine.end = std::max<std::uint32_t>(
                routine.end, address + static_cast<std::uint32_t>(instruction.bytes.size()));
            routine.instructions.push_back(std::move(instruction));
        }
        return routine;
    }

    // Decodes the routine's instructions again, in address order, to name what each refers
    // to. A register loaded from the ImportTable's servicePointer holds the services table
    // until it is written, a call clobbers it (EAX, ECX, EDX) or a jump lands between.
    void nameReferences(RoutineCode& routine) {
        // The first pass collects every jump target as a landing. At a landing, another path may
        // arrive with other registers, so the set of registers holding the services table is
        // emptied there.
        std::set<std::uint32_t> landings;
        for (const DecodedInstruction& instruction : routine.instructions) {
            const cs_insn* insn = decoder_.decode(instruction.bytes, instruction.address);
            if (insn == nullptr) continue;
            if (auto target = directTarget(*insn); target && !inGroup(*insn, CS_GRP_CALL)) {
                landings.insert(*target);
            }
        }
        std::set<unsigned> holdsServices;
        for (DecodedInstruction& instruction : routine.instructions) {
            if (landings.contains(instruction.address)) holdsServices.clear();
            const cs_insn* insn = decoder_.decode(instruction.bytes, instruction.address);
            if (insn == nullptr) continue;
            // symbolic starts as the raw operands, gets names written into it, and is then
            // prefixed with the mnemonic; for example, "call 0x401020" can become "call
            // <moduleStart>".
            instruction.symbolic = instruction.operands;
            nameOperands(*insn, routine, holdsServices, instruction);
            instruction.symbolic = instruction.mnemonic +
                                   (instruction.symbolic.empty() ? "" : " " + instruction.symbolic);
            trackServices(*insn, holdsServices);
        }
    }

    void nameOperands(const cs_insn& insn, const RoutineCode& routine,
                      const std::set<unsigned>& holdsServices, DecodedInstruction& instruction) {
        const cs_x86& x86 = insn.detail->x86;
        // An instruction with a direct target is named by that target alone; its other operands
        // are not examined.
        if (const auto target = directTarget(insn)) {
            // Another routine or what the module names there; else a place in this routine
            // by its distance from the start, which reads the same wherever it was placed.
            std::optional<std::string> name;
            if (const std::string* other = names_.routine(*target)) {
                name = *other;
            } else {
                name = names_.name(*target);
            }
            if (name) {
                instruction.names.push_back(*name);
                symbolize(instruction, *target, "<" + *name + ">");
            } else {
                // The distance is signed and measured from the routine's start. For example, a
                // jump from a routine at 0x401000 to 0x401034 gives "+" followed by shortHex of
                // 0x34.
                const std::int64_t distance = std::int64_t{*target} - routine.address;
                const std::string offset =
                    distance < 0 ? "-" + shortHex(static_cast<std::uint32_t>(-distance))
                                 : "+" + shortHex(static_cast<std::uint32_t>(distance));
                symbolize(instruction, *target, "<" + offset + ">");
                // As objdump names a jump's target: by the routine and the distance.
                instruction.names.push_back(routine.name + offset);
            }
            return;
        }
        for (std::uint8_t i = 0; i < x86.op_count; ++i) {
            const cs_x86_op& op = x86.operands[i];
            std::optional<std::uint32_t> address;
            if (op.type == X86_OP_IMM) address = static_cast<std::uint32_t>(op.imm);
            // Only two forms are examined: an absolute address, or a base register plus a
            // displacement with no index and no segment.
            if (op.type == X86_OP_MEM && op.mem.segment == X86_REG_INVALID &&
                op.mem.index == X86_REG_INVALID) {
                if (op.mem.base == X86_REG_INVALID) {
                    address = static_cast<std::uint32_t>(op.mem.disp);
                } else if (holdsServices.contains(fullRegister(op.mem.base)) && op.mem.disp >= 0 &&
                           op.mem.disp % 4 == 0) {
                    const auto slot = static_cast<std::uint32_t>(op.mem.disp / 4);
                    const auto service = contract::serviceAt(slot);
                    instruction.names.push_back(
                        "service " + std::to_string(slot) + " " +
                        (service ? service->name : "(none the host offers)"));
                }
            }
            if (!address) continue;
            if (auto name = names_.name(*address)) {
                symbolize(instruction, *address, "<" + *name + ">");
                instruction.names.push_back(*name);
            } else if (auto place = names_.place(*address)) {
                // The data an instruction reads from the module, shown and compared by its value.
                const bool real = instruction.mnemonic.starts_with('f');
                const auto value =
                    op.type == X86_OP_MEM ? names_.valueAt(*address, op.size, real) : std::nullopt;
                symbolize(instruction, *address, value ? *place + "=" + *value : *place);
                if (value)
                    instruction.names.push_back(place->substr(1, place->size() - 2) + ": " +
                                                *value);
            }
        }
    }

    // The first place the operands write `address` in hex, written as `name` instead.
    static void symbolize(DecodedInstruction& instruction, std::uint32_t address,
                          const std::string& name) {
        // A match is skipped when the character after it is a hex digit, so 0x4010 is not replaced
        // inside 0x40102c. Only the first whole match is replaced.
        const std::string written = shortHex(address);
        std::size_t at = 0;
        while ((at = instruction.symbolic.find(written, at)) != std::string::npos) {
            const std::size_t after = at + written.size();
            const bool whole =
                after == instruction.symbolic.size() ||
                !std::isxdigit(static_cast<unsigned char>(instruction.symbolic[after]));
            if (whole) {
                instruction.symbolic.replace(at, written.size(), name);
                return;
            }
            at = after;
        }
    }

    void trackServices(const cs_insn& insn, std::set<unsigned>& holdsServices) {
        cs_regs read, written;
        std::uint8_t readCount = 0, writtenCount = 0;
        // When Capstone cannot say which registers are touched, no register is assumed to still
        // hold the table.
        if (cs_regs_access(decoder_.handle(), &insn, read, &readCount, written, &writtenCount) !=
            CS_ERR_OK) {
            holdsServices.clear();
            return;
        }
        // Any register written loses the table, including through a part such as AL, which
        // fullRegister maps to EAX.
        for (std::uint8_t i = 0; i < writtenCount; ++i) {
            holdsServices.erase(fullRegister(written[i]));
        }
        // The usual x86 calling conventions let a callee change EAX, ECX and EDX, so these lose
        // the table at a call whatever Capstone reports as written.
        if (inGroup(insn, CS_GRP_CALL)) {
            for (const unsigned reg : {X86_REG_EAX, X86_REG_ECX, X86_REG_EDX}) {
                holdsServices.erase(reg);
            }
        }
        // mov REG, [servicePointer], its operands in the syntax's order.
        const cs_x86& x86 = insn.detail->x86;
        const auto pointer = names_.servicePointer();
        // This check runs after the erasing above, so "mov eax, [servicePointer]" first drops EAX
        // and then adds it back.
        if (insn.id != X86_INS_MOV || !pointer || x86.op_count != 2) return;
        std::optional<unsigned> loaded;
        bool fromPointer = false;
        for (std::uint8_t i = 0; i < 2; ++i) {
            const cs_x86_op& op = x86.operands[i];
            // The register operand that Capstone lists as written is the destination, which finds
            // it in either syntax's order of operands.
            if (op.type == X86_OP_REG &&
                std::ranges::find(std::span(written, writtenCount), op.reg) !=
                    std::span(written, writtenCount).end()) {
                loaded = fullRegister(op.reg);
            }
            fromPointer = fromPointer ||
                          (op.type == X86_OP_MEM && op.mem.base == X86_REG_INVALID &&
                           op.mem.index == X86_REG_INVALID && op.mem.segment == X86_REG_INVALID &&
                           static_cast<std::uint32_t>(op.mem.disp) == *pointer);
        }
        if (loaded && fromPointer) holdsServices.insert(*loaded);
    }

    Decoder& decoder_;
    std::span<const std::uint8_t> image_;
    const records::ImageBounds& bounds_;
    AddressNames& names_;
    std::vector<Start> starts_;
    std::set<std::uint32_t> startAddresses_;
    std::map<std::uint32_t, std::vector<std::string>> found_;
    std::set<std::uint32_t> notFollowed_;  // routines called past kMaxRoutines
};

// The routines the module names: its entry point, Linkage's, each gauge's seven and its text
// routines, and the exports that lie in code.
void addNamedRoutines(const InspectReport& report, RoutineFinder& finder) {
    // Order matters, because a routine added twice keeps the name and key of its first add. The
    // entry point's name wins over Linkage's, Linkage's over a gauge's, and all of these over an
    // export's.
    const std::uint32_t base = report.image->optionalHeader().imageBase;
    // An entry RVA of 0 means there is no entry point, so none is added.
    if (const std::uint32_t entry = report.image->optionalHeader().addressOfEntryPoint; entry) {
        finder.add({base + entry, "entry routine", "entry point", "entry routine"});
    }
    const records::ModuleView& view = report.view;
    // moduleStart and moduleStop are taken only when the module view found records.
    if (!view.records.empty()) {
        finder.add({view.moduleStart, "moduleStart", "Linkage.moduleStart", "moduleStart"});
        finder.add({view.moduleStop, "moduleStop", "Linkage.moduleStop", "moduleStop"});
    }
    for (std::size_t g = 0; g < view.gauges.size(); ++g) {
        const records::GaugeView& gauge = view.gauges[g];
        const std::string label = gaugeLabel(report, gauge, g);
        for (std::size_t i = 0; i < std::size(records::kGaugeRoutineNames); ++i) {
            const std::string name = label + "." + records::kGaugeRoutineNames[i];
            finder.add({gauge.routines[i], name,
                        label + ".header." + records::kGaugeRoutineNames[i], name});
        }
        std::size_t texts = 0;
        for (const records::ElementView& element : gauge.elements) {
            if (element.textCallback == 0) continue;
            // Text routines are numbered from the second one on: textRoutine, textRoutine2,
            // textRoutine3. The condition is evaluated before to_string, so the second one reads
            // 2.
            const std::string name =
                label + ".textRoutine" + (texts++ == 0 ? "" : std::to_string(texts));
            // An element whose callback is already a start adds nothing new, since its foundBy
            // text is the same, and its numbered name goes unused.
            finder.add({element.textCallback, name, label + " text element's textCallback", name});
        }
    }
    if (report.exports) {
        for (const pe::Export& symbol : report.exports->exports) {
            // Unnamed exports and forwarders are skipped; a forwarder's RVA points at a string,
            // not at code. Exports outside code are dropped by add.
            if (!symbol.name || symbol.forwarder) continue;
            const std::string name = printable(*symbol.name);
            finder.add({base + symbol.rva, name, "export " + name, "export " + name});
        }
    }
}

}  // namespace

const char* syntaxName(AsmSyntax syntax) {
    return syntax == AsmSyntax::att ? "att" : "intel";
}

Result<Disassembly> disassemble(const InspectReport& report, AsmSyntax syntax) {
    auto decoder = Decoder::open(syntax);
    if (!decoder) return passOn(decoder);
    const pe::Image& image = *report.image;
    const std::uint32_t base = image.optionalHeader().imageBase;
    auto mapped = image.map(base);
    // An image that cannot be mapped gives an empty Disassembly that carries the reason, not a
    // failed result.
    if (!mapped) {
        return Disassembly{.syntax = syntax,
                           .routines = {},
                           .notFollowed = 0,
                           .unavailable = mapped.error().message};
    }
    const records::ImageBounds bounds = panel::imageBounds(image, base);
    // names is filled with routine names as add runs, and all of them are present before any
    // references are named in run.
    AddressNames names(report, *mapped, bounds);
    // decoder holds a unique_ptr, so **decoder is the Decoder itself; it lives until this function
    // returns, which is longer than finder's use of it.
    RoutineFinder finder(**decoder, *mapped, bounds, names);
    addNamedRoutines(report, finder);
    return finder.run(syntax);
}

}  // namespace gaugehost::cli
