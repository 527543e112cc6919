#pragma once
// A gauge module loaded on the engine its options name: the emulated host, the native runner on
// the processor or under QEMU, or the Windows runner under Wine. Everything past loading is the
// same on every engine (panel::ModuleHost).

#include <filesystem>
#include <memory>

#include "common/result.h"
#include "panel/load_options.h"
#include "panel/module_host.h"
#include "pe/image.h"

namespace gaugehost::engine {

Result<std::unique_ptr<panel::ModuleHost>> loadModule(const std::filesystem::path& path,
                                                      const panel::LoadOptions& options = {});
Result<std::unique_ptr<panel::ModuleHost>> loadModule(pe::Image image,
                                                      const panel::LoadOptions& options = {});

}  // namespace gaugehost::engine
