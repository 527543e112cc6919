#pragma once
// A seed for the record reader's harness, made from a built module.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.h"

namespace gaugehost::fuzz {

// The module loaded in the emulated host, its install and text routines called so that it
// names its mouse areas and module binding, then its memory image behind the harness's header.
Result<std::vector<std::uint8_t>> makeRecordSeed(const std::filesystem::path& module);

}  // namespace gaugehost::fuzz
