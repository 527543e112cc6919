#pragma once
// A scenario for any gauge, made from the variables it reads: each variable in turn through the
// values of a 64-bit float that matter to a gauge (edges, zeros, NaNs, ordinary values), the
// others at rest.

#include <cstdint>
#include <map>
#include <span>

#include "common/result.h"
#include "session/scenario.h"

namespace gaugehost::cli {

// The values each variable is swept through, in order: infinities, the largest magnitudes, the
// edges of 32-bit integers, zero of either sign and the smallest subnormals, a few ordinary
// values (0 and 1 being both sides of a selector), a quiet and a signalling NaN.
std::span<const double> sweepValues();

// One row per value per variable, variable by variable in the order given, labelled
// "var73=150"; a variable not swept in a row holds its value in `rest`, else 0. Fails, saying
// why, when the rows would pass a scenario's limits.
Result<Scenario> sweepScenario(std::span<const std::uint32_t> variables,
                               const std::map<std::uint32_t, double>& rest);

}  // namespace gaugehost::cli
