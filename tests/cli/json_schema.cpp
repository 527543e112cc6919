/*
 * Checks a gaugehost JSON document against the tool's schema. It writes the document to a scratch
 * file, runs the Python validator on it with its error output merged in, and reports that output
 * when the exit status is not zero.
 */
#include "json_schema.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "scratch_folder.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {

namespace {

// Wraps the text in single quotes for the shell and turns each quote inside into '\'' so that the
// path stays one word, spaces included.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

::testing::AssertionResult matchesSchema(const std::string& document) {
    const auto path = testsupport::scratchRoot() / "document.json";
    writeText(path, document);
    const std::string command = "/usr/bin/python3 " + quoted(JSON_VALIDATOR) + " " +
                                quoted(GAUGEHOST_SCHEMA) + " " + quoted(path.string()) + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return ::testing::AssertionFailure() << "cannot start " << JSON_VALIDATOR;
    std::string said;
    std::array<char, 4096> buffer;
    while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
        said.append(buffer.data(), read);
    }
    // The pipe is released before pclose, so that the child's exit status can be read here and the
    // deleter does not close it a second time.
    const int status = ::pclose(pipe.release());
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << said << "the document: " << document.substr(0, 2000);
}

}  // namespace gaugehost::cli::testing
