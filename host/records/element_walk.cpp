// The elements of a gauge's tree: each read as its kind's table gives it, checked field by
// field, then its failure rules and child list.

#include <algorithm>

#include "records/module_records.h"
#include "records/tree_walker.h"

namespace gaugehost::records::detail {

namespace {

// How an element of each kind is listed and what follows its base.
struct ElementLayout {
    // Record type handed to RecordBuilder, such as kBitmapType for a bitmap element.
    const char* type;
    // Suffix added to the gauge's prefix before walk_.uniqueLabel makes the record's label.
    const char* label;
    const FieldTable* tail;  // null: an unknown kind, read as its base alone

    // Whole record size: 80 bytes for a bitmap (tail ends at 64 + 16), 312 for text (296 + 16),
    // and 60 for an unknown kind.
    std::uint32_t size() const { return tail ? tail->size() : kElementBaseSize; }
};

// Kind 0 gives the bitmap tail and kind 2 the text tail. Any other kind gets a null tail, so it is
// read, sized and checked as its 60-byte base alone.
ElementLayout elementLayout(std::uint32_t kind) {
    if (kind == kBitmapKind) return {kBitmapType, ".bitmap", &kBitmapTail};
    if (kind == kTextKind) return {kTextType, ".text", &kTextTail};
    return {kElementType, ".element", nullptr};
}

// The typed view of an element whose fields are all added.
ElementView elementView(const RecordBuilder& record) {
    // Value-initialised, so for a non-text element the text fields stay 0 and `sources` stays
    // empty.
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
    // imageInfo is read only for a bitmap, because only the bitmap tail has that field.
    if (view.elementKind == kBitmapKind) view.imageInfo = record.word("imageInfo");
    if (view.elementKind != kTextKind) return view;
    for (std::uint32_t i = 0; i < kTextSourceCount; ++i) {
        const std::string source = indexed("sources", i);
        // Each binding is 28 bytes, and the sources start 60 bytes in. So for i = 2 the binding's
        // address is element + 60 + 56.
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

}  // namespace

// Reads one element, adds its base fields and then its kind's tail, and checks each field as it is
// added. It appends the element's typed view to the gauge and returns its children as pending
// entries for the caller to walk next. An unreadable element returns no children and appends
// nothing.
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
    // These field locations are captured before finish(), so followLists can label findings about
    // the rules and the child list.
    const std::string rulesWhere = record.where("failureRules");
    const std::string childrenWhere = record.where("nextElements");
    record.finish();

    // Taken before the push, so it is the new element's index in `elements`.
    const std::size_t index = gauge.view.elements.size();
    // Only the first text element met in depth-first order becomes the gauge's text.
    if (view.elementKind == kTextKind && !gauge.view.text) gauge.view.text = index;
    gauge.view.elements.push_back(std::move(view));
    return followLists(gauge, index, rulesWhere, childrenWhere);
}

// Checks run in this order: the base range is followable, the address has not been seen, and the
// gauge is under its element limit. The 60-byte base is then read to learn the kind, and only a
// kind with a tail is checked and read again at its full size.
std::optional<RecordBytes> TreeWalker::readElement(Gauge& gauge, const Pending& pending) {
    const std::uint32_t address = pending.address;
    if (!walk_.followable(pending.where, address, kElementBaseSize)) return std::nullopt;
    // The address is recorded even when the limit check below then rejects it.
    if (!elements_.insert(address).second) {
        walk_.flag("element-cycle", pending.where,
                   "element " + hex(address) + " is seen twice: the tree has a cycle");
        return std::nullopt;
    }
    // The limit is counted per gauge, through gauge.elementCount.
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
    // Unknown kind: the base already read is the whole record.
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
    // Dispatches on the field's table name; each branch flags one convention, and all other fields
    // pass unchecked.
    const std::string_view name = spec.name;
    // The element is still kept and walked; only its kind is flagged.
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

// A font name must have a NUL inside its bytes, with only zeros after it. For example, with
// "Arial" the NUL sits at byte 5, so a nonzero byte at 9 is reported as "byte +9".
void TreeWalker::checkFontName(const RecordBuilder& record, const Field& field) {
    const std::vector<std::uint8_t>& raw = field.raw;
    const auto nul = std::find(raw.begin(), raw.end(), std::uint8_t{0});
    if (nul == raw.end()) {
        walk_.flag("font-name", record.where(field.name),
                   "has no NUL within its " + std::to_string(field.size) + " bytes");
        return;
    }
    // The search starts at the NUL itself, which is 0, so the first nonzero byte found lies after
    // it.
    const auto stray = std::find_if(nul, raw.end(), [](std::uint8_t b) { return b != 0; });
    if (stray != raw.end()) {
        walk_.flag("font-name", record.where(field.name),
                   "byte +" + std::to_string(stray - raw.begin()) + " after the NUL is not 0");
    }
}

// Fills the stored element's rules and children from their lists. Each child gets a pending entry
// named after the list's label and its index.
std::vector<TreeWalker::Pending> TreeWalker::followLists(Gauge& gauge, std::size_t index,
                                                         const std::string& rulesWhere,
                                                         const std::string& childrenWhere) {
    ElementView& stored = gauge.view.elements[index];
    if (stored.failureRulesAddress != 0) {
        if (auto rules = failureRules(gauge, stored.failureRulesAddress, rulesWhere)) {
            stored.failureRules = rules->entries;
        }
    }
    // Stays empty when nextElements is null or the child list cannot be used, so the walk stops
    // below this element.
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
    // Lists are cached by address, so a list shared by several elements is read and labelled once,
    // and later callers get the cached copy.
    if (auto seen = childLists_.find(address); seen != childLists_.end()) return seen->second;
    if (!walk_.followable(where, address, kElementEntry.size())) return std::nullopt;
    const std::string label = walk_.uniqueLabel(gauge.prefix + ".children");
    // Entries are read until an all-zero entry or until maxChildren entries.
    const ListRead list = walk_.readList(label, address, kElementEntry.size(), limits_.maxChildren,
                                         "null entry", &RecordBytes::zero);
    // Nothing could be read, so no record is made.
    if (list.bytes.size() == 0) return std::nullopt;
    RecordBuilder record(walk_, kChildListType, label, address, list.bytes);
    ListSeen<std::uint32_t> seen{label, pointerEntries(record, kElementEntry, "entries", 0, list)};
    // The record is finished even when the list never ended, so its bytes are still listed. Only
    // an ended list is cached and its children followed.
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
    // The list ends at an all-zero entry or after maxFailureRules entries.
    const ListRead list = walk_.readList(label, address, size, limits_.maxFailureRules,
                                         "{0, 0} end entry", &RecordBytes::zero);
    if (list.bytes.size() == 0) return std::nullopt;
    RecordBuilder record(walk_, kFailureRulesType, label, address, list.bytes);
    ListSeen<FailureRuleView> seen{label, {}};
    // Fields are added for every entry read, the end entry included, but only the first
    // list.entries go into the view. For example, three rules and an end entry make 32 bytes: 4
    // entries with fields, 3 rules kept.
    for (std::uint32_t i = 0; i < list.bytes.size() / size; ++i) {
        const std::string rule = indexed("rules", i);
        record.fields(kFailureRule, nullptr, rule, size * i);
        if (i < list.entries) {
            seen.entries.push_back(FailureRuleView{record.word(rule + ".failureKey"),
                                                   record.word(rule + ".failureAction")});
        }
    }
    record.finish();
    // The empty list is flagged, but it is still cached and returned.
    if (list.ended && list.entries == 0) {
        walk_.flag("failure-rules-empty", label,
                   "holds only the end entry: an element without rules holds null");
    }
    if (!list.ended) return std::nullopt;
    ruleLists_.emplace(address, seen);
    return seen;
}

}  // namespace gaugehost::records::detail
