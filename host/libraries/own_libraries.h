#pragma once
// Our own system libraries: KERNEL32.dll and msvcrt.dll, built as i386 code like the modules
// and embedded in the host, which maps them beside a module that imports from them on the
// emulated and native engines. Their exports are what these engines provide of the system's.

#include <span>
#include <string_view>

#include "common/embedded_file.h"
#include "pe/image.h"

namespace gaugehost::libraries {

// The libraries' files, named as modules import them in lower case ("kernel32.dll").
std::span<const EmbeddedFile> embeddedLibraries();

// Our library of that name (matched whatever its case), parsed once; null when none is ours.
const pe::Image* ownLibrary(std::string_view dll);

// Whether one of our libraries exports `function` of `dll`, by name or ordinal.
bool ownLibraryProvides(std::string_view dll, const pe::ImportedFunction& function);

}  // namespace gaugehost::libraries
