#include "records/walk.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "common/little_endian.h"

namespace gaugehost::records::detail {

std::uint32_t RecordBytes::u32(std::uint32_t offset) const {
    if (std::uint64_t{offset} + 4 > bytes_.size()) return 0;
    return le32(bytes_, offset);
}

double RecordBytes::f64(std::uint32_t offset) const {
    // Each half reads as zero past the end, as u32 does.
    return std::bit_cast<double>(u32(offset) | std::uint64_t{u32(offset + 4)} << 32);
}

std::vector<std::uint8_t> RecordBytes::slice(std::uint32_t offset, std::uint32_t size) const {
    std::vector<std::uint8_t> out(size, 0);
    for (std::uint32_t i = 0; i < size && std::uint64_t{offset} + i < bytes_.size(); ++i) {
        out[i] = bytes_[offset + i];
    }
    return out;
}

void RecordBytes::append(const RecordBytes& more) {
    bytes_.insert(bytes_.end(), more.bytes_.begin(), more.bytes_.end());
}

Walk::Walk(const MemoryReader& memory, const ImageBounds& bounds, const ReaderLimits& limits,
           ModuleView& view)
    : memory_(memory), bounds_(bounds), limits_(limits), view_(view) {
    for (const Record& record : view_.records) labels_.insert(record.label);
}

Result<RecordBytes> Walk::read(std::uint32_t address, std::uint32_t size) const {
    auto bytes = memory_(address, size);
    if (!bytes) return passOn(bytes);
    if (bytes->size() != size) {
        return fail("reading " + std::to_string(size) + " bytes at " + hex(address) + " gave " +
                    std::to_string(bytes->size()));
    }
    return RecordBytes(std::move(*bytes));
}

bool Walk::inImage(std::uint32_t address, std::uint32_t size) const {
    const std::uint64_t end = std::uint64_t{bounds_.base} + bounds_.size;
    return address >= bounds_.base && std::uint64_t{address} + size <= end;
}

std::uint32_t Walk::bytesToImageEnd(std::uint32_t address) const {
    if (!inImage(address, 0)) return 0;
    return static_cast<std::uint32_t>(std::uint64_t{bounds_.base} + bounds_.size - address);
}

bool Walk::inCode(std::uint32_t address) const {
    // Without code ranges the image as a whole stands for them.
    if (bounds_.code.empty()) return inImage(address, 1);
    for (const auto& [begin, end] : bounds_.code) {
        if (address >= begin && address < end) return true;
    }
    return false;
}

void Walk::flag(std::string code, std::string where, std::string message) {
    view_.findings.push_back(Finding{std::move(where), std::move(message), std::move(code)});
}

namespace {

std::string imageRange(const ImageBounds& bounds) {
    std::string range = "[";
    range += hex(bounds.base) + ", ";
    range += hex(static_cast<std::uint32_t>(std::uint64_t{bounds.base} + bounds.size)) + ")";
    return range;
}

}  // namespace

bool Walk::followable(const std::string& where, std::uint32_t address, std::uint32_t size) {
    if (!inImage(address, size)) {
        flag("pointer-outside-image", where,
             hex(address) + " (" + std::to_string(size) + " bytes) lies outside the image " +
                 imageRange(bounds_));
        return false;
    }
    if (address % 4 != 0)
        flag("pointer-misaligned", where, hex(address) + " is not 4-byte aligned");
    return true;
}

void Walk::checkOptionalPointer(const std::string& where, std::uint32_t address) {
    if (address != 0 && !inImage(address, 1)) {
        flag("pointer-outside-image", where,
             hex(address) + " lies outside the image " + imageRange(bounds_));
    }
}

ListRead Walk::readList(const std::string& where, std::uint32_t address, std::uint32_t entrySize,
                        std::uint32_t maxEntries, std::string_view endName,
                        const std::function<bool(const RecordBytes&)>& isEnd) {
    ListRead list;
    for (std::uint64_t i = 0; i <= maxEntries; ++i) {
        const std::uint64_t entry = address + i * entrySize;
        if (entry > UINT32_MAX || !inImage(static_cast<std::uint32_t>(entry), entrySize)) {
            flag("pointer-outside-image", where,
                 "entry " + std::to_string(i) + " of the list at " + hex(address) +
                     " lies outside the image " + imageRange(bounds_) + " before its " +
                     std::string(endName));
            return list;
        }
        auto bytes = read(static_cast<std::uint32_t>(entry), entrySize);
        if (!bytes) {
            flag("record-unreadable", where,
                 "entry " + std::to_string(i) + " at " + hex(static_cast<std::uint32_t>(entry)) +
                     " cannot be read: " + bytes.error().message);
            return list;
        }
        list.bytes.append(*bytes);
        if (isEnd(*bytes)) {
            list.ended = true;
            return list;
        }
        list.entries = static_cast<std::uint32_t>(i + 1);
    }
    flag("list-unterminated", where,
         "no " + std::string(endName) + " within " + std::to_string(maxEntries) +
             " entries of the list at " + hex(address));
    return list;
}

std::string Walk::uniqueLabel(const std::string& base) {
    std::string label = base;
    for (int n = 2; labels_.contains(label); ++n) label = base + std::to_string(n);
    labels_.insert(label);
    return label;
}

const Record* Walk::findRecord(std::string_view type, std::uint32_t address) const {
    for (const Record& record : view_.records) {
        if (record.type == type && record.address == address) return &record;
    }
    return nullptr;
}

std::size_t Walk::addRecord(Record record) {
    view_.records.push_back(std::move(record));
    return view_.records.size() - 1;
}

void Walk::expectTarget(std::size_t record, std::size_t field, TargetKind kind) {
    pending_.push_back(PendingTarget{record, field, kind});
}

namespace {

bool accepts(TargetKind kind, const std::string& type) {
    switch (kind) {
        case TargetKind::header:
            return type == kHeaderType;
        case TargetKind::name:
            return type == kNameType;
        case TargetKind::roots:
            return type == kRootsType;
        case TargetKind::element:
            return type == kBitmapType || type == kTextType || type == kElementType;
        case TargetKind::childList:
            return type == kChildListType;
        case TargetKind::failureRules:
            return type == kFailureRulesType;
        case TargetKind::anyRecord:
            return true;
    }
    return false;
}

}  // namespace

void Walk::resolveTargets() {
    for (const PendingTarget& pending : pending_) {
        Field& field = view_.records[pending.record].fields[pending.field];
        if (field.word == 0) continue;
        for (const Record& record : view_.records) {
            if (record.address == field.word && accepts(pending.kind, record.type)) {
                field.target = record.label;
                break;
            }
        }
    }
    pending_.clear();
}

RecordBuilder::RecordBuilder(Walk& walk, std::string type, std::string label, std::uint32_t address,
                             RecordBytes bytes)
    : walk_(walk), bytes_(std::move(bytes)) {
    record_.type = std::move(type);
    record_.label = std::move(label);
    record_.address = address;
    record_.size = bytes_.size();
}

std::string RecordBuilder::where(std::string_view field) const {
    return record_.label + "." + std::string(field);
}

Field& RecordBuilder::add(std::string name, std::uint32_t offset, std::uint32_t size,
                          FieldRole role, FieldKind kind) {
    Field field{};
    field.name = std::move(name);
    field.offset = offset;
    field.size = size;
    field.role = role;
    field.kind = kind;
    field.raw = bytes_.slice(offset, size);
    if (size == 4) field.word = bytes_.u32(offset);
    record_.fields.push_back(std::move(field));
    return record_.fields.back();
}

std::uint32_t RecordBuilder::word(std::string name, std::uint32_t offset, FieldRole role) {
    return add(std::move(name), offset, 4, role, FieldKind::unsignedWord).word;
}

std::int32_t RecordBuilder::signedWord(std::string name, std::uint32_t offset) {
    add(std::move(name), offset, 4, FieldRole::fixed, FieldKind::signedWord);
    return bytes_.i32(offset);
}

std::uint32_t RecordBuilder::colour(std::string name, std::uint32_t offset) {
    return add(std::move(name), offset, 4, FieldRole::fixed, FieldKind::colour).word;
}

std::uint32_t RecordBuilder::pointer(std::string name, std::uint32_t offset, TargetKind target,
                                     FieldRole role) {
    const std::uint32_t value = add(std::move(name), offset, 4, role, FieldKind::pointer).word;
    // Host-filled pointers lead into the host's memory, not to records of the module.
    if (role != FieldRole::hostFilled) targets_.emplace_back(record_.fields.size() - 1, target);
    return value;
}

std::uint32_t RecordBuilder::routine(std::string name, std::uint32_t offset) {
    const std::string fieldName = name;
    const std::uint32_t value =
        add(std::move(name), offset, 4, FieldRole::fixed, FieldKind::routine).word;
    if (value != 0 && !walk_.inCode(value)) {
        walk_.flag("routine-outside-code", where(fieldName),
                   "routine " + hex(value) + " is not inside a code range");
    }
    return value;
}

double RecordBuilder::float64(std::string name, std::uint32_t offset, FieldRole role) {
    Field& field = add(std::move(name), offset, 8, role, FieldKind::float64);
    field.number = bytes_.f64(offset);
    return field.number;
}

std::string RecordBuilder::text(std::string name, std::uint32_t offset, std::uint32_t size) {
    Field& field = add(std::move(name), offset, size, FieldRole::fixed, FieldKind::text);
    const auto end = std::find(field.raw.begin(), field.raw.end(), std::uint8_t{0});
    field.text.assign(field.raw.begin(), end);
    return field.text;
}

void RecordBuilder::opaque(std::string name, std::uint32_t offset, std::uint32_t size) {
    add(std::move(name), offset, size, FieldRole::fixed, FieldKind::bytes);
}

void RecordBuilder::reserved(std::uint32_t offset, std::uint32_t size) {
    add("reserved", offset, size, FieldRole::reserved, FieldKind::bytes);
    for (std::uint32_t at = offset; at < offset + size; at += 4) {
        if (const std::uint32_t value = bytes_.u32(at); value != 0) {
            walk_.flag("reserved-not-zero", where("reserved"),
                       "reserved word at +" + std::to_string(at) + " is " + hex(value) + ", not 0");
            return;
        }
    }
}

std::uint32_t RecordBuilder::binding(const std::string& prefix, std::uint32_t offset,
                                     double& value) {
    const std::uint32_t varId = word(prefix + "varId", offset);
    const std::uint32_t varPointer =
        pointer(prefix + "varPointer", offset + 4, TargetKind::anyRecord);
    walk_.checkOptionalPointer(where(prefix + "varPointer"), varPointer);
    word(prefix + "varType", offset + 8);
    value = float64(prefix + "value", offset + 12, FieldRole::hostFilled);
    opaque(prefix + "priorValue", offset + 20, 8);
    return varId;
}

std::size_t RecordBuilder::finish() {
    const std::size_t index = walk_.addRecord(std::move(record_));
    for (const auto& [field, kind] : targets_) walk_.expectTarget(index, field, kind);
    return index;
}

}  // namespace gaugehost::records::detail
