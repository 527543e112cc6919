/*
 * Formats one wsprintfA call into a string of at most kWsprintfBufferSize - 1 characters.
 * formatWsprintfA walks the format, copying plain characters and %% into an Output, and for each
 * conversion parses its spec with parseConversion, rejects wide forms, draws one 32-bit argument
 * through nextArgument and hands it to putNumber, putString or the %c branch. Output silently
 * clips whatever passes its capacity, so every writer can put freely and the main loop stops as
 * soon as the buffer is full. Strings are fetched through readString with a bound, so no more
 * characters are read than could matter for padding or fit.
 */
#include "contract/wsprintf.h"

#include <algorithm>

#include "common/hex.h"

namespace gaugehost::contract {

namespace {

// The 1023 characters that may be stored, the buffer's last byte being kept for the NUL.
constexpr std::size_t kCapacity = kWsprintfBufferSize - 1;
// Widths and precisions beyond this only fill the buffer sooner; capping avoids overflow.
constexpr std::size_t kNumberCap = 1u << 20;

// The output buffer: everything past its capacity is dropped.
class Output {
  public:
    // put and repeat clip to this, so text_ never grows past kCapacity and the subtraction cannot
    // wrap.
    std::size_t room() const { return kCapacity - text_.size(); }
    bool full() const { return text_.size() >= kCapacity; }
    void put(std::string_view text) { text_.append(text.substr(0, std::min(text.size(), room()))); }
    void put(char c) { put(std::string_view(&c, 1)); }
    void repeat(char c, std::size_t count) { text_.append(std::min(count, room()), c); }
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

// One parsed conversion. A precision of 0 means both "none given" and ".0"; the two behave alike
// here, since a zero digit is always written and 0 means no limit for s.
struct Conversion {
    bool leftAlign = false;
    bool hexPrefix = false;
    bool zeroPad = false;
    std::size_t width = 0;
    std::size_t precision = 0;
    char size = 0;  // 'l', 'h' or none
    char type = 0;
};

// Reads the decimal digits at i and leaves i after them; no digits gives 0. The clamp at each step
// keeps the product from overflowing, so "99999999999" yields 1048576.
std::size_t parseNumber(std::string_view format, std::size_t& i) {
    std::size_t value = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        value = std::min(value * 10 + static_cast<std::size_t>(format[i] - '0'), kNumberCap);
        ++i;
    }
    return value;
}

// Reads flags, width, precision and size from format[i]; leaves i on the type character.
Conversion parseConversion(std::string_view format, std::size_t& i) {
    Conversion conversion;
    // Consumes c only when it is next, which is why flags are recognized only in the order - # 0:
    // in "%0-5d" the '0' is taken, then '-' becomes the type, no conversion, and "-5d" is copied
    // as text.
    const auto take = [&](char c) {
        if (i < format.size() && format[i] == c) return ++i, true;
        return false;
    };
    conversion.leftAlign = take('-');
    conversion.hexPrefix = take('#');
    conversion.zeroPad = take('0');
    conversion.width = parseNumber(format, i);
    if (take('.')) conversion.precision = parseNumber(format, i);
    if (take('l')) {
        conversion.size = 'l';
    } else if (take('h')) {
        conversion.size = 'h';
    }
    // At the end of the format type stays 0, which the caller's switch treats as no conversion; i
    // then equals the size and the loop ends, so a trailing '%' prints nothing.
    if (i < format.size()) conversion.type = format[i];
    return conversion;
}

// Called once with before true and once with false around the text, so the spaces land on exactly
// one side: before it when right-aligned, after it with '-'.
void pad(Output& out, const Conversion& conversion, std::size_t length, bool before) {
    if (conversion.leftAlign != before && conversion.width > length)
        out.repeat(' ', conversion.width - length);
}

void putNumber(Output& out, const Conversion& conversion, std::uint32_t argument) {
    bool negative = false;
    std::uint64_t magnitude = argument;
    // d and i sign-extend from 16 or 32 bits into int64, where negating even -2147483648 fits; its
    // magnitude is 2147483648.
    if (conversion.type == 'd' || conversion.type == 'i') {
        const std::int64_t value =
            conversion.size == 'h' ? std::int16_t(argument) : std::int32_t(argument);
        negative = value < 0;
        magnitude = static_cast<std::uint64_t>(negative ? -value : value);
    } else if (conversion.size == 'h') {
        magnitude = argument & 0xFFFF;
    }

    const bool hexadecimal = conversion.type == 'x' || conversion.type == 'X';
    const char* digitSet = conversion.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    const std::uint64_t base = hexadecimal ? 16 : 10;
    std::string digits;
    // A do-while, so a magnitude of zero still yields the single digit "0" whatever the precision.
    do {
        digits.insert(digits.begin(), digitSet[magnitude % base]);
        magnitude /= base;
    } while (magnitude != 0);

    const std::string_view sign = negative ? "-" : "";
    const std::string_view prefix =
        hexadecimal && conversion.hexPrefix ? (conversion.type == 'X' ? "0X" : "0x") : "";
    std::size_t digitCount = std::max(digits.size(), conversion.precision);
    // Zero padding widens the digit field to fill the width after sign and prefix: "%05d" of -42
    // has sign 1 and digits "42", width 5 > 3, so digitCount becomes 4 and "-0042" is written.
    // length then equals the width, so pad adds nothing, even with '-'.
    if (conversion.zeroPad && conversion.width > sign.size() + prefix.size() + digitCount) {
        digitCount = conversion.width - sign.size() - prefix.size();
    }
    const std::size_t length = sign.size() + prefix.size() + digitCount;
    pad(out, conversion, length, true);
    out.put(sign);
    out.put(prefix);
    // digitCount is never below digits.size(), so this count of leading zeros cannot wrap.
    out.repeat('0', digitCount - digits.size());
    out.put(digits);
    pad(out, conversion, length, false);
}

Result<void> putString(Output& out, const Conversion& conversion, std::uint32_t address,
                       const ReadString& readString) {
    // Enough characters to know the padding and to fill what room is left.
    std::size_t limit = out.room() + std::min(conversion.width, kCapacity);
    // A precision caps the read itself: "%.3s" of "abcdef" reads, pads and prints only "abc".
    if (conversion.precision != 0) limit = std::min(limit, conversion.precision);
    std::string text;
    // A null pointer prints "(null)" cut to the same limit, so "%.2s" of 0 prints "(n".
    if (address == 0) {
        text = std::string("(null)").substr(0, limit);
    } else {
        auto read = readString(address, limit);
        if (!read) {
            return fail("wsprintfA: %s argument at " + hex(address) + ": " + read.error().message);
        }
        text = std::move(*read);
    }
    pad(out, conversion, text.size(), true);
    out.put(text);
    pad(out, conversion, text.size(), false);
    return {};
}

// Lower-case c and s are wide only with l; upper-case C and S are wide unless h, so hC and hS are
// handled as c and s.
bool isWide(const Conversion& conversion) {
    if (conversion.type == 'c' || conversion.type == 's') return conversion.size == 'l';
    if (conversion.type == 'C' || conversion.type == 'S') return conversion.size != 'h';
    return false;
}

}  // namespace

Result<std::string> formatWsprintfA(std::string_view format, const NextArgument& nextArgument,
                                    const ReadString& readString) {
    Output out;
    std::size_t i = 0;
    // Once the output is full the rest of the format is not read and no further arguments are
    // drawn.
    while (i < format.size() && !out.full()) {
        if (format[i] != '%') {
            out.put(format[i++]);
            continue;
        }
        // The position of the '%' is kept so that error messages can quote the whole conversion
        // and its offset.
        const std::size_t start = i++;
        if (i < format.size() && format[i] == '%') {
            out.put(format[i++]);
            continue;
        }
        const Conversion conversion = parseConversion(format, i);
        if (isWide(conversion)) {
            return fail("wsprintfA: wide conversion '" +
                        std::string(format.substr(start, i + 1 - start)) + "' at offset " +
                        std::to_string(start) + " of the format is not supported");
        }
        switch (conversion.type) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'c':
            case 'C':
            case 's':
            case 'S':
                break;
            default:
                continue;  // no conversion: the character at i is copied as text
        }
        // Steps past the type character; only the recognized types draw an argument, so "%q"
        // consumes none.
        ++i;
        const auto argument = nextArgument();
        if (!argument) {
            return fail("wsprintfA: argument for '" + std::string(format.substr(start, i - start)) +
                        "' at offset " + std::to_string(start) + ": " + argument.error().message);
        }
        if (conversion.type == 'c' || conversion.type == 'C') {
            pad(out, conversion, 1, true);
            // Only the argument's low byte is stored; a 0 becomes a NUL inside the returned
            // string.
            out.put(static_cast<char>(*argument & 0xFF));
            pad(out, conversion, 1, false);
        } else if (conversion.type == 's' || conversion.type == 'S') {
            if (auto done = putString(out, conversion, *argument, readString); !done) {
                return passOn(done);
            }
        } else {
            putNumber(out, conversion, *argument);
        }
    }
    return out.take();
}

}  // namespace gaugehost::contract
