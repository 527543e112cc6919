/*
 * Turns the serve command's operands into named modules and collects a folder's example scenarios.
 * modulesToServe expands each folder operand into its .gau files through filesIn and passes any
 * other operand on as a file. It caps the total at kMaxServedModules, then names each file with
 * segmentOf, adding -2, -3 and so on when a name is already in the set of taken names.
 * findExamples lists .csv files with the same filesIn, reads each with readScenario, and reports
 * each file it skips through warn.
 */
#include "serve/served_modules.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "common/printable.h"

namespace gaugehost::cli {

namespace {

// A path segment made of the stem: letters, digits, '-' and '_' alone, so that an address never
// needs escaping.
std::string segmentOf(const std::filesystem::path& file) {
    // The stem is cut to its first 64 bytes before replacement, so a page name never exceeds 64
    // characters.
    std::string name = file.stem().string().substr(0, 64);
    for (char& c : name) {
        // The cast to unsigned char keeps isalnum defined for bytes with the high bit set.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    }
    // An empty stem falls back to "gauge", which then takes part in the -2 numbering like any
    // other name.
    return name.empty() ? "gauge" : name;
}

// The regular files in `folder` whose names end in `extension`, in name order.
Result<std::vector<std::filesystem::path>> filesIn(const std::filesystem::path& folder,
                                                   const std::string& extension) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // increment(error) stores a failure in error and ends the loop instead of throwing, so the
    // check below sees it.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // The extension must match exactly, case included; an error from is_regular_file also ends
        // the listing.
        if (it->path().extension() == extension && it->is_regular_file(error)) {
            files.push_back(it->path());
        }
    }
    if (error) return fail(printable(folder.string()) + ": cannot list: " + error.message());
    // Sorting by path makes the result independent of the order the directory lists its entries
    // in.
    std::ranges::sort(files);
    return files;
}

}  // namespace

Result<std::vector<ModuleToServe>> modulesToServe(
    const std::vector<std::filesystem::path>& operands) {
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& operand : operands) {
        std::error_code error;
        // The error is ignored, so a path that does not exist, or cannot be checked, goes on as a
        // file.
        if (!std::filesystem::is_directory(operand, error)) {
            files.push_back(operand);
            continue;
        }
        auto found = filesIn(operand, ".gau");
        if (!found) return std::unexpected(found.error());
        // A folder with no .gau file is an error, not an empty contribution.
        if (found->empty()) return fail(printable(operand.string()) + ": holds no .gau module");
        files.insert(files.end(), found->begin(), found->end());
    }
    // The limit applies to the total after every folder is expanded, not to each operand.
    if (files.size() > kMaxServedModules) {
        return fail(std::to_string(files.size()) + " modules to serve, over the limit of " +
                    std::to_string(kMaxServedModules) + "; serve fewer at once");
    }
    std::vector<ModuleToServe> modules;
    std::set<std::string> taken;
    for (const std::filesystem::path& file : files) {
        // "corvan", then "corvan-2" for the next of that stem.
        const std::string stem = segmentOf(file);
        std::string name = stem;
        // insert fails while the name is taken. For three files of stem "corvan" this gives
        // corvan, corvan-2 and corvan-3; if a file's own stem is "corvan-2", the next clash skips
        // to corvan-3.
        for (int n = 2; !taken.insert(name).second; ++n) name = stem + "-" + std::to_string(n);
        modules.push_back({file, name});
    }
    return modules;
}

std::vector<ScenarioFile> findExamples(const std::filesystem::path& folder,
                                       const std::function<void(const std::string&)>& warn) {
    std::vector<ScenarioFile> examples;
    // An empty folder path means the current directory.
    auto files = filesIn(folder.empty() ? "." : folder, ".csv");
    // A folder that cannot be listed yields no examples and no warning.
    if (!files) return examples;
    for (const std::filesystem::path& file : *files) {
        // The limit is checked before reading the next file, so the warning appears only when a
        // 65th .csv file exists.
        if (examples.size() == kMaxExamples) {
            warn(printable(folder.string()) + ": more than " + std::to_string(kMaxExamples) +
                 " scenario files; the rest are not offered");
            break;
        }
        auto scenario = readScenario(file);
        if (!scenario) {
            warn(scenario.error().message + " (not offered as an example)");
            continue;
        }
        examples.push_back({printable(file.filename().string()), std::move(*scenario)});
    }
    return examples;
}

}  // namespace gaugehost::cli
