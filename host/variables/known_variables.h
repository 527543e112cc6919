#pragma once
// The host variables whose meaning is known: what each is called, its unit, and the values it
// ordinarily takes, for every report that names a variable and every control that sets one. A
// host variable is a 64-bit float known by its number; one not known here is shown by its number
// alone. A gauge may add names for variables of its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gaugehost::variables {

enum class VariableKind {
    quantity,  // a measure, in `unit` where it has one
    selector,  // chooses by zero or not; `note` says what each means
};

// The values a variable ordinarily takes: a slider's range and step, and what a sweep crosses.
struct VariableRange {
    double min = -1000;
    double max = 1000;
    double step = 0.1;
};

struct KnownVariable {
    std::uint32_t id = 0;
    std::string name;  // "height"; empty where the host defines it without a name of ours
    std::string unit;  // "m", "1/256 m"; empty where it has none
    std::string note;  // what a unit does not say: "zero: feet, else metres"
    VariableKind kind = VariableKind::quantity;
    VariableRange range;
};

// The host's own variables, by number.
std::span<const KnownVariable> hostVariables();

// "quantity", "selector".
const char* kindName(VariableKind kind);

// The variables known to the reports on one gauge: the host's, and the gauge's own names, which
// take precedence for that gauge.
class VariableNames {
  public:
    VariableNames() = default;
    explicit VariableNames(std::vector<KnownVariable> own) : own_(std::move(own)) {}

    const KnownVariable* find(std::uint32_t id) const;
    // The range of a variable known, else the range of one that is not.
    VariableRange range(std::uint32_t id) const;
    // What is known of it, after its number: "height (m)", "unit selector (zero: feet, else
    // metres)", "(defined by the host, shown unscaled)"; empty when nothing is.
    std::string description(std::uint32_t id) const;
    // Its number and description: "73 height (m)", "37".
    std::string label(std::uint32_t id) const;
    // Its number, name and unit, without the note, for a table's heading: "73 height (m)",
    // "335 unit selector", "86".
    std::string heading(std::uint32_t id) const;
    // The gauge's own names and the host's they do not replace.
    std::vector<KnownVariable> all() const;

  private:
    std::vector<KnownVariable> own_;
};

}  // namespace gaugehost::variables
