/*
 * Builds the fixture gauge in a zero-filled 0x1000-byte image, writing fields as little-endian
 * bytes at the offsets in `at`, and gives tests a memory reader and image bounds over it. The
 * constructor lays down the valid gauge; the writers let a test change one field afterwards.
 * reader() snapshots the bytes when called, so edits must come first. readGauge runs the readers
 * in order: the record tree from the Linkage record, then mouse areas and binding against that
 * view, then the box-size check.
 */
#include "gauge_fixture.h"

#include <bit>
#include <memory>
#include <string>

namespace records_test {

// Zero fill supplies each null and end entry the layout needs: the Linkage list's second slot, the
// child list's second entry, the {0, 0} rule at kRules + 8 and the third mouse area with kind 0.
GaugeImage::GaugeImage() : bytes_(at::kImageSize, 0) {
    // Code: a ret at every routine's address.
    for (std::uint32_t offset = 0; offset < at::kCodeEnd; offset += 0x10) bytes_[offset] = 0xC3;

    // Linkage record.
    word(at::kLinkage + 0, 0x13);
    pointer(at::kLinkage + 4, at::kModuleStart);
    pointer(at::kLinkage + 8, at::kModuleStop);
    pointer(at::kLinkage + 24, at::kHeader);  // + 28: null

    // GaugeHeader.
    word(at::kHeader + 0, 610);
    pointer(at::kHeader + 4, at::kName);
    pointer(at::kHeader + 8, at::kRoots);
    // Seven routine pointers from header + 12 to + 36; gaugeDraw at + 32 is the sixth, pointing at
    // 0x80.
    for (std::uint32_t i = 0; i < 7; ++i) {
        pointer(at::kHeader + 12 + 4 * i, at::kGaugeRoutines + 0x10 * i);
    }
    word(at::kHeader + 44, 100);
    string(at::kName, "tolvane");
    pointer(at::kRoots, at::kBitmap);

    // Bitmap element, the root; its child list holds the text element.
    word(at::kBitmap + 0, 0);
    word(at::kBitmap + 4, 0x1000);
    pointer(at::kBitmap + 32, at::kHeader);
    pointer(at::kBitmap + 40, at::kChildren);
    pointer(at::kChildren, at::kText);  // + 4: null

    // Text element.
    word(at::kText + 0, 2);
    word(at::kText + 4, 0xFFFFFFFF);
    word(at::kText + 8, static_cast<std::uint32_t>(-3));  // position.x
    word(at::kText + 12, 35);
    pointer(at::kText + 32, at::kHeader);
    pointer(at::kText + 44, at::kRules);
    word(at::kText + 48, 6);
    word(at::kText + 60, 86);      // sources[0].varId
    number(at::kText + 72, 12.5);  // sources[0].value
    word(at::kText + 88, 335);     // sources[1].varId
    pointer(at::kText + 180, at::kTextCallback);
    // 60 x 30, the size readGauge gives for bitmap 0x1000, so the valid gauge has no box-size
    // finding.
    word(at::kText + 192, 60);
    word(at::kText + 196, 30);
    word(at::kText + 208, 0x00FFFF00);
    word(at::kText + 216, 0x005C5C5C);
    string(at::kText + 248, "Courier New");
    word(at::kText + 280, 400);
    word(at::kText + 284, 1);
    word(at::kText + 288, 0x25);
    word(at::kText + 292, 3);
    word(at::kRules + 0, 1);
    word(at::kRules + 4, 3);

    // Mouse areas: a parent box, a child, the end entry.
    word(at::kAreas + 0, 1);
    word(at::kAreas + 12, 50);
    word(at::kAreas + 16, 20);
    word(at::kAreas + 20, 0xFFFFFFFF);
    word(at::kAreas + 24, 0xA101);
    pointer(at::kAreas + 36, at::kMouseHandler);
    word(at::kAreas + 44, 3);
    word(at::kAreas + 44 + 20, 0xFFFFFFFF);
    word(at::kAreas + 88 + 20, 0xFFFFFFFF);

    // Module binding.
    word(at::kBinding + 0, 2);
    number(at::kBinding + 12, 412.0);
}

void GaugeImage::word(std::uint32_t offset, std::uint32_t value) {
    // Least significant byte first; at() throws std::out_of_range for an offset past the image
    // rather than writing outside it.
    for (int i = 0; i < 4; ++i) bytes_.at(offset + i) = static_cast<std::uint8_t>(value >> 8 * i);
}

void GaugeImage::number(std::uint32_t offset, double value) {
    // The double's bits go low word first, so all eight bytes are little-endian.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    word(offset, static_cast<std::uint32_t>(bits));
    word(offset + 4, static_cast<std::uint32_t>(bits >> 32));
}

void GaugeImage::string(std::uint32_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) bytes_.at(offset + i) = text[i];
    bytes_.at(offset + text.size()) = 0;
}

gaugehost::records::MemoryReader GaugeImage::reader(std::uint32_t readable) const {
    // Copied into shared storage, so later edits to the image do not reach the reader and copies
    // of the returned function share one snapshot.
    auto image = std::make_shared<const std::vector<std::uint8_t>>(bytes_);
    return [image, readable](std::uint32_t address,
                             std::uint32_t size) -> gaugehost::Result<std::vector<std::uint8_t>> {
        // Computed in 64 bits so offset + size cannot wrap; with readable = kText + 100 = 0x5E4, a
        // 312-byte read at 0x10000580 needs up to 0x6B8 and fails.
        const std::uint64_t offset = std::uint64_t{address} - kBase;
        if (address < kBase || offset + size > readable) {
            return gaugehost::fail("fixture: nothing at " + std::to_string(address));
        }
        return std::vector<std::uint8_t>(image->begin() + offset, image->begin() + offset + size);
    };
}

gaugehost::records::ImageBounds GaugeImage::bounds() const {
    // One code range, the first 0x400 bytes; a routine anywhere else is outside code.
    return {.base = kBase, .size = at::kImageSize, .code = {{kBase, kBase + at::kCodeEnd}}};
}

gaugehost::Result<gaugehost::records::ModuleView> readGauge(
    const GaugeImage& image, const gaugehost::records::ReaderLimits& limits,
    std::uint32_t readable) {
    namespace records = gaugehost::records;
    const auto memory = image.reader(readable);
    const auto bounds = image.bounds();
    auto view =
        records::readModuleRecords(memory, GaugeImage::kBase + at::kLinkage, bounds, limits);
    // An error from any reader ends the read; findings stay in the view.
    if (!view) return view;
    if (auto areas =
            records::readMouseAreas(memory, GaugeImage::kBase + at::kAreas, bounds, limits, *view);
        !areas) {
        return std::unexpected(areas.error());
    }
    if (auto binding =
            records::readModuleBinding(memory, GaugeImage::kBase + at::kBinding, bounds, *view);
        !binding) {
        return std::unexpected(binding.error());
    }
    // Only resource 0x1000 has a size, 60 x 30; any other id gets nullopt.
    records::checkBoxSizes(*view, [](std::uint32_t resourceId) {
        return resourceId == 0x1000 ? std::optional(std::pair(60, 30)) : std::nullopt;
    });
    return view;
}

}  // namespace records_test
