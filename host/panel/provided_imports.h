#pragma once
// The functions the host itself provides to a module's imports, on the engines where it links
// them (emulated and native): one table of DLL and function. Everything else a module imports is
// refused there at load.

#include <string_view>

#include "pe/structures.h"

namespace gaugehost::panel {

struct ProvidedFunction {
    std::string_view dll;  // matched whatever its case, as the loader matches it
    std::string_view name;
};

inline constexpr ProvidedFunction kProvidedFunctions[] = {
    {"USER32.dll", "wsprintfA"},
};

// Whether the host provides `function` of `dll`.
bool hostProvides(std::string_view dll, const pe::ImportedFunction& function);

}  // namespace gaugehost::panel
