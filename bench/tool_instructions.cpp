// The instructions a whole gaugehost command executes, the dynamic loader's work before main
// included, counted by valgrind's callgrind: a count that stays the same on a busy machine, where
// a time would not. On the corvan module where a module is needed.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.h"

namespace bench {

namespace {

struct Command {
    std::string what;
    std::string arguments;
    unsigned long long goal = 0;  // the most instructions it may take; 0 for none
};

// The count callgrind reports for `arguments`, or why there is none.
gaugehost::Result<unsigned long long> instructions(const std::string& arguments) {
    const std::string command = "valgrind --tool=callgrind --callgrind-out-file=/dev/null " +
                                std::string(GAUGEHOST_BINARY) + " " + arguments +
                                " 2>&1 >/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return gaugehost::fail("cannot run valgrind");
    char line[1024];
    unsigned long long count = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, pipe.get())) {
        const char* collected = std::strstr(line, "Collected : ");
        if (collected && std::sscanf(collected, "Collected : %llu", &count) == 1) found = true;
    }
    if (!found) return gaugehost::fail("no count from valgrind (is it installed?)");
    return count;
}

std::string millions(unsigned long long count) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f M", static_cast<double>(count) / 1e6);
    return text;
}

}  // namespace

std::vector<Row> toolInstructionRows() {
    const std::string corvan = distFile("corvan").string();
    const std::string picture =
        (std::filesystem::temp_directory_path() / "gauge_bench_instructions.png").string();
    const Command commands[] = {
        {"gaugehost --version", "--version"},
        {"gaugehost help", "help"},
        {"gaugehost inspect corvan", "inspect " + corvan},
        {"gaugehost run corvan", "run " + corvan + " --var 73=150 --var 2=12800", 12'000'000},
        {"gaugehost render corvan --scale 4",
         "render " + corvan + " --var 73=150 --var 2=12800 --scale 4 -o " + picture, 30'000'000},
    };
    std::vector<Row> rows;
    // A first render, uncounted, keeps fontconfig's font choice as every later run finds it.
    instructions(commands[4].arguments);
    for (const Command& command : commands) {
        auto count = instructions(command.arguments);
        const std::string goal = command.goal ? "<= " + millions(command.goal) : "";
        if (!count) {
            rows.push_back({command.what + " instructions", "-", goal,
                            "not measured: " + count.error().message});
            continue;
        }
        std::string note = "callgrind, the loader included";
        if (command.goal) note = (*count <= command.goal ? "met; " : "missed; ") + note;
        rows.push_back({command.what + " instructions", millions(*count), goal, note});
    }
    std::filesystem::remove(picture);
    return rows;
}

}  // namespace bench
