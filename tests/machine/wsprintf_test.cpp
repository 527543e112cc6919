// wsprintfA formatting, without emulation: arguments come from a list, strings from a map.
#include "contract/wsprintf.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

namespace gaugehost::contract {
namespace {

// Fake addresses: the readString below looks them up in a map, never in memory.
constexpr std::uint32_t kAbc = 0x100;
constexpr std::uint32_t kLong = 0x200;

// Keeps the bit pattern, so word(-42) is 0xffffffd6, the 32-bit value a stack slot would hold.
std::uint32_t word(int value) {
    return static_cast<std::uint32_t>(value);
}

// Runs the formatter over `arguments`; strings live at fake addresses, and each read may
// ask for no more than the string holds plus its NUL.
Result<std::string> format(std::string_view text, std::vector<std::uint32_t> arguments,
                           std::map<std::uint32_t, std::string> strings = {}) {
    // Index of the next value to hand out. The lambdas capture it by reference, and each format()
    // call starts it at 0.
    std::size_t next = 0;
    const NextArgument nextArgument = [&]() -> Result<std::uint32_t> {
        // Asking for more values than the case lists is an error, which the failure tests rely on.
        if (next == arguments.size()) return fail("no more arguments");
        return arguments[next++];
    };
    const ReadString readString = [&](std::uint32_t address,
                                      std::size_t maxLength) -> Result<std::string> {
        const auto found = strings.find(address);
        // An address that is not in the map fails, as an unmapped pointer would.
        if (found == strings.end()) return fail("no string there");
        // Returns at most maxLength characters, so the formatter gets exactly what a bounded read
        // would give it.
        return found->second.substr(0, maxLength);
    };
    return formatWsprintfA(text, nextArgument, readString);
}

struct Case {
    const char* format;
    std::vector<std::uint32_t> arguments;
    std::string expected;
};

TEST(WsprintfTest, FormatsAsWindowsDoes) {
    const std::map<std::uint32_t, std::string> strings = {{kAbc, "abc"}, {kLong, "abcdef"}};
    // %hd takes the low 16 bits, so 0x1ffff gives -1 and 0x12345 gives 0x2345 = 9029. %c likewise
    // uses the low byte, so 0x141 prints 'A'. A precision shorter than the digits, as with
    // INT_MIN, changes nothing.
    const Case cases[] = {
        // signed and unsigned decimal
        {"%d", {42}, "42"},
        {"%i", {word(-42)}, "-42"},
        {"%d", {word(INT_MIN)}, "-2147483648"},
        {"%u", {0xFFFF'FFFF}, "4294967295"},
        {"%ld|%li|%lu", {word(-5), 6, 3'000'000'000u}, "-5|6|3000000000"},
        {"%hd|%hi|%hu", {0x0001'FFFF, 0x8000, 0x1'2345}, "-1|-32768|9029"},
        // precision: minimum digits, the sign not counted
        {"%.3d", {word(-7)}, "-007"},
        {"%.5d", {328}, "00328"},
        {"%.5d", {word(-10)}, "-00010"},
        {"%.3d", {word(INT_MIN)}, "-2147483648"},
        {"%.0d", {0}, "0"},
        {"%.3u", {5}, "005"},
        // width, left alignment, zero padding
        {"%5d|", {42}, "   42|"},
        {"%-5d|", {42}, "42   |"},
        {"%05d", {word(-42)}, "-0042"},
        {"%05d", {42}, "00042"},
        {"%2d", {12345}, "12345"},
        {"%8.3d|", {word(-5)}, "    -005|"},
        {"%-8.3d|", {5}, "005     |"},
        {"%08.3d", {5}, "00000005"},
        {"%-05d|", {42}, "00042|"},
        // hexadecimal
        {"%x", {0xBEEF}, "beef"},
        {"%X", {0xBEEF}, "BEEF"},
        {"%lx|%lX", {0xABCD'EF01, 0xABCD'EF01}, "abcdef01|ABCDEF01"},
        {"%hx", {0xABCD'1234}, "1234"},
        {"%#x", {255}, "0xff"},
        {"%#X", {255}, "0XFF"},
        {"%#x", {0}, "0x0"},
        {"%#06x", {255}, "0x00ff"},
        {"%#8x|", {255}, "    0xff|"},
        {"%08X", {0xABC}, "00000ABC"},
        {"%.4x", {0xA}, "000a"},
        // characters and strings
        {"%c", {'A'}, "A"},
        {"%3c|%-3c|", {'B', 'C'}, "  B|C  |"},
        {"%hc|%hC", {'d', 'e'}, "d|e"},
        {"%c", {0x141}, "A"},
        {"%s", {kAbc}, "abc"},
        {"%hs|%hS", {kAbc, kAbc}, "abc|abc"},
        {"%.2s", {kLong}, "ab"},
        {"%.9s", {kAbc}, "abc"},
        {"%5s|", {kAbc}, "  abc|"},
        {"%-5s|", {kAbc}, "abc  |"},
        {"%5.2s|", {kLong}, "   ab|"},
        {"%05s", {kAbc}, "  abc"},
        {"%.0s", {kLong}, "abcdef"},
        {"%s", {0}, "(null)"},
        {"%.3s", {0}, "(nu"},
        // percent signs and what is no conversion
        {"%%", {}, "%"},
        {"100%%!", {}, "100%!"},
        {"%y", {}, "y"},
        {"%-#08.3y|", {}, "y|"},
        {"%ly", {}, "y"},
        {"%5%d", {7}, "7"},
        {"%*d", {}, "*d"},
        {"tail%", {}, "tail"},
        {"%I64d", {}, "I64d"},
        // several at once, arguments taken in order
        {"%s=%d (%#x)", {kAbc, 10, 10}, "abc=10 (0xa)"},
        {"", {}, ""},
    };
    // Rows worth a second look: '-' with a zero flag still pads with zeros, a zero flag on %s pads
    // with spaces, and %.0s prints the whole string. A null %s prints "(null)", cut by any
    // precision. An unknown type prints only its letter, a trailing % is dropped, and in "%5%d"
    // only the %d produces output.
    for (const Case& c : cases) {
        const auto result = format(c.format, c.arguments, strings);
        // Stops the loop at the first row that fails outright and prints that row's error.
        ASSERT_TRUE(result.has_value()) << c.format << ": " << result.error().message;
        EXPECT_EQ(*result, c.expected) << "format: " << c.format;
    }
}

TEST(WsprintfTest, CharacterZeroIsStoredAndCounted) {
    // %c with 0 puts a NUL in the middle of the result, which stays 3 characters long.
    const auto result = format("a%cb", {0});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::string("a\0b", 3));
}

TEST(WsprintfTest, OutputStopsAt1023Characters) {
    const std::string longText(2000, 'q');
    const std::map<std::uint32_t, std::string> strings = {{kAbc, longText}, {kLong, "ab"}};
    // In "xx%1022s", 2 + 1022 = 1024 characters would be produced: the right-aligned "ab" gets
    // 1020 spaces, and the cut after 1023 keeps "a" but not "b". A width too large for any integer
    // still yields 1023 spaces and no error.
    const Case cases[] = {
        {"%s", {kAbc}, std::string(1023, 'q')},
        {"%1100d", {1}, std::string(1023, ' ')},
        {"%-1100d", {1}, "1" + std::string(1022, ' ')},
        {"%.1100d", {word(-1)}, "-" + std::string(1022, '0')},
        {"%1030s", {kLong}, std::string(1023, ' ')},
        {"%1024s", {kAbc}, std::string(1023, 'q')},
        {"xx%1022s", {kLong}, "xx" + std::string(1020, ' ') + "a"},
        {"%99999999999999999999d", {1}, std::string(1023, ' ')},
    };
    for (const Case& c : cases) {
        const auto result = format(c.format, c.arguments, strings);
        ASSERT_TRUE(result.has_value()) << c.format << ": " << result.error().message;
        EXPECT_EQ(*result, c.expected) << "format: " << c.format;
    }
    const std::string literal(1500, 'z');
    // Plain text is cut at the same limit. In the next check the argument list is empty, so
    // reading one for %d would fail with "no more arguments".
    EXPECT_EQ(format(literal, {}).value(), std::string(1023, 'z'));
    // Once full, no further argument is read.
    EXPECT_EQ(format(std::string(1023, 'z') + "%d", {}).value(), std::string(1023, 'z'));
}

TEST(WsprintfTest, StringReadsStayWithinWhatIsNeeded) {
    std::vector<std::size_t> requested;
    // Every argument is kAbc, and every read returns exactly maxLength 'r' characters with no NUL,
    // so the recorded limits show how much the formatter asks for.
    const NextArgument nextArgument = []() -> Result<std::uint32_t> { return kAbc; };
    const ReadString readString = [&](std::uint32_t, std::size_t maxLength) -> Result<std::string> {
        requested.push_back(maxLength);
        return std::string(maxLength, 'r');  // no NUL anywhere near
    };
    ASSERT_TRUE(formatWsprintfA("%.3s", nextArgument, readString).has_value());
    ASSERT_TRUE(
        formatWsprintfA(std::string(1000, '.') + "%s", nextArgument, readString).has_value());
    // "%.3s" asks for 3, its precision. After 1000 dots only 1023 - 1000 = 23 characters of room
    // are left, so %s asks for 23.
    EXPECT_EQ(requested, (std::vector<std::size_t>{3, 23}));
}

TEST(WsprintfTest, FailuresNameTheConversion) {
    struct Failure {
        const char* format;
        std::vector<std::uint32_t> arguments;
        std::string expected;
    };
    // %ls, %S, %lc and %C are refused as wide conversions. Each message gives the offset of the
    // conversion's '%' in the format: 1 for "x%S" and 3 for the second "%d".
    const Failure failures[] = {
        {"%ls",
         {kAbc},
         "wsprintfA: wide conversion '%ls' at offset 0 of the format is not supported"},
        {"x%S", {kAbc}, "wide conversion '%S' at offset 1"},
        {"%lc", {'a'}, "wide conversion '%lc'"},
        {"%C", {'a'}, "wide conversion '%C'"},
        {"%d %d", {1}, "wsprintfA: argument for '%d' at offset 3: no more arguments"},
        {"%s", {0x999}, "wsprintfA: %s argument at 0x00000999: no string there"},
    };
    for (const Failure& f : failures) {
        const auto result = format(f.format, f.arguments);
        ASSERT_FALSE(result.has_value()) << f.format;
        // Matches a substring, so each row states only the part of the message it checks.
        EXPECT_NE(result.error().message.find(f.expected), std::string::npos)
            << f.format << ": " << result.error().message;
    }
}

}  // namespace
}  // namespace gaugehost::contract
