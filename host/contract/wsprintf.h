#pragma once
// USER32's wsprintfA as the host provides it, to emulated code and to the native runner alike.
//
// Format: %[-][#][0][width][.precision][l|h]type, the flags only in that order, width and
// precision decimal (no '*'). Each conversion but %% takes one 32-bit argument.
//   d i    signed; u unsigned; x X hexadecimal (lower / upper case digits)
//          h: the low 16 bits only (sign-extended for d i); l: the same as none (32 bits)
//          precision: the minimum number of digits, the sign not counted ("%.3d" of -7 is
//          "-007"); the digit of zero is always written, even with precision 0
//          '0': zeros after the sign and prefix fill the width, even with a precision or '-'
//          '#': "0x" / "0X" before x / X digits, also for zero ("0x0")
//   c      one character (hc too, and hC); s a string (hs, hS); precision on s: at most
//          that many characters, 0 meaning no limit; a null pointer prints "(null)"
//          lc, C, ls, S: wide characters and strings are not supported (an error)
//   %%     a percent sign
// Anything else after '%' (and its flags) is no conversion: the '%', flags, width and
// precision vanish and the character after them is copied as ordinary text; a '%' at the
// end of the format prints nothing. A %c of 0 stores a NUL like any other character.
// Output stops at 1023 characters, the 1024-byte buffer's last byte being the NUL.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace gaugehost::contract {

inline constexpr std::size_t kWsprintfBufferSize = 1024;  // NUL included

// One wsprintfA call as a module made it: the format, the argument words it took, the strings
// its %s conversions read (each by the index of the word that pointed at it) and what it stored,
// without the NUL. Enough to make the same call of another formatter.
struct FormatCall {
    std::string format;
    std::vector<std::uint32_t> arguments;
    std::vector<std::pair<std::uint32_t, std::string>> strings;
    std::string text;
};

// The next 32-bit variable argument.
using NextArgument = std::function<Result<std::uint32_t>()>;
// Up to maxLength characters of the string at address, ending before its NUL.
using ReadString = std::function<Result<std::string>(std::uint32_t address, std::size_t maxLength)>;

// The characters wsprintfA stores, without the NUL; their count is its return value.
Result<std::string> formatWsprintfA(std::string_view format, const NextArgument& nextArgument,
                                    const ReadString& readString);

}  // namespace gaugehost::contract
