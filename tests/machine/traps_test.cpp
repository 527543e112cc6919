// Traps: native handlers called from emulated code, both conventions, errors, wsprintfA.
#include <cstring>
#include <vector>

#include "emulated/wsprintf_trap.h"
#include "machine_fixture.h"

namespace gaugehost::machine::testing {
namespace {

using MachineTrapTest = MachineTest;

// push second; push first; call trap; [add esp, 8 for cdecl]; mov [kData], esp; ret
Code callTwoArguments(std::uint32_t trap, std::uint32_t first, std::uint32_t second,
                      bool callerCleans) {
    // Arguments are pushed last to first, so first ends up at the lower address and is argument 0
    // when the trap runs.
    Code code;
    code.op({0x68}).imm32(second);                  // push second
    code.op({0x68}).imm32(first);                   // push first
    // The call through EAX pushes a return address on top of the two arguments before control
    // reaches the trap.
    code.op({0xB8}).imm32(trap);                    // mov eax, trap
    code.op({0xFF, 0xD0});                          // call eax
    // Under cdecl the routine removes the 8 argument bytes itself. Under stdcall the trap has
    // already removed them, so this step is skipped.
    if (callerCleans) code.op({0x83, 0xC4, 0x08});  // add esp, 8
    // Saving ESP here lets the test check that the stack is balanced once the trap has returned.
    code.op({0x89, 0x25}).imm32(kData);             // mov [kData], esp
    code.op({0xC3});                                // ret
    return code;
}

TEST_F(MachineTrapTest, HandlerSeesArgumentsAndReturnsEaxWithTheStackBalanced) {
    // The same routine and handler run under both conventions; only the party that removes the
    // arguments differs.
    for (const Convention convention : {Convention::stdcall, Convention::cdecl}) {
        std::vector<std::uint32_t> seen;
        // Declares 8 argument bytes, matching the two 4-byte values the routine pushes.
        const auto trap = machine->addTrap("add", convention, 8,
                                           [&](TrapContext& context) -> Result<std::uint32_t> {
                                               // argument(i) reads the i-th 4-byte stack slot above
                                               // the return address. value() throws if that read
                                               // failed.
                                               for (std::uint32_t i = 0; i < 2; ++i)
                                                   seen.push_back(context.argument(i).value());
                                               // Whatever the handler returns becomes EAX in the
                                               // emulated code: 0x1000 + 0x234 = 0x1234.
                                               return seen[0] + seen[1];
                                           });
        ASSERT_OK(trap);
        const Code code = callTwoArguments(*trap, 0x1000, 0x0234, convention == Convention::cdecl);
        const auto result = machine->call(load(code), "caller", {});
        ASSERT_OK(result);
        EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x1000, 0x0234}));
        EXPECT_EQ(result->eax, 0x1234u);
        // The routine ends with a plain ret, so the call itself removes no argument bytes.
        EXPECT_EQ(result->argumentBytesRemoved, 0);
        // ESP after the trap came back is ESP at the routine's entry.
        EXPECT_EQ(machine->readU32(kData).value(), result->espAfter - 4);
    }
}

TEST_F(MachineTrapTest, HandlerErrorEndsTheCallWithIt) {
    const auto trap = machine->addTrap(
        "readSensor", Convention::stdcall, 8,
        [](TrapContext&) -> Result<std::uint32_t> { return fail("sensor 3 offline"); });
    ASSERT_OK(trap);
    const std::uint32_t routine = load(callTwoArguments(*trap, 1, 2, false));
    // A handler's failure ends the whole call. The message carries the call's name, then the
    // trap's name, then the handler's own text.
    expectError(machine->call(routine, "gaugeUpdate", {}),
                "gaugeUpdate: trap 'readSensor': sensor 3 offline");

    // The same machine, another trap, a normal call.
    const auto fine = machine->addTrap("fine", Convention::stdcall, 8,
                                       [](TrapContext&) -> Result<std::uint32_t> { return 5; });
    ASSERT_OK(fine);
    // A failed call leaves the machine able to add traps and run further calls.
    const auto result =
        machine->call(load(callTwoArguments(*fine, 1, 2, false), 0x100), "again", {});
    ASSERT_OK(result);
    // The second handler's 5 comes back in EAX.
    EXPECT_EQ(result->eax, 5u);
}

TEST_F(MachineTrapTest, HandlerCannotStartANestedCall) {
    const auto trap = machine->addTrap("reenter", Convention::stdcall, 8,
                                       [](TrapContext& context) -> Result<std::uint32_t> {
                                           // 'outer' is still running at this point, so this call
                                           // is refused at once and kCode is never entered.
                                           auto nested = context.machine().call(kCode, "inner", {});
                                           // Passes the nested call's error up, so the outer call
                                           // ends with it.
                                           if (!nested) return std::unexpected(nested.error());
                                           return 0;
                                       });
    ASSERT_OK(trap);
    // The error the outer call reports is the inner call's refusal, relayed through the handler.
    expectError(machine->call(load(callTwoArguments(*trap, 1, 2, false)), "outer", {}),
                "inner: cannot start while 'outer' is running");
}

TEST_F(MachineTrapTest, TrapsAreDistinctAndRejectBadDeclarations) {
    const auto handler = [](TrapContext&) -> Result<std::uint32_t> { return 0; };
    const auto first = machine->addTrap("first", Convention::cdecl, 0, handler);
    const auto second = machine->addTrap("second", Convention::cdecl, 0, handler);
    ASSERT_OK(first);
    ASSERT_OK(second);
    // Two traps get different addresses even when they share one handler.
    EXPECT_NE(*first, *second);
    // A count of 6 argument bytes is refused for stdcall, while counts of 0 and 8 are accepted
    // elsewhere in this file.
    expectError(machine->addTrap("odd", Convention::stdcall, 6, handler),
                "addTrap 'odd': 6 argument bytes");
    // A null handler is refused when the trap is declared, not later when it is called.
    expectError(machine->addTrap("empty", Convention::stdcall, 4, nullptr),
                "addTrap 'empty': no handler");
}

// Gives each test a machine with wsprintfA installed as a trap, so emulated routines can call its
// address.
class WsprintfTrapTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        const auto trap =
            machine->addTrap("wsprintfA", Convention::cdecl, 0, emulated::serveWsprintfA);
        ASSERT_OK(trap);
        // Kept so the routines below can call the trap by its address.
        wsprintfA = *trap;
    }

    // wsprintfA(buffer, format, value) as a C caller does it; returns the call's result.
    Result<CallResult> format(std::uint32_t buffer, std::uint32_t formatAddress,
                              std::uint32_t value) {
        // Pushes value, then format, then buffer, so buffer lands at the lowest address and
        // becomes the first argument.
        Code code;
        code.op({0x68}).imm32(value);          // push value
        code.op({0x68}).imm32(formatAddress);  // push format
        code.op({0x68}).imm32(buffer);         // push buffer
        code.op({0xB8}).imm32(wsprintfA);      // mov eax, wsprintfA
        code.op({0xFF, 0xD0});                 // call eax
        // Three 4-byte pushes, removed by the caller because the trap takes none off the stack.
        code.op({0x83, 0xC4, 0x0C});           // add esp, 12
        code.op({0xC3});                       // ret
        return machine->call(load(code), "draw", {});
    }

    void putString(std::uint32_t address, const std::string& text) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
        // size() + 1 also copies the NUL that c_str() provides, so the string is terminated in
        // emulated memory.
        ASSERT_OK(machine->write(address, std::span(bytes, text.size() + 1)));
    }

    std::uint32_t wsprintfA = 0;
};

TEST_F(WsprintfTrapTest, FormatsFromTheEmulatedStackIntoTheBuffer) {
    // The format holds one string conversion and one number conversion, so four values are pushed:
    // buffer, format, "alt" and -42.
    putString(kData + 0x100, "%s=%05d!");
    putString(kData + 0x200, "alt");
    Code code;
    code.op({0x68}).imm32(static_cast<std::uint32_t>(-42));  // push -42
    code.op({0x68}).imm32(kData + 0x200);                    // push "alt"
    code.op({0x68}).imm32(kData + 0x100);                    // push format
    code.op({0x68}).imm32(kData);                            // push buffer
    code.op({0xB8}).imm32(wsprintfA);                        // mov eax, wsprintfA
    code.op({0xFF, 0xD0});                                   // call eax
    code.op({0x83, 0xC4, 0x10});                             // add esp, 16
    code.op({0xC3});                                         // ret
    // Filling with 0xEE shows which bytes the trap wrote: the 10 characters, the NUL, and nothing
    // after them.
    ASSERT_OK(machine->write(kData, std::vector<std::uint8_t>(16, 0xEE)));

    const auto result = machine->call(load(code), "draw", {});
    ASSERT_OK(result);
    // EAX is 10, the characters written without the NUL: "alt=" (4), "-0042" (5, the width of 5
    // counting the sign) and "!" (1).
    EXPECT_EQ(result->eax, 10u);
    EXPECT_EQ(result->argumentBytesRemoved, 0);
    const auto stored = machine->read(kData, 12);
    ASSERT_OK(stored);
    // Byte 11 keeps its 0xEE, so the trap writes no further than the terminator.
    EXPECT_EQ(std::string(stored->begin(), stored->end()), std::string("alt=-0042!\0\xEE", 12));
}

// A module's static buffer may share a page with its code: the host write must not disturb
// the code running around it.
TEST_F(WsprintfTrapTest, WritesIntoThePageOfTheRunningCode) {
    // The page is readable, writable and executable, and the setCodeRange call below marks it as
    // code.
    ASSERT_OK(
        machine->map(0x3000'0000, 0x1000, Access::read | Access::write | Access::execute, "image"));
    ASSERT_OK(machine->setCodeRange(0x3000'0000, 0x3000'1000));
    // The buffer lies 0x800 bytes into the same page as the routine, which starts at 0x30000000.
    const std::uint32_t buffer = 0x3000'0800;
    putString(0x3000'0900, "%d");
    Code code;
    code.op({0x68}).imm32(77);           // push 77
    code.op({0x68}).imm32(0x3000'0900);  // push format
    code.op({0x68}).imm32(buffer);       // push buffer
    code.op({0xB8}).imm32(wsprintfA);    // mov eax, wsprintfA
    code.op({0xFF, 0xD0});               // call eax
    code.op({0x83, 0xC4, 0x0C});         // add esp, 12
    // wsprintfA returns 2 for "77", so EAX becomes 3.
    code.op({0x40});                     // inc eax
    code.op({0xC3});                     // ret
    ASSERT_OK(machine->write(0x3000'0000, code.bytes()));
    // Running the routine three times checks that the host write into the code's page leaves it
    // behaving the same way each time.
    for (int i = 0; i < 3; ++i) {
        const auto result = machine->call(0x3000'0000, "draw", {});
        ASSERT_OK(result);
        EXPECT_EQ(result->eax, 3u);
        // Eight is the number of instructions in the routine itself; the trap adds none to the
        // count.
        EXPECT_EQ(result->instructions, 8u);
        EXPECT_EQ(machine->readCString(buffer, 8).value(), "77");
    }
}

TEST_F(WsprintfTrapTest, BadPointersFailTheCall) {
    putString(kData + 0x100, "%d");
    // 0x400 bytes of 'x' at kData + 0x400 are followed by zeros from kData + 0x800. The first NUL
    // is therefore the 1025th byte of the string, just past the 1024-byte limit that the error
    // reports.
    std::vector<std::uint8_t> unterminated(0x400, 'x');
    ASSERT_OK(machine->write(kData + 0x400, unterminated));
    ASSERT_OK(machine->write(kData + 0x800, std::vector<std::uint8_t>(0x800, 0)));
    putString(kData + 0x300, "%s");

    // The output check covers the result plus its NUL: "1" and the terminator make the 2 bytes
    // named.
    expectError(format(kReadOnly, kData + 0x100, 1),
                "draw: trap 'wsprintfA': wsprintfA: output buffer: 2 bytes at 0x21000000: "
                "0x21000000 (region 'rodata') is not writable");
    // Those 2 bytes at 0x20000fff would cross into the unmapped 0x20001000.
    expectError(format(kData + 0xFFF, kData + 0x100, 1),
                "wsprintfA: output buffer: 2 bytes at 0x20000fff: 0x20001000 is unmapped");
    expectError(format(kData, kData + 0x400, 1),
                "wsprintfA: format: host read of string at 0x20000400: no terminating NUL within "
                "1024 bytes");
    // An unmapped format fails in the string read and is labelled as the format.
    expectError(format(kData, 0x0BAD'0000, 1),
                "wsprintfA: format: host read of string at 0x0bad0000");
    // A %s value that points to unmapped memory fails, and the message names that argument's
    // address.
    expectError(format(kData, kData + 0x300, 0x0BAD'0000),
                "wsprintfA: %s argument at 0x0bad0000: host read of string at 0x0bad0000");
}

}  // namespace
}  // namespace gaugehost::machine::testing
