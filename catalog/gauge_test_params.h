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

// Fails where the gauge's expectations.json could not be read; skips, saying so, where it gives
// no `field`.
#define REQUIRE_EXPECTATION(gauge, field)                                           \
    if (!(gauge).problem.empty()) GTEST_FAIL() << (gauge).problem;                  \
    if (!(gauge).field)                                                             \
        GTEST_SKIP() << (gauge).name << ": its expectations.json gives no " #field; \
    static_assert(true)
