/*
 * Loads and links a built module in the emulated host, then calls each gauge's install and text
 * routines while an observer keeps the first argument of each mouse-area install and variable
 * lookup service call. Afterwards it reads the module's whole image from emulated memory. The seed
 * is six little-endian words (linkage, mouse areas, binding, first code range start and end, then
 * zero), each an offset from the image base, followed by the image bytes. Any load, link or read
 * failure is passed on unchanged.
 */
#include "record_seed.h"

#include "emulated/emulated_module.h"
#include "harnesses.h"

namespace gaugehost::fuzz {

namespace {

// Appends the word least significant byte first: 0x12345678 gives 78 56 34 12.
void putWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Result<std::vector<std::uint8_t>> makeRecordSeed(const std::filesystem::path& path) {
    auto loaded = emulated::EmulatedModule::load(path);
    if (!loaded) return passOn(loaded);
    emulated::EmulatedModule& module = **loaded;
    if (auto linked = module.link(); !linked) return passOn(linked);

    std::uint32_t mouseAreas = 0, binding = 0;
    // Set before the routines run so that their calls are seen; a later call to the same slot
    // overwrites, so the last argument is kept.
    module.setServiceObserver([&](const contract::ServiceCall& call) {
        if (call.arguments.empty()) return;
        if (call.slot == contract::kMouseAreasInstall) mouseAreas = call.arguments[0];
        if (call.slot == contract::kVariableLookup) binding = call.arguments[0];
    });
    // Results are discarded, so a failing gauge does not stop the rest.
    for (unsigned gauge = 0; gauge < module.recordsAtLoad().gauges.size(); ++gauge) {
        (void)module.callGaugeRoutine(panel::GaugeRoutine::install, 0, gauge);
        (void)module.callText({.argument = std::nullopt, .x87 = {}, .gauge = gauge});
    }

    const records::ImageBounds bounds = module.bounds();
    auto image = module.machine().read(bounds.base, bounds.size);
    if (!image) return passOn(image);
    // An address never reported stays 0; otherwise base 0x10000000 and address 0x10000420 give
    // 0x420.
    const auto offset = [&](std::uint32_t address) {
        return address != 0 ? address - bounds.base : 0;
    };
    std::vector<std::uint8_t> seed;
    putWord(seed, offset(module.linkageAddress()));
    putWord(seed, offset(mouseAreas));
    putWord(seed, offset(binding));
    // Both code words are 0 when the module has no code range.
    putWord(seed, bounds.code.empty() ? 0 : offset(bounds.code.front().first));
    putWord(seed, bounds.code.empty() ? 0 : offset(bounds.code.front().second));
    putWord(seed, 0);  // all of the image readable
    seed.insert(seed.end(), image->begin(), image->end());
    return seed;
}

}  // namespace gaugehost::fuzz
