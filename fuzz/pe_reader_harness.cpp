// The PE reader on arbitrary bytes: every reader must give a value or an error naming the file,
// and what the mapped image holds must follow from the file.

#include <algorithm>

#include "harnesses.h"
#include "invariants.h"
#include "pe/image.h"

namespace gaugehost::fuzz {

namespace {

// At the preferred base nothing moves: headers and each section's file data lie in place.
void checkPlacement(Violations& violations, const pe::Image& image,
                    const std::vector<std::uint8_t>& mapped) {
    const auto file = image.fileBytes();
    const auto& header = image.optionalHeader();
    // A size mismatch ends the check, because the comparisons below index mapped by header and
    // section offsets and could run past a shorter buffer.
    if (mapped.size() != header.sizeOfImage) {
        violations.push_back("map: " + std::to_string(mapped.size()) + " bytes, not SizeOfImage " +
                             std::to_string(header.sizeOfImage));
        return;
    }
    // The headers are mapped at RVA 0, so the mapped prefix must equal the file's prefix.
    if (!std::equal(file.begin(), file.begin() + header.sizeOfHeaders, mapped.begin())) {
        violations.push_back("map: the headers are not the file's first SizeOfHeaders bytes");
    }
    // Only the bytes that loadedFromFile counts are compared. The rest of each section's mapped
    // span is not checked here.
    for (const pe::Section& s : image.sections()) {
        const auto from = file.begin() + s.rawOffset;
        if (!std::equal(from, from + s.loadedFromFile(), mapped.begin() + s.virtualAddress)) {
            violations.push_back("map: section \"" + s.name + "\" is not its file data");
        }
    }
}

// Mapped elsewhere, the image differs only in the words that HIGHLOW relocations patch.
void checkRelocated(Violations& violations, const pe::Image& image,
                    const std::vector<std::uint8_t>& atPreferred,
                    const std::vector<std::uint8_t>& moved) {
    auto relocations = image.relocations();
    // A failed relocation read leaves nothing to explain the differences with, and buffers of
    // different sizes cannot be compared byte by byte.
    if (!relocations || moved.size() != atPreferred.size()) return;
    // One flag per mapped byte, set for the four bytes each HIGHLOW entry patches. A change at a
    // byte that only another relocation type covers is still reported.
    std::vector<bool> patched(moved.size(), false);
    for (const pe::Relocation& r : *relocations) {
        if (r.type != pe::kRelocationHighLow) continue;
        // The bound is widened to 64 bits so an rva near 2^32 cannot wrap. Bytes past the image
        // stay unflagged. For example, rva 0x1000 flags 0x1000 through 0x1003.
        for (std::uint64_t at = r.rva; at < std::uint64_t{r.rva} + 4 && at < patched.size(); ++at) {
            patched[at] = true;
        }
    }
    // Stops at the first unexplained byte, so one stray change gives one message, not one per
    // byte.
    for (std::size_t at = 0; at < moved.size(); ++at) {
        if (moved[at] != atPreferred[at] && !patched[at]) {
            violations.push_back("map: byte at RVA " + std::to_string(at) +
                                 " changed by relocation though no relocation covers it");
            return;
        }
    }
}

// The reads by RVA that the input's last 12 bytes ask for.
void readAtChosenRva(Violations& violations, const pe::Image& image,
                     std::span<const std::uint8_t> input) {
    // Inputs shorter than 12 bytes ask for no read.
    if (input.size() < 12) return;
    const auto tail = input.last(12);
    const std::uint32_t rva = le32(tail, 0);
    const std::uint32_t size = le32(tail, 4);
    // Taken modulo 0x2000, so maxLength is at most 0x1FFF. For example, a word of 0x12345 gives
    // 0x0345.
    const std::uint32_t maxLength = le32(tail, 8) % 0x2000;
    const auto file = image.fileBytes();

    if (auto offset = image.fileOffsetOf(rva, size, "chosen range");
        checked(violations, "fileOffsetOf", offset, kFileName)) {
        // The sum is in 64 bits so offset + size cannot wrap past 2^32 and hide an overrun.
        if (std::uint64_t{*offset} + size > file.size()) {
            violations.push_back("fileOffsetOf: offset past the end of the file");
        }
    }
    if (auto bytes = image.bytesAt(rva, size, "chosen range");
        checked(violations, "bytesAt", bytes, kFileName)) {
        if (bytes->size() != size) violations.push_back("bytesAt: span of another size");
        // An empty span may point anywhere, so the test applies only when size is nonzero.
        // Otherwise the span must point into fileBytes itself.
        if (size != 0 && (bytes->data() < file.data() ||
                          bytes->data() + bytes->size() > file.data() + file.size())) {
            violations.push_back("bytesAt: span outside the file's bytes");
        }
    }
    if (auto text = image.stringAt(rva, maxLength, "chosen string");
        checked(violations, "stringAt", text, kFileName)) {
        if (text->size() > maxLength) violations.push_back("stringAt: longer than maxLength");
        // stringAt must stop before a NUL, never include one.
        if (text->find('\0') != std::string::npos) violations.push_back("stringAt: holds a NUL");
    }
}

}  // namespace

Violations fuzzPeReader(std::span<const std::uint8_t> input) {
    Violations violations;
    auto image = pe::Image::parse(std::vector<std::uint8_t>(input.begin(), input.end()), kFileName);
    // A failed parse ends the run once its error is checked, because every later step needs the
    // image.
    if (!checked(violations, "parse", image, kFileName)) return violations;

    // These readers' failures are only checked for their message and do not stop the later steps.
    checked(violations, "exports", image->exports(), kFileName);
    checked(violations, "imports", image->imports(), kFileName);
    checked(violations, "relocations", image->relocations(), kFileName);
    checked(violations, "resources", image->resources(), kFileName);
    checked(violations, "versionInfo", image->versionInfo(), kFileName);
    // Runs through index 16 inclusive. An index counts only when hasDirectory says so, and then
    // its size must be nonzero.
    for (unsigned i = 0; i <= 16; ++i) {
        if (image->hasDirectory(i) && image->directory(i).size == 0) {
            violations.push_back("hasDirectory: an empty directory counts as present");
        }
    }

    const std::uint32_t preferred = image->optionalHeader().imageBase;
    auto atPreferred = image->map(preferred);
    if (checked(violations, "map at the preferred base", atPreferred, kFileName)) {
        checkPlacement(violations, *image, *atPreferred);
    }
    // Adds a whole number of 64 KiB units, and the sum wraps modulo 2^32 for high preferred bases.
    auto moved = image->map(preferred + 0x0123'0000);
    // checkRelocated compares against the preferred mapping, so it runs only when both maps
    // succeeded.
    if (checked(violations, "map at another base", moved, kFileName) && atPreferred) {
        checkRelocated(violations, *image, *atPreferred, *moved);
    }
    // Runs even when mapping failed, since reading by RVA works from the file bytes through the
    // parsed image.
    readAtChosenRva(violations, *image, input);
    return violations;
}

}  // namespace gaugehost::fuzz
