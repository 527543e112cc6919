/*
 * Holds the fixed list of 24 sweep values and builds a sweep scenario from it: each listed
 * variable gets one row per value while the others keep their resting values.
 */
#include "session/sweep.h"

#include <bit>
#include <limits>
#include <string>

#include "session/values.h"

namespace gaugehost::cli {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kSmallest = std::numeric_limits<double>::denorm_min();

// Each label is at most "var4294967295=" and 18 characters: within a frame label's limit.
constexpr double kSweepValues[] = {
    -kInfinity,
    -1e308,
    -2147483649.0,
    -2147483648.0,
    -12.7,
    -0.5,
    -kSmallest,
    -0.0,
    0.0,
    kSmallest,
    0.5,
    1,
    7.9,
    42,
    150,
    1000,
    12800,
    2147483647.0,
    2147483648.0,
    4294967296.0,
    1e308,
    kInfinity,
    std::numeric_limits<double>::quiet_NaN(),
    std::bit_cast<double>(0x7ff0000000000001ull),  // signalling
};

}  // namespace

std::span<const double> sweepValues() {
    return kSweepValues;
}

Result<Scenario> sweepScenario(std::span<const std::uint32_t> variables,
                               const std::map<std::uint32_t, double>& rest) {
    // Each variable costs 24 rows, so at most 41 variables fit the 1000-row limit (41 x 24 = 984;
    // 42 give 1008).
    const std::size_t rows = variables.size() * std::size(kSweepValues);
    if (variables.size() > kMaxScenarioVariables || rows > kMaxScenarioRows) {
        return fail("a sweep of " + std::to_string(variables.size()) + " variables would be " +
                    std::to_string(rows) + " frames, over the limit of " +
                    std::to_string(kMaxScenarioRows));
    }
    Scenario scenario{.variables = {variables.begin(), variables.end()}, .rows = {}};
    // A variable missing from `rest` rests at 0; entries of `rest` for variables not swept are
    // ignored.
    std::vector<double> atRest;
    for (const std::uint32_t variable : variables) {
        const auto set = rest.find(variable);
        atRest.push_back(set == rest.end() ? 0.0 : set->second);
    }
    for (std::size_t swept = 0; swept < variables.size(); ++swept) {
        for (const double value : kSweepValues) {
            // E.g. variables 73 and 2 with rest {2: 5}: rows 1 to 24 set 73 to each value with 2
            // at 5, and rows 25 to 48 sweep 2 with 73 at 0.
            ScenarioRow row{
                .label = "var" + std::to_string(variables[swept]) + "=" + formatExactValue(value),
                .values = atRest,
                .expected = std::nullopt};
            row.values[swept] = value;
            scenario.rows.push_back(std::move(row));
        }
    }
    return scenario;
}

}  // namespace gaugehost::cli
