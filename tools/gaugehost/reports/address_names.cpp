// What the addresses of a module's image are.
#include "reports/address_names.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/printable.h"
#include "session/values.h"

namespace gaugehost::cli {

namespace {

// This is the longest string stringAt will show. The loop examines 65 bytes, so 64 characters
// followed by their NUL is the most accepted, and a longer run gives no name.
constexpr std::uint32_t kMaxStringShown = 64;

}  // namespace

// %x drops leading zeros, so 4096 gives "0x1000". Twelve bytes hold "0x", eight digits and the
// NUL.
std::string shortHex(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Fills all the lookups at once: import slots by their IAT address, named exports, and byAddress_
// with its running ends. findServicePointer runs last because it reads report_ and bounds_.
AddressNames::AddressNames(const InspectReport& report, std::span<const std::uint8_t> image,
                           const records::ImageBounds& bounds)
    : report_(report), image_(image), bounds_(bounds) {
    const std::uint32_t base = bounds.base;
    for (const pe::ImportedDll& dll : report.imports) {
        for (const pe::ImportedFunction& function : dll.functions) {
            // A slot's address is the image base plus the function's IAT RVA. If two functions
            // share a slot, the last one listed keeps it.
            imports_[base + function.iatRva] = importName(dll, function);
        }
    }
    if (report.exports) {
        for (const pe::Export& symbol : report.exports->exports) {
            // Exports without a name, and forwarders, are not entered under any address.
            if (symbol.name && !symbol.forwarder) {
                exports_[base + symbol.rva] = printable(*symbol.name);
            }
        }
    }
    for (const records::Record& record : report.view.records) {
        byAddress_.push_back({&record, 0});
    }
    std::ranges::sort(byAddress_, {}, [](const RecordSpan& span) { return span.record->address; });
    std::uint64_t furthest = 0;
    // furthestEnd is the running maximum of address + size, held in 64 bits so it cannot wrap.
    // Records [0x1000,+0x100) and [0x1010,+0x10) both get 0x1100.
    for (RecordSpan& span : byAddress_) {
        furthest = std::max<std::uint64_t>(furthest,
                                           std::uint64_t{span.record->address} + span.record->size);
        span.furthestEnd = furthest;
    }
    servicePointer_ = findServicePointer();
    // try_emplace keeps an export already named at that address. Only otherwise is the pointer
    // named as the ImportTable field.
    if (servicePointer_) exports_.try_emplace(*servicePointer_, "ImportTable.servicePointer");
}

void AddressNames::addRoutine(std::uint32_t address, const std::string& name) {
    // The first name given for an address stays. renameRoutine is the call that replaces it.
    routines_.try_emplace(address, name);
}

void AddressNames::renameRoutine(std::uint32_t address, const std::string& name) {
    // Overwrites any existing name, or adds one if the address had none.
    routines_[address] = name;
}

const std::string* AddressNames::routine(std::uint32_t address) const {
    const auto found = routines_.find(address);
    return found == routines_.end() ? nullptr : &found->second;
}

const std::string* AddressNames::import(std::uint32_t address) const {
    const auto found = imports_.find(address);
    return found == imports_.end() ? nullptr : &found->second;
}

std::optional<std::uint32_t> AddressNames::servicePointer() const {
    return servicePointer_;
}

// What the image holds at `address` for an operand of `size` bytes: a float or double where an
// x87 instruction reads it (`real`), else the word in hex; none for other sizes or outside.
std::optional<std::string> AddressNames::valueAt(std::uint32_t address, std::uint8_t size,
                                                 bool real) const {
    // Addresses below the base lie outside the image. The 64-bit offset keeps offset + size from
    // wrapping.
    if (address < bounds_.base) return std::nullopt;
    const std::uint64_t offset = address - bounds_.base;
    if (offset + size > image_.size()) return std::nullopt;
    const auto bytes = image_.subspan(offset, size);
    std::uint64_t word = 0;
    // Bytes are read little-endian: 78 56 34 12 with size 4 makes 0x12345678.
    for (std::size_t i = size; i-- > 0;) word = (word << 8) | bytes[i];
    char text[64];
    if (real && size == 4) {
        const auto value = std::bit_cast<float>(static_cast<std::uint32_t>(word));
        // to_chars with no precision writes the shortest text that reads back to the same float.
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        return std::string(text, end);
    }
    if (real && size == 8) return formatValue(std::bit_cast<double>(word));
    if (real && size == 10) {
        // The x87's own 80 bits, as this machine's long double holds them.
        static_assert(std::numeric_limits<long double>::digits == 64);
        long double value = 0;
        std::memcpy(&value, bytes.data(), 10);
        // 21 significant digits are enough to tell apart any two 64-bit-mantissa long doubles.
        std::snprintf(text, sizeof text, "%.21Lg", value);
        return std::string(text);
    }
    if (size == 1 || size == 2 || size == 4 || size == 8) {
        // The width is two hex digits per byte, so size 2 holding 0x1e prints as 0x001e.
        std::snprintf(text, sizeof text, "0x%0*llx", size * 2,
                      static_cast<unsigned long long>(word));
        return std::string(text);
    }
    // Sizes 3, 5 to 7, and 10 without real all land here.
    return std::nullopt;
}

// "<.rdata+0x8>": where in the image's sections an address the module names nothing at lies,
// which reads the same in a build whose sections moved.
std::optional<std::string> AddressNames::place(std::uint32_t address) const {
    // The first section whose virtual extent covers the address wins. The start is widened to 64
    // bits so that base plus virtual address cannot wrap.
    for (const pe::Section& section : report_.image->sections()) {
        const std::uint64_t start = std::uint64_t{bounds_.base} + section.virtualAddress;
        if (address < start || address - start >= section.virtualExtent()) continue;
        return "<" + printable(section.name) + "+" +
               shortHex(static_cast<std::uint32_t>(address - start)) + ">";
    }
    return std::nullopt;
}

// The name of what lies at `address`, if the module names it.
std::optional<std::string> AddressNames::name(std::uint32_t address) const {
    // This order settles overlaps: an import slot beats a routine, a routine beats a record field,
    // a field beats an export, and a string is tried last.
    if (const std::string* imported = import(address)) return *imported;
    if (const std::string* named = routine(address)) return *named;
    if (auto field = recordField(address)) return field;
    if (const auto exported = exports_.find(address); exported != exports_.end()) {
        return exported->second;
    }
    return stringAt(address);
}

// The first ImportTable entry's servicePointer: where the host leaves its services table.
std::optional<std::uint32_t> AddressNames::findServicePointer() const {
    for (const records::Record& record : report_.view.records) {
        // The first ImportTable record that has a field ending in servicePointer decides the
        // result.
        if (record.label != "ImportTable") continue;
        for (const records::Field& field : record.fields) {
            if (field.name.ends_with("servicePointer")) return record.address + field.offset;
        }
    }
    if (report_.exports) {
        for (const pe::Export& symbol : report_.exports->exports) {
            // Without such a record, an export named ImportTable is used, and the pointer is taken
            // to lie four bytes past it.
            if (symbol.name == "ImportTable") return bounds_.base + symbol.rva + 4;
        }
    }
    return std::nullopt;
}

// "corvan.text.sources[1].value (variable 335 unit selector ...)", "corvan.binding (...)".
std::optional<std::string> AddressNames::recordField(std::uint32_t address) const {
    // The records that start at or before `address`, latest first, while one of them or
    // those before it may still reach it.
    auto candidate = std::ranges::upper_bound(
        byAddress_, address, {}, [](const RecordSpan& span) { return span.record->address; });
    // Take records at 0x100 (size 0x40) and 0x110 (size 8), and the address 0x120. The record at
    // 0x110 ends first and is skipped, but its furthestEnd of 0x140 keeps the walk going, so 0x100
    // is found with offset 0x20.
    while (candidate != byAddress_.begin()) {
        --candidate;
        if (candidate->furthestEnd <= address) break;
        const records::Record& record = *candidate->record;
        if (address - record.address >= record.size) continue;
        const std::uint32_t offset = address - record.address;
        std::string name = printable(record.label);
        const records::Field* at = nullptr;
        // Where fields overlap, the last listed one that covers the offset is used.
        for (const records::Field& field : record.fields) {
            if (offset >= field.offset && offset - field.offset < field.size) at = &field;
        }
        // Offset 0 is named by the record alone. Inside a field the name gains .field, plus an
        // offset when past the field's start: offset 6 in a field that starts at 4 gives
        // label.field+2.
        if (offset != 0 && at != nullptr) {
            name += "." + at->name;
            if (offset != at->offset) name += "+" + std::to_string(offset - at->offset);
        } else if (offset != 0) {
            name += "+" + std::to_string(offset);
        }
        // A binding's value or the binding itself: the variable it holds.
        const bool value = at != nullptr && (at->name == "value" || at->name.ends_with(".value"));
        // Dropping the five characters of "value" turns sources[1].value into a search for
        // sources[1].varId, and a plain value into a search for varId.
        const std::string prefix = value ? at->name.substr(0, at->name.size() - 5) : "";
        if (offset == 0 || value) {
            for (const records::Field& field : record.fields) {
                if (field.name != prefix + "varId") continue;
                if (const auto id = variableOfField(field)) {
                    // Each record's variable names are built when first needed and cached by
                    // record address, which is why the map is mutable in this const method.
                    auto known = variableNames_.find(&record);
                    if (known == variableNames_.end()) {
                        known =
                            variableNames_.emplace(&record, variableNamesOf(report_, record)).first;
                    }
                    const std::string label = known->second.label(*id);
                    name += " (variable " + label + ")";
                }
            }
        }
        return name;
    }
    return std::nullopt;
}

// A NUL-ended string of printable bytes in the image's data, quoted.
std::optional<std::string> AddressNames::stringAt(std::uint32_t address) const {
    if (address < bounds_.base || address - bounds_.base >= image_.size()) return std::nullopt;
    for (const auto& [begin, end] : bounds_.code) {
        // Addresses inside code ranges are never read as strings.
        if (address >= begin && address < end) return std::nullopt;
    }
    const std::uint32_t offset = address - bounds_.base;
    std::string text;
    for (std::uint32_t i = offset; i < image_.size() && i - offset <= kMaxStringShown; ++i) {
        const auto c = static_cast<unsigned char>(image_[i]);
        // A NUL straight away gives no name. Control bytes other than newline and tab, and bytes
        // 0x7F and above, end the search with no name.
        if (c == 0) return text.empty() ? std::nullopt : std::optional(doubleQuoted(text));
        if (c < 0x20 && c != '\n' && c != '\t') return std::nullopt;
        if (c >= 0x7F) return std::nullopt;
        text += static_cast<char>(c);
    }
    return std::nullopt;
}

}  // namespace gaugehost::cli
