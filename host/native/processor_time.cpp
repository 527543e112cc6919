#include "native/processor_time.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace gaugehost::native {

namespace {

// The most processes of a runner's tree read, its own threads' children included.
constexpr std::size_t kMaxProcesses = 256;

// utime + stime of one process, all its threads, in clock ticks; 0 when it has ended.
unsigned long long ticksOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The fields after the command's closing parenthesis: state is the first, utime the 12th.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 0; i < 13 && fields >> field; ++i) {
        if (i == 11) user = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 12) system = std::strtoull(field.c_str(), nullptr, 10);
    }
    return user + system;
}

// The children of each of `pid`'s threads.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;) children.push_back(child);
    }
    return children;
}

}  // namespace

std::chrono::milliseconds processorTime(pid_t pid) {
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    unsigned long long ticks = 0;
    std::vector<pid_t> pending{pid};
    for (std::size_t seen = 0; !pending.empty() && seen < kMaxProcesses; ++seen) {
        const pid_t next = pending.back();
        pending.pop_back();
        ticks += ticksOf(next);
        for (const pid_t child : childrenOf(next)) pending.push_back(child);
    }
    return std::chrono::milliseconds(ticks * 1000 /
                                     static_cast<unsigned long long>(ticksPerSecond));
}

}  // namespace gaugehost::native
