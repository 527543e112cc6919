#pragma once
// The calls the host made into a module, and what its text routine gave, as every JSON document
// gives them (gaugehost.schema.json: call, callMade, serviceCall, textCall).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "panel/module_host.h"
#include "session/gauge_session.h"
#include "session/routine_call.h"
#include "variables/known_variables.h"

namespace gaugehost::cli {

// The routine called and what it was given.
nlohmann::ordered_json routineCallJson(const RoutineCall& call);

// A panel service the module called, with the variable a lookup fetched, where it fetched one.
nlohmann::ordered_json serviceCallJson(const contract::ServiceCall& call,
                                       std::optional<std::uint32_t> fetched,
                                       const variables::VariableNames& names);

// A call made: the call, its outcome, what it returned and the services it called.
nlohmann::ordered_json tracedCallJson(const TracedCall& call,
                                      const variables::VariableNames& names);
nlohmann::ordered_json tracedCallsJson(const std::vector<TracedCall>& calls,
                                       const variables::VariableNames& names);

// The text call of a frame, added to its document: the `argument` (with the variable it is
// `from`), the `text`, the `result`, `st0` and the `textBuffer` with its guards.
void addTextCallJson(nlohmann::ordered_json& document, const panel::TextCall& text,
                     std::optional<std::uint32_t> argumentVariable,
                     const variables::VariableNames& names);

}  // namespace gaugehost::cli
