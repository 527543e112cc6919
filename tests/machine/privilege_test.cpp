// Privilege: module code runs at level 3 in flat user segments with IOPL 0, as a Windows
// program's does. Every privileged instruction and every system call instruction ends the call
// with its name and address, one after another on the same machine; what Windows lets a
// program run still runs.
#include <vector>

#include "machine_fixture.h"

namespace gaugehost::machine::testing {
namespace {

using MachinePrivilegeTest = MachineTest;

struct Refused {
    std::vector<std::uint8_t> bytes;  // placed at 0x10000001, after a nop
    const char* message;              // what follows "gaugeUpdate: "
};

const Refused kRefused[] = {
    {{0x0F, 0x22, 0xC0}, "privileged instruction 'mov cr0, eax' at 0x10000001"},
    {{0x0F, 0x20, 0xC0}, "privileged instruction 'mov eax, cr0' at 0x10000001"},
    {{0x0F, 0x22, 0xD8}, "privileged instruction 'mov cr3, eax' at 0x10000001"},
    {{0x0F, 0x20, 0xE0}, "privileged instruction 'mov eax, cr4' at 0x10000001"},
    {{0x0F, 0x23, 0xF8}, "privileged instruction 'mov dr7, eax' at 0x10000001"},
    {{0x0F, 0x21, 0xF0}, "privileged instruction 'mov eax, dr6' at 0x10000001"},
    {{0xEC}, "privileged instruction 'in al, dx' at 0x10000001"},
    {{0xE5, 0x60}, "privileged instruction 'in eax, 0x60' at 0x10000001"},
    {{0xEE}, "privileged instruction 'out dx, al' at 0x10000001"},
    {{0xE6, 0x80}, "privileged instruction 'out 0x80, al' at 0x10000001"},
    {{0x66, 0xED}, "privileged instruction 'in ax, dx' at 0x10000001"},
    {{0x6C}, "privileged instruction 'insb byte ptr es:[edi], dx' at 0x10000001"},
    {{0xF3, 0x6F}, "privileged instruction 'rep outsd dx, dword ptr [esi]' at 0x10000001"},
    {{0xFA}, "privileged instruction 'cli' at 0x10000001"},
    {{0xFB}, "privileged instruction 'sti' at 0x10000001"},
    {{0x0F, 0x32}, "privileged instruction 'rdmsr' at 0x10000001"},
    {{0x0F, 0x30}, "privileged instruction 'wrmsr' at 0x10000001"},
    {{0x0F, 0x33}, "privileged instruction 'rdpmc' at 0x10000001"},
    {{0x0F, 0x08}, "privileged instruction 'invd' at 0x10000001"},
    {{0x0F, 0x09}, "privileged instruction 'wbinvd' at 0x10000001"},
    {{0xF4}, "privileged instruction 'hlt' at 0x10000001"},
    {{0x0F, 0x01, 0x15, 0x00, 0x00, 0x00, 0x20},
     "privileged instruction 'lgdt [0x20000000]' at 0x10000001"},
    {{0x0F, 0x01, 0x18}, "privileged instruction 'lidt [eax]' at 0x10000001"},
    {{0x0F, 0x00, 0xD0}, "privileged instruction 'lldt ax' at 0x10000001"},
    {{0x0F, 0x00, 0xD8}, "privileged instruction 'ltr ax' at 0x10000001"},
    {{0x0F, 0x01, 0xF0}, "privileged instruction 'lmsw ax' at 0x10000001"},
    {{0x0F, 0x06}, "privileged instruction 'clts' at 0x10000001"},
    {{0x0F, 0x01, 0x38}, "privileged instruction 'invlpg byte ptr [eax]' at 0x10000001"},
    {{0x0F, 0x01, 0xD1}, "privileged instruction 'xsetbv' at 0x10000001"},
    {{0x0F, 0x35}, "privileged instruction 'sysexit' at 0x10000001"},
    {{0x0F, 0x34}, "system call instruction 'sysenter' at 0x10000001"},
    {{0x0F, 0x05}, "system call instruction 'syscall' at 0x10000001"},
    // Faults that no privileged instruction causes keep their own names.
    {{0xCC}, "CPU exception 3 (breakpoint) at eip 0x10000002"},
    {{0x66, 0xB8, 0x10, 0x00, 0x8E, 0xD0},  // mov ax, 0x10 (a level 0 segment); mov ss, ax
     "CPU exception 13 (general protection) at eip 0x10000005"},
};

TEST_F(MachinePrivilegeTest, RefusedInstructionsEndTheCallNamingThemAndTheirAddress) {
    for (const Refused& row : kRefused) {
        SCOPED_TRACE(row.message);
        Code code;
        code.op({0x90});  // nop
        for (const std::uint8_t byte : row.bytes) code.op({byte});
        code.op({0xB8}).imm32(1);  // mov eax, 1
        code.op({0xC3});           // ret
        expectError(machine->call(load(code), "gaugeUpdate", {}),
                    std::string("gaugeUpdate: ") + row.message);
        expectMachineStillWorks();
    }
}

// What the machine knows of an instruction follows its bytes: in a writable and executable
// page, code the routine rewrites is refused when it runs again.
TEST_F(MachinePrivilegeTest, CodeTheRoutineRewritesIsCheckedAgain) {
    constexpr std::uint32_t kWritableCode = kCode + kCodeSize;
    ASSERT_OK(machine->map(kWritableCode, 0x1000, Access::read | Access::write | Access::execute,
                           "writable code"));
    ASSERT_OK(machine->setCodeRange(kCode, kWritableCode + 0x1000));
    constexpr std::uint32_t kRewritten = kWritableCode + 5;
    Code code;
    code.op({0xB9}).imm32(2);                            // mov ecx, 2
    code.op({0x90});                                     // again: nop, then in al, dx
    code.op({0xC6, 0x05}).imm32(kRewritten).op({0xEC});  // mov byte [again], 0xEC
    code.op({0x49, 0x75, 0xF5});                         // dec ecx; jnz again
    code.op({0xC3});                                     // ret
    ASSERT_OK(machine->write(kWritableCode, code.bytes()));
    expectError(machine->call(kWritableCode, "gaugeUpdate", {}),
                "gaugeUpdate: privileged instruction 'in al, dx' at 0x10002005");
}

TEST_F(MachinePrivilegeTest, PortInputStopsBeforeItStoresAnything) {
    const std::vector<std::uint8_t> before(4, 0xAA);
    ASSERT_OK(machine->write(kData, before));
    Code code;
    code.op({0xBF}).imm32(kData);  // mov edi, kData
    code.op({0xB9}).imm32(4);      // mov ecx, 4
    code.op({0xF3, 0x6C});         // rep insb
    code.op({0xC3});               // ret
    expectError(machine->call(load(code), "gaugeUpdate", {}),
                "gaugeUpdate: privileged instruction 'rep insb byte ptr es:[edi], dx' at "
                "0x1000000a");
    EXPECT_EQ(machine->read(kData, 4).value(), before);
}

// What Windows lets a program run: each returns normally.
struct Allowed {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

const Allowed kAllowed[] = {
    {"rdtsc", {0x0F, 0x31}},
    {"cpuid", {0x31, 0xC0, 0x0F, 0xA2}},  // xor eax, eax; cpuid
    {"pushfd; popfd", {0x9C, 0x9D}},
    {"smsw eax", {0x0F, 0x01, 0xE0}},
    {"sgdt [kData]", {0x0F, 0x01, 0x05, 0x00, 0x00, 0x00, 0x20}},
    {"lar eax, ecx", {0xB9, 0x1B, 0x00, 0x00, 0x00, 0x0F, 0x02, 0xC1}},  // mov ecx, 0x1b first
    {"fninit; fwait", {0xDB, 0xE3, 0x9B}},
};

TEST_F(MachinePrivilegeTest, WhatWindowsLetsAProgramRunStillRuns) {
    for (const Allowed& row : kAllowed) {
        SCOPED_TRACE(row.name);
        Code code;
        for (const std::uint8_t byte : row.bytes) code.op({byte});
        code.op({0xB8}).imm32(1);  // mov eax, 1
        code.op({0xC3});           // ret
        const auto result = machine->call(load(code), "allowed", {});
        ASSERT_OK(result);
        EXPECT_EQ(result->eax, 1u);
    }
}

// Stores CS, SS, DS, ES, FS and GS as words at kData, kData + 4, ...
Code storeSegments() {
    Code code;
    const std::uint8_t encodings[] = {1, 2, 3, 0, 4, 5};  // CS, SS, DS, ES, FS, GS in ModRM.reg
    for (std::uint32_t i = 0; i < 6; ++i) {
        code.op({0x8C, static_cast<std::uint8_t>(0x05 | encodings[i] << 3)})
            .imm32(kData + 4 * i);  // mov [kData + 4i], sreg
    }
    code.op({0xC3});  // ret
    return code;
}

TEST_F(MachinePrivilegeTest, EveryCallStartsInTheFlatUserSegments) {
    // The first call loads null selectors into DS, ES and FS, and SS stays; the next must
    // find the machine's own again.
    Code clobber;
    clobber.op({0x6A, 0x00, 0x1F});        // push 0; pop ds
    clobber.op({0x6A, 0x00, 0x07});        // push 0; pop es
    clobber.op({0x6A, 0x23, 0x0F, 0xA1});  // push 0x23; pop fs
    clobber.op({0xC3});                    // ret
    ASSERT_OK(machine->call(load(clobber, 0x800), "clobber", {}));

    ASSERT_OK(machine->write(kData, std::vector<std::uint8_t>(24, 0xFF)));
    ASSERT_OK(machine->call(load(storeSegments()), "segments", {}));
    const std::uint32_t expected[] = {
        kUserCodeSelector, kUserDataSelector, kUserDataSelector, kUserDataSelector, 0, 0};
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(machine->readU32(kData + 4 * i).value() & 0xFFFF, expected[i]) << "segment " << i;
    }
    EXPECT_EQ(kUserCodeSelector & 3, 3);  // requested privilege level 3
    EXPECT_EQ(kUserDataSelector & 3, 3);
}

TEST_F(MachinePrivilegeTest, PopfdCannotRaiseIoplOrClearTheInterruptFlag) {
    Code code;
    code.op({0x9C});                             // pushfd
    code.op({0x81, 0x0C, 0x24}).imm32(0x3000);   // or dword [esp], 0x3000 (IOPL 3)
    code.op({0x81, 0x24, 0x24}).imm32(~0x200u);  // and dword [esp], ~0x200 (IF clear)
    code.op({0x9D});                             // popfd
    code.op({0x9C});                             // pushfd
    code.op({0x58});                             // pop eax
    code.op({0xC3});                             // ret
    const auto result = machine->call(load(code), "flags", {});
    ASSERT_OK(result);
    EXPECT_EQ(result->eax & 0x3200, 0x0200u);  // IOPL 0, IF set: at level 0 both would change
}

}  // namespace
}  // namespace gaugehost::machine::testing
