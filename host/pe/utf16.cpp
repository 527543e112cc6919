/*
 * Converts UTF-16LE to UTF-8 one code unit at a time. A high surrogate must be followed by a low
 * one, and the pair is combined into a supplementary code point. A lone low surrogate, or a high
 * surrogate in the last unit, fails the whole conversion. appendUtf8 writes 1 to 4 bytes depending
 * on the code point's range, and a trailing odd byte is ignored.
 */
#include "pe/utf16.h"

#include "pe/bytes.h"

namespace gaugehost::pe {

namespace {

void appendUtf8(std::string& out, uint32_t codePoint) {
    auto put = [&out](uint32_t byte) { out.push_back(static_cast<char>(byte)); };
    if (codePoint < 0x80) {
        put(codePoint);
    } else if (codePoint < 0x800) {
        put(0xC0 | codePoint >> 6);
        put(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        put(0xE0 | codePoint >> 12);
        put(0x80 | (codePoint >> 6 & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    } else {
        put(0xF0 | codePoint >> 18);
        put(0x80 | (codePoint >> 12 & 0x3F));
        put(0x80 | (codePoint >> 6 & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    }
}

bool isHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::string> utf16ToUtf8(std::span<const uint8_t> utf16) {
    std::string out;
    out.reserve(utf16.size() / 2);
    const size_t units = utf16.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        uint32_t unit = le16(utf16, 2 * i);
        if (isHighSurrogate(unit)) {
            if (i + 1 == units) return std::nullopt;
            uint32_t low = le16(utf16, 2 * (i + 1));
            if (!isLowSurrogate(low)) return std::nullopt;
            // For example, the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
            // which appendUtf8 writes as four bytes.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (isLowSurrogate(unit)) {
            return std::nullopt;
        }
        appendUtf8(out, unit);
    }
    return out;
}

}  // namespace gaugehost::pe
