#pragma once
// The version resource (type 16): a tree of length-prefixed blocks, each a UTF-16 key, an
// optional value and child blocks, 32-bit aligned.

#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"
#include "pe/structures.h"

namespace gaugehost::pe {

// Reads the fixed file information, the string tables and the translation list, in file
// order. fileName prefixes messages, which give offsets from the start of resourceBytes.
Result<VersionInfo> parseVersionInfo(std::span<const uint8_t> resourceBytes,
                                     const std::string& fileName);

}  // namespace gaugehost::pe
