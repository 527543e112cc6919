#include "render/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/printable.h"
#include "render/font_library.h"
#include "render/message.h"

namespace gaugehost::render {
namespace {

// FreeType's 26.6 fixed point: 64 units to the pixel.
constexpr int64_t kOne = 64;
// Ink cut by less than half a pixel at a box's edge changes only the shade of the edge pixels: the
// character is still shown whole.
constexpr int64_t kInkTolerance = kOne / 2;

int64_t floorPixel(int64_t fixed) {
    return fixed >> 6;
}  // arithmetic shift: floors negatives
int64_t roundPixel(int64_t fixed) {
    return (fixed + 32) >> 6;
}

// Windows-1252 bytes 0x80..0x9F; the rest of the code page is Latin-1. The five undefined
// bytes map to the C1 controls of the same value, as Windows does.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t fromWindows1252(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : char32_t{byte};
}

std::vector<std::string_view> splitLines(std::string_view text, bool singleLine) {
    if (singleLine) return {text};
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Vertical metrics of the sized face, in 26.6.
struct LineMetrics {
    int64_t ascent;
    int64_t height;
};

// Sizes the face so that charCount average characters span the box width, or less where a line
// (Windows ascent plus descent) would otherwise be taller than the box. Returns nothing when that
// is under a pixel.
Result<std::optional<LineMetrics>> fitFace(FT_Face face, const std::string& path, Box box,
                                           uint32_t charCount) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    int64_t averageWidth = face->max_advance_width;
    int64_t ascent = face->ascender;
    int64_t descent = -int64_t{face->descender};
    if (os2 != nullptr && os2->version != 0xFFFF) {
        if (os2->xAvgCharWidth > 0) averageWidth = os2->xAvgCharWidth;
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            ascent = os2->usWinAscent;
            descent = os2->usWinDescent;
        }
    }
    if (averageWidth <= 0 || ascent + descent <= 0 || face->units_per_EM == 0) {
        return fail(concat("font file ", path, ": no usable width or height in its metrics"));
    }
    const int64_t unitsPerEm = face->units_per_EM;
    const int64_t fromWidth = int64_t{box.width} * kOne * unitsPerEm / (charCount * averageWidth);
    const int64_t fromHeight = int64_t{box.height} * kOne * unitsPerEm / (ascent + descent);
    const int64_t size = std::min(fromWidth, fromHeight);  // pixels per em, 26.6
    if (size < kOne) return std::optional<LineMetrics>{};
    if (const FT_Error error = FT_Set_Char_Size(face, size, size, 72, 72); error != 0) {
        return fail(concat("font file ", path, ": FreeType could not size it to ", size / kOne,
                           " pixels (error ", error, ")"));
    }
    const FT_Fixed yScale = face->size->metrics.y_scale;
    return std::optional<LineMetrics>{
        LineMetrics{FT_MulFix(ascent, yScale), FT_MulFix(ascent + descent, yScale)}};
}

// Loads a glyph into the face's slot, shifted right by a fraction of a pixel so that its
// bitmap lands where a pen at that sub-pixel position would put it.
Result<FT_GlyphSlot> loadGlyph(FT_Face face, const FontChoice& font, char32_t character,
                               int64_t subPixel, bool render) {
    const FT_UInt index = FT_Get_Char_Index(face, character);
    if (const FT_Error error = FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT); error != 0) {
        return fail(concat("font file ", font.path, ": FreeType could not load glyph for ",
                           codePoint(character), " (error ", error, ")"));
    }
    FT_GlyphSlot slot = face->glyph;
    if (font.embolden) FT_GlyphSlot_Embolden(slot);
    if (!render) return slot;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && subPixel != 0) {
        FT_Outline_Translate(&slot->outline, subPixel, 0);
    }
    if (const FT_Error error = FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL); error != 0) {
        return fail(concat("font file ", font.path, ": FreeType could not render ",
                           codePoint(character), " (error ", error, ")"));
    }
    return slot;
}

// The characters of a line that are drawn: its bytes as Windows-1252, or its UTF-8 (a byte that
// starts no sequence as U+FFFD), control characters left out.
std::u32string drawnCharacters(std::string_view line, bool utf8) {
    std::u32string characters;
    for (size_t i = 0; i < line.size();) {
        char32_t character = fromWindows1252(static_cast<unsigned char>(line[i]));
        size_t length = 1;
        if (utf8 && static_cast<unsigned char>(line[i]) >= 0x80) {
            std::uint32_t codePoint = 0;
            length = printable_detail::sequenceAt(line.substr(i), codePoint);
            character = length == 0 ? U'\uFFFD' : char32_t{codePoint};
            length = std::max<size_t>(length, 1);
        }
        i += length;
        if (character >= 0x20) characters.push_back(character);
    }
    return characters;
}

// Each character's advance, in 26.6.
Result<std::vector<int64_t>> advances(FT_Face face, const FontChoice& font,
                                      std::u32string_view line) {
    std::vector<int64_t> widths;
    for (const char32_t character : line) {
        auto slot = loadGlyph(face, font, character, 0, false);
        if (!slot) return passOn(slot);
        widths.push_back((*slot)->advance.x);
    }
    return widths;
}

uint8_t mix(uint8_t under, uint8_t over, uint32_t coverage) {
    return static_cast<uint8_t>((under * (255 - coverage) + over * coverage + 127) / 255);
}

// The pixels text may touch: the box as far as it lies on the canvas.
struct Clip {
    int64_t left, top, right, bottom;  // right and bottom exclusive
};

void blendBitmap(Canvas& canvas, const Clip& clip, const FT_Bitmap& bitmap, int64_t left,
                 int64_t top, Rgba colour) {
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return;  // FT_RENDER_MODE_NORMAL gives grey
    for (uint32_t row = 0; row < bitmap.rows; ++row) {
        const int64_t y = top + row;
        if (y < clip.top || y >= clip.bottom) continue;
        const unsigned char* coverageRow =
            bitmap.pitch >= 0 ? bitmap.buffer + int64_t{bitmap.pitch} * row
                              : bitmap.buffer - int64_t{bitmap.pitch} * (bitmap.rows - 1 - row);
        for (uint32_t column = 0; column < bitmap.width; ++column) {
            const int64_t x = left + column;
            const uint32_t coverage = coverageRow[column];
            if (x < clip.left || x >= clip.right || coverage == 0) continue;
            const auto cx = static_cast<uint32_t>(x);
            const auto cy = static_cast<uint32_t>(y);
            const Rgba under = canvas.at(cx, cy);
            canvas.set(cx, cy,
                       Rgba{mix(under.r, colour.r, coverage), mix(under.g, colour.g, coverage),
                            mix(under.b, colour.b, coverage), mix(under.a, 255, coverage)});
        }
    }
}

Result<void> drawLine(Canvas& canvas, const Clip& clip, FT_Face face, const FontChoice& font,
                      std::u32string_view line, int64_t penX, int64_t baseline, Rgba colour) {
    for (const char32_t character : line) {
        auto slot = loadGlyph(face, font, character, penX & (kOne - 1), true);
        if (!slot) return passOn(slot);
        const FT_GlyphSlot glyph = *slot;
        blendBitmap(canvas, clip, glyph->bitmap, floorPixel(penX) + glyph->bitmap_left,
                    baseline - glyph->bitmap_top, colour);
        penX += glyph->advance.x;
    }
    return {};
}

// The font drawText uses for a text in a box, sized, with its line metrics; no metrics where
// it would be under a pixel. Used under the font library's lock.
struct SizedFont {
    FontChoice font;
    FT_Face face = nullptr;
    std::optional<LineMetrics> line;
};

Result<SizedFont> sizedFont(FontLibrary& library, Box box, std::string_view text,
                            const TextStyle& style) {
    const uint32_t charCount =
        style.charCount != 0 ? style.charCount
                             : static_cast<uint32_t>(std::clamp<size_t>(text.size(), 1, 4096));
    auto font = library.resolve(style.fontFamily, style.weight);
    if (!font) return passOn(font);
    auto face = library.face(*font);
    if (!face) return passOn(face);
    auto metrics = fitFace(*face, font->path, box, charCount);
    if (!metrics) return passOn(metrics);
    return SizedFont{*font, *face, *metrics};
}

// Where a line `width` wide starts in a box `boxWidth` wide (26.6): a line wider than the box is
// centred, and cut at both edges.
int64_t lineLeft(int64_t width, int64_t boxWidth, uint32_t format) {
    if (width > boxWidth || (format & drawtext::kCenter) != 0) return (boxWidth - width) / 2;
    if ((format & drawtext::kRight) != 0) return boxWidth - width;
    return 0;
}

Result<void> checkBox(Box box) {
    if (box.width > kMaxTextBoxSide || box.height > kMaxTextBoxSide) {
        return fail(concat("drawText: box ", box.width, "x", box.height, " at (", box.x, ", ",
                           box.y, ") is larger than ", kMaxTextBoxSide, "x", kMaxTextBoxSide));
    }
    return {};
}

}  // namespace

Result<std::string> resolveFontFile(const std::string& family, uint32_t weight) {
    FontLibrary& library = FontLibrary::instance();
    auto lock = library.lock();
    auto choice = library.resolve(family, weight);
    if (!choice) return passOn(choice);
    return choice->path;
}

Result<TextFit> fitText(Box box, std::string_view text, const TextStyle& style) {
    if (auto checked = checkBox(box); !checked) return passOn(checked);
    TextFit fit;
    if (text.empty()) return fit;
    FontLibrary& library = FontLibrary::instance();
    auto lock = library.lock();
    auto sized = sizedFont(library, box, text, style);
    if (!sized) return passOn(sized);
    if (!sized->line) return fit;
    const int64_t boxWidth = int64_t{box.width} * kOne;
    int64_t widest = -1;
    for (const std::string_view textLine :
         splitLines(text, (style.format & drawtext::kSingleLine) != 0)) {
        const std::u32string characters = drawnCharacters(textLine, style.utf8);
        auto widths = advances(sized->face, sized->font, characters);
        if (!widths) return passOn(widths);
        int64_t width = 0;
        for (const int64_t advance : *widths) width += advance;
        // Each glyph's ink where drawLine puts it, against the box's edges.
        int64_t penX = lineLeft(width, boxWidth, style.format);
        size_t shown = 0;
        bool cut = false;
        for (size_t i = 0; i < characters.size(); ++i) {
            auto slot = loadGlyph(sized->face, sized->font, characters[i], 0, false);
            if (!slot) return passOn(slot);
            // Its ink, or without an outline (a space) its advance.
            int64_t left = 0, right = (*widths)[i];
            if ((*slot)->format == FT_GLYPH_FORMAT_OUTLINE && (*slot)->outline.n_points > 0) {
                FT_BBox ink;
                FT_Outline_Get_CBox(&(*slot)->outline, &ink);
                left = ink.xMin;
                right = ink.xMax;
            }
            const bool inside =
                penX + left >= -kInkTolerance && penX + right <= boxWidth + kInkTolerance;
            shown += inside ? 1 : 0;
            cut = cut || !inside;
            penX += (*widths)[i];
        }
        fit.clipped = fit.clipped || cut;
        if (width <= widest) continue;
        widest = width;
        fit.width = static_cast<uint32_t>((width + kOne - 1) / kOne);
        fit.characters = characters.size();
        fit.charactersShown = shown;
    }
    return fit;
}

Result<void> drawText(Canvas& canvas, Box box, std::string_view text, const TextStyle& style) {
    if (auto checked = checkBox(box); !checked) return checked;
    const Clip clip{std::max<int64_t>(box.x, 0), std::max<int64_t>(box.y, 0),
                    std::min<int64_t>(int64_t{box.x} + box.width, canvas.width()),
                    std::min<int64_t>(int64_t{box.y} + box.height, canvas.height())};
    if (text.empty() || clip.left >= clip.right || clip.top >= clip.bottom) return {};

    FontLibrary& library = FontLibrary::instance();
    auto lock = library.lock();
    auto sized = sizedFont(library, box, text, style);
    if (!sized) return passOn(sized);
    if (!sized->line) return {};
    const LineMetrics line = *sized->line;

    const bool singleLine = (style.format & drawtext::kSingleLine) != 0;
    const int64_t boxWidth = int64_t{box.width} * kOne;
    const int64_t boxHeight = int64_t{box.height} * kOne;
    int64_t top = 0;
    if (singleLine && (style.format & drawtext::kBottom) != 0) {
        top = boxHeight - line.height;
    } else if (singleLine && (style.format & drawtext::kVerticalCenter) != 0) {
        top = (boxHeight - line.height) / 2;
    }

    const Rgba colour = fromColorRef(style.colour);
    for (const std::string_view textLine : splitLines(text, singleLine)) {
        const std::u32string characters = drawnCharacters(textLine, style.utf8);
        auto widths = advances(sized->face, sized->font, characters);
        if (!widths) return passOn(widths);
        int64_t width = 0;
        for (const int64_t advance : *widths) width += advance;
        const int64_t penX = int64_t{box.x} * kOne + lineLeft(width, boxWidth, style.format);
        const int64_t baseline = box.y + roundPixel(top + line.ascent);
        if (auto drawn = drawLine(canvas, clip, sized->face, sized->font, characters, penX,
                                  baseline, colour);
            !drawn) {
            return drawn;
        }
        top += line.height;
    }
    return {};
}

}  // namespace gaugehost::render
