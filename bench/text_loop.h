#pragma once
// The native engine's ceiling, as the bench drives it: the text loop program (text_loop/)
// started confined on one of the runner's paths, the module placed and loaded as the native
// engine does, and its first gauge's text routine called in the program's own loop.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/text_model.h"
#include "common/result.h"
#include "native/runner_process.h"

namespace bench {

class TextLoop {
  public:
    static gaugehost::Result<std::unique_ptr<TextLoop>> start(const std::filesystem::path& module,
                                                              const catalog::Variables& variables,
                                                              gaugehost::panel::Engine engine);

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
