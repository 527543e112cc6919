/*
 * Supplies the help texts that subcommands and the man page share: the exit-status list, the same
 * list as one wrapped "Exit status:" paragraph, the topics the man page prints once under their
 * own headings, and the version string.
 */
#include "cli/help_texts.h"

#include <algorithm>

#include "cli/command_synopsis.h"
#include "session/outcome.h"

namespace gaugehost::cli {

std::vector<ExitStatusDoc> exitStatuses() {
    return {{kExitOk, "success"},
            {kExitCheckFailed,
             "a check failed: inspect found something, a module routine faults, a text overruns "
             "the host's buffer, a frame shows other text than its scenario expects, a picture "
             "differs from --expect's, diff's modules differ"},
            {kExitUsage,
             "bad usage, a file that cannot be read or parsed, or output that cannot be written"}};
}

std::string exitStatusText() {
    std::vector<std::string> words{"Exit", "status:"};
    const auto statuses = exitStatuses();
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // Builds "Exit status: 0 success; 1 …; 2 …." as single words, so that wrapItems can break
        // lines inside a meaning. manPage drops any command footer paragraph that is exactly this
        // text.
        std::string text = std::to_string(statuses[i].status) + " " + statuses[i].meaning +
                           (i + 1 < statuses.size() ? ";" : ".");
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find(' ', start), text.size());
            words.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    return wrapItems(words, 0, 0);
}

std::vector<HelpTopic> sharedHelpTopics() {
    return {{"VARIABLE VALUES", kValueForms},
            {"WARNINGS", kWarnings},
            {"ENGINES", kEngines},
            {"CHECKING PICTURES", kPictureCheck}};
}

std::string toolVersion() {
    // GAUGEHOST_VERSION must expand to a string literal, because it is joined to "gaugehost " by
    // literal concatenation.
    return "gaugehost " GAUGEHOST_VERSION;
}

}  // namespace gaugehost::cli
