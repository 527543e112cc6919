#pragma once
// What `gaugehost serve` serves: the modules its command line names (files, or the modules in a
// folder), each under a name of its own that its page's address carries, the example scenarios
// found beside them when it starts, and the scenario loaded in each module's view.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"
#include "session/scenario.h"

namespace gaugehost::cli {

// Modules served at once, each with its thread and its engine.
inline constexpr std::size_t kMaxServedModules = 32;
// Example scenarios offered beside a module's folder; more are left out.
inline constexpr std::size_t kMaxExamples = 64;

struct ModuleToServe {
    std::filesystem::path file;  // as given, or the folder as given joined with the file's name
    std::string name;            // its page's path, /NAME/: the file's stem ("corvan", "corvan-2")
};

// The modules the operands name: a file as it is (it need not exist yet), a folder as each .gau
// file in it, in name order. Two modules of one stem are told apart by a number ("corvan-2").
// An error names the operand and what is wrong.
Result<std::vector<ModuleToServe>> modulesToServe(
    const std::vector<std::filesystem::path>& operands);

// A scenario as serve offers it: its name (the file's) and its frames.
struct ScenarioFile {
    std::string name;
    Scenario scenario;
};

// Every .csv file in `folder` that reads as a scenario, in name order, at most kMaxExamples;
// each that does not is told to `warn`, one line naming the file and why.
std::vector<ScenarioFile> findExamples(const std::filesystem::path& folder,
                                       const std::function<void(const std::string&)>& warn);

// The scenario loaded in a module's view, kept across the page's reloads; from any thread.
class KeptScenario {
  public:
    void keep(std::shared_ptr<const ScenarioFile> file) {
        std::lock_guard lock(mutex_);
        file_ = std::move(file);
    }
    std::shared_ptr<const ScenarioFile> get() const {
        std::lock_guard lock(mutex_);
        return file_;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ScenarioFile> file_;  // none: no scenario loaded
};

}  // namespace gaugehost::cli
