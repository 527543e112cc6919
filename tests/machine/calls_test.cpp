// Calls: arguments, return values, popped argument bytes, x87 results and counting.
#include <bit>
#include <cmath>
#include <limits>

#include "machine_fixture.h"

namespace gaugehost::machine::testing {
namespace {

using MachineCallTest = MachineTest;

TEST_F(MachineCallTest, StdcallRoutineReturnsEaxAndPopsItsArguments) {
    Code code;
    code.op({0xB8}).imm32(42);    // mov eax, 42
    code.op({0xC2, 0x08, 0x00});  // ret 8
    const std::uint32_t routine = load(code);
    const std::uint32_t arguments[] = {1, 2};

    const auto result = machine->call(routine, "answer", arguments);
    ASSERT_OK(result);
    EXPECT_EQ(result->eax, 42u);
    EXPECT_EQ(result->argumentBytesRemoved, 8);
    EXPECT_EQ(result->instructions, 2u);
    EXPECT_EQ(result->fpuDepth, 0);
}

TEST_F(MachineCallTest, ReportsHowManyArgumentBytesTheCalleePopped) {
    struct Case {
        std::uint8_t returnOpcode[3];
        std::int64_t popped;
    };
    for (const Case& c : {Case{{0xC2, 0x04, 0x00}, 4},      // ret 4
                          Case{{0xC3, 0x90, 0x90}, 0},      // ret
                          Case{{0xC2, 0x0C, 0x00}, 12}}) {  // ret 12
        Code code;
        code.op({c.returnOpcode[0], c.returnOpcode[1], c.returnOpcode[2]});
        const std::uint32_t arguments[] = {1, 2};
        const auto result = machine->call(load(code), "pops", arguments);
        ASSERT_OK(result);
        EXPECT_EQ(result->argumentBytesRemoved, c.popped);
        EXPECT_EQ(result->espAfter % 4, 0u);
    }
}

TEST_F(MachineCallTest, ArgumentZeroLiesLowestAsACallerPushesIt) {
    Code code;
    code.op({0x8B, 0x44, 0x24, 0x04});  // mov eax, [esp+4]
    code.op({0x8B, 0x54, 0x24, 0x08});  // mov edx, [esp+8]
    code.op({0xC2, 0x08, 0x00});        // ret 8
    const std::uint32_t arguments[] = {0x1111'1111, 0x2222'2222};
    const auto result = machine->call(load(code), "order", arguments);
    ASSERT_OK(result);
    EXPECT_EQ(result->eax, 0x1111'1111u);
    EXPECT_EQ(result->edx, 0x2222'2222u);
}

// The stack's memory is reached through callbacks: locked and implicitly locked
// read-modify-writes on it work as on any other memory.
TEST_F(MachineCallTest, AtomicUpdatesOfTheStackWork) {
    Code code;
    code.op({0x6A, 0x05});                    // push 5
    code.op({0xB8}).imm32(7);                 // mov eax, 7
    code.op({0x87, 0x04, 0x24});              // xchg [esp], eax: [esp] 7, eax 5
    code.op({0xF0, 0xFF, 0x04, 0x24});        // lock inc dword [esp]: 8
    code.op({0xB9}).imm32(9);                 // mov ecx, 9
    code.op({0xF0, 0x0F, 0xB1, 0x0C, 0x24});  // lock cmpxchg [esp], ecx: differs, eax 8
    code.op({0xF0, 0x0F, 0xC1, 0x04, 0x24});  // lock xadd [esp], eax: [esp] 16
    code.op({0x58, 0xC3});                    // pop eax; ret
    const auto result = machine->call(load(code), "atomics", {});
    ASSERT_OK(result);
    EXPECT_EQ(result->eax, 16u);
}

TEST_F(MachineCallTest, DoubleInSt0ComesBackBitExact) {
    Code code;
    code.op({0xDD, 0x44, 0x24, 0x04});  // fld qword [esp+4]
    code.op({0xC2, 0x08, 0x00});        // ret 8
    const std::uint32_t routine = load(code);
    for (const double value : {1.0 / 3.0, -0.0, 1e308, std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::infinity(), 123456.789}) {
        const auto words = doubleWords(value);
        const auto result = machine->call(routine, "fld", words);
        ASSERT_OK(result);
        EXPECT_EQ(result->fpuDepth, 1);
        EXPECT_EQ(result->st0, Float80::fromDouble(value)) << value;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(result->st0Value),
                  std::bit_cast<std::uint64_t>(value))
            << value;
        EXPECT_EQ(result->argumentBytesRemoved, 8);
    }
}

TEST_F(MachineCallTest, ControlWordPassedInIsWhatTheCodeSees) {
    Code code;
    code.op({0xD9, 0x3D}).imm32(kData);  // fnstcw [kData]
    code.op({0xC3});                     // ret
    const std::uint32_t routine = load(code);
    for (const std::uint16_t controlWord :
         {std::uint16_t{0x027F}, std::uint16_t{0x0E7F}, std::uint16_t{0x037F}}) {
        CallOptions options;
        options.x87.controlWord = controlWord;
        const auto result = machine->call(routine, "fnstcw", {}, options);
        ASSERT_OK(result);
        const auto stored = machine->read(kData, 2);
        ASSERT_OK(stored);
        EXPECT_EQ((*stored)[0] | ((*stored)[1] << 8), controlWord);
        EXPECT_EQ(result->fpuControl, controlWord);
    }
    // The default is 0x027F, not the emulator's zero.
    ASSERT_OK(machine->call(routine, "fnstcw", {}));
    EXPECT_EQ(machine->readU32(kData).value() & 0xFFFF, 0x027Fu);
}

TEST_F(MachineCallTest, CountsEveryInstructionInTheCodeRange) {
    struct Case {
        int nops;
        std::uint64_t expected;  // the nops and the ret
    };
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{50, 51}}) {
        Code code;
        for (int i = 0; i < c.nops; ++i) code.op({0x90});  // nop
        code.op({0xC3});                                   // ret
        const auto result = machine->call(load(code), "nops", {});
        ASSERT_OK(result);
        EXPECT_EQ(result->instructions, c.expected) << c.nops << " nops";
    }
}

TEST_F(MachineCallTest, BudgetIsExactlyTheNumberOfInstructionsAllowed) {
    Code code;
    code.op({0xB9}).imm32(10);  // mov ecx, 10
    code.op({0xE2, 0xFE});      // loop $       (runs 10 times)
    code.op({0xC3});            // ret          12 instructions in all
    const std::uint32_t routine = load(code);

    CallOptions options;
    options.instructionBudget = 12;
    const auto enough = machine->call(routine, "loop10", {}, options);
    ASSERT_OK(enough);
    EXPECT_EQ(enough->instructions, 12u);

    options.instructionBudget = 11;
    expectError(machine->call(routine, "loop10", {}, options),
                "loop10: instruction budget of 11 exhausted at 0x10000007");
}

TEST_F(MachineCallTest, EveryCallStartsFromTheSameRegistersAndAnEmptyX87) {
    Code code;
    code.op({0xD9, 0xE8});               // fld1      (left on the x87 stack)
    code.op({0x89, 0xD8});               // mov eax, ebx
    code.op({0x8B, 0x15}).imm32(kData);  // mov edx, [kData]
    code.op({0x89, 0x1D}).imm32(kData);  // mov [kData], ebx
    code.op({0xBB}).imm32(0x1234);       // mov ebx, 0x1234   (callee-saved, clobbered)
    code.op({0xC3});                     // ret
    const std::uint32_t routine = load(code);

    const auto first = machine->call(routine, "leaky", {});
    const auto second = machine->call(routine, "leaky", {});
    ASSERT_OK(first);
    ASSERT_OK(second);
    EXPECT_EQ(first->eax, second->eax);  // ebx was reset
    EXPECT_EQ(second->edx, first->eax);  // and it is the junk value stored by the first call
    EXPECT_EQ(second->fpuDepth, 1);      // not 2: the x87 stack was emptied
    EXPECT_EQ(second->st0Value, 1.0);
    EXPECT_EQ(first->espAfter, second->espAfter);
}

TEST_F(MachineCallTest, CallsNeedACodeRange) {
    auto created = Machine::create();
    ASSERT_OK(created);
    expectError((*created)->call(kCode, "early", {}), "early: no code range set");
}

}  // namespace
}  // namespace gaugehost::machine::testing
