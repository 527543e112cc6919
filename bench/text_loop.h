#pragma once
// The native engine's ceilings, as the bench drives them: a loop program started confined on one
// of the runner's paths, the module placed and loaded as the native engine does, and its first
// gauge's text routine called in the program's own loop: plainly (text_loop/), or as the runner
// calls it, every check made and the reply dropped (checked_loop/).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/text_model.h"
#include "common/result.h"
#include "native/runner_process.h"

namespace bench {

enum class LoopCalls {
    plain,    // a stdcall call of the routine, services as plain functions
    checked,  // the runner's own calls
};

class TextLoop {
  public:
    static gaugehost::Result<std::unique_ptr<TextLoop>> start(const std::filesystem::path& module,
                                                              const catalog::Variables& variables,
                                                              gaugehost::panel::Engine engine,
                                                              LoopCalls calls);

    // "this processor", "qemu-i386 10.0".
    const std::string& engineName() const { return process_->engineName(); }
    // `count` calls in the program's loop; the text the last one wrote.
    gaugehost::Result<std::string> run(std::uint32_t count);

  private:
    TextLoop() = default;

    std::unique_ptr<gaugehost::native::RunnerProcess> process_;
    std::vector<std::uint8_t> setup_;  // the text setup frame
    std::vector<std::uint8_t> call_;   // the text call's fields
    std::uint32_t servicesEntry_ = 0;  // the ImportTable word the loop links
};

}  // namespace bench
