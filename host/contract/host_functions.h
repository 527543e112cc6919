#pragma once
// The functions the host serves itself to code in a module's address space on the emulated and
// native engines: USER32's wsprintfA for modules, and the services our system libraries ask of
// the host (a module's debug output, the end of the call in progress, new permissions for pages
// of its images). The import words the loader fills with each.

#include <cstdint>
#include <string>
#include <vector>

#include "common/printable.h"

namespace gaugehost::contract {

enum class HostFunction : std::uint8_t { wsprintfA = 0, debugOutput = 1, stop = 2, protect = 3 };
inline constexpr std::uint8_t kHostFunctionCount = 4;

struct HostFunctionSlot {
    HostFunction function = HostFunction::wsprintfA;
    std::uint32_t slot = 0;
};

// The most of one debug output text the host keeps, and of one call's texts together, in bytes
// and in texts; and the most they take in a runner's reply.
inline constexpr std::uint32_t kDebugOutputTextLimit = 4096;
inline constexpr std::uint32_t kDebugOutputCallLimit = 16384;
inline constexpr std::uint32_t kDebugOutputCallTexts = 64;
inline constexpr std::uint32_t kDebugOutputWireLimit =
    2 + 2 * (kDebugOutputCallTexts + 1) + kDebugOutputCallLimit + 128;
// The most of the reason a library gives for ending a call.
inline constexpr std::uint32_t kStopReasonLimit = 256;

// Adds `text` (an empty one adds nothing) to a call's debug output, as long as the call stays
// within its limits; past them, one note says that the rest was left out.
inline void addDebugOutput(std::vector<std::string>& output, std::string text) {
    if (text.empty()) return;
    const std::string leftOut = "(debug output past " + std::to_string(kDebugOutputCallLimit) +
                                " bytes or " + std::to_string(kDebugOutputCallTexts) +
                                " texts in one call left out)";
    std::size_t written = 0;
    for (const std::string& earlier : output) written += earlier.size();
    if (written + text.size() <= kDebugOutputCallLimit && output.size() < kDebugOutputCallTexts) {
        output.push_back(std::move(text));
    } else if (output.empty() || output.back() != leftOut) {
        output.push_back(leftOut);
    }
}

// The error of a call that a library ended, its reason quoted as the module's own text.
inline std::string stopMessage(const std::string& why) {
    return "stopped by its runtime: \"" + printable(why, "\"") + "\"";
}

}  // namespace gaugehost::contract
