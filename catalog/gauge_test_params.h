#pragma once
// GoogleTest parameters over the catalog's gauges: one instance of a suite per gauge folder.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "catalog/gauge_catalog.h"

namespace catalog {

// A gauge's name as a test name: letters, digits and underscores only.
inline std::string testName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return out;
}

inline std::string gaugeTestName(const testing::TestParamInfo<std::string>& info) {
    return testName(info.param);
}

}  // namespace catalog

// Fails where the gauge's expectations.json could not be read. Where the folder does not give
// the expectation `key` (`given` false), fails naming the gauge and the key, or skips with the
// reason the folder waives it for.
#define REQUIRE_GIVEN(gauge, given, key)                                                   \
    if (!(gauge).problem.empty()) GTEST_FAIL() << (gauge).problem;                         \
    if (!(given)) {                                                                        \
        if (const std::string* reason = (gauge).waiver(key))                               \
            GTEST_SKIP() << (gauge).name << ": " << (key) << " waived: " << *reason;       \
        GTEST_FAIL() << (gauge).name << ": its folder gives no " << (key)                  \
                     << ", nor waives it with a reason (\"waived\" in expectations.json)"; \
    }                                                                                      \
    static_assert(true)

// The same for a value of expectations.json: REQUIRE_EXPECTATION(gauge, records).
#define REQUIRE_EXPECTATION(gauge, field) REQUIRE_GIVEN(gauge, (gauge).field.has_value(), #field)

// The same for the folder's reference model, which needs its records' charCount.
#define REQUIRE_REFERENCE_MODEL(gauge)   \
    REQUIRE_EXPECTATION(gauge, records); \
    REQUIRE_GIVEN(gauge, (gauge).gives("referenceModel"), "referenceModel")
