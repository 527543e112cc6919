#pragma once
// The functions the host serves itself to a module's imports, on the engines where it links them
// (emulated and native): one table of DLL, function and what serves it. Our system libraries
// provide the rest of what these engines link (libraries/own_libraries.h); everything else a
// module imports is refused there at load.

#include <filesystem>
#include <string_view>

#include "contract/host_functions.h"
#include "pe/structures.h"

namespace gaugehost::panel {

struct ProvidedFunction {
    std::string_view dll;  // matched whatever its case, as the loader matches it
    std::string_view name;
    contract::HostFunction function;
    bool toOwnLibrariesOnly;  // the host's services to our system libraries, not to modules
};

inline constexpr ProvidedFunction kProvidedFunctions[] = {
    {"USER32.dll", "wsprintfA", contract::HostFunction::wsprintfA, false},
    {"GAUGEHOST.dll", "HostOutput", contract::HostFunction::debugOutput, true},
    {"GAUGEHOST.dll", "HostStop", contract::HostFunction::stop, true},
    {"GAUGEHOST.dll", "HostProtect", contract::HostFunction::protect, true},
};

// What serves `function` of `dll` for an importer that is one of our libraries or not; null
// when the host serves it nothing.
const ProvidedFunction* hostFunction(std::string_view dll, const pe::ImportedFunction& function,
                                     bool ownLibrary);

// Whether the emulated and native engines link `function` of `dll` for a module in
// `moduleFolder`: one of our system libraries of that name exports it, else the host serves it,
// else a companion DLL of that name in the folder exports it.
bool hostProvides(std::string_view dll, const pe::ImportedFunction& function,
                  const std::filesystem::path& moduleFolder = {});

}  // namespace gaugehost::panel
