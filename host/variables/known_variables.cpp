/*
 * Answers, for one gauge, what is known of a host variable from its number. Every lookup goes
 * through VariableNames::find, which checks the gauge's own entries before the host table, so an
 * own entry hides the host's entry with the same number. The text forms are built by describe and
 * joined, which drop a separator wherever one side is empty, so an unknown number comes out as the
 * number alone.
 */
#include "variables/known_variables.h"

#include <algorithm>

namespace gaugehost::variables {

namespace {

// Heights above sea level reach from below it to the ceiling of any aircraft; the ground from sea
// level to 10,000 m.
const KnownVariable kHostVariables[] = {
    {.id = 2,
     .name = "ground elevation",
     .unit = "1/256 m",
     .note = "",
     .kind = VariableKind::quantity,
     .range = {.min = 0, .max = 2'560'000, .step = 1}},
    {.id = 73,
     .name = "height",
     .unit = "m",
     .note = "",
     .kind = VariableKind::quantity,
     .range = {.min = -500, .max = 15'000, .step = 0.1}},
    {.id = 86,
     .name = "",
     .unit = "",
     .note = "defined by the host, shown unscaled",
     .kind = VariableKind::quantity,
     .range = {.min = -1000, .max = 1000, .step = 0.1}},
    {.id = 335,
     .name = "unit selector",
     .unit = "",
     .note = "zero: feet, else metres",
     .kind = VariableKind::selector,
     .range = {.min = 0, .max = 1, .step = 1}},
};

// Leaves out the separator when either part is empty: joined("", "x", " ") is "x", and two empty
// parts give an empty string.
std::string joined(const std::string& first, const std::string& second,
                   const std::string& separator) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + separator + second;
}

// The unit, followed by the note when asked for, goes in brackets after the name. Id 86 has no
// name or unit, so with its note it gives "(defined by the host, shown unscaled)" and without it
// an empty string.
std::string describe(const KnownVariable& variable, bool withNote) {
    const std::string detail =
        withNote ? joined(variable.unit, variable.note, "; ") : variable.unit;
    return joined(variable.name, detail.empty() ? "" : "(" + detail + ")", " ");
}

}  // namespace

std::span<const KnownVariable> hostVariables() {
    return kHostVariables;
}

const char* kindName(VariableKind kind) {
    return kind == VariableKind::selector ? "selector" : "quantity";
}

const KnownVariable* VariableNames::find(std::uint32_t id) const {
    const auto own = std::ranges::find(own_, id, &KnownVariable::id);
    if (own != own_.end()) return &*own;
    const auto host = std::ranges::find(kHostVariables, id, &KnownVariable::id);
    return host == std::end(kHostVariables) ? nullptr : &*host;
}

// An unknown number gets VariableRange's defaults, -1000 to 1000 in steps of 0.1.
VariableRange VariableNames::range(std::uint32_t id) const {
    const KnownVariable* known = find(id);
    return known ? known->range : VariableRange{};
}

std::string VariableNames::description(std::uint32_t id) const {
    const KnownVariable* known = find(id);
    return known ? describe(*known, true) : std::string();
}

std::string VariableNames::label(std::uint32_t id) const {
    return joined(std::to_string(id), description(id), " ");
}

std::string VariableNames::heading(std::uint32_t id) const {
    const KnownVariable* known = find(id);
    return joined(std::to_string(id), known ? describe(*known, false) : "", " ");
}

// Own entries are taken whole, and a host entry only where no own entry has its number; the result
// is ordered by number.
std::vector<KnownVariable> VariableNames::all() const {
    std::vector<KnownVariable> out = own_;
    for (const KnownVariable& host : kHostVariables) {
        if (std::ranges::find(own_, host.id, &KnownVariable::id) == own_.end()) {
            out.push_back(host);
        }
    }
    std::ranges::sort(out, {}, &KnownVariable::id);
    return out;
}

}  // namespace gaugehost::variables
