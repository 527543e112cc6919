#pragma once
// Patched copies of the built modules: where a record or routine lies in the file, found
// through `gaugehost inspect --json` (addresses and the section table), then byte offsets.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "tool_runner.h"

namespace gaugehost::cli::testing {

inline nlohmann::json inspectJson(const std::filesystem::path& module) {
    const ToolRun run = runTool({"inspect", module.string(), "--json"});
    return nlohmann::json::parse(run.out);
}

inline const nlohmann::json& recordLabelled(const nlohmann::json& document,
                                            const std::string& label) {
    for (const nlohmann::json& entry : document["records"]) {
        if (entry["label"] == label) return entry;
    }
    ADD_FAILURE() << "no record " << label;
    static const nlohmann::json none = nlohmann::json::object();
    return none;
}

inline const nlohmann::json& fieldNamed(const nlohmann::json& record, const std::string& name) {
    for (const nlohmann::json& item : record["fields"]) {
        if (item["name"] == name) return item;
    }
    ADD_FAILURE() << "no field " << name << " in " << record.value("label", "?");
    static const nlohmann::json none = nlohmann::json::object();
    return none;
}

// File offset of a loaded address, through the sections of the inspect document.
inline std::size_t fileOffsetOf(const nlohmann::json& document, std::uint32_t address) {
    const std::uint32_t rva = address - document["file"]["imageBase"].get<std::uint32_t>();
    for (const nlohmann::json& section : document["sections"]) {
        const std::uint32_t start = section["virtualAddress"];
        if (rva >= start && rva < start + section["virtualSize"].get<std::uint32_t>()) {
            return section["rawOffset"].get<std::uint32_t>() + (rva - start);
        }
    }
    ADD_FAILURE() << "address " << address << " is in no section";
    return 0;
}

}  // namespace gaugehost::cli::testing
