// The x87 control and status words as compare lists them: each field by its name.
#include <gtest/gtest.h>

#include <cstdint>

#include "reports/x87_words.h"

namespace gaugehost::cli {
namespace {

// A word as the formatter receives it, paired with the exact text it must return. The text is
// compared whole, so the order of names and the spacing both count.
struct WordCase {
    std::uint16_t word;
    const char* names;
};

// A trace of 0x027F: the low six bits are 0x3F, so all six masks are named. Bits 8–9 hold 2,
// giving 53-bit, and bits 10–11 hold 0, giving nearest. 0x1100 sets bit 8 alone, a precision field
// of 1 that reads as reserved, and bit 12 adds IC.
TEST(CliX87Words, ControlWordNamesMasksPrecisionAndRounding) {
    const WordCase cases[] = {
        {0x027F, "IM DM ZM OM UM PM masked, PC 53-bit, RC nearest"},
        {0x037F, "IM DM ZM OM UM PM masked, PC 64-bit, RC nearest"},
        {0x007F, "IM DM ZM OM UM PM masked, PC 24-bit, RC nearest"},
        {0x0240, "none masked, PC 53-bit, RC nearest"},
        {0x0272, "DM UM PM masked, PC 53-bit, RC nearest"},
        {0x0E7F, "IM DM ZM OM UM PM masked, PC 53-bit, RC toward zero"},
        {0x0A7F, "IM DM ZM OM UM PM masked, PC 53-bit, RC up"},
        {0x0601, "IM masked, PC 53-bit, RC down"},
        {0x1100, "none masked, PC reserved, RC nearest, IC"},
    };
    for (const WordCase& c : cases) EXPECT_EQ(x87ControlNames(c.word), c.names) << c.word;
}

// 0x4700 sets bits 8–10 and 14, which are named C0 C1 C2 C3. A zero word reads "clear", and TOP is
// appended only when bits 11–13 are nonzero, so 0x0001 is just "IE".
TEST(CliX87Words, StatusWordNamesEveryFlagAndTheStackTop) {
    const WordCase cases[] = {
        {0x0000, "clear"},       {0x3800, "TOP=7"},
        {0x3820, "PE TOP=7"},    {0x0001, "IE"},
        {0x0002, "DE"},          {0x0004, "ZE"},
        {0x0008, "OE"},          {0x0010, "UE"},
        {0x0041, "IE SF"},       {0x0081, "IE ES"},
        {0x4700, "C0 C1 C2 C3"}, {0xFFFF, "IE DE ZE OE UE PE SF ES C0 C1 C2 C3 B TOP=7"},
    };
    for (const WordCase& c : cases) EXPECT_EQ(x87StatusNames(c.word), c.names) << c.word;
}

}  // namespace
}  // namespace gaugehost::cli
