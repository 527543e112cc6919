/*
 * Supplies the parts the record walks share. RecordBytes reads little-endian words from a byte
 * buffer, and reads past its end give zeros. Walk wraps the memory reader with image-bounds
 * checks, list reading, findings, unique labels and the module's record list. RecordBuilder turns
 * a FieldTable into a record's fields, running any check on each field as it is added. Its
 * finish() appends the record to the view and queues its pointer fields, and resolveTargets()
 * later names the record each queued pointer leads to.
 */
#include "records/walk.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "common/little_endian.h"

namespace gaugehost::records::detail {

// The 64-bit sum keeps an offset near UINT32_MAX from wrapping. A short record therefore reads as
// zeros instead of failing.
std::uint32_t RecordBytes::u32(std::uint32_t offset) const {
    if (std::uint64_t{offset} + 4 > bytes_.size()) return 0;
    return le32(bytes_, offset);
}

// The low word comes from `offset` and the high word from offset + 4.
double RecordBytes::f64(std::uint32_t offset) const {
    // Each half reads as zero past the end, as u32 does.
    return std::bit_cast<double>(u32(offset) | std::uint64_t{u32(offset + 4)} << 32);
}

// Bytes past the buffer's end are zero. For example, on an 8-byte record, slice(6, 4) gives bytes
// 6 and 7 followed by two zeros.
std::vector<std::uint8_t> RecordBytes::slice(std::uint32_t offset, std::uint32_t size) const {
    std::vector<std::uint8_t> out(size, 0);
    for (std::uint32_t i = 0; i < size && std::uint64_t{offset} + i < bytes_.size(); ++i) {
        out[i] = bytes_[offset + i];
    }
    return out;
}

// An empty buffer also counts as zero, since all_of holds on no elements.
bool RecordBytes::zero() const {
    return std::ranges::all_of(bytes_, [](std::uint8_t byte) { return byte == 0; });
}

void RecordBytes::append(const RecordBytes& more) {
    bytes_.insert(bytes_.end(), more.bytes_.begin(), more.bytes_.end());
}

// Labels already in the view are taken in, so a second walk over the same view, as the service
// calls do, cannot reuse one.
Walk::Walk(const MemoryReader& memory, const ImageBounds& bounds, const ReaderLimits& limits,
           ModuleView& view)
    : memory_(memory), bounds_(bounds), limits_(limits), view_(view) {
    for (const Record& record : view_.records) labels_.insert(record.label);
}

// A reader that returns fewer bytes than asked is treated as failing, so every RecordBytes from
// here has exactly `size` bytes.
Result<RecordBytes> Walk::read(std::uint32_t address, std::uint32_t size) const {
    auto bytes = memory_(address, size);
    if (!bytes) return passOn(bytes);
    if (bytes->size() != size) {
        return fail("reading " + std::to_string(size) + " bytes at " + hex(address) + " gave " +
                    std::to_string(bytes->size()));
    }
    return RecordBytes(std::move(*bytes));
}

// The end is computed in 64 bits so an image reaching the top of the 32-bit space does not wrap.
// For example, base 0xFFFFF000 with size 0x1000 gives an end of 0x100000000.
bool Walk::inImage(std::uint32_t address, std::uint32_t size) const {
    const std::uint64_t end = std::uint64_t{bounds_.base} + bounds_.size;
    return address >= bounds_.base && std::uint64_t{address} + size <= end;
}

// Size 0 lets an address equal to the image end pass, which yields 0. For example, with base
// 0x1000 and size 0x100, address 0x10F0 gives 0x10.
std::uint32_t Walk::bytesToImageEnd(std::uint32_t address) const {
    if (!inImage(address, 0)) return 0;
    return static_cast<std::uint32_t>(std::uint64_t{bounds_.base} + bounds_.size - address);
}

// Each code range is half-open: begin is inside, end is not.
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

// An address outside the image is flagged and refused, and the caller skips it. A misaligned
// address is only flagged, and is still followed.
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

// Null is allowed. Only the first byte's place in the image is checked, since the size of the data
// is not known here.
void Walk::checkOptionalPointer(const std::string& where, std::uint32_t address) {
    if (address != 0 && !inImage(address, 1)) {
        flag("pointer-outside-image", where,
             hex(address) + " lies outside the image " + imageRange(bounds_));
    }
}

// Reads up to maxEntries + 1 entries, so an end entry may follow maxEntries real ones. The bytes
// include the end entry when one is found, while `entries` counts only those before it. For
// example, with a limit of 2, the entries A, B, end give entries 2 and ended true. A, B, C gives
// entries 3, ended false and a list-unterminated finding. An entry outside the image or an
// unreadable entry returns what was read so far, with ended false.
ListRead Walk::readList(const std::string& where, std::uint32_t address, std::uint32_t entrySize,
                        std::uint32_t maxEntries, std::string_view endName,
                        const std::function<bool(const RecordBytes&)>& isEnd) {
    ListRead list;
    for (std::uint64_t i = 0; i <= maxEntries; ++i) {
        // Computed in 64 bits so that a list running past 4 GiB is caught as lying outside the
        // image instead of wrapping.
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

// Gives the base itself, then base2, base3 and so on, taking the first that no record uses yet.
std::string Walk::uniqueLabel(const std::string& base) {
    std::string label = base;
    for (int n = 2; labels_.contains(label); ++n) label = base + std::to_string(n);
    labels_.insert(label);
    return label;
}

// Returns the first record with both that type and that address, or null.
const Record* Walk::findRecord(std::string_view type, std::uint32_t address) const {
    for (const Record& record : view_.records) {
        if (record.type == type && record.address == address) return &record;
    }
    return nullptr;
}

// Records are referred to by index because push_back may reallocate the vector and leave pointers
// into it dangling.
std::size_t Walk::addRecord(Record record) {
    view_.records.push_back(std::move(record));
    return view_.records.size() - 1;
}

void Walk::expectTarget(std::size_t record, std::size_t field, Target target) {
    pending_.push_back(PendingTarget{record, field, target});
}

namespace {

// Decides which record types a pointer of each target kind may name. An element pointer may name a
// bitmap, text or element record.
bool accepts(Target target, const std::string& type) {
    switch (target) {
        case Target::none:
            return false;
        case Target::header:
            return type == kHeaderType;
        case Target::name:
            return type == kNameType;
        case Target::roots:
            return type == kRootsType;
        case Target::element:
            return type == kBitmapType || type == kTextType || type == kElementType;
        case Target::childList:
            return type == kChildListType;
        case Target::failureRules:
            return type == kFailureRulesType;
        case Target::anyRecord:
            return true;
    }
    return false;
}

}  // namespace

// Null pointers are skipped. The first record at the pointer's address of an accepted type gives
// the target label, and a pointer with no such record keeps no target. Pending targets are cleared
// so a later call does not resolve them again.
void Walk::resolveTargets() {
    for (const PendingTarget& pending : pending_) {
        Field& field = view_.records[pending.record].fields[pending.field];
        if (field.word == 0) continue;
        for (const Record& record : view_.records) {
            if (record.address == field.word && accepts(pending.target, record.type)) {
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

std::string indexed(std::string_view name, std::size_t index) {
    return std::string(name) + "[" + std::to_string(index) + "]";
}

namespace {

// A field's full name inside `entry` ("rules[1]"), or its own outside any.
std::string nameIn(std::string_view entry, std::string_view name) {
    // For example, entry "rules[1]" and name "id" give "rules[1].id". An unnamed field inside
    // entry "gauges[0]" takes the name "gauges[0]".
    if (entry.empty()) return std::string(name);
    if (name.empty()) return std::string(entry);
    return std::string(entry) + "." + std::string(name);
}

}  // namespace

// A spec with nested entries expands to `count` copies, each at base + offset + i × entry size.
// For example, offset 8 and a 12-byte entry put rules[0] at base + 8 and rules[1] at base + 20.
// The check runs once per leaf field, on the field just added.
void RecordBuilder::fields(const FieldTable& table, const FieldCheck& check, std::string_view entry,
                           std::uint32_t base) {
    for (const FieldSpec& spec : table) {
        if (spec.entries != nullptr) {
            const std::string name = nameIn(entry, spec.name);
            for (std::uint32_t i = 0; i < spec.count; ++i) {
                fields(*spec.entries, check, indexed(name, i),
                       base + spec.offset + i * spec.entries->size());
            }
            continue;
        }
        field(spec, entry, base);
        if (check) check(spec, record_.fields.back());
    }
}

void RecordBuilder::field(const FieldSpec& spec, std::string_view entry, std::uint32_t base) {
    Field& field = add(spec, nameIn(entry, spec.name), base + spec.offset);
    switch (spec.kind) {
        case FieldKind::routine:
            if (field.word != 0 && !walk_.inCode(field.word)) {
                walk_.flag("routine-outside-code", where(field.name),
                           "routine " + hex(field.word) + " is not inside a code range");
            }
            break;
        case FieldKind::pointer:
            // Host-filled pointers lead into the host's memory, not to records of the module.
            if (spec.role == FieldRole::hostFilled) break;
            // Only the field's index is kept here. It becomes a pending target in finish(), once
            // the record's own index is known.
            targets_.emplace_back(record_.fields.size() - 1, spec.target);
            // Data the walk does not follow must still lie in the image.
            if (spec.target == Target::anyRecord) {
                walk_.checkOptionalPointer(where(field.name), field.word);
            }
            break;
        case FieldKind::float64:
            // field.offset is the offset within the whole record, entry base included, so this
            // reads the field's own bytes.
            field.number = bytes_.f64(field.offset);
            break;
        case FieldKind::text:
            // The text stops at the first NUL or at the field's end, whichever comes first.
            field.text.assign(field.raw.begin(),
                              std::find(field.raw.begin(), field.raw.end(), std::uint8_t{0}));
            break;
        case FieldKind::bytes:
            if (spec.role == FieldRole::reserved) checkReserved(field);
            break;
        case FieldKind::unsignedWord:
        case FieldKind::signedWord:
        case FieldKind::colour:
            break;
    }
}

// word is set only for 4-byte fields, so wider or narrower fields keep word 0. raw is zero-padded
// where the record is shorter than the field.
Field& RecordBuilder::add(const FieldSpec& spec, std::string name, std::uint32_t offset) {
    Field field{};
    field.name = std::move(name);
    field.offset = offset;
    field.size = spec.size;
    field.role = spec.role;
    field.kind = spec.kind;
    field.raw = bytes_.slice(offset, spec.size);
    if (spec.size == 4) field.word = bytes_.u32(offset);
    record_.fields.push_back(std::move(field));
    return record_.fields.back();
}

// Checks the field in 4-byte steps from its offset and flags only the first non-zero word found.
void RecordBuilder::checkReserved(const Field& field) {
    for (std::uint32_t at = field.offset; at < field.offset + field.size; at += 4) {
        if (const std::uint32_t value = bytes_.u32(at); value != 0) {
            walk_.flag("reserved-not-zero", where(field.name),
                       "reserved word at +" + std::to_string(at) + " is " + hex(value) + ", not 0");
            return;
        }
    }
}

// Returns the first field of that name. The lookups below give 0 or an empty string for a name
// that is not there, so a misspelt name reads as zero without any finding.
const Field* RecordBuilder::find(std::string_view name) const {
    for (const Field& field : record_.fields) {
        if (field.name == name) return &field;
    }
    return nullptr;
}

std::uint32_t RecordBuilder::word(std::string_view name) const {
    const Field* field = find(name);
    return field ? field->word : 0;
}

std::int32_t RecordBuilder::signedWord(std::string_view name) const {
    return static_cast<std::int32_t>(word(name));
}

double RecordBuilder::number(std::string_view name) const {
    const Field* field = find(name);
    return field ? field->number : 0;
}

std::string RecordBuilder::text(std::string_view name) const {
    const Field* field = find(name);
    return field ? field->text : std::string();
}

// Moves the record into the view, so reads such as word() and where() must come before this call.
// Then queues the pointer fields against the new record's index for resolveTargets().
std::size_t RecordBuilder::finish() {
    const std::size_t index = walk_.addRecord(std::move(record_));
    for (const auto& [field, kind] : targets_) walk_.expectTarget(index, field, kind);
    return index;
}

}  // namespace gaugehost::records::detail
