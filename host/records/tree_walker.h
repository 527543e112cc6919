#pragma once
// The walk of the record tree from the Linkage record down: gauges, their names, root arrays,
// elements, child lists and failure rules. Private to the record reader: tree_walk.cpp reads
// the gauges, element_walk.cpp the elements and their lists.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/module_records.h"
#include "records/walk.h"

namespace gaugehost::records::detail {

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

// The list's pointer entries, each a field named after its place ("gauges[0]"), from `base` in
// the record; returns those before the end entry.
std::vector<std::uint32_t> pointerEntries(RecordBuilder& record, const FieldTable& entry,
                                          std::string_view list, std::uint32_t base,
                                          const ListRead& read);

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

}  // namespace gaugehost::records::detail
