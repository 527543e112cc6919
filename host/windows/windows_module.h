#pragma once
// A gauge module whose code runs in the Windows runner under Wine: the system's loader maps,
// relocates and links it (against the system's USER32, whose wsprintfA formats its text); the
// host's side of every call is the one every engine shares, and the runner keeps the host's
// records at the same addresses. The loader does not call the entry routine: the host makes
// that call as on every engine. What the loader made of the image is compared with the host's
// own placement, and every difference kept.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "native/native_module.h"
#include "panel/load_options.h"

namespace gaugehost::windows {

class WindowsModule : public native::NativeModule {
  public:
    static Result<std::unique_ptr<WindowsModule>> load(pe::Image image,
                                                       const panel::LoadOptions& options);

    std::vector<std::string> loaderDifferences() const override { return loaderDifferences_; }

    // USER32's wsprintfA, as the runner's system has it: what it returns and stores for
    // `request`. Fails once the runner has ended.
    Result<contract::Formatted> systemFormat(const contract::FormatRequest& request);

  private:
    explicit WindowsModule(pe::Image image) : NativeModule(std::move(image)) {}

    Result<void> start(const panel::LoadOptions& options);

    std::vector<std::string> loaderDifferences_;
};

// The module's file as the Windows runner has the loader load it: its entry point cleared, so
// that the loader calls no entry routine.
std::vector<std::uint8_t> fileWithoutEntryRoutine(const pe::Image& image);

// The DLLs its author ships with a module: those in the folder of its file (`image`'s name)
// that it imports, and those these import in turn, found by name whatever their case. The
// loader finds them there, as it would beside the host's program. Fails naming a file that is
// no DLL it can read, or more of them than the runner takes.
Result<std::vector<contract::NamedFile>> companionFiles(const pe::Image& image);

// How the loader's image (from the runner) differs from the host's placement of the same
// image: where it went, its bytes and its pages' permissions. The import words and the TLS index
// are the loader's to fill, the header's entry point and image base are its to change, and the
// writable pages of an image with TLS callbacks are the callbacks' (module code the loader runs)
// to write: they are not compared.
std::vector<std::string> mappingDifferences(const pe::Image& image,
                                            const panel::PlacedImage& placed,
                                            std::uint32_t preferredBase,
                                            const contract::LoadedLibrary& loaded);

}  // namespace gaugehost::windows
