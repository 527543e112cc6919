// Each module's size against the smallest PE32 file that holds its sections: minimal headers
// (a 64-byte DOS header with no stub, the PE signature, the file and optional headers and one
// entry per section) and each section's contents, every piece at the 512-byte file alignment
// that Windows 95 needs. One row for each gauge folder.

#include <filesystem>

#include "bench_report.h"
#include "catalog/gauge_catalog.h"
#include "pe/image.h"

namespace bench {

namespace {

constexpr std::uint32_t kFileAlignment = 512;

std::uint32_t aligned(std::uint32_t size) {
    return (size + kFileAlignment - 1) / kFileAlignment * kFileAlignment;
}

}  // namespace

std::vector<Row> moduleSizeRows() {
    std::vector<Row> rows;
    for (const std::string& module : catalog::gaugeNames()) {
        auto image = gaugehost::pe::Image::load(distFile(module));
        if (!image) {
            rows.push_back({module + ".gau size", "unreadable", "<= 8192", image.error().message});
            continue;
        }
        const auto& sections = image->sections();
        const std::uint32_t headers =
            aligned(64 + 4 + 20 + 224 + 40 * static_cast<std::uint32_t>(sections.size()));
        std::uint32_t separate = headers;
        std::uint32_t contents = 0;
        for (const auto& section : sections) {
            const std::uint32_t used = section.virtualSize
                                           ? std::min(section.virtualSize, section.rawSize)
                                           : section.rawSize;
            separate += aligned(used);
            contents += used;
        }
        const std::uint32_t merged = aligned(64 + 4 + 20 + 224 + 40) + aligned(contents);
        const auto actual = std::filesystem::file_size(distFile(module));
        rows.push_back({module + ".gau size",
                        std::to_string(actual) + " B (smallest: " + std::to_string(separate) +
                            " B in " + std::to_string(sections.size()) + " sections, " +
                            std::to_string(merged) + " B in one)",
                        "<= 8192",
                        actual <= 8192 ? "met" : "missed by " + std::to_string(actual - 8192)});
    }
    return rows;
}

}  // namespace bench
