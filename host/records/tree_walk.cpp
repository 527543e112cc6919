// The record tree from the Linkage record down: gauges, their names, root arrays, elements,
// child lists and failure rules.

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "records/module_records.h"
#include "records/walk.h"

namespace gaugehost::records {
namespace {

using namespace detail;

std::string indexed(std::string_view name, std::size_t index) {
    return std::string(name) + "[" + std::to_string(index) + "]";
}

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
    void checkFontName(const RecordBuilder& record, const std::vector<std::uint8_t>& raw);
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
        gauges = walk_.readList(label + ".gauges", address + kLinkageHeadSize, 4, limits_.maxGauges,
                                "null entry",
                                [](const RecordBytes& entry) { return entry.u32(0) == 0; });
        bytes.append(gauges.bytes);
    }

    RecordBuilder record(walk_, kLinkageType, label, address, bytes);
    ModuleView& view = walk_.view();
    view.linkageAddress = address;
    view.moduleId = record.word("moduleId", 0);
    if (view.moduleId != kModuleId) {
        walk_.flag("module-id", record.where("moduleId"),
                   hex(view.moduleId) + " is not the expected " + hex(kModuleId));
    }
    view.moduleStart = record.routine("moduleStart", 4);
    view.moduleStop = record.routine("moduleStop", 8);
    view.moduleFlags = record.word("moduleFlags", 12);
    view.modulePriority = record.word("modulePriority", 16);
    view.moduleVersion = record.word("moduleVersion", 20);
    std::vector<std::uint32_t> headers;
    for (std::uint32_t i = 0; i < gauges.bytes.size() / 4; ++i) {
        const std::uint32_t header =
            record.pointer(indexed("gauges", i), kLinkageHeadSize + 4 * i, TargetKind::header);
        if (i < gauges.entries) headers.push_back(header);
    }
    record.finish();

    if (!gauges.ended) return;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        gauge(i, headers[i], label + "." + indexed("gauges", i));
    }
}

void TreeWalker::gauge(std::size_t index, std::uint32_t header, const std::string& where) {
    if (!walk_.followable(where, header, kHeaderSize)) return;
    if (!headers_.insert(header).second) {
        walk_.flag("header-repeated", where, "header " + hex(header) + " is listed twice");
        return;
    }
    auto bytes = walk_.read(header, kHeaderSize);
    if (!bytes) {
        walk_.flag("record-unreadable", where,
                   "header at " + hex(header) + " cannot be read: " + bytes.error().message);
        return;
    }

    // The name comes first: every label of the gauge starts with it.
    const std::uint32_t nameAddress = bytes->u32(4);
    const NameRead name = readName(nameAddress);
    Gauge gauge;
    gauge.prefix = prefixFor(name, index);

    RecordBuilder record(walk_, kHeaderType, walk_.uniqueLabel(gauge.prefix + ".header"), header,
                         *bytes);
    GaugeView& view = gauge.view;
    view.headerAddress = header;
    view.headerVersion = record.word("headerVersion", 0);
    if (view.headerVersion != kHeaderVersion) {
        walk_.flag("header-version", record.where("headerVersion"),
                   std::to_string(view.headerVersion) + " is not the expected " +
                       std::to_string(kHeaderVersion));
    }
    record.pointer("gaugeName", 4, TargetKind::name);
    if (!name.problem.empty()) walk_.flag("gauge-name", record.where("gaugeName"), name.problem);
    view.name = name.name.value_or("");
    view.elementRoots = record.pointer("elementRoots", 8, TargetKind::roots);
    for (std::uint32_t i = 0; i < 7; ++i) {
        view.routines[i] = record.routine(kGaugeRoutineNames[i], 12 + 4 * i);
    }
    record.reserved(40, 4);
    view.nominalWidth = record.word("nominalWidth", 44);
    record.word("nominalHeight", 48);
    record.word("adjustX", 52);
    record.word("adjustY", 56);
    record.reserved(60, 28);
    const std::string rootsWhere = record.where("elementRoots");
    record.finish();

    if (!name.bytes.empty()) {
        const auto size = static_cast<std::uint32_t>(name.bytes.size());
        RecordBuilder text(walk_, kNameType, walk_.uniqueLabel(gauge.prefix + ".name"), nameAddress,
                           RecordBytes(name.bytes));
        text.text("text", 0, size);
        text.finish();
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
    if (!walk_.followable(where, address, 4)) return;
    auto bytes = walk_.read(address, 4);
    if (!bytes) {
        walk_.flag("record-unreadable", where,
                   "root array at " + hex(address) + " cannot be read: " + bytes.error().message);
        return;
    }
    RecordBuilder record(walk_, kRootsType, walk_.uniqueLabel(gauge.prefix + ".roots"), address,
                         *bytes);
    const std::uint32_t root = record.pointer("entries[0]", 0, TargetKind::element);
    const std::string rootWhere = record.where("entries[0]");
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

std::vector<TreeWalker::Pending> TreeWalker::element(Gauge& gauge, const Pending& pending) {
    const std::uint32_t address = pending.address;
    if (!walk_.followable(pending.where, address, kElementBaseSize)) return {};
    if (!elements_.insert(address).second) {
        walk_.flag("element-cycle", pending.where,
                   "element " + hex(address) + " is seen twice: the tree has a cycle");
        return {};
    }
    if (gauge.elementCount >= limits_.maxElements) {
        walk_.flag("element-limit", pending.where,
                   "the tree has more than " + std::to_string(limits_.maxElements) +
                       " elements; the rest is not followed");
        return {};
    }
    ++gauge.elementCount;

    auto base = walk_.read(address, kElementBaseSize);
    if (!base) {
        walk_.flag("record-unreadable", pending.where,
                   "element at " + hex(address) + " cannot be read: " + base.error().message);
        return {};
    }
    const std::uint32_t kind = base->u32(0);
    const bool bitmap = kind == kBitmapKind;
    const bool text = kind == kTextKind;
    const std::uint32_t size = bitmap ? kBitmapSize : text ? kTextSize : kElementBaseSize;
    RecordBytes bytes = *base;
    if (size > kElementBaseSize) {
        if (!walk_.followable(pending.where, address, size)) return {};
        auto whole = walk_.read(address, size);
        if (!whole) {
            walk_.flag("record-unreadable", pending.where,
                       "element at " + hex(address) + " cannot be read: " + whole.error().message);
            return {};
        }
        bytes = *whole;
    }

    const char* type = bitmap ? kBitmapType : text ? kTextType : kElementType;
    const char* what = bitmap ? ".bitmap" : text ? ".text" : ".element";
    RecordBuilder record(walk_, type, walk_.uniqueLabel(gauge.prefix + what), address, bytes);
    ElementView view{};
    view.address = address;
    view.elementKind = record.word("elementKind", 0);
    if (!bitmap && !text) {
        walk_.flag("element-kind", record.where("elementKind"),
                   "unknown elementKind " + std::to_string(kind) + " at " + hex(address) +
                       "; read as its 60-byte base only");
    }
    view.resourceId = record.word("resourceId", 4);
    view.positionX = record.signedWord("position.x", 8);
    view.positionY = record.signedWord("position.y", 12);
    record.signedWord("previousPosition.x", 16);
    record.signedWord("previousPosition.y", 20);
    record.signedWord("offset.x", 24);
    record.signedWord("offset.y", 28);
    view.gauge = record.pointer("gauge", 32, TargetKind::header);
    if (view.gauge != gauge.view.headerAddress) {
        walk_.flag("gauge-backlink", record.where("gauge"),
                   hex(view.gauge) + " does not point back to its header " +
                       hex(gauge.view.headerAddress));
    }
    const std::uint32_t previous = record.pointer("previousElement", 36, TargetKind::element);
    if (previous != 0) {
        walk_.flag("previous-element", record.where("previousElement"),
                   hex(previous) + " is not null");
    }
    view.nextElements = record.pointer("nextElements", 40, TargetKind::childList);
    view.failureRulesAddress = record.pointer("failureRules", 44, TargetKind::failureRules);
    view.imageFlags = record.word("imageFlags", 48);
    record.word("instrumentFlags", 52);
    record.word("reservedFlags", 56);

    if (bitmap) {
        view.imageInfo =
            record.pointer("imageInfo", 60, TargetKind::anyRecord, FieldRole::hostFilled);
        record.reserved(64, 16);
    }
    if (text) {
        for (std::uint32_t i = 0; i < 3; ++i) {
            const std::uint32_t at = kTextSources + kBindingSize * i;
            VarBindingView source{.address = address + at, .varId = 0, .value = 0};
            source.varId = record.binding(indexed("sources", i) + ".", at, source.value);
            view.sources.push_back(source);
        }
        record.reserved(144, 36);
        view.textCallback = record.routine("textCallback", 180);
        view.textBuffer =
            record.pointer("textBuffer", 184, TargetKind::anyRecord, FieldRole::hostFilled);
        record.reserved(188, 4);
        view.boxWidth = record.signedWord("boxSize.width", 192);
        view.boxHeight = record.signedWord("boxSize.height", 196);
        record.reserved(200, 8);
        view.textColor = record.colour("textColor", 208);
        view.backColor = record.colour("backColor", 212);
        view.highlightColor = record.colour("highlightColor", 216);
        record.reserved(220, 28);
        view.fontName = record.text("fontName", 248, kFontNameSize);
        checkFontName(record, bytes.slice(248, kFontNameSize));
        view.fontWeight = record.word("fontWeight", 280);
        view.fontCharset = record.word("fontCharset", 284);
        view.textFormat = record.word("textFormat", 288);
        view.charCount = record.word("charCount", 292);
        if (view.charCount == 0) {
            walk_.flag("char-count", record.where("charCount"),
                       "is 0: the text element shows no characters");
        }
        record.reserved(296, 16);
    }
    const std::string rulesWhere = record.where("failureRules");
    const std::string childrenWhere = record.where("nextElements");
    record.finish();

    const std::size_t index = gauge.view.elements.size();
    if (text && !gauge.view.text) gauge.view.text = index;
    gauge.view.elements.push_back(std::move(view));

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

void TreeWalker::checkFontName(const RecordBuilder& record, const std::vector<std::uint8_t>& raw) {
    const auto nul = std::find(raw.begin(), raw.end(), std::uint8_t{0});
    if (nul == raw.end()) {
        walk_.flag("font-name", record.where("fontName"), "has no NUL within its 32 bytes");
        return;
    }
    const auto stray = std::find_if(nul, raw.end(), [](std::uint8_t b) { return b != 0; });
    if (stray != raw.end()) {
        walk_.flag("font-name", record.where("fontName"),
                   "byte +" + std::to_string(stray - raw.begin()) + " after the NUL is not 0");
    }
}

std::optional<ListSeen<std::uint32_t>> TreeWalker::childList(Gauge& gauge, std::uint32_t address,
                                                             const std::string& where) {
    if (auto seen = childLists_.find(address); seen != childLists_.end()) return seen->second;
    if (!walk_.followable(where, address, 4)) return std::nullopt;
    const std::string label = walk_.uniqueLabel(gauge.prefix + ".children");
    const ListRead list =
        walk_.readList(label, address, 4, limits_.maxChildren, "null entry",
                       [](const RecordBytes& entry) { return entry.u32(0) == 0; });
    if (list.bytes.size() == 0) return std::nullopt;
    RecordBuilder record(walk_, kChildListType, label, address, list.bytes);
    ListSeen<std::uint32_t> seen{label, {}};
    for (std::uint32_t i = 0; i < list.bytes.size() / 4; ++i) {
        const std::uint32_t child =
            record.pointer(indexed("entries", i), 4 * i, TargetKind::element);
        if (i < list.entries) seen.entries.push_back(child);
    }
    record.finish();
    if (!list.ended) return std::nullopt;
    childLists_.emplace(address, seen);
    return seen;
}

std::optional<ListSeen<FailureRuleView>> TreeWalker::failureRules(Gauge& gauge,
                                                                  std::uint32_t address,
                                                                  const std::string& where) {
    if (auto seen = ruleLists_.find(address); seen != ruleLists_.end()) return seen->second;
    if (!walk_.followable(where, address, kFailureRuleSize)) return std::nullopt;
    const std::string label = walk_.uniqueLabel(gauge.prefix + ".failureRules");
    const ListRead list = walk_.readList(
        label, address, kFailureRuleSize, limits_.maxFailureRules, "{0, 0} end entry",
        [](const RecordBytes& rule) { return rule.u32(0) == 0 && rule.u32(4) == 0; });
    if (list.bytes.size() == 0) return std::nullopt;
    RecordBuilder record(walk_, kFailureRulesType, label, address, list.bytes);
    ListSeen<FailureRuleView> seen{label, {}};
    for (std::uint32_t i = 0; i < list.bytes.size() / kFailureRuleSize; ++i) {
        const std::string rule = indexed("rules", i);
        const std::uint32_t key = record.word(rule + ".failureKey", kFailureRuleSize * i);
        const std::uint32_t action = record.word(rule + ".failureAction", kFailureRuleSize * i + 4);
        if (i < list.entries) seen.entries.push_back(FailureRuleView{key, action});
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
