// The record tree from the Linkage record down to each gauge's root element.

#include <algorithm>
#include <cctype>
#include <iterator>

#include "records/module_records.h"
#include "records/tree_walker.h"

namespace gaugehost::records {
namespace detail {

namespace {

// The field the walk reads before it builds the header's record: every label of the gauge
// starts with its name.
constexpr std::uint32_t kGaugeNameField = offsetOf(kGaugeHeader, "gaugeName");

}  // namespace

// Adds every entry that was read as fields, the end entry included when the list has one, so the
// record covers all its bytes. Each entry's fields start at base plus its index times the entry
// size. Only the first read.entries words are returned. For example, two header pointers and a
// null entry give fields "gauges[0]" to "gauges[2]" but return two addresses.
std::vector<std::uint32_t> pointerEntries(RecordBuilder& record, const FieldTable& entry,
                                          std::string_view list, std::uint32_t base,
                                          const ListRead& read) {
    std::vector<std::uint32_t> pointers;
    for (std::uint32_t i = 0; i < read.bytes.size() / entry.size(); ++i) {
        const std::string name = indexed(list, i);
        record.fields(entry, nullptr, name, base + entry.size() * i);
        // The end entry is recorded but never returned. A list cut short by the image edge or an
        // unreadable entry has no end entry, so all of its entries are returned.
        if (i < read.entries) pointers.push_back(record.word(name));
    }
    return pointers;
}

// Builds one record from the head bytes the caller already read plus, when possible, the gauge
// pointer list that follows them. It copies the module fields into the view, then walks each gauge
// in list order.
void TreeWalker::linkage(std::uint32_t address, const RecordBytes& head) {
    const std::string label = walk_.uniqueLabel("Linkage");
    RecordBytes bytes = head;
    ListRead gauges;
    // If the head does not fit in the image, `gauges` stays empty, so the record holds only the
    // head and no gauge is walked.
    if (walk_.followable(label, address, kLinkageHeadSize)) {
        // The list starts right after the head and ends at an all-zero entry. It is read for at
        // most limits_.maxGauges entries before that end.
        gauges = walk_.readList(label + ".gauges", address + kLinkageHeadSize, kGaugeEntry.size(),
                                limits_.maxGauges, "null entry", &RecordBytes::zero);
        bytes.append(gauges.bytes);
    }

    RecordBuilder record(walk_, kLinkageType, label, address, bytes);
    record.fields(kLinkage, [&](const FieldSpec&, const Field& field) {
        // A wrong module id is flagged, but the walk goes on with the values as read.
        if (field.name == "moduleId" && field.word != kModuleId) {
            walk_.flag("module-id", record.where(field.name),
                       hex(field.word) + " is not the expected " + hex(kModuleId));
        }
    });
    // These reads must come before finish(), because finish() moves the record's fields out of the
    // builder and word() would then find nothing.
    ModuleView& view = walk_.view();
    view.linkageAddress = address;
    view.moduleId = record.word("moduleId");
    view.moduleStart = record.word("moduleStart");
    view.moduleStop = record.word("moduleStop");
    view.moduleFlags = record.word("moduleFlags");
    view.modulePriority = record.word("modulePriority");
    view.moduleVersion = record.word("moduleVersion");
    const std::vector<std::uint32_t> headers =
        pointerEntries(record, kGaugeEntry, "gauges", kLinkageHeadSize, gauges);
    record.finish();

    // Gauges are followed only when the list reached its null entry. An unterminated or cut-off
    // list still shows its entries in the Linkage record.
    if (!gauges.ended) return;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        gauge(i, headers[i], label + "." + indexed("gauges", i));
    }
}

// Works in this order: check that the header is followable, skip a repeated header, read the
// header, read the name, pick the unique prefix, build the header record, build the name record,
// then walk the roots. The gauge's view is appended to the module view only after its elements are
// in place.
void TreeWalker::gauge(std::size_t index, std::uint32_t header, const std::string& where) {
    if (!walk_.followable(where, header, kGaugeHeader.size())) return;
    // The second listing of the same header address is flagged and not walked, so its records are
    // not built twice.
    if (!headers_.insert(header).second) {
        walk_.flag("header-repeated", where, "header " + hex(header) + " is listed twice");
        return;
    }
    auto bytes = walk_.read(header, kGaugeHeader.size());
    if (!bytes) {
        walk_.flag("record-unreadable", where,
                   "header at " + hex(header) + " cannot be read: " + bytes.error().message);
        return;
    }

    // The name comes first: every label of the gauge starts with it.
    const std::uint32_t nameAddress = bytes->u32(kGaugeNameField);
    // The name is read before the header record is built because the record's label needs the
    // prefix made from it.
    const NameRead name = readName(nameAddress);
    Gauge gauge;
    gauge.prefix = prefixFor(name, index);

    RecordBuilder record(walk_, kHeaderType, walk_.uniqueLabel(gauge.prefix + ".header"), header,
                         *bytes);
    record.fields(kGaugeHeader, [&](const FieldSpec&, const Field& field) {
        if (field.name == "headerVersion" && field.word != kHeaderVersion) {
            walk_.flag("header-version", record.where(field.name),
                       std::to_string(field.word) + " is not the expected " +
                           std::to_string(kHeaderVersion));
        }
        // Name problems are attached to the header's gaugeName field, the pointer that led to the
        // bad name.
        if (field.name == "gaugeName" && !name.problem.empty()) {
            walk_.flag("gauge-name", record.where(field.name), name.problem);
        }
    });
    GaugeView& view = gauge.view;
    view.headerAddress = header;
    view.headerVersion = record.word("headerVersion");
    // A name with no NUL within the window becomes an empty string. Its reason stays in the
    // gauge-name finding.
    view.name = name.name.value_or("");
    view.elementRoots = record.word("elementRoots");
    for (std::size_t i = 0; i < std::size(kGaugeRoutineNames); ++i) {
        view.routines[i] = record.word(kGaugeRoutineNames[i]);
    }
    view.nominalWidth = record.word("nominalWidth");
    // Taken before finish(), which moves the record out of the builder.
    const std::string rootsWhere = record.where("elementRoots");
    record.finish();

    // The name record covers exactly the bytes read, NUL included when one was found. For example,
    // "Fuel" gives a 5-byte text field.
    if (!name.bytes.empty()) {
        FieldSpec text = kGaugeNameText;
        text.size = static_cast<std::uint32_t>(name.bytes.size());
        RecordBuilder nameRecord(walk_, kNameType, walk_.uniqueLabel(gauge.prefix + ".name"),
                                 nameAddress, RecordBytes(name.bytes));
        nameRecord.field(text);
        nameRecord.finish();
    }
    // roots() fills gauge.view.elements, so the view is moved into the module only after it
    // returns.
    roots(gauge, view.elementRoots, rootsWhere);
    walk_.view().gauges.push_back(std::move(gauge.view));
}

NameRead TreeWalker::readName(std::uint32_t address) {
    NameRead out;
    if (address == 0) {
        out.problem = "is null: the gauge has no name";
        return out;
    }
    if (!walk_.inImage(address, 1)) {
        out.problem = hex(address) + " lies outside the image";
        return out;
    }
    // The window is maxNameLength plus 1, so a name of exactly maxNameLength characters still has
    // room for its NUL. It is clipped at the image end. For example, a limit of 32 with 20 bytes
    // left in the image gives a window of 20.
    const auto window = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::uint64_t{limits_.maxNameLength} + 1, walk_.bytesToImageEnd(address)));
    // One read of the whole window is tried first. Only if it fails are the bytes read one at a
    // time.
    if (auto bytes = walk_.read(address, window)) {
        out.bytes = bytes->data();
    } else {
        // Some of the window is not there: take the bytes up to the first that is not.
        for (std::uint32_t i = 0; i < window; ++i) {
            auto byte = walk_.read(address + i, 1);
            if (!byte) break;
            out.bytes.push_back(byte->data()[0]);
            if (out.bytes.back() == 0) break;
        }
    }
    // The name is the bytes before the first NUL. The trailing bytes after that NUL are dropped,
    // so the bytes end at the terminator.
    const auto nul = std::find(out.bytes.begin(), out.bytes.end(), std::uint8_t{0});
    if (nul != out.bytes.end()) {
        out.name.emplace(out.bytes.begin(), nul);
        out.bytes.erase(nul + 1, out.bytes.end());
        return out;
    }
    const std::string start = "the name at " + hex(address);
    // Three cases follow. A read stopped early. A window smaller than the limit plus 1 means the
    // image end clipped it. Otherwise the limit itself was reached, e.g. 33 bytes with no NUL
    // under a 32-byte limit.
    if (out.bytes.size() < window) {
        out.problem = start + " cannot be read past " + std::to_string(out.bytes.size()) +
                      " bytes and has no NUL before";
    } else if (window <= limits_.maxNameLength) {
        out.problem = start + " runs to the image end without a NUL";
    } else {
        out.problem =
            start + " does not end within " + std::to_string(limits_.maxNameLength) + " bytes";
    }
    return out;
}

// The gauge's name when it makes a plain label, else "gauge<index>"; unique in the module.
std::string TreeWalker::prefixFor(const NameRead& name, std::size_t index) {
    // A plain name is 1 to 64 characters, each a letter, digit, '_' or '-'. The cast to unsigned
    // char keeps std::isalnum defined for bytes above 127.
    const bool plain = name.name && !name.name->empty() && name.name->size() <= 64 &&
                       std::all_of(name.name->begin(), name.name->end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '_' || c == '-';
                       });
    // The fallback uses the gauge's place in the Linkage list, e.g. "gauge0".
    const std::string base = plain ? *name.name : "gauge" + std::to_string(index);
    std::string prefix = base;
    // Repeats get 2, 3, and so on: two gauges named "Fuel" become "Fuel" and "Fuel2". A third
    // becomes "Fuel3", even if "Fuel2" came from a real name.
    for (int n = 2; prefixes_.contains(prefix); ++n) prefix = base + std::to_string(n);
    prefixes_.insert(prefix);
    return prefix;
}

// Only the root array's first entry is read and recorded. The element tree is walked from the
// element it points to.
void TreeWalker::roots(Gauge& gauge, std::uint32_t address, const std::string& where) {
    if (address == 0) {
        walk_.flag("no-root-element", where, "is null: the gauge has no root element");
        return;
    }
    // A misaligned array is flagged inside followable() but still read.
    if (!walk_.followable(where, address, kElementEntry.size())) return;
    auto bytes = walk_.read(address, kElementEntry.size());
    if (!bytes) {
        walk_.flag("record-unreadable", where,
                   "root array at " + hex(address) + " cannot be read: " + bytes.error().message);
        return;
    }
    RecordBuilder record(walk_, kRootsType, walk_.uniqueLabel(gauge.prefix + ".roots"), address,
                         *bytes);
    const std::string entry = indexed("entries", 0);
    record.fields(kElementEntry, nullptr, entry);
    const std::uint32_t root = record.word(entry);
    const std::string rootWhere = record.where(entry);
    record.finish();
    if (root == 0) {
        walk_.flag("no-root-element", rootWhere,
                   "is null: the root array's one entry must be the root element");
        return;
    }
    // The root index is set only if the walk added at least one element. A repeated or unreadable
    // root leaves gauge.view.root as it was.
    const std::size_t index = gauge.view.elements.size();
    tree(gauge, Pending{root, rootWhere});
    if (gauge.view.elements.size() > index) gauge.view.root = index;
}

// Depth first, root first, children in list order; a stack rather than recursion, so that
// a deep chain in hostile memory cannot exhaust the native stack.
void TreeWalker::tree(Gauge& gauge, Pending root) {
    // Children are pushed in reverse, so the first child is popped and visited first. This keeps
    // list order without recursion.
    std::vector<Pending> stack{std::move(root)};
    while (!stack.empty()) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        std::vector<Pending> children = element(gauge, next);
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            stack.push_back(std::move(*child));
        }
    }
}

}  // namespace detail

using namespace detail;

// Failing to read the Linkage head is the only error returned. Every later problem becomes a
// finding in the view.
Result<ModuleView> readModuleRecords(const MemoryReader& memory, std::uint32_t linkageAddress,
                                     const ImageBounds& bounds, const ReaderLimits& limits) {
    ModuleView view{};
    Walk walk(memory, bounds, limits, view);
    auto head = walk.read(linkageAddress, kLinkageHeadSize);
    if (!head) {
        return fail("Linkage record at " + hex(linkageAddress) +
                    " cannot be read: " + head.error().message);
    }
    TreeWalker(walk).linkage(linkageAddress, *head);
    // Pointer targets are resolved only after the whole tree is built, so a pointer can name a
    // record added later in the walk.
    walk.resolveTargets();
    return view;
}

// The lambda copies the span, which is only a view of the bytes, so the image's bytes must outlive
// the returned reader.
MemoryReader imageReader(std::span<const std::uint8_t> image, std::uint32_t base) {
    return [image, base](std::uint32_t address,
                         std::uint32_t size) -> Result<std::vector<std::uint8_t>> {
        // The offset is computed in 64 bits so that offset + size cannot wrap. The check of
        // address < base comes first, since the subtraction wraps below base. For example, with
        // base 0x10000 and a 0x2000-byte image, reading 4 bytes at 0x11FFC fits, but 8 bytes does
        // not.
        const std::uint64_t offset = std::uint64_t{address} - base;
        if (address < base || offset + size > image.size()) {
            return fail(byteCount(size) + " at " + hex(address) + " lie outside the image");
        }
        const auto from = image.begin() + static_cast<std::ptrdiff_t>(offset);
        return std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(size));
    };
}

}  // namespace gaugehost::records
