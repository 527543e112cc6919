/*
 * Runs the built gaugehost binary in a forked child whose standard input, output and error are
 * files under the scratch root, waits for it, and reads those files back into a ToolRun with its
 * exit status and peak resident memory. Every call reuses the same run.in, run.out and run.err, so
 * each run overwrites the last one's files and runs must not overlap. The other helpers read or
 * write a file whole, or split text into lines for tests to compare.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "scratch_folder.h"

namespace gaugehost::cli::testing {

namespace {

// A file that cannot be opened yields an empty string; binary mode keeps every byte, line endings
// included.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::filesystem::path scratchFolder() {
    return testsupport::testScratchFolder();
}

ToolRun runTool(const std::vector<std::string>& arguments, const ToolStreams& streams) {
    const std::string stem = (testsupport::scratchRoot() / "run").string();
    const std::string outPath = streams.out ? streams.out->string() : stem + ".out";
    const std::string errPath = stem + ".err", inPath = stem + ".in";
    // The input file is written even when empty, so the child always has a standard input to open.
    writeText(inPath, streams.input);

    std::vector<std::string> argv{GAUGEHOST_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // The pointers point into argv's strings, which must stay alive until execv; execv needs the
    // trailing nullptr.
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    int closedPipe[2] = {-1, -1};
    // The read end is closed at once, so the tool's writes to standard output meet a pipe with no
    // reader; if pipe fails, closedPipe[1] stays -1 and the child exits 127.
    if (streams.outClosedPipe && ::pipe(closedPipe) == 0) ::close(closedPipe[0]);
    const pid_t child = ::fork();
    // In the child, any failed open or dup2, or a failed execv, exits with 127.
    if (child == 0) {
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = streams.outClosedPipe
                            ? closedPipe[1]
                            : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(127);
        }
        // Runs after the redirections and before execv, so whatever it changes in this process is
        // what the tool inherits.
        if (streams.beforeStart) streams.beforeStart();
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    // The parent's copy of the write end is closed so that only the tool holds it.
    if (closedPipe[1] >= 0) ::close(closedPipe[1]);
    ToolRun run;
    int status = 0;
    rusage usage{};
    // status stays -1 when fork or wait4 fails or the tool ends by a signal; a tool that crashes
    // leaves -1.
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.peakResidentKiB = usage.ru_maxrss;
    // When output went to the caller's file or the closed pipe, out stays empty and the caller
    // reads its own file.
    if (!streams.out && !streams.outClosedPipe) run.out = readText(outPath);
    run.err = readText(errPath);
    return run;
}

std::filesystem::path modulePath(const std::string& name) {
    return std::filesystem::path(GAUGE_DIST_DIR) / (name + ".gau");
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// getline drops each newline and a final newline adds no empty line: "a\nb\n" gives {"a", "b"},
// "a\n\nb" gives {"a", "", "b"}.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace gaugehost::cli::testing
