/*
 * Turns a bitmap resource's bytes into an opaque Canvas. readDibSize checks the header size, width
 * and height. readLayout repeats that check, then checks planes, bit depth, compression and
 * colour-table size. It derives the palette offset, pixel offset and padded row stride, and
 * confirms that the bytes cover every row before anything is indexed. decodeDib then hands the
 * layout to the indexed decoder (1, 4 or 8 bits) or to the direct one (24 or 32 bits).
 */
#include "render/dib.h"

#include "common/little_endian.h"
#include "render/message.h"

namespace gaugehost::render {
namespace {

// Enough to read every field used here, the last being biClrUsed at offsets 32..35.
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;

uint16_t readU16(std::span<const uint8_t> bytes, size_t offset) {
    return le16(bytes, offset);
}

uint32_t readU32(std::span<const uint8_t> bytes, size_t offset) {
    return le32(bytes, offset);
}

// Used only in error text. BI_RGB (0) is accepted and so never reaches this.
const char* compressionName(uint32_t compression) {
    switch (compression) {
        case 1:
            return "BI_RLE8";
        case 2:
            return "BI_RLE4";
        case 3:
            return "BI_BITFIELDS";
        case 4:
            return "BI_JPEG";
        case 5:
            return "BI_PNG";
        default:
            return "unknown";
    }
}

// The fields of a BITMAPINFOHEADER that decoding needs, already validated.
struct DibLayout {
    uint32_t width;
    uint32_t height;
    bool topDown;
    uint32_t bitsPerPixel;
    // For 24 and 32 bits this is biClrUsed, so a colour table present there is skipped over rather
    // than used.
    uint32_t paletteEntries;  // colour table entries present in the resource
    size_t paletteOffset;
    size_t pixelOffset;
    size_t rowStride;
};

}  // namespace

Result<Size> readDibSize(std::span<const uint8_t> bytes, const std::string& what) {
    if (bytes.size() < kInfoHeaderSize) {
        return fail(concat(what, ": BITMAPINFOHEADER needs ", kInfoHeaderSize, " bytes, has ",
                           bytes.size()));
    }
    // Later headers (V4, V5) extend the first one; their extra fields only matter for the
    // compressions that decoding refuses.
    const uint32_t headerSize = readU32(bytes, 0);
    if (headerSize != 40 && headerSize != 108 && headerSize != 124) {
        return fail(concat(what, ": header size (biSize at offset 0) is ", headerSize,
                           ", expected 40, 108 or 124"));
    }
    if (bytes.size() < headerSize) {
        return fail(concat(what, ": biSize at offset 0 says the header is ", headerSize,
                           " bytes, has ", bytes.size()));
    }
    const auto width = static_cast<int32_t>(readU32(bytes, 4));
    const auto height = static_cast<int32_t>(readU32(bytes, 8));
    if (width <= 0 || static_cast<uint32_t>(width) > kMaxDibSide) {
        return fail(
            concat(what, ": width (biWidth at offset 4) is ", width, ", must be 1..", kMaxDibSide));
    }
    // The height's magnitude is taken in 64 bits, so negating the most negative 32-bit height
    // cannot overflow.
    const int64_t magnitude = height < 0 ? -int64_t{height} : int64_t{height};
    if (magnitude == 0 || magnitude > kMaxDibSide) {
        return fail(concat(what, ": height (biHeight at offset 8) is ", height, ", must be 1..",
                           kMaxDibSide, " or -1..-", kMaxDibSide));
    }
    return Size{static_cast<uint32_t>(width), static_cast<uint32_t>(magnitude)};
}

namespace {

Result<DibLayout> readLayout(std::span<const uint8_t> bytes, const std::string& what) {
    auto size = readDibSize(bytes, what);
    if (!size) return passOn(size);
    // The header size and signed height are read again because Size keeps only the magnitude, and
    // the sign decides row order.
    const uint32_t headerSize = readU32(bytes, 0);
    const auto height = static_cast<int32_t>(readU32(bytes, 8));
    const uint16_t planes = readU16(bytes, 12);
    const uint16_t bitsPerPixel = readU16(bytes, 14);
    const uint32_t compression = readU32(bytes, 16);
    const uint32_t coloursUsed = readU32(bytes, 32);
    if (planes != 1) {
        return fail(concat(what, ": planes (biPlanes at offset 12) is ", planes, ", must be 1"));
    }
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24 &&
        bitsPerPixel != 32) {
        return fail(concat(
            what, ": ", bitsPerPixel,
            " bits per pixel (biBitCount at offset 14) unsupported, need 1, 4, 8, 24 or 32"));
    }
    if (compression != kBiRgb) {
        return fail(concat(what, ": compression (biCompression at offset 16) is ", compression,
                           " (", compressionName(compression), "), only 0 (BI_RGB) supported"));
    }
    const bool indexed = bitsPerPixel <= 8;
    // Indexed depths allow 2^bits entries. Direct depths allow up to 256 entries, which are then
    // skipped.
    const uint32_t paletteLimit = indexed ? 1u << bitsPerPixel : 256;
    if (coloursUsed > paletteLimit) {
        return fail(concat(what, ": colour table size (biClrUsed at offset 32) is ", coloursUsed,
                           ", at most ", paletteLimit, " at ", bitsPerPixel, " bits"));
    }

    DibLayout layout{};
    layout.width = size->width;
    layout.height = size->height;
    layout.topDown = height < 0;
    layout.bitsPerPixel = bitsPerPixel;
    // A zero biClrUsed means a full table at indexed depths. For example, 8 bits gives 256
    // entries, so pixels start at 40 + 1024 = 1064 after a 40-byte header.
    layout.paletteEntries = indexed && coloursUsed == 0 ? paletteLimit : coloursUsed;
    layout.paletteOffset = headerSize;
    layout.pixelOffset = headerSize + size_t{layout.paletteEntries} * 4;
    // Rows are padded to whole 32-bit words. Width 10 at 4 bits gives (40 + 31) / 32 * 4 = 8
    // bytes; width 3 at 24 bits gives 12 bytes.
    layout.rowStride = (size_t{layout.width} * bitsPerPixel + 31) / 32 * 4;

    // This is the end of the last row. Checking it here lets both decoders index bytes without
    // bounds checks.
    const size_t needed = layout.pixelOffset + layout.rowStride * layout.height;
    if (bytes.size() < needed) {
        return fail(concat(what, ": header says ", layout.width, "x", layout.height, " at ",
                           bitsPerPixel, " bits, needs ", needed, " bytes, has ", bytes.size()));
    }
    return layout;
}

Result<Canvas> decodeIndexed(std::span<const uint8_t> bytes, const DibLayout& layout,
                             const std::string& what) {
    std::vector<Rgba> palette(layout.paletteEntries);
    for (uint32_t i = 0; i < layout.paletteEntries; ++i) {
        const size_t entry = layout.paletteOffset + size_t{i} * 4;  // RGBQUAD: blue, green, red
        palette[i] = Rgba{bytes[entry + 2], bytes[entry + 1], bytes[entry], 255};
    }
    const uint32_t bits = layout.bitsPerPixel;
    const uint32_t mask = (1u << bits) - 1;
    Canvas canvas(layout.width, layout.height, Rgba{0, 0, 0, 255});
    for (uint32_t y = 0; y < layout.height; ++y) {
        // Bottom-up bitmaps store the last picture row first: at height 5, canvas row 0 reads
        // stored row 4.
        const uint32_t storedRow = layout.topDown ? y : layout.height - 1 - y;
        const size_t rowOffset = layout.pixelOffset + storedRow * layout.rowStride;
        for (uint32_t x = 0; x < layout.width; ++x) {
            const size_t bitOffset = size_t{x} * bits;
            const size_t offset = rowOffset + bitOffset / 8;
            // Pixels narrower than a byte are packed from the most significant bit down.
            const uint32_t shift = 8 - bits - static_cast<uint32_t>(bitOffset % 8);
            // At 4 bits, x = 0 has shift 4 (high nibble) and x = 1 has shift 0 (low nibble). At 1
            // bit, x = 3 has shift 4.
            const uint32_t index = (bytes[offset] >> shift) & mask;
            // A table shorter than 2^bits, from a small biClrUsed, leaves some indices without a
            // colour; those are rejected, not read past the palette.
            if (index >= palette.size()) {
                return fail(concat(what, ": pixel (", x, ", ", y, ") at offset ", offset,
                                   " has colour index ", index, ", colour table has ",
                                   palette.size(), " entries"));
            }
            canvas.set(x, y, palette[index]);
        }
    }
    return canvas;
}

Canvas decodeDirect(std::span<const uint8_t> bytes, const DibLayout& layout) {
    // This is 3 or 4, the only direct depths readLayout lets through.
    const size_t pixelBytes = layout.bitsPerPixel / 8;
    Canvas canvas(layout.width, layout.height, Rgba{0, 0, 0, 255});
    for (uint32_t y = 0; y < layout.height; ++y) {
        const uint32_t storedRow = layout.topDown ? y : layout.height - 1 - y;
        const size_t rowOffset = layout.pixelOffset + storedRow * layout.rowStride;
        for (uint32_t x = 0; x < layout.width; ++x) {
            // Blue, green, red; the fourth byte of a 32-bit BI_RGB pixel is unused, not alpha.
            const size_t offset = rowOffset + x * pixelBytes;
            canvas.set(x, y, Rgba{bytes[offset + 2], bytes[offset + 1], bytes[offset], 255});
        }
    }
    return canvas;
}

}  // namespace

Result<Canvas> decodeDib(std::span<const uint8_t> bytes, const std::string& what) {
    auto layout = readLayout(bytes, what);
    if (!layout) return passOn(layout);
    // The depth alone picks the decoder. Only the indexed path can fail after the layout check, on
    // a colour index beyond the table.
    if (layout->bitsPerPixel <= 8) return decodeIndexed(bytes, *layout, what);
    return decodeDirect(bytes, *layout);
}

}  // namespace gaugehost::render
