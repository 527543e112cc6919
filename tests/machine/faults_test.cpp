// Faults: each ends the call with an error naming routine, access, address and eip, and the
// machine works for the next call.
#include <chrono>

#include "machine_fixture.h"

namespace gaugehost::machine::testing {
namespace {

using MachineFaultTest = MachineTest;

// The fld1 leaves x87 state behind the endless jmp, so expectMachineStillWorks also shows the next
// call starts with fpuDepth 0 and fpuStatus 0. The budget runs out at 0x10000002 because fld1
// takes two bytes and the jmp that spins sits right after it.
TEST_F(MachineFaultTest, EndlessLoopExhaustsTheBudget) {
    Code code;
    code.op({0xD9, 0xE8});  // fld1     (x87 state the next call must not see)
    code.op({0xEB, 0xFE});  // jmp $
    CallOptions options;
    options.instructionBudget = 1000;
    const auto result = machine->call(load(code), "spin", {}, options);
    expectError(result, "spin: instruction budget of 1000 exhausted at 0x10000002");
    EXPECT_EQ(result.error().cause, Cause::outOfTime);
    expectMachineStillWorks();
}

// The budget is far too large to run out, so only the 20 ms timeout ends the loop. It reports the
// same Cause::outOfTime as an exhausted budget, and its eip is 0x10000000, the jmp being the only
// instruction.
TEST_F(MachineFaultTest, WallClockTimeoutIsABackstop) {
    Code code;
    code.op({0xEB, 0xFE});  // jmp $
    CallOptions options;
    options.instructionBudget = 1'000'000'000'000;
    options.timeout = std::chrono::milliseconds(20);
    const auto result = machine->call(load(code), "spin", {}, options);
    expectError(result, "spin: wall-clock timeout of 20 ms reached at eip 0x10000000");
    EXPECT_EQ(result.error().cause, Cause::outOfTime);
    expectMachineStillWorks();
}

TEST_F(MachineFaultTest, BadDataAccessNamesAccessAddressAndEip) {
    struct Case {
        const char* name;
        Code code;
        std::string expected;
    };
    // Each expected eip is the faulting instruction's address. The nop is one byte, so the wild
    // mov is at 0x10000001. The sub esp is six bytes (81 EC and an imm32), so the push is at
    // 0x10000006. That push writes 4 bytes at 0x7feeffb8, so esp was 0x7feeffbc after the sub.
    Case cases[] = {
        {"wild write",
         Code()
             .op({0x90})  // nop
             .op({0xC7, 0x05})
             .imm32(0xDEAD'BEEF)
             .imm32(1)     // mov dword [0xdeadbeef], 1
             .op({0xC3}),  // ret
         "wild: write of 4 bytes at 0xdeadbeef (unmapped) from eip 0x10000001"},
        {"write to read-only",
         Code()
             .op({0x66, 0xC7, 0x05})
             .imm32(kReadOnly + 2)
             .op({0x34, 0x12})  // mov word [ro+2], 0x1234
             .op({0xC3}),       // ret
         "wild: write of 2 bytes at 0x21000002 (region 'rodata' is not writable) from eip "
         "0x10000000"},
        {"wild read",
         Code()
             .op({0xA1})
             .imm32(0x0000'0010)  // mov eax, [0x10]
             .op({0xC3}),         // ret
         "wild: read of 4 bytes at 0x00000010 (unmapped) from eip 0x10000000"},
        {"stack overflow",
         Code()
             .op({0x81, 0xEC})
             .imm32(0x0002'0000)  // sub esp, 0x20000
             .op({0x6A, 0x00}),   // push 0
         "wild: write of 4 bytes at 0x7feeffb8 (unmapped) from eip 0x10000006"},
    };
    // Each snippet is loaded at kCode over the last one, while expectMachineStillWorks loads at
    // kCode + 0x1000, so the two never overlap.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectError(machine->call(load(c.code), "wild", {}), c.expected);
        expectMachineStillWorks();
    }
}

TEST_F(MachineFaultTest, ExecutionGoesNowhereButTheCodeRangeAndTraps) {
    // This is a second region that is executable yet lies outside setCodeRange, holding only a
    // ret. It shows that reaching executable memory is not enough: a jump there still traps.
    ASSERT_OK(machine->map(0x3000'0000, 0x1000, kReadExecute, "other code"));
    ASSERT_OK(machine->write(0x3000'0000, std::vector<std::uint8_t>{0xC3}));  // ret
    struct Case {
        const char* name;
        std::uint32_t target;
        std::string expected;
    };
    // The jmp eax follows a five-byte mov eax, so "after eip 0x10000005" names the jump itself.
    // The unmapped case stops at "after eip" because expectError only checks that the message
    // contains the text.
    const Case cases[] = {
        {"data", kData,
         "jumpy: fetch of 1 byte at 0x20000000 (region 'data' is not executable) after eip "
         "0x10000005"},
        {"unmapped", 0x5000'0000, "jumpy: fetch of 1 byte at 0x50000000 (unmapped) after eip"},
        {"stack", kStackBase + 0x100,
         "jumpy: fetch of 1 byte at 0x7ff00100 (region 'stack' is not executable) after eip "
         "0x10000005"},
        {"executable but foreign", 0x3000'0000,
         "jumpy: execution outside the code range at 0x30000000 (region 'other code') after eip "
         "0x10000005"},
        {"trap page but no stub", kTrapPageBase + 5,
         "jumpy: execution at 0x7ffe0005 in the trap page, which is no trap stub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code;
        code.op({0xB8}).imm32(c.target);  // mov eax, target
        code.op({0xFF, 0xE0});            // jmp eax
        expectError(machine->call(load(code), "jumpy", {}), c.expected);
        expectMachineStillWorks();
    }
}

TEST_F(MachineFaultTest, CallingIntoNothingFailsAtTheEntry) {
    // Calling an unmapped entry faults on the very first fetch, so the message says no instruction
    // ran instead of naming an eip.
    expectError(machine->call(0x5000'0000, "missing", {}),
                "missing: fetch of 1 byte at 0x50000000 (unmapped) before any instruction ran");
    expectMachineStillWorks();
}

TEST_F(MachineFaultTest, CpuExceptionsAreNamed) {
    Code code;
    code.op({0x31, 0xC9});  // xor ecx, ecx
    code.op({0xF7, 0xF1});  // div ecx
    code.op({0xC3});        // ret
    // Again and again: each call's exception is its own, not a double fault of the last.
    for (int i = 0; i < 3; ++i) {
        expectError(machine->call(load(code), "divide", {}),
                    "divide: CPU exception 0 (divide error) at eip 0x10000002");
        expectMachineStillWorks();
    }

    Code undefined;
    // ud2 is reported as an invalid instruction, not as a numbered CPU exception like the divide
    // error.
    undefined.op({0x0F, 0x0B});  // ud2
    expectError(machine->call(load(undefined), "ud2", {}),
                "ud2: invalid instruction at eip 0x10000000");
    expectMachineStillWorks();
}

}  // namespace
}  // namespace gaugehost::machine::testing
