#pragma once
// The shipped modules loaded in the emulated host, and the records they hold, found by
// explicit byte offsets (never through the modules' own structure definitions).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "panel/gauge_module.h"

namespace hosttest {

using gaugehost::panel::GaugeModule;

inline std::filesystem::path distFile(const std::string& name) {
    return std::filesystem::path(GAUGE_DIST_DIR) / (name + ".gau");
}

// Another base than either module's preferred one: everything must hold there too.
inline constexpr std::uint32_t kOtherBase = 0x23450000;

struct Placement {
    std::string module;
    bool relocated;
};

inline std::string placementName(const testing::TestParamInfo<Placement>& info) {
    return info.param.module + (info.param.relocated ? "_relocated" : "_preferredBase");
}

inline std::unique_ptr<GaugeModule> loadLinked(const std::string& name, bool relocated = false) {
    gaugehost::panel::LoadOptions options;
    if (relocated) options.base = kOtherBase;
    auto module = GaugeModule::load(distFile(name), options);
    if (!module) {
        ADD_FAILURE() << module.error().message;
        return nullptr;
    }
    if (auto linked = (*module)->link(); !linked) {
        ADD_FAILURE() << linked.error().message;
        return nullptr;
    }
    return std::move(*module);
}

// Addresses of the records, by the offsets of the frame's layouts.
struct RecordAddresses {
    std::uint32_t linkage, header, rootArray, root, children, text, importTable;
};

inline std::uint32_t word(GaugeModule& module, std::uint32_t address) {
    auto value = module.machine().readU32(address);
    if (!value) ADD_FAILURE() << value.error().message;
    return value.value_or(0);
}

inline RecordAddresses recordAddresses(GaugeModule& module) {
    RecordAddresses at{};
    at.linkage = module.linkageAddress();
    at.importTable = module.importTableAddress();
    at.header = word(module, at.linkage + 24);
    at.rootArray = word(module, at.header + 8);
    at.root = word(module, at.rootArray);
    at.children = word(module, at.root + 40);
    at.text = word(module, at.children);
    return at;
}

}  // namespace hosttest
