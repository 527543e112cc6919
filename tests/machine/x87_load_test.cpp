// x87 loads as the processor makes them: a signalling NaN from a 32- or 64-bit operand comes
// in quiet and raises invalid; an 80-bit one comes in unchanged, raising nothing.
#include <cstring>

#include "machine_fixture.h"

namespace gaugehost::machine::testing {
namespace {

using X87LoadTest = MachineTest;

struct LoadCase {
    const char* name;
    std::vector<std::uint8_t> operand;  // stored at kData
    std::uint8_t opcode;                // D9 fld m32fp, DD fld m64fp, DB /5 fld m80fp
    std::uint8_t modrm;                 // with disp32 addressing
    bool prefixed;                      // a ds: segment prefix first
    std::uint16_t expectedSignExponent;
    std::uint64_t expectedMantissa;
    std::uint16_t expectedFlags;  // invalid flag, and pending when unmasked
};

std::vector<std::uint8_t> bytesOf(std::uint64_t value, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

TEST_F(X87LoadTest, QuietsSignallingNansFromSingleAndDoubleOperandsOnly) {
    std::vector<std::uint8_t> extendedSignalling = bytesOf(0x8000'0000'0000'1234ull, 8);
    extendedSignalling.push_back(0xFF);
    extendedSignalling.push_back(0x7F);
    const LoadCase cases[] = {
        {"double sNaN", bytesOf(0x7FF0'0000'0000'1234ull, 8), 0xDD, 0x05, false, 0x7FFF,
         0xC000'0000'0091'A000ull, 0x0001},
        {"negative double sNaN", bytesOf(0xFFF0'0000'0000'0001ull, 8), 0xDD, 0x05, false, 0xFFFF,
         0xC000'0000'0000'0800ull, 0x0001},
        {"double sNaN, prefixed", bytesOf(0x7FF0'0000'0000'1234ull, 8), 0xDD, 0x05, true, 0x7FFF,
         0xC000'0000'0091'A000ull, 0x0001},
        {"single sNaN", bytesOf(0x7F80'0001ull, 4), 0xD9, 0x05, false, 0x7FFF,
         0xC000'0100'0000'0000ull, 0x0001},
        {"double qNaN", bytesOf(0x7FF8'0000'0000'0001ull, 8), 0xDD, 0x05, false, 0x7FFF,
         0xC000'0000'0000'0800ull, 0x0000},
        {"double 1.5", bytesOf(0x3FF8'0000'0000'0000ull, 8), 0xDD, 0x05, false, 0x3FFF,
         0xC000'0000'0000'0000ull, 0x0000},
        {"extended sNaN", extendedSignalling, 0xDB, 0x2D, false, 0x7FFF, 0x8000'0000'0000'1234ull,
         0x0000},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_OK(machine->write(kData, c.operand));
        Code code;
        if (c.prefixed) code.op({0x3E});            // ds:
        code.op({c.opcode, c.modrm}).imm32(kData);  // fld [kData]
        code.op({0xDB, 0x3D}).imm32(kData + 0x20);  // fstp tword [kData + 0x20]
        code.op({0xDD, 0x3D}).imm32(kData + 0x30);  // fnstsw [kData + 0x30]
        code.op({0xC3});                            // ret
        const auto result = machine->call(load(code), "fld", {});
        ASSERT_OK(result);
        const auto stored = machine->read(kData + 0x20, 0x12);
        ASSERT_OK(stored);
        std::uint64_t mantissa = 0;
        std::uint16_t signExponent = 0;
        std::memcpy(&mantissa, stored->data(), 8);
        std::memcpy(&signExponent, stored->data() + 8, 2);
        EXPECT_EQ(signExponent, c.expectedSignExponent);
        EXPECT_EQ(mantissa, c.expectedMantissa) << std::hex << mantissa;
        const std::uint16_t status = (*stored)[0x10] | (*stored)[0x11] << 8;
        EXPECT_EQ(status & 0x80BF, c.expectedFlags) << std::hex << status;
    }
}

TEST_F(X87LoadTest, AnUnmaskedInvalidLoadIsLeftPending) {
    ASSERT_OK(machine->write(kData, bytesOf(0x7FF0'0000'0000'0001ull, 8)));
    Code code;
    code.op({0xDD, 0x05}).imm32(kData);  // fld qword [kData]
    code.op({0xC3});                     // ret
    CallOptions options;
    options.x87.controlWord = 0x027E;  // invalid unmasked
    const auto result = machine->call(load(code), "fld", {}, options);
    ASSERT_OK(result);
    EXPECT_EQ(result->fpuStatus & 0x80BF, 0x8081) << std::hex << result->fpuStatus;
    EXPECT_EQ(result->st0.mantissa, 0xC000'0000'0000'0800ull) << "quiet when the call ends";
}

}  // namespace
}  // namespace gaugehost::machine::testing
