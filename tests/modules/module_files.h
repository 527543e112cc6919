#pragma once
// The shipped modules, one for each gauge folder; what the tests know of each is in its folder's
// expectations.json (catalog/gauge_catalog.h), independent of the modules' sources.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "catalog/gauge_test_params.h"
#include "pe/image.h"

namespace modules {

inline std::filesystem::path distFile(const std::string& name) {
    return std::filesystem::path(GAUGE_DIST_DIR) / (name + ".gau");
}

inline gaugehost::pe::Image loadModule(const std::string& name) {
    auto image = gaugehost::pe::Image::load(distFile(name));
    if (!image) {
        ADD_FAILURE() << image.error().message;
        std::abort();
    }
    return std::move(*image);
}

}  // namespace modules
