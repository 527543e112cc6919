#pragma once
// What the tests of gauge_wine_confine stand on: whether this machine can run the box, the Wine
// prefix they share, the box as a child of the test, the runners started in it (a Windows probe,
// wine_box_probe.cpp, in the Windows runner's place) and the processes in its PID namespace.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/little_endian.h"
#include "contract/runner_protocol.h"
#include "windows/wine_box.h"

namespace winebox {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr const char* kWine = "/usr/lib/wine/wine";
inline constexpr const char* kWineServer = "/usr/lib/wine/wineserver32";
inline constexpr auto kPatience = 30s;  // for anything but making a prefix

// A child of the test with pipes to its standard input and from its standard output; its
// standard error is the test's.
struct Child {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string buffered;  // read from output, not yet taken

    Child() = default;
    Child(Child&& other) noexcept { *this = std::move(other); }
    Child& operator=(Child&& other) noexcept {
        std::swap(pid, other.pid);
        std::swap(input, other.input);
        std::swap(output, other.output);
        std::swap(buffered, other.buffered);
        return *this;
    }
    ~Child() {
        closeInput();
        if (output >= 0) close(output);
    }

    // The next line of its output without its end; nothing if none comes in time.
    std::optional<std::string> line(Clock::duration patience = kPatience);
    // Its first frame: kind and fields; nothing if none comes in time.
    std::optional<std::pair<gaugehost::contract::MessageKind, std::vector<std::uint8_t>>> frame();
    void closeInput() {
        if (input >= 0) close(input);
        input = -1;
    }
    // Its exit status (128 + a signal that ended it); nothing if it does not end in time. Its
    // pipes stay open.
    std::optional<int> wait(Clock::duration patience = kPatience);

  private:
    bool readMore(Clock::time_point deadline);
};

inline Child start(const std::vector<std::string>& command) {
    // Writing to a child that has ended fails (EPIPE) rather than ending the test.
    signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    EXPECT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> arguments;
    for (const std::string& part : command) arguments.push_back(const_cast<char*>(part.c_str()));
    arguments.push_back(nullptr);
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, arguments[0], &actions, nullptr, arguments.data(), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    child.input = toChild[1];
    child.output = fromChild[0];
    return child;
}

inline bool Child::readMore(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{output, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char bytes[4096];
    const ssize_t got = read(output, bytes, sizeof bytes);
    if (got <= 0) return false;
    buffered.append(bytes, static_cast<std::size_t>(got));
    return true;
}

inline std::optional<std::string> Child::line(Clock::duration patience) {
    const auto deadline = Clock::now() + patience;
    std::size_t end = 0;
    while ((end = buffered.find('\n')) == std::string::npos) {
        if (!readMore(deadline)) return std::nullopt;
    }
    std::string text = buffered.substr(0, end);
    buffered.erase(0, end + 1);
    return text;
}

inline std::optional<std::pair<gaugehost::contract::MessageKind, std::vector<std::uint8_t>>>
Child::frame() {
    const auto deadline = Clock::now() + kPatience;
    const auto bytes = [&] {
        return std::span(reinterpret_cast<const std::uint8_t*>(buffered.data()), buffered.size());
    };
    while (buffered.size() < 4 || buffered.size() < 4 + std::size_t{gaugehost::le32(bytes(), 0)}) {
        if (!readMore(deadline)) return std::nullopt;
    }
    const std::size_t length = gaugehost::le32(bytes(), 0);
    if (length == 0) return std::nullopt;
    auto kind = static_cast<gaugehost::contract::MessageKind>(buffered[4]);
    std::vector<std::uint8_t> fields(buffered.begin() + 5, buffered.begin() + 4 + length);
    buffered.erase(0, 4 + length);
    return std::pair{kind, fields};
}

inline std::optional<int> Child::wait(Clock::duration patience) {
    const auto deadline = Clock::now() + patience;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) return std::nullopt;
        usleep(10'000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The processes (host numbers) in the PID namespace named by the link `pidNamespace`
// ("pid:[...]").
inline std::vector<pid_t> processesIn(const std::string& pidNamespace) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        if (fs::read_symlink(entry.path() / "ns" / "pid", gone).string() == pidNamespace) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Waits until `still` is false; false if it stays true past the patience.
template <class Condition>
bool eventually(const Condition& still, Clock::duration patience = 10s) {
    const auto deadline = Clock::now() + patience;
    while (still()) {
        if (Clock::now() > deadline) return false;
        usleep(20'000);
    }
    return true;
}

// What this machine lacks for the box ("" when nothing), and the QEMU the box needs, if any.
struct Machine {
    std::string lacks;
    std::string qemu;
};

// Runs `command` through the shell, its standard error dropped or, with `errorsToo`, kept with
// its output: its exit status, and its output in `output`.
inline int exitStatusOf(const std::vector<std::string>& command, std::string* output = nullptr,
                        bool errorsToo = false) {
    std::string line;
    for (const std::string& part : command) line += "'" + part + "' ";
    FILE* pipe = popen((line + (errorsToo ? "2>&1" : "2>/dev/null")).c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        if (output != nullptr) *output += buffer;
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// QEMU 10 or later, which carries Wine (7.2's wineboot never ends); "" where there is none.
inline std::string qemuForWine() {
    for (const char* qemu : {"/usr/bin/qemu-i386-static", "/usr/bin/qemu-i386"}) {
        std::string version;
        if (!fs::exists(qemu) || exitStatusOf({qemu, "--version"}, &version) != 0) continue;
        const std::size_t at = version.find("version ");
        if (at != std::string::npos && std::atoi(version.c_str() + at + 8) >= 10) return qemu;
    }
    return "";
}

inline bool userNamespaces() {
    const pid_t child = fork();
    if (child == 0) _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline Machine probeMachine() {
    if (!fs::exists(kWine) || !fs::exists(kWineServer)) {
        return {"no Wine at /usr/lib/wine (Debian package wine32:i386)", ""};
    }
    if (std::string(WINE_BOX_PROBE_PATH).empty() || !fs::exists(WINE_BOX_PROBE_PATH)) {
        return {"no Windows probe (i686-w64-mingw32-g++ builds it)", ""};
    }
    if (!userNamespaces()) return {"no user namespaces here", ""};
    // A kernel without 32-bit support refuses Wine's programs themselves.
    pid_t server = -1;
    char* const arguments[] = {const_cast<char*>(kWineServer), const_cast<char*>("--version"),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&server, kWineServer, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        waitpid(server, nullptr, 0);
        return {"", ""};
    }
    const std::string qemu = qemuForWine();
    if (qemu.empty()) {
        return {"this kernel runs no i386 programs and there is no qemu-i386 10 or later", ""};
    }
    return {"", qemu};
}

inline const Machine& machine() {
    static const Machine found = probeMachine();
    return found;
}

// The Wine options every subcommand takes: QEMU where needed, the loader, and the server.
inline std::vector<std::string> wineOptions(bool withServer) {
    std::vector<std::string> options;
    if (!machine().qemu.empty()) options.insert(options.end(), {"--qemu", machine().qemu});
    options.insert(options.end(), {"--wine", kWine});
    if (withServer) options.insert(options.end(), {"--wineserver", kWineServer});
    return options;
}

inline std::vector<std::string> makePrefixCommand(const fs::path& folder) {
    std::vector<std::string> command{GAUGE_WINE_CONFINE_PATH, "make-prefix", "--prefix",
                                     folder.string()};
    const auto options = wineOptions(true);
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

// The prefix the box tests share: the user's, as the Windows engine makes it (about 20 s) the
// first time anything needs it. Empty, with `why`, where it cannot be made.
inline fs::path sharedPrefix(std::string& why) {
    auto prefix = gaugehost::windows::preparedPrefix({.runner = GAUGE_RUNNER_PATH,
                                                      .confiner = GAUGE_CONFINE_PATH,
                                                      .windowsRunner = GAUGE_WINDOWS_RUNNER_PATH,
                                                      .wineConfiner = GAUGE_WINE_CONFINE_PATH});
    if (!prefix) {
        why = "no prefix can be made here: " + prefix.error().message;
        return {};
    }
    return *prefix;
}

// Every file and folder beneath `folder` with its size and modification time, one a line.
inline std::string snapshot(const fs::path& folder) {
    std::string listing;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::error_code error;
        listing += entry.path().string();
        if (entry.is_regular_file(error)) {
            listing += " " + std::to_string(entry.file_size(error)) + " " +
                       std::to_string(entry.last_write_time(error).time_since_epoch().count());
        }
        listing += "\n";
    }
    return listing;
}

}  // namespace winebox
