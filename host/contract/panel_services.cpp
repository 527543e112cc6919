/*
 * Builds the text of panel service calls: the failure of a call that made more than
 * kMaxServiceCallsPerCall of them, and one recorded call as name, hex arguments and result.
 */
#include "contract/panel_services.h"

#include "common/hex.h"

namespace gaugehost::contract {

std::string tooManyServiceCalls() {
    return "more than " + std::to_string(kMaxServiceCallsPerCall) +
           " panel service calls in one call";
}

std::string describe(const ServiceCall& call) {
    std::string text = call.name + "(";
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
        if (i > 0) text += ", ";
        text += hex(call.arguments[i]);
    }
    return text + ") -> " + hex(call.returned);
}

}  // namespace gaugehost::contract
