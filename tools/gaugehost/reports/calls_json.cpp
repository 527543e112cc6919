/*
 * Turns the host's call records into ordered JSON objects, whose keys keep the order in which they
 * are inserted. routineCallJson is the innermost piece. tracedCallJson wraps it with the outcome,
 * registers, text result, services and debug output, and tracedCallsJson applies it to a whole
 * list. serviceCallJson names a fetched variable through the names passed in, and addTextCallJson
 * writes a frame's text call into an existing document instead of building a new one.
 */
#include "reports/calls_json.h"

#include "common/hex.h"
#include "reports/json_format.h"
#include "session/values.h"

namespace gaugehost::cli {

using json = nlohmann::ordered_json;

json routineCallJson(const RoutineCall& call) {
    json out{{"routine", call.routine}};
    // Optional members are written only when present, so a reader tells an absent value from zero
    // by whether the key exists.
    if (call.gaugeIndex) out["gaugeIndex"] = *call.gaugeIndex;
    out["arguments"] = call.arguments;
    if (call.argument) out["argument"] = valueJson(*call.argument);
    if (call.fpuControlWord) out["fpuControlWord"] = *call.fpuControlWord;
    if (call.fpuStatusWord) out["fpuStatusWord"] = *call.fpuStatusWord;
    if (call.variables) {
        json variables = json::array();
        for (const auto& [id, value] : *call.variables) {
            variables.push_back(variableValueJson(id, value));
        }
        out["variables"] = std::move(variables);
    }
    return out;
}

json serviceCallJson(const contract::ServiceCall& call, std::optional<std::uint32_t> fetched,
                     const variables::VariableNames& names) {
    json out{{"slot", call.slot},
             {"name", call.name},
             {"arguments", call.arguments},
             {"returned", call.returned}};
    if (fetched) out["fetched"] = variableJson(*fetched, names);
    return out;
}

json tracedCallJson(const TracedCall& call, const variables::VariableNames& names) {
    // The outcome is "faulted" exactly when a fault text is present, and that text is written
    // under "fault" further down.
    json out{{"call", routineCallJson(call.routine)}, {"outcome", call.fault ? "faulted" : "ran"}};
    if (call.eax) out["eax"] = *call.eax;
    if (call.instructions) out["instructions"] = *call.instructions;
    if (call.text) {
        out["result"] = valueJson(call.text->result);
        // st0 is written from its raw sign, exponent and mantissa bits, not from the converted
        // result.
        out["st0"] = formatBits(call.text->st0.signExponent, call.text->st0.mantissa);
        out["text"] = call.text->text;
    }
    if (call.fault) out["fault"] = *call.fault;
    json services = json::array();
    for (const TracedService& service : call.services) {
        services.push_back(serviceCallJson(service.call, service.variable, names));
    }
    // services is always written, as an empty array when no service was called, whereas
    // debugOutput is left out when empty.
    out["services"] = std::move(services);
    if (!call.debugOutput.empty()) {
        json output = json::array();
        for (const panel::DebugOutput& text : call.debugOutput) {
            output.push_back({{"during", text.during}, {"text", text.text}});
        }
        out["debugOutput"] = std::move(output);
    }
    return out;
}

json tracedCallsJson(const std::vector<TracedCall>& calls, const variables::VariableNames& names) {
    json out = json::array();
    for (const TracedCall& call : calls) out.push_back(tracedCallJson(call, names));
    return out;
}

void addTextCallJson(json& document, const panel::TextCall& text,
                     std::optional<std::uint32_t> argumentVariable,
                     const variables::VariableNames& names) {
    document["argument"] = valueJson(text.argument);
    // "from" is nested inside the argument object just assigned, so it has to come after that
    // assignment.
    if (argumentVariable) document["argument"]["from"] = variableJson(*argumentVariable, names);
    document["text"] = text.text;
    document["result"] = valueJson(text.result);
    document["st0"] = formatBits(text.resultRaw.signExponent, text.resultRaw.mantissa);
    document["textBuffer"] = hexBytes(text.bufferRegion);
}

}  // namespace gaugehost::cli
