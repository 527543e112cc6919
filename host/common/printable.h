#pragma once
// Text taken from a file or a user, made fit for a one-line message for people: printable UTF-8
// is kept as it is ("höhe"), and every byte of what a terminal could act on or that is no text
// becomes \xNN: control characters (C0, DEL, C1), the invisible format characters that reorder
// or hide text (bidirectional overrides, zero-width characters), line and paragraph separators,
// invalid or overlong UTF-8, surrogates, and the ASCII bytes in `alsoEscape`. What it gives is
// printable already: made printable again, it stays the same. The one way the host quotes such
// text.

#include <cstdint>
#include <string>
#include <string_view>

namespace gaugehost {

namespace printable_detail {

// Whether a code point a well-formed sequence gives may be printed as it is.
constexpr bool printableCodePoint(std::uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;  // C0, DEL, C1
    if (c == 0xAD || c == 0x061C || (c >= 0x0600 && c <= 0x0605) || c == 0x06DD || c == 0x070F ||
        c == 0x180E) {
        return false;  // soft hyphen and Arabic, Syriac and Mongolian format characters
    }
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x206F)) {
        return false;  // zero-width and direction marks, separators, embeddings, isolates
    }
    if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return false;  // BOM, annotations
    if (c == 0x110BD || c == 0x110CD || (c >= 0xE0000 && c <= 0xE0FFF)) {
        return false;  // Kaithi number signs, tag characters
    }
    return true;
}

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point, or 0
// where none starts there.
constexpr std::size_t sequenceAt(std::string_view text, std::uint32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < min || codePoint > 0x10FFFF || surrogate) return 0;
    return length;
}

}  // namespace printable_detail

inline std::string printable(std::string_view text, std::string_view alsoEscape = {}) {
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    const auto escape = [&](unsigned char c) {
        out += "\\x";
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c >= 0x20 && c < 0x7F &&
                alsoEscape.find(static_cast<char>(c)) == std::string_view::npos) {
                out.push_back(static_cast<char>(c));
            } else {
                escape(c);
            }
            ++i;
            continue;
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = printable_detail::sequenceAt(text.substr(i), codePoint);
        if (length != 0 && printable_detail::printableCodePoint(codePoint)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Each byte of a character not to print, or a lone byte that starts none.
            for (const std::size_t end = i + (length != 0 ? length : 1); i < end; ++i) {
                escape(static_cast<unsigned char>(text[i]));
            }
        }
    }
    return out;
}

// Text in double quotes for listings and messages: "00328", "höhe". A backslash of the text is
// escaped too, so that every backslash inside the quotes starts an escape.
inline std::string doubleQuoted(std::string_view text) {
    return "\"" + printable(text, "\\") + "\"";
}

// Text in single quotes for messages: 'abc', escaped as doubleQuoted escapes it.
inline std::string singleQuoted(std::string_view text) {
    return "'" + printable(text, "\\") + "'";
}

}  // namespace gaugehost
