#include "native/process_tree_use.h"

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

struct ProcessUse {
    unsigned long long ticks = 0;  // utime + stime, all threads, in clock ticks
    unsigned long long pages = 0;  // rss
};

// One process's use; nothing when it has ended.
ProcessUse useOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return {};
    // The fields after the command's closing parenthesis: state is the first, utime the 12th,
    // stime the 13th, rss the 22nd.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    ProcessUse use;
    for (int i = 0; i < 22 && fields >> field; ++i) {
        const unsigned long long value = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 11 || i == 12) use.ticks += value;
        if (i == 21) use.pages = value;
    }
    return use;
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

ProcessTreeUse processTreeUse(pid_t pid) {
    static const unsigned long long ticksPerSecond = sysconf(_SC_CLK_TCK);
    static const unsigned long long pageSize = sysconf(_SC_PAGESIZE);
    unsigned long long ticks = 0, pages = 0;
    std::vector<pid_t> pending{pid};
    for (std::size_t seen = 0; !pending.empty() && seen < kMaxProcesses; ++seen) {
        const pid_t next = pending.back();
        pending.pop_back();
        const ProcessUse use = useOf(next);
        ticks += use.ticks;
        pages += use.pages;
        for (const pid_t child : childrenOf(next)) pending.push_back(child);
    }
    return {std::chrono::milliseconds(ticks * 1000 / ticksPerSecond), pages * pageSize};
}

}  // namespace gaugehost::native
