// The record tree from the Linkage record down: gauges, their names, root arrays, elements,
// child lists and failure rules.

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "records/module_records.h"
#include "records/walk.h"

namespace gaugehost::records {
namespace {

using namespace detail;

// The fields the walk reads before it builds their records.
constexpr std::uint32_t kGaugeNameField = offsetOf(kGaugeHeader, "gaugeName");

// A gauge name, or why it could not be had.
struct NameRead {
    std::optional<std::string> name;  // set when it ends within the limit
    std::vector<std::uint8_t> bytes;  // what was read, its NUL included
    std::string problem;              // empty when the name is fine
};

// A list already read, for elements that share it.
template <class Entry>
struct ListSeen {
    std::string label;
    std::vector<Entry> entries;
};

// How an element of each kind is listed and what follows its base.
struct ElementLayout {
    const char* type;
    const char* label;
    const FieldTable* tail;  // null: an unknown kind, read as its base alone

    std::uint32_t size() const { return tail ? tail->size() : kElementBaseSize; }
};

ElementLayout elementLayout(std::uint32_t kind) {
    if (kind == kBitmapKind) return {kBitmapType, ".bitmap", &kBitmapTail};
    if (kind == kTextKind) return {kTextType, ".text", &kTextTail};
    return {kElementType, ".element", nullptr};
}

bool isNull(const RecordBytes& entry) {
    return entry.zero();
}

// The list's pointer entries, each a field named after its place ("gauges[0]"), from `base` in
// the record; returns those before the end entry.
std::vector<std::uint32_t> pointerEntries(RecordBuilder& record, const FieldTable& entry,
                                          std::string_view list, std::uint32_t base,
                                          const ListRead& read) {
    std::vector<std::uint32_t> pointers;
    for (std::uint32_t i = 0; i < read.bytes.size() / entry.size(); ++i) {
        const std::string name = indexed(list, i);
        record.fields(entry, nullptr, name, base + entry.size() * i);
        if (i < read.entries) pointers.push_back(record.word(name));
    }
    return pointers;
}

class TreeWalker {
  public:
    explicit TreeWalker(Walk& walk) : walk_(walk), limits_(walk.limits()) {}

    void linkage(std::uint32_t address, const RecordBytes& head);

  private:
    struct Gauge {
        GaugeView view{};
        std::string prefix;
        std::uint32_t elementCount = 0;
    };
    // An element to visit and the pointer field that names it.
    struct Pending {
        std::uint32_t address;
        std::string where;
    };

    void gauge(std::size_t index, std::uint32_t header, const std::string& where);
    NameRead readName(std::uint32_t address);
    std::string prefixFor(const NameRead& name, std::size_t index);
    void roots(Gauge& gauge, std::uint32_t address, const std::string& where);
    void tree(Gauge& gauge, Pending root);
    // Reads one element; returns the elements its child list names, in list order.
    std::vector<Pending> element(Gauge& gauge, const Pending& pending);
    // The element's bytes, as many as its kind has, once it is known to be new and followable.
    std::optional<RecordBytes> readElement(Gauge& gauge, const Pending& pending);
    void checkElementField(const Gauge& gauge, const RecordBuilder& record, const FieldSpec& spec,
                           const Field& field);
    void checkFontName(const RecordBuilder& record, const Field& field);
    // Follows the stored element's failure rules and child list; returns its children.
    std::vector<Pending> followLists(Gauge& gauge, std::size_t index, const std::string& rulesWhere,
                                     const std::string& childrenWhere);
    std::optional<ListSeen<std::uint32_t>> childList(Gauge& gauge, std::uint32_t address,
                                                     const std::string& where);
    std::optional<ListSeen<FailureRuleView>> failureRules(Gauge& gauge, std::uint32_t address,
                                                          const std::string& where);

    Walk& walk_;
    const ReaderLimits& limits_;
    std::set<std::uint32_t> headers_;
    std::set<std::uint32_t> elements_;
    std::set<std::string> prefixes_;
    std::map<std::uint32_t, ListSeen<std::uint32_t>> childLists_;
    std::map<std::uint32_t, ListSeen<FailureRuleView>> ruleLists_;
};

void TreeWalker::linkage(std::uint32_t address, const RecordBytes& head) {
    const std::string label = walk_.uniqueLabel("Linkage");
    RecordBytes bytes = head;
    ListRead gauges;
    if (walk_.followable(label, address, kLinkageHeadSize)) {
        gauges = walk_.readList(label + ".gauges", address + kLinkageHeadSize, kGaugeEntry.size(),
                                limits_.maxGauges, "null entry", isNull);
        bytes.append(gauges.bytes);
    }

    RecordBuilder record(walk_, kLinkageType, label, address, bytes);
    record.fields(kLinkage, [&](const FieldSpec&, const Field& field) {
        if (field.name == "moduleId" && field.word != kModuleId) {
            walk_.flag("module-id", record.where(field.name),
                       hex(field.word) + " is not the expected " + hex(kModuleId));
        }
    });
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

    if (!gauges.ended) return;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        gauge(i, headers[i], label + "." + indexed("gauges", i));
    }
}

void TreeWalker::gauge(std::size_t index, std::uint32_t header, const std::string& where) {
    if (!walk_.followable(where, header, kGaugeHeader.size())) return;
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
        if (field.name == "gaugeName" && !name.problem.empty()) {
            walk_.flag("gauge-name", record.where(field.name), name.problem);
        }
    });
    GaugeView& view = gauge.view;
    view.headerAddress = header;
    view.headerVersion = record.word("headerVersion");
    view.name = name.name.value_or("");
    view.elementRoots = record.word("elementRoots");
    for (std::size_t i = 0; i < std::size(kGaugeRoutineNames); ++i) {
        view.routines[i] = record.word(kGaugeRoutineNames[i]);
    }
    view.nominalWidth = record.word("nominalWidth");
    const std::string rootsWhere = record.where("elementRoots");
    record.finish();

    if (!name.bytes.empty()) {
        FieldSpec text = kGaugeNameText;
        text.size = static_cast<std::uint32_t>(name.bytes.size());
        RecordBuilder nameRecord(walk_, kNameType, walk_.uniqueLabel(gauge.prefix + ".name"),
                                 nameAddress, RecordBytes(name.bytes));
        nameRecord.field(text);
        nameRecord.finish();
    }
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
    const auto window = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::uint64_t{limits_.maxNameLength} + 1, walk_.bytesToImageEnd(address)));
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
    const auto nul = std::find(out.bytes.begin(), out.bytes.end(), std::uint8_t{0});
    if (nul != out.bytes.end()) {
        out.name.emplace(out.bytes.begin(), nul);
        out.bytes.erase(nul + 1, out.bytes.end());
        return out;
    }
    const std::string start = "the name at " + hex(address);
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
    const bool plain = name.name && !name.name->empty() && name.name->size() <= 64 &&
                       std::all_of(name.name->begin(), name.name->end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '_' || c == '-';
                       });
    const std::string base = plain ? *name.name : "gauge" + std::to_string(index);
    std::string prefix = base;
    for (int n = 2; prefixes_.contains(prefix); ++n) prefix = base + std::to_string(n);
    prefixes_.insert(prefix);
    return prefix;
}

void TreeWalker::roots(Gauge& gauge, std::uint32_t address, const std::string& where) {
    if (address == 0) {
        walk_.flag("no-root-element", where, "is null: the gauge has no root element");
        return;
    }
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
    const std::size_t index = gauge.view.elements.size();
    tree(gauge, Pending{root, rootWhere});
    if (gauge.view.elements.size() > index) gauge.view.root = index;
}

// Depth first, root first, children in list order; a stack rather than recursion, so that
// a deep chain in hostile memory cannot exhaust the native stack.
void TreeWalker::tree(Gauge& gauge, Pending root) {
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

// The typed view of an element whose fields are all added.
ElementView elementView(const RecordBuilder& record) {
    ElementView view{};
    view.address = record.address();
    view.elementKind = record.word("elementKind");
    view.resourceId = record.word("resourceId");
    view.positionX = record.signedWord("position.x");
    view.positionY = record.signedWord("position.y");
    view.gauge = record.word("gauge");
    view.nextElements = record.word("nextElements");
    view.failureRulesAddress = record.word("failureRules");
    view.imageFlags = record.word("imageFlags");
    if (view.elementKind == kBitmapKind) view.imageInfo = record.word("imageInfo");
    if (view.elementKind != kTextKind) return view;
    for (std::uint32_t i = 0; i < kTextSourceCount; ++i) {
        const std::string source = indexed("sources", i);
        view.sources.push_back({.address = view.address + kTextSources + kBindingSize * i,
                                .varId = record.word(source + ".varId"),
                                .value = record.number(source + ".value")});
    }
    view.textCallback = record.word("textCallback");
    view.textBuffer = record.word("textBuffer");
    view.boxWidth = record.signedWord("boxSize.width");
    view.boxHeight = record.signedWord("boxSize.height");
    view.textColor = record.word("textColor");
    view.backColor = record.word("backColor");
    view.highlightColor = record.word("highlightColor");
    view.fontName = record.text("fontName");
    view.fontWeight = record.word("fontWeight");
    view.fontCharset = record.word("fontCharset");
    view.textFormat = record.word("textFormat");
    view.charCount = record.word("charCount");
    return view;
}

std::vector<TreeWalker::Pending> TreeWalker::element(Gauge& gauge, const Pending& pending) {
    const std::optional<RecordBytes> bytes = readElement(gauge, pending);
    if (!bytes) return {};
    const ElementLayout layout = elementLayout(bytes->u32(kElementKind));
    RecordBuilder record(walk_, layout.type, walk_.uniqueLabel(gauge.prefix + layout.label),
                         pending.address, *bytes);
    const auto check = [&](const FieldSpec& spec, const Field& field) {
        checkElementField(gauge, record, spec, field);
    };
    record.fields(kElementBase, check);
    if (layout.tail) record.fields(*layout.tail, check);
    ElementView view = elementView(record);
    const std::string rulesWhere = record.where("failureRules");
    const std::string childrenWhere = record.where("nextElements");
    record.finish();

    const std::size_t index = gauge.view.elements.size();
    if (view.elementKind == kTextKind && !gauge.view.text) gauge.view.text = index;
    gauge.view.elements.push_back(std::move(view));
    return followLists(gauge, index, rulesWhere, childrenWhere);
}

std::optional<RecordBytes> TreeWalker::readElement(Gauge& gauge, const Pending& pending) {
    const std::uint32_t address = pending.address;
    if (!walk_.followable(pending.where, address, kElementBaseSize)) return std::nullopt;
    if (!elements_.insert(address).second) {
        walk_.flag("element-cycle", pending.where,
                   "element " + hex(address) + " is seen twice: the tree has a cycle");
        return std::nullopt;
    }
    if (gauge.elementCount >= limits_.maxElements) {
        walk_.flag("element-limit", pending.where,
                   "the tree has more than " + std::to_string(limits_.maxElements) +
                       " elements; the rest is not followed");
        return std::nullopt;
    }
    ++gauge.elementCount;

    auto base = walk_.read(address, kElementBaseSize);
    if (!base) {
        walk_.flag("record-unreadable", pending.where,
                   "element at " + hex(address) + " cannot be read: " + base.error().message);
        return std::nullopt;
    }
    const std::uint32_t size = elementLayout(base->u32(kElementKind)).size();
    if (size == kElementBaseSize) return *base;
    if (!walk_.followable(pending.where, address, size)) return std::nullopt;
    auto whole = walk_.read(address, size);
    if (!whole) {
        walk_.flag("record-unreadable", pending.where,
                   "element at " + hex(address) + " cannot be read: " + whole.error().message);
        return std::nullopt;
    }
    return *whole;
}

// The element's conventions, each checked as its field is added.
void TreeWalker::checkElementField(const Gauge& gauge, const RecordBuilder& record,
                                   const FieldSpec& spec, const Field& field) {
    const std::string_view name = spec.name;
    if (name == "elementKind" && !elementLayout(field.word).tail) {
        walk_.flag("element-kind", record.where(field.name),
                   "unknown elementKind " + std::to_string(field.word) + " at " +
                       hex(record.address()) + "; read as its " + std::to_string(kElementBaseSize) +
                       "-byte base only");
    } else if (name == "gauge" && field.word != gauge.view.headerAddress) {
        walk_.flag("gauge-backlink", record.where(field.name),
                   hex(field.word) + " does not point back to its header " +
                       hex(gauge.view.headerAddress));
    } else if (name == "previousElement" && field.word != 0) {
        walk_.flag("previous-element", record.where(field.name), hex(field.word) + " is not null");
    } else if (name == "fontName") {
        checkFontName(record, field);
    } else if (name == "charCount" && field.word == 0) {
        walk_.flag("char-count", record.where(field.name),
                   "is 0: the text element shows no characters");
    }
}

void TreeWalker::checkFontName(const RecordBuilder& record, const Field& field) {
    const std::vector<std::uint8_t>& raw = field.raw;
    const auto nul = std::find(raw.begin(), raw.end(), std::uint8_t{0});
    if (nul == raw.end()) {
        walk_.flag("font-name", record.where(field.name),
                   "has no NUL within its " + std::to_string(field.size) + " bytes");
        return;
    }
    const auto stray = std::find_if(nul, raw.end(), [](std::uint8_t b) { return b != 0; });
    if (stray != raw.end()) {
        walk_.flag("font-name", record.where(field.name),
                   "byte +" + std::to_string(stray - raw.begin()) + " after the NUL is not 0");
    }
}

std::vector<TreeWalker::Pending> TreeWalker::followLists(Gauge& gauge, std::size_t index,
                                                         const std::string& rulesWhere,
                                                         const std::string& childrenWhere) {
    ElementView& stored = gauge.view.elements[index];
    if (stored.failureRulesAddress != 0) {
        if (auto rules = failureRules(gauge, stored.failureRulesAddress, rulesWhere)) {
            stored.failureRules = rules->entries;
        }
    }
    std::vector<Pending> children;
    if (stored.nextElements != 0) {
        if (auto list = childList(gauge, stored.nextElements, childrenWhere)) {
            stored.children = list->entries;
            for (std::size_t i = 0; i < list->entries.size(); ++i) {
                children.push_back(
                    Pending{list->entries[i], list->label + "." + indexed("entries", i)});
            }
        }
    }
    return children;
}

std::optional<ListSeen<std::uint32_t>> TreeWalker::childList(Gauge& gauge, std::uint32_t address,
                                                             const std::string& where) {
    if (auto seen = childLists_.find(address); seen != childLists_.end()) return seen->second;
    if (!walk_.followable(where, address, kElementEntry.size())) return std::nullopt;
    const std::string label = walk_.uniqueLabel(gauge.prefix + ".children");
    const ListRead list = walk_.readList(label, address, kElementEntry.size(), limits_.maxChildren,
                                         "null entry", isNull);
    if (list.bytes.size() == 0) return std::nullopt;
    RecordBuilder record(walk_, kChildListType, label, address, list.bytes);
    ListSeen<std::uint32_t> seen{label, pointerEntries(record, kElementEntry, "entries", 0, list)};
    record.finish();
    if (!list.ended) return std::nullopt;
    childLists_.emplace(address, seen);
    return seen;
}

std::optional<ListSeen<FailureRuleView>> TreeWalker::failureRules(Gauge& gauge,
                                                                  std::uint32_t address,
                                                                  const std::string& where) {
    if (auto seen = ruleLists_.find(address); seen != ruleLists_.end()) return seen->second;
    const std::uint32_t size = kFailureRule.size();
    if (!walk_.followable(where, address, size)) return std::nullopt;
    const std::string label = walk_.uniqueLabel(gauge.prefix + ".failureRules");
    const ListRead list =
        walk_.readList(label, address, size, limits_.maxFailureRules, "{0, 0} end entry", isNull);
    if (list.bytes.size() == 0) return std::nullopt;
    RecordBuilder record(walk_, kFailureRulesType, label, address, list.bytes);
    ListSeen<FailureRuleView> seen{label, {}};
    for (std::uint32_t i = 0; i < list.bytes.size() / size; ++i) {
        const std::string rule = indexed("rules", i);
        record.fields(kFailureRule, nullptr, rule, size * i);
        if (i < list.entries) {
            seen.entries.push_back(FailureRuleView{record.word(rule + ".failureKey"),
                                                   record.word(rule + ".failureAction")});
        }
    }
    record.finish();
    if (list.ended && list.entries == 0) {
        walk_.flag("failure-rules-empty", label,
                   "holds only the end entry: an element without rules holds null");
    }
    if (!list.ended) return std::nullopt;
    ruleLists_.emplace(address, seen);
    return seen;
}

}  // namespace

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
    walk.resolveTargets();
    return view;
}

MemoryReader imageReader(std::span<const std::uint8_t> image, std::uint32_t base) {
    return [image, base](std::uint32_t address,
                         std::uint32_t size) -> Result<std::vector<std::uint8_t>> {
        const std::uint64_t offset = std::uint64_t{address} - base;
        if (address < base || offset + size > image.size()) {
            return fail(byteCount(size) + " at " + hex(address) + " lie outside the image");
        }
        const auto from = image.begin() + static_cast<std::ptrdiff_t>(offset);
        return std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(size));
    };
}

}  // namespace gaugehost::records
