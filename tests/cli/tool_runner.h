#pragma once
// Runs the built gaugehost as a subprocess and gives back what it printed and its status;
// files for fixtures and outputs in a folder of the test's own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gaugehost::cli::testing {

struct ToolRun {
    int status = -1;  // exit status, or -1 when the tool did not exit normally (a crash)
    std::string out;
    std::string err;
    long peakResidentKiB = 0;  // the tool's own largest resident memory
};

// Where the tool's standard streams lead, beside the defaults (files the test reads back).
struct ToolStreams {
    std::string input;                         // fed to standard input from a file
    std::optional<std::filesystem::path> out;  // standard output into this file instead
    bool outClosedPipe = false;                // standard output a pipe nobody reads
    // Run in the tool's process before it starts: what the machine is to look like to it.
    std::function<void()> beforeStart;
};

inline ToolStreams stdoutTo(std::filesystem::path path) {
    ToolStreams streams;
    streams.out = std::move(path);
    return streams;
}
inline ToolStreams stdoutClosedPipe() {
    ToolStreams streams;
    streams.outClosedPipe = true;
    return streams;
}
inline ToolStreams stdinFrom(std::string text) {
    ToolStreams streams;
    streams.input = std::move(text);
    return streams;
}

ToolRun runTool(const std::vector<std::string>& arguments, const ToolStreams& streams = {});

// dist/NAME.gau
std::filesystem::path modulePath(const std::string& name);
// A fresh folder for the current test, under the test temp folder.
std::filesystem::path scratchFolder();

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void writeText(const std::filesystem::path& path, const std::string& text);

// The lines of a text, without their newlines.
std::vector<std::string> lines(const std::string& text);

}  // namespace gaugehost::cli::testing
