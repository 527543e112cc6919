#pragma once
// The emulated engine's ceiling: a module's text routine called in Unicorn with as little around
// it as any caller needs. The image is placed and mapped once, the text buffer stored and the
// element's sources set once; then a driver of its own in the emulated memory calls the routine
// a batch of times in one start of the emulator. wsprintfA and the panel services are served by
// one hook on their stubs; no hook sees the module's own instructions.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "catalog/text_model.h"
#include "common/result.h"

struct uc_struct;

namespace bench {

class UnicornLoop {
  public:
    // The module's first gauge's text routine, with the host's variables for every call.
    static gaugehost::Result<std::unique_ptr<UnicornLoop>> load(
        const std::filesystem::path& path, const catalog::Variables& variables);
    ~UnicornLoop();
    UnicornLoop(const UnicornLoop&) = delete;
    UnicornLoop& operator=(const UnicornLoop&) = delete;

    // One call, started as the engine starts each; the text it wrote.
    gaugehost::Result<std::string> call();
    // `count` calls from the driver, in one start of the emulator; how many were made.
    gaugehost::Result<std::uint64_t> calls(std::uint32_t count);
    // What the text buffer holds: the last call's text.
    std::string text() const;

  private:
    struct State;
    UnicornLoop();
    std::unique_ptr<State> state_;
};

}  // namespace bench
