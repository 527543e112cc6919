#pragma once
// UTF-16LE text as stored in resources and version blocks, converted to UTF-8.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace gaugehost::pe {

// Converts little-endian UTF-16 (an even number of bytes); nullopt on an unpaired surrogate.
std::optional<std::string> utf16ToUtf8(std::span<const uint8_t> utf16);

}  // namespace gaugehost::pe
