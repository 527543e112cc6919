/*
 * Loads a gauge module's PE image and starts it on the engine its options select. The result is
 * returned as the common panel::ModuleHost. The path overload only parses the file and forwards to
 * the image overload.
 */
#include "engine/module_loader.h"

#include "emulated/emulated_module.h"
#include "native/native_module.h"
#include "windows/windows_module.h"

namespace gaugehost::engine {

Result<std::unique_ptr<panel::ModuleHost>> loadModule(const std::filesystem::path& path,
                                                      const panel::LoadOptions& options) {
    auto image = pe::Image::load(path);
    if (!image) return passOn(image);
    return loadModule(std::move(*image), options);
}

Result<std::unique_ptr<panel::ModuleHost>> loadModule(pe::Image image,
                                                      const panel::LoadOptions& options) {
    // Emulated and Windows are tested by name, and any other engine value falls through to the
    // native runner.
    if (options.engine == panel::Engine::emulated) {
        auto module = emulated::EmulatedModule::load(std::move(image), options);
        if (!module) return passOn(module);
        // Each engine's module becomes the common owning pointer, and a failed load is passed on
        // unchanged.
        return std::unique_ptr<panel::ModuleHost>(std::move(*module));
    }
    if (options.engine == panel::Engine::windows) {
        auto module = windows::WindowsModule::load(std::move(image), options);
        if (!module) return passOn(module);
        return std::unique_ptr<panel::ModuleHost>(std::move(*module));
    }
    auto module = native::NativeModule::load(std::move(image), options);
    if (!module) return passOn(module);
    return std::unique_ptr<panel::ModuleHost>(std::move(*module));
}

}  // namespace gaugehost::engine
