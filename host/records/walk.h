#pragma once
// One walk over a module's records: the reader, the image bounds, the view being filled, and
// the bookkeeping that keeps the walk finite (bounded lists, checked pointers) and the labels
// unique. Private to the record reader.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex.h"
#include "records/module_records.h"
#include "records/record_layout.h"

namespace gaugehost::records::detail {

// Record types as they appear in Record::type.
inline constexpr const char* kLinkageType = "LinkageRecord";
inline constexpr const char* kHeaderType = "GaugeHeader";
inline constexpr const char* kNameType = "GaugeName";
inline constexpr const char* kRootsType = "ElementRoots";
inline constexpr const char* kBitmapType = "BitmapElement";
inline constexpr const char* kTextType = "TextElement";
inline constexpr const char* kElementType = "ElementBase";
inline constexpr const char* kChildListType = "ChildList";
inline constexpr const char* kFailureRulesType = "FailureRuleList";
inline constexpr const char* kMouseAreasType = "MouseAreaList";
inline constexpr const char* kBindingType = "VarBinding";

using namespace records::layout;

using gaugehost::hex;

// A record's bytes as read, at offsets from its field tables; a read past the end
// yields zeros rather than touching memory that is not there.
class RecordBytes {
  public:
    RecordBytes() = default;
    explicit RecordBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::uint32_t u32(std::uint32_t offset) const;
    double f64(std::uint32_t offset) const;
    std::vector<std::uint8_t> slice(std::uint32_t offset, std::uint32_t size) const;
    // Whether every byte is zero: a null pointer entry, a {0, 0} rule.
    bool zero() const;
    void append(const RecordBytes& more);
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    const std::vector<std::uint8_t>& data() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// A list of fixed-size entries as read. Not `ended`: no end entry within the limit, or the
// list ran into memory that is not there; either way it has been flagged.
struct ListRead {
    RecordBytes bytes;          // every entry read, the end entry included
    std::uint32_t entries = 0;  // entries before the end entry
    bool ended = false;
};

class Walk {
  public:
    Walk(const MemoryReader& memory, const ImageBounds& bounds, const ReaderLimits& limits,
         ModuleView& view);

    const ReaderLimits& limits() const { return limits_; }
    ModuleView& view() { return view_; }

    // Exactly `size` bytes at `address`, or the reader's error.
    Result<RecordBytes> read(std::uint32_t address, std::uint32_t size) const;

    bool inImage(std::uint32_t address, std::uint32_t size) const;
    // Bytes from `address` (inside the image) to the image's end.
    std::uint32_t bytesToImageEnd(std::uint32_t address) const;
    bool inCode(std::uint32_t address) const;

    // A finding: its stable code, where it is, what is wrong.
    void flag(std::string code, std::string where, std::string message);

    // A pointer to a record of `size` bytes that the walk is about to follow: flags it at
    // `where` and returns false when it lies outside the image. A misaligned record is
    // flagged but still followed.
    bool followable(const std::string& where, std::uint32_t address, std::uint32_t size);
    // A pointer that may be null and is not followed: flagged when it lies outside the image.
    void checkOptionalPointer(const std::string& where, std::uint32_t address);

    // Entries of `entrySize` bytes from `address` up to and including the first one that
    // `isEnd` accepts, at most `maxEntries` before it. Problems are flagged at `where`.
    ListRead readList(const std::string& where, std::uint32_t address, std::uint32_t entrySize,
                      std::uint32_t maxEntries, std::string_view endName,
                      const std::function<bool(const RecordBytes&)>& isEnd);

    // `base` if no record uses it yet, else `base` followed by 2, 3, ...
    std::string uniqueLabel(const std::string& base);
    // The first record of `type` at `address`, or null.
    const Record* findRecord(std::string_view type, std::uint32_t address) const;

    // Called by RecordBuilder::finish.
    std::size_t addRecord(Record record);
    void expectTarget(std::size_t record, std::size_t field, Target target);
    // Fills in the `target` labels of every pointer field waiting for one.
    void resolveTargets();

  private:
    struct PendingTarget {
        std::size_t record;
        std::size_t field;
        Target target;
    };

    const MemoryReader& memory_;
    const ImageBounds& bounds_;
    ReaderLimits limits_;
    ModuleView& view_;
    std::set<std::string> labels_;
    std::vector<PendingTarget> pending_;
};

// Builds one Record from its bytes, field by field as the record's table gives them.
class RecordBuilder {
  public:
    // Sees each field as it is added, so that its findings fall in the table's order.
    using FieldCheck = std::function<void(const FieldSpec&, const Field&)>;

    RecordBuilder(Walk& walk, std::string type, std::string label, std::uint32_t address,
                  RecordBytes bytes);

    const std::string& label() const { return record_.label; }
    std::uint32_t address() const { return record_.address; }
    std::string where(std::string_view field) const;

    // Every field of `table`, at `base` + its offset. Inside an entry of a list ("rules[1]")
    // a field is named "rules[1].failureKey", an unnamed one after the entry alone; a field
    // of repeated records is added record by record ("sources[0].varId" ...).
    void fields(const FieldTable& table, const FieldCheck& check = nullptr,
                std::string_view entry = "", std::uint32_t base = 0);
    // One field, read as its kind says: a routine outside the code, a fixed pointer outside the
    // image, a nonzero reserved word is flagged.
    void field(const FieldSpec& spec, std::string_view entry = "", std::uint32_t base = 0);

    // A field added already, by its full name; null when there is none.
    const Field* find(std::string_view name) const;
    // Its value; 0 (or empty) when there is no such field.
    std::uint32_t word(std::string_view name) const;
    std::int32_t signedWord(std::string_view name) const;
    double number(std::string_view name) const;
    std::string text(std::string_view name) const;

    // Adds the record to the view; returns its index in view.records.
    std::size_t finish();

  private:
    Field& add(const FieldSpec& spec, std::string name, std::uint32_t offset);
    void checkReserved(const Field& field);

    Walk& walk_;
    Record record_;
    RecordBytes bytes_;
    std::vector<std::pair<std::size_t, Target>> targets_;
};

// "name[index]".
std::string indexed(std::string_view name, std::size_t index);

}  // namespace gaugehost::records::detail
