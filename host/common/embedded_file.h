#pragma once
// A file built into the program (cmake/embed_files.cmake writes the arrays): its name and bytes.

#include <string_view>

namespace gaugehost {

struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

}  // namespace gaugehost
