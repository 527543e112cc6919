#pragma once
// A machine with a code region, a writable data region and a read-only one, and a small
// builder for hand-assembled i386 snippets.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

#define ASSERT_OK(result) ASSERT_TRUE((result).has_value()) << (result).error().message
#define EXPECT_OK(result) EXPECT_TRUE((result).has_value()) << (result).error().message

namespace gaugehost::machine::testing {

// Machine code written byte by byte; each call site comments the instruction.
class Code {
  public:
    Code& op(std::initializer_list<std::uint8_t> bytes) {
        for (const std::uint8_t byte : bytes) bytes_.push_back(byte);
        return *this;
    }
    Code& imm32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

template <class T>
void expectError(const Result<T>& result, const std::string& expected) {
    ASSERT_FALSE(result.has_value()) << "expected an error containing: " << expected;
    EXPECT_NE(result.error().message.find(expected), std::string::npos)
        << "message: " << result.error().message << "\nexpected to contain: " << expected;
}

// Where the fixture maps its regions.
inline constexpr std::uint32_t kCode = 0x1000'0000;
inline constexpr std::uint32_t kCodeSize = 0x2000;
inline constexpr std::uint32_t kData = 0x2000'0000;
inline constexpr std::uint32_t kReadOnly = 0x2100'0000;

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto created = Machine::create();
        ASSERT_OK(created);
        machine = std::move(*created);
        ASSERT_OK(machine->map(kCode, kCodeSize, kReadExecute, "code"));
        ASSERT_OK(machine->map(kData, 0x1000, kReadWrite, "data"));
        ASSERT_OK(machine->map(kReadOnly, 0x1000, Access::read, "rodata"));
        ASSERT_OK(machine->setCodeRange(kCode, kCode + kCodeSize));
    }

    // Places the snippet at kCode + offset and returns its address.
    std::uint32_t load(const Code& code, std::uint32_t offset = 0) {
        const std::uint32_t address = kCode + offset;
        const auto written = machine->write(address, code.bytes());
        EXPECT_TRUE(written.has_value()) << written.error().message;
        return address;
    }

    // A routine that works, to show the machine survived a failed call: its result, its
    // arguments popped, its instructions counted, and a clean x87.
    void expectMachineStillWorks() {
        Code code;
        code.op({0xB8}).imm32(7);     // mov eax, 7
        code.op({0xC2, 0x04, 0x00});  // ret 4
        const std::uint32_t arguments[] = {0};
        const auto result = machine->call(load(code, 0x1000), "healthy", arguments);
        ASSERT_OK(result);
        EXPECT_EQ(result->eax, 7u);
        EXPECT_EQ(result->argumentBytesRemoved, 4);
        EXPECT_EQ(result->instructions, 2u);
        EXPECT_EQ(result->fpuDepth, 0);
        EXPECT_EQ(result->fpuStatus, 0);
    }

    std::unique_ptr<Machine> machine;
};

}  // namespace gaugehost::machine::testing
