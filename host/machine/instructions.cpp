/*
 * Classifies single x86 instructions from their raw bytes. Two quick tests read the opcode after
 * skipping legacy prefixes by hand: one spots fld loads from memory, the other port I/O and
 * system-entry opcodes. A full decode with Capstone then names privileged and system call
 * instructions for error messages. The decoder is opened and closed on each forbiddenInstruction
 * call, and Disassembly releases it on every return path.
 */
#include "machine/instructions.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <array>

namespace gaugehost::machine {

namespace {

// Legacy prefixes: segment overrides, operand and address size, lock and the repeats.
std::size_t prefixLength(std::span<const std::uint8_t> bytes) {
    constexpr std::array<std::uint8_t, 11> kPrefixes{0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65,
                                                     0x66, 0x67, 0xF0, 0xF2, 0xF3};
    std::size_t at = 0;
    while (at < bytes.size() && std::ranges::find(kPrefixes, bytes[at]) != kPrefixes.end()) ++at;
    return at;
}

// The instructions that only privilege level 0 may run (in, out, ins, outs, cli and sti
// because Windows gives programs IOPL 0), by the disassembler's names; mov to or from a
// control or debug register is told by its operands.
constexpr std::array kPrivileged{
    X86_INS_IN,     X86_INS_OUT,    X86_INS_INSB,    X86_INS_INSW,  X86_INS_INSD,
    X86_INS_OUTSB,  X86_INS_OUTSW,  X86_INS_OUTSD,   X86_INS_CLI,   X86_INS_STI,
    X86_INS_HLT,    X86_INS_RDMSR,  X86_INS_WRMSR,   X86_INS_RDPMC, X86_INS_INVD,
    X86_INS_WBINVD, X86_INS_INVLPG, X86_INS_INVPCID, X86_INS_LGDT,  X86_INS_LIDT,
    X86_INS_LLDT,   X86_INS_LTR,    X86_INS_LMSW,    X86_INS_CLTS,  X86_INS_SYSEXIT,
    X86_INS_SYSRET, X86_INS_XSETBV, X86_INS_CLAC,    X86_INS_STAC};
constexpr std::array kSystemCalls{X86_INS_SYSENTER, X86_INS_SYSCALL};

bool isControlOrDebugRegister(unsigned reg) {
    return (reg >= X86_REG_CR0 && reg <= X86_REG_CR15) ||
           (reg >= X86_REG_DR0 && reg <= X86_REG_DR15);
}

// Closes the disassembler and frees its one instruction, whatever happens.
struct Disassembly {
    csh handle = 0;
    cs_insn* instruction = nullptr;
    ~Disassembly() {
        if (instruction != nullptr) cs_free(instruction, 1);
        if (handle != 0) cs_close(&handle);
    }
};

}  // namespace

bool isFloatLoad(std::span<const std::uint8_t> bytes) {
    const std::size_t at = prefixLength(bytes);
    // Both the opcode and its ModRM byte must be present after the prefixes.
    if (at + 2 > bytes.size()) return false;
    const std::uint8_t opcode = bytes[at];
    const std::uint8_t modrm = bytes[at + 1];
    // A reg field (bits 5..3) of zero selects /0, the fld form, and mod 11 would be a register
    // operand, fld st(i), not a memory load. For example, D9 45 F8 has mod 01 and reg 0, so it is
    // a load.
    return (opcode == 0xD9 || opcode == 0xDD) && (modrm & 0x38) == 0 && (modrm & 0xC0) != 0xC0;
}

bool runsUnrefused(std::span<const std::uint8_t> bytes) {
    const std::size_t at = prefixLength(bytes);
    if (at >= bytes.size()) return false;
    const std::uint8_t opcode = bytes[at];
    // E4..E7 are in and out with an immediate port, EC..EF the same with DX, and 6C..6F are ins
    // and outs.
    const bool portIo = (opcode >= 0xE4 && opcode <= 0xE7) || (opcode >= 0xEC && opcode <= 0xEF) ||
                        (opcode >= 0x6C && opcode <= 0x6F);
    if (portIo) return true;
    // 0F 34 is sysenter and 0F 05 is syscall.
    return opcode == 0x0F && at + 1 < bytes.size() &&
           (bytes[at + 1] == 0x34 || bytes[at + 1] == 0x05);
}

std::optional<std::string> forbiddenInstruction(std::span<const std::uint8_t> bytes,
                                                std::uint32_t address) {
    Disassembly disassembly;
    // If the decoder cannot be opened, nothing is reported as forbidden.
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &disassembly.handle) != CS_ERR_OK) return std::nullopt;
    // Operand detail is needed for the mov test below.
    cs_option(disassembly.handle, CS_OPT_DETAIL, CS_OPT_ON);
    if (cs_disasm(disassembly.handle, bytes.data(), bytes.size(), address, 1,
                  &disassembly.instruction) != 1) {
        return std::nullopt;
    }
    const cs_insn& instruction = *disassembly.instruction;
    const auto id = static_cast<x86_insn>(instruction.id);
    const char* kind = nullptr;
    if (std::ranges::find(kPrivileged, id) != kPrivileged.end()) {
        kind = "privileged instruction";
    } else if (std::ranges::find(kSystemCalls, id) != kSystemCalls.end()) {
        kind = "system call instruction";
    } else if (id == X86_INS_MOV) {
        const cs_x86& x86 = instruction.detail->x86;
        // A mov counts as privileged only when one of its register operands is a control or debug
        // register, as in mov cr0, eax.
        for (std::uint8_t i = 0; i < x86.op_count; ++i) {
            if (x86.operands[i].type == X86_OP_REG &&
                isControlOrDebugRegister(x86.operands[i].reg)) {
                kind = "privileged instruction";
            }
        }
    }
    if (kind == nullptr) return std::nullopt;
    std::string text = instruction.mnemonic;
    // When there are no operands the mnemonic stands alone, as in 'sysenter'.
    if (instruction.op_str[0] != '\0') text += std::string(" ") + instruction.op_str;
    return std::string(kind) + " '" + text + "'";
}

}  // namespace gaugehost::machine
