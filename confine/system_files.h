#pragma once
// Whole files read and written in one call each, with a one-line message that names the file
// when that fails: the kernel's control files (/proc, binfmt_misc) and the runner's copy.

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace gaugehost::confine {

Result<std::vector<char>> readWholeFile(const std::filesystem::path& path);
// Writes `text` to a file that exists (a control file takes it in one write).
Result<void> writeToFile(const std::filesystem::path& path, std::string_view text);
// Makes a file that does not exist yet, readable by all, holding `bytes`.
Result<void> createFile(const std::filesystem::path& path, const std::vector<char>& bytes);

}  // namespace gaugehost::confine
