// The record reader on an arbitrary memory image: it must follow only what is there, keep every
// field inside its record, and say what it could not follow as findings.

#include <algorithm>
#include <set>

#include "harnesses.h"
#include "invariants.h"
#include "records/module_records.h"

namespace gaugehost::fuzz {

namespace {

// The six header words in input order, then the memory image that follows them.
struct RecordInput {
    std::uint32_t linkage, mouseAreas, binding, codeBegin, codeEnd, unreadable;
    std::span<const std::uint8_t> image;
};

// The caller has already ensured at least kRecordHeaderSize bytes. Word i is read with le32 at
// byte 4 × i, so unreadable comes from bytes 20 to 23. The image is empty when the input is
// exactly 24 bytes.
RecordInput decode(std::span<const std::uint8_t> input) {
    RecordInput in{};
    std::uint32_t* words[] = {&in.linkage,   &in.mouseAreas, &in.binding,
                              &in.codeBegin, &in.codeEnd,    &in.unreadable};
    for (std::size_t i = 0; i < std::size(words); ++i) *words[i] = le32(input, 4 * i);
    in.image = input.subspan(kRecordHeaderSize);
    return in;
}

// Checks the reader's output against what the input allows, independently of how the reader got
// it.
void checkView(Violations& violations, const records::ModuleView& view,
               const records::ImageBounds& bounds) {
    // In 64 bits, so base + size and address + size cannot wrap. A record at 0xFFFF'FFF0 of size
    // 0x20 ends past 2^32 and is still counted as outside.
    const std::uint64_t imageEnd = std::uint64_t{bounds.base} + bounds.size;
    std::set<std::string> labels;
    for (const records::Record& record : view.records) {
        const std::string name = "record " + record.label;
        if (!labels.insert(record.label).second) violations.push_back(name + ": label not unique");
        if (record.address < bounds.base ||
            std::uint64_t{record.address} + record.size > imageEnd) {
            violations.push_back(name + ": lies outside the image");
        }
        for (const records::Field& field : record.fields) {
            if (std::uint64_t{field.offset} + field.size > record.size) {
                violations.push_back(name + "." + field.name + ": runs past the record");
            }
            if (field.raw.size() != field.size) {
                violations.push_back(name + "." + field.name + ": raw bytes of another size");
            }
        }
    }
    for (const records::GaugeView& gauge : view.gauges) {
        if ((gauge.root && *gauge.root >= gauge.elements.size()) ||
            (gauge.text && *gauge.text >= gauge.elements.size())) {
            violations.push_back("gauge " + gauge.name + ": element index past its elements");
        }
        // The text element's record carries three sources, as TextElement has three VarBinding
        // slots.
        if (gauge.text && gauge.elements[*gauge.text].sources.size() != 3) {
            violations.push_back("gauge " + gauge.name + ": text element without three sources");
        }
    }
    // Findings must read as one line with a place, just as errors must.
    for (const records::Finding& finding : view.findings) {
        if (finding.where.empty() || finding.message.empty() ||
            finding.message.find('\n') != std::string::npos) {
            violations.push_back("finding not one line with a place: " + finding.where + ": " +
                                 finding.message);
        }
    }
}

}  // namespace

Violations fuzzRecordReader(std::span<const std::uint8_t> input) {
    Violations violations;
    // Too short for the header means there is nothing to decode and no violation.
    if (input.size() < kRecordHeaderSize) return violations;
    const RecordInput in = decode(input);
    const auto size = static_cast<std::uint32_t>(in.image.size());
    // The trailing unreadable bytes are cut off, and min stops the subtraction from underflowing.
    // With a 100-byte image, unreadable 30 leaves 70 readable bytes, and unreadable 500 leaves 0.
    const std::uint32_t readable = size - std::min(in.unreadable, size);

    // Serves reads from the image mapped at kRecordImageBase. An address below the base is
    // rejected before offset + length is used, so the offset's wraparound never reaches the
    // comparison.
    const records::MemoryReader memory =
        [&](std::uint32_t address, std::uint32_t length) -> Result<std::vector<std::uint8_t>> {
        const std::uint64_t offset = std::uint64_t{address} - kRecordImageBase;
        if (address < kRecordImageBase || offset + length > readable) {
            return fail("no readable memory at " + std::to_string(address) + "+" +
                        std::to_string(length));
        }
        const auto from = in.image.begin() + static_cast<std::ptrdiff_t>(offset);
        return std::vector<std::uint8_t>(from, from + length);
    };
    records::ImageBounds bounds{.base = kRecordImageBase, .size = size, .code = {}};
    // An empty or reversed range adds no code range, so bounds.code stays empty.
    if (in.codeBegin < in.codeEnd) {
        bounds.code.emplace_back(kRecordImageBase + in.codeBegin, kRecordImageBase + in.codeEnd);
    }
    const records::ReaderLimits limits;

    // Offsets are relative to the image base, and the sum wraps modulo 2^32. For example, offset
    // 0xF000'0000 gives address 0, below the base.
    const std::uint32_t linkage = kRecordImageBase + in.linkage;
    auto view = records::readModuleRecords(memory, linkage, bounds, limits);
    // Tells whether the Linkage's first 24 bytes lie in the readable prefix. If they do, the
    // reader must give a view and report later trouble as findings rather than failing.
    const bool linkageReadable =
        linkage >= kRecordImageBase && std::uint64_t{linkage - kRecordImageBase} + 24 <= readable;
    // Checked without kFileName, because these messages are about memory, not a file.
    if (!checked(violations, "readModuleRecords", view)) {
        if (linkageReadable)
            violations.push_back("readModuleRecords: failed on a readable Linkage");
        return violations;
    }

    // Both reads add to *view. Their failures are only checked for their message, and the harness
    // goes on either way.
    checked(
        violations, "readMouseAreas",
        records::readMouseAreas(memory, kRecordImageBase + in.mouseAreas, bounds, limits, *view));
    checked(violations, "readModuleBinding",
            records::readModuleBinding(memory, kRecordImageBase + in.binding, bounds, *view));
    // Rereading the same list must not add records it already added, so the count must stay the
    // same.
    const std::size_t recordCount = view->records.size();
    (void)records::readMouseAreas(memory, kRecordImageBase + in.mouseAreas, bounds, limits, *view);
    if (view->records.size() != recordCount) {
        violations.push_back("readMouseAreas: the same list read twice adds records");
    }
    // Derives a box size from the id alone, and ids divisible by 3 have none, so both cases are
    // reached. For example, id 4096 gives (4096 % 97, 4096 % 89) = (22, 2).
    records::checkBoxSizes(
        *view,
        [](std::uint32_t resourceId) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
            if (resourceId % 3 == 0) return std::nullopt;
            return std::pair<std::int32_t, std::int32_t>(resourceId % 97, resourceId % 89);
        });
    // Runs last, so it also covers every record the extra reads and checkBoxSizes added.
    checkView(violations, *view, bounds);
    return violations;
}

}  // namespace gaugehost::fuzz
