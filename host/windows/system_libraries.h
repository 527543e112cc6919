#pragma once
// What the Windows engine links a module's imports against, known without starting it: Wine's
// own 32-bit DLLs, whose exports are read from their files, and the DLLs beside the module.

#include <filesystem>
#include <string>

#include "pe/structures.h"

namespace gaugehost::windows {

// Whether the Windows engine's loader finds `function` of `dll` for a module in `moduleFolder`:
// Wine's DLL of that name exports it (by name, or by ordinal where it is imported so), or a DLL
// of that name beside the module does. Nothing, where Wine is not installed.
bool windowsProvides(const std::string& dll, const pe::ImportedFunction& function,
                     const std::filesystem::path& moduleFolder);

}  // namespace gaugehost::windows
