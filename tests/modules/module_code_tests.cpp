// The modules' code runs on a Pentium: no instruction newer than the i586 may appear.

#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <string>

#include "module_files.h"

namespace {

// Instructions the Pentium does not have: conditional moves, fcomi and friends, MMX, SSE.
std::string newerThanPentium(const cs_insn& instruction) {
    // Some instructions are caught by mnemonic prefix, which covers every condition suffix of cmov
    // and fcmov and both forms of fcomi and fucomi.
    const std::string mnemonic = instruction.mnemonic;
    if (mnemonic.starts_with("cmov") || mnemonic.starts_with("fcmov") ||
        mnemonic.starts_with("fcomi") || mnemonic.starts_with("fucomi") || mnemonic == "fisttp" ||
        mnemonic == "sysenter" || mnemonic == "ud2") {
        return mnemonic;
    }
    // detail is filled in only because CS_OPT_DETAIL is turned on before any instruction is
    // decoded.
    const cs_detail& detail = *instruction.detail;
    for (uint8_t i = 0; i < detail.groups_count; ++i) {
        switch (detail.groups[i]) {
            case X86_GRP_CMOV:
            case X86_GRP_MMX:
            case X86_GRP_3DNOW:
            case X86_GRP_SSE1:
            case X86_GRP_SSE2:
            case X86_GRP_SSE3:
            case X86_GRP_SSSE3:
            case X86_GRP_SSE41:
            case X86_GRP_SSE42:
            case X86_GRP_AVX:
            case X86_GRP_AVX2:
                // The group is printed as its number so the failure shows which group matched.
                return mnemonic + " (" + std::to_string(detail.groups[i]) + ")";
            default:
                break;
        }
    }
    // A vector register used as an operand fails the check even when the group list names no
    // vector extension.
    for (uint8_t i = 0; i < detail.x86.op_count; ++i) {
        const cs_x86_op& operand = detail.x86.operands[i];
        if (operand.type == X86_OP_REG &&
            ((operand.reg >= X86_REG_XMM0 && operand.reg <= X86_REG_XMM31) ||
             (operand.reg >= X86_REG_MM0 && operand.reg <= X86_REG_MM7))) {
            return mnemonic + " on a vector register";
        }
    }
    // An empty string means the instruction is allowed, which is what the test compares against.
    return {};
}

class ModuleCode : public testing::TestWithParam<std::string> {};

TEST_P(ModuleCode, HasOnlyPentiumInstructions) {
    const auto image = modules::loadModule(GetParam());
    csh disassembler;
    ASSERT_EQ(cs_open(CS_ARCH_X86, CS_MODE_32, &disassembler), CS_ERR_OK);
    cs_option(disassembler, CS_OPT_DETAIL, CS_OPT_ON);
    // One instruction buffer is reused by every cs_disasm_iter call.
    cs_insn* instruction = cs_malloc(disassembler);

    int codeSections = 0;
    size_t decoded = 0;
    for (const auto& section : image.sections()) {
        // 0x20000000 is the PE section flag for executable memory. Only those sections are swept.
        if (!(section.characteristics & 0x20000000)) continue;
        ++codeSections;
        auto code = image.bytesAt(section.virtualAddress, section.loadedFromFile(), "code");
        ASSERT_TRUE(code) << code.error().message;
        // A linear sweep; a byte that decodes to nothing (data in the section) is stepped over.
        const uint8_t* cursor = code->data();
        size_t left = code->size();
        // Addresses start at the section's RVA, so failure messages give RVAs.
        uint64_t address = section.virtualAddress;
        while (left > 0) {
            // A successful decode advances cursor, left and address past the instruction. A failed
            // decode advances nothing, so the loop steps one byte by hand.
            if (!cs_disasm_iter(disassembler, &cursor, &left, &address, instruction)) {
                ++cursor;
                --left;
                ++address;
                continue;
            }
            ++decoded;
            EXPECT_EQ(newerThanPentium(*instruction), "")
                << std::hex << "at RVA 0x" << instruction->address << ": " << instruction->mnemonic
                << " " << instruction->op_str;
        }
    }
    // The module must have exactly one executable section.
    EXPECT_EQ(codeSections, 1);
    // The sweep must decode more than 20 instructions, so a sweep that found almost nothing cannot
    // pass by default.
    EXPECT_GT(decoded, 20u);
    cs_free(instruction, 1);
    cs_close(&disassembler);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleCode, testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

}  // namespace
