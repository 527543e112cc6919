#pragma once
// What every JSON document of the tool starts with: which command made it and the version of
// its form, raised whenever a field changes meaning or goes away (added fields keep it).

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace gaugehost::cli {

inline constexpr int kJsonFormatVersion = 2;

inline nlohmann::ordered_json jsonDocument(const std::string& command) {
    return {{"formatVersion", kJsonFormatVersion}, {"command", command}};
}

// Text from a module may hold any bytes: what is not UTF-8 is replaced rather than thrown on.
inline void printJson(const nlohmann::ordered_json& document, std::ostream& out) {
    out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace gaugehost::cli
