// The address space: mapping rules, host access, strings, the heap and permission checks.
#include "machine_fixture.h"

namespace gaugehost::machine::testing {
namespace {

using MachineMemoryTest = MachineTest;

// Each case expects a message that names the address and the rule broken. Sizes round up to whole
// pages before the range check, so 0x1001 bytes at 0xfffff000 become 8192 bytes and run past the
// top. The same size at kData - 0x1000 becomes two pages and so reaches into 'data'.
TEST_F(MachineMemoryTest, MapRejectsWhatTheAddressSpaceCannotHold) {
    struct Case {
        std::uint32_t address;
        std::uint32_t size;
        std::string expected;
    };
    const Case cases[] = {
        {0x3000'0010, 0x1000, "map 'new' at 0x30000010: address is not 4 KiB aligned"},
        {0x3000'0000, 0, "map 'new' at 0x30000000: size is zero"},
        {0xFFFF'F000, 0x1001, "map 'new' at 0xfffff000: 8192 bytes run past the 4 GiB"},
        {kData - 0x1000, 0x1001, "overlaps region 'data' at 0x20000000"},
        {kData, 1, "overlaps region 'data' at 0x20000000"},
        {kCode - 0x1000, 0x3000, "overlaps region 'code' at 0x10000000"},
        {kHeapBase + 0x10000, 0x1000, "overlaps region 'host heap'"},
    };
    for (const Case& c : cases) {
        expectError(machine->map(c.address, c.size, kReadWrite, "new"), c.expected);
    }
    // Sizes round up to whole pages, and touching neighbours is fine.
    ASSERT_OK(machine->map(kData + 0x1000, 1, kReadWrite, "after data"));
    // The last four bytes of the new page are writable, which holds only if the 1-byte request
    // became a full 4096-byte page.
    EXPECT_OK(machine->writeU32(kData + 0x1FFC, 1));
    // A page that ends exactly at 4 GiB is accepted; only going beyond it is refused.
    ASSERT_OK(machine->map(0xFFFF'F000, 0x1000, kReadWrite, "top"));
}

TEST_F(MachineMemoryTest, TotalMappedMemoryIsLimited) {
    // Computed in 64 bits from whatever the fixture has already mapped, so the test does not
    // depend on how much that is.
    const std::uint64_t left = kMaxMappedBytes - machine->mappedBytes();
    // Maps all but one page of what is left.
    ASSERT_OK(
        machine->map(0x5000'0000, static_cast<std::uint32_t>(left - 0x1000), kReadWrite, "big"));
    // Two pages exceed the limit by one page. Nothing of this request stays mapped, because the
    // single page below still fits at the same address.
    expectError(machine->map(0x0100'0000, 0x2000, kReadWrite, "one too many"),
                "would exceed the limit of 268435456 bytes mapped");
    ASSERT_OK(machine->map(0x0100'0000, 0x1000, kReadWrite, "last page"));
    // The last page brings the total to the limit exactly, and reaching the limit is allowed.
    EXPECT_EQ(machine->mappedBytes(), kMaxMappedBytes);
}

TEST_F(MachineMemoryTest, HostAccessOutsideTheMapNamesTheAddress) {
    expectError(machine->readU32(0x0BAD'0000),
                "host read of 4 bytes at 0x0bad0000: 0x0bad0000 is unmapped");
    // The 8 bytes span 0x20000ffc to 0x20001003. The message gives the start of the access and
    // then the first byte past the 'data' page, which is the one that failed.
    expectError(machine->writeDouble(kData + 0xFFC, 1.0),
                "host write of 8 bytes at 0x20000ffc: 0x20001000 is unmapped");
    // With no region at the top, the error is that the first byte is unmapped.
    expectError(machine->readFloat80(0xFFFF'FFFA), "0xfffffffa is unmapped");
    ASSERT_OK(machine->map(0xFFFF'F000, 0x1000, kReadWrite, "top"));
    // Once the top page is mapped, 10 bytes from 0xfffffffa would end at 0x100000004, so the error
    // becomes the 4 GiB overrun.
    expectError(machine->readFloat80(0xFFFF'FFFA),
                "host read of 10 bytes at 0xfffffffa: runs past the 4 GiB address space");
    // Host writes ignore page protection.
    EXPECT_OK(machine->writeU32(kReadOnly, 5));
    EXPECT_EQ(machine->readU32(kReadOnly).value(), 5u);
}

TEST_F(MachineMemoryTest, ValuesRoundTripInLittleEndian) {
    ASSERT_OK(machine->writeU32(kData, 0x0403'0201));
    // The least significant byte, 0x01, comes first in memory.
    EXPECT_EQ(machine->read(kData, 4).value(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    ASSERT_OK(machine->writeDouble(kData + 8, -2.5));
    EXPECT_EQ(machine->readDouble(kData + 8).value(), -2.5);
    // Built from a 64-bit mantissa and a 16-bit sign-and-exponent word.
    const Float80 pi{0xC90F'DAA2'2168'C235ull, 0x4000};
    ASSERT_OK(machine->writeFloat80(kData + 16, pi));
    EXPECT_EQ(machine->readFloat80(kData + 16).value(), pi);
    // The mantissa fills bytes 16 to 23, so the exponent word 0x4000 sits in bytes 24 and 25, low
    // byte first.
    EXPECT_EQ(machine->read(kData + 24, 2).value(), (std::vector<std::uint8_t>{0x00, 0x40}));
}

TEST_F(MachineMemoryTest, StringsEndAtTheirNulOrTheLimit) {
    const std::string text = "gauge";
    ASSERT_OK(machine->write(kData, std::vector<std::uint8_t>(text.begin(), text.end())));
    // Writes four zero bytes, so a NUL sits right after the five letters.
    ASSERT_OK(machine->writeU32(kData + 5, 0));
    // The limit counts the NUL: five letters plus the terminator need 6 bytes.
    EXPECT_EQ(machine->readCString(kData, 6).value(), "gauge");
    // With a limit of 5 the letters fit but the terminator does not. That is an error, not a
    // truncated string.
    expectError(machine->readCString(kData, 5), "no terminating NUL within 5 bytes");
    // readStringUpTo needs no terminator and returns exactly the 3 bytes asked for.
    EXPECT_EQ(machine->readStringUpTo(kData, 3).value(), "gau");

    // A string running into unmapped memory; one that ends just before it is fine.
    ASSERT_OK(machine->write(kData + 0xFFC, std::vector<std::uint8_t>{'a', 'b', 'c', 0}));
    // The NUL is the last byte of the page, so the read stops there even though the limit of 100
    // reaches past the mapping.
    EXPECT_EQ(machine->readCString(kData + 0xFFC, 100).value(), "abc");
    ASSERT_OK(machine->write(kData + 0xFFC, std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
    // Without the NUL, the read walks on into 0x20001000. The message names both the string's
    // start and the unmapped byte.
    expectError(machine->readCString(kData + 0xFFC, 100),
                "host read of string at 0x20000ffc: 0x20001000 is unmapped");
}

TEST_F(MachineMemoryTest, HeapHandsOutAlignedZeroedDisjointBlocks) {
    const auto a = machine->allocate(3, 1);
    const auto b = machine->allocate(16, 16);
    const auto c = machine->allocate(1);
    ASSERT_OK(a);
    ASSERT_OK(b);
    ASSERT_OK(c);
    // Blocks are handed out in order from the base. a ends at base + 3. b is aligned up to base +
    // 16 and ends at base + 32, which is where c starts.
    EXPECT_EQ(*a, kHeapBase);
    EXPECT_EQ(*b, kHeapBase + 16);
    EXPECT_EQ(*c, kHeapBase + 32);
    // A fresh block reads as zeros.
    EXPECT_EQ(machine->read(*b, 16).value(), std::vector<std::uint8_t>(16, 0));

    // 12 is refused as an alignment because it is not a power of two.
    expectError(machine->allocate(8, 12), "alignment is not a power of two");
    // 33 bytes are already taken, so a block the size of the whole heap cannot fit.
    expectError(machine->allocate(kHeapSize, 4), "host heap exhausted");
    // c ends at base + 33, which aligns up to base + 36, so kHeapSize - 36 bytes fill the heap
    // exactly to its end.
    ASSERT_OK(machine->allocate(kHeapSize - 36, 4));
    // After that exact fit even one byte fails, and the message reports 0 bytes left.
    expectError(machine->allocate(1, 1), "host heap exhausted (0 bytes left");
}

TEST_F(MachineMemoryTest, AccessChecksFollowProtection) {
    EXPECT_OK(machine->checkAccess(kData, 0x1000, Access::write));
    expectError(machine->checkAccess(kReadOnly + 8, 4, Access::write),
                "4 bytes at 0x21000008: 0x21000008 (region 'rodata') is not writable");
    // 0x20 bytes from 0x20000ff0 cross into the unmapped page after 'data'.
    expectError(machine->checkAccess(kData + 0xFF0, 0x20, Access::read), "0x20001000 is unmapped");

    ASSERT_OK(machine->map(0x3000'0000, 0x2000, kReadWrite, "two pages"));
    // Protection applies per page: only the second page becomes read-only, and the first keeps
    // write permission.
    ASSERT_OK(machine->protect(0x3000'1000, 0x1000, Access::read));
    EXPECT_OK(machine->checkAccess(0x3000'0000, 0x1000, Access::write));
    // The 4 bytes straddle the two pages. The error names 0x30001000, the first byte of the
    // read-only page.
    expectError(machine->checkAccess(0x3000'0FFE, 4, Access::write),
                "0x30001000 (region 'two pages') is not writable");
    // 0x2000 bytes from 0x30001000 would end at 0x30003000, beyond the region's end at 0x30002000.
    expectError(machine->protect(0x3000'1000, 0x2000, Access::read), "runs past the end of region");
    // The start, 0x30000800, is in the middle of a page, which is refused even though the length
    // is a whole page.
    expectError(machine->protect(0x3000'0800, 0x1000, Access::read), "whole 4 KiB pages");
}

TEST_F(MachineMemoryTest, MachinesAreIndependent) {
    auto other = Machine::create();
    ASSERT_OK(other);
    ASSERT_OK(machine->writeU32(kHeapBase, 1));
    ASSERT_OK((*other)->writeU32(kHeapBase, 2));
    // Each machine keeps its own memory: the same heap address holds 1 in one machine and 2 in the
    // other.
    EXPECT_EQ(machine->readU32(kHeapBase).value(), 1u);
    EXPECT_EQ((*other)->readU32(kHeapBase).value(), 2u);
    // The new machine has its heap at kHeapBase, but not the 'data' region that the fixture's
    // machine has.
    expectError((*other)->readU32(kData), "is unmapped");
}

}  // namespace
}  // namespace gaugehost::machine::testing
