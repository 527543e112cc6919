// Write watching: the module's own writes in a range, or everywhere; host writes never.
#include "machine_fixture.h"

namespace gaugehost::machine::testing {
namespace {

using MachineWatchTest = MachineTest;

Code writeSeveral() {
    Code code;
    code.op({0xC7, 0x05}).imm32(kData + 0x10).imm32(0x1234'5678);      // mov dword [data+0x10], ...
    code.op({0xC7, 0x05}).imm32(kData + 0x100).imm32(1);               // mov dword [data+0x100], 1
    code.op({0xC7, 0x05}).imm32(kData + 0x0E).imm32(0xAABB'CCDD);      // mov dword [data+0xE], ...
    code.op({0x66, 0xC7, 0x05}).imm32(kData + 0x0C).op({0x11, 0x22});  // mov word [data+0xC], ..
    code.op({0x6A, 0x05});                                             // push 5
    code.op({0x58});                                                   // pop eax
    code.op({0xC3});                                                   // ret
    return code;
}

TEST_F(MachineWatchTest, RecordsWritesTouchingTheRangeOnly) {
    ASSERT_OK(machine->watchWrites(kData + 0x10, kData + 0x20));
    ASSERT_OK(machine->writeU32(kData + 0x10, 99));  // host write: not the module's
    ASSERT_OK(machine->call(load(writeSeveral()), "writer", {}));

    const std::vector<MemoryWrite> expected = {
        {kCode, kData + 0x10, 4, 0x1234'5678},
        {kCode + 20, kData + 0x0E, 4, 0xAABB'CCDD},  // straddles the start of the range
    };
    EXPECT_EQ(machine->takeWrites(), expected);
    EXPECT_TRUE(machine->takeWrites().empty());  // taken means cleared

    ASSERT_OK(machine->stopWatchingWrites());
    ASSERT_OK(machine->call(load(writeSeveral()), "writer", {}));
    EXPECT_TRUE(machine->takeWrites().empty());
}

TEST_F(MachineWatchTest, AllWritesIncludeTheStack) {
    ASSERT_OK(machine->watchAllWrites());
    const auto result = machine->call(load(writeSeveral()), "writer", {});
    ASSERT_OK(result);
    const auto writes = machine->takeWrites();
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[1], (MemoryWrite{kCode + 10, kData + 0x100, 4, 1}));
    EXPECT_EQ(writes[3], (MemoryWrite{kCode + 30, kData + 0x0C, 2, 0x2211}));
    // push 5 stores below the return address, where ESP was at entry less 4.
    EXPECT_EQ(writes[4], (MemoryWrite{kCode + 39, result->espAfter - 8, 4, 5}));
}

}  // namespace
}  // namespace gaugehost::machine::testing
