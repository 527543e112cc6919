/*
 * Finds how Wine can run on this machine, makes the user's Wine prefix, starts one confined box
 * per process and builds the command with which a Windows runner joins that box. findWine probes
 * once for each set of option paths and caches the outcome, failures included. prefixFor, holding
 * a file lock, keeps a prefix whose stamp matches Wine's own file; otherwise it builds a new one
 * in a pid-named folder through the confining program and renames it into place. sharedBox, under
 * a mutex, reuses a running Box, or else makes the prefix and starts a new one, which must send a
 * `confined` frame in time. runnerLaunch runs these in that order and points the command at the
 * box's pid.
 */
#include "windows/wine_box.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "common/little_endian.h"
#include "common/printable.h"
#include "contract/runner_protocol.h"
#include "native/child_process.h"

namespace gaugehost::windows {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Debian's wine32: the loader and the server of Wine's 32-bit side, and the file whose time
// Wine keeps in a prefix it made (.update-timestamp), to know that the prefix is its own.
constexpr const char* kWineLoader = "/usr/lib/wine/wine";
constexpr const char* kWineServer = "/usr/lib/wine/wineserver32";
constexpr const char* kWineStamp = "/usr/share/wine/wine.inf";
// Older QEMU cannot carry Wine (7.2's wineboot fails after ten minutes).
constexpr int kOldestQemuForWine = 10;
// Making a prefix takes about 20 s under QEMU on an idle machine; starting the box, Wine's
// server, about a second.
constexpr auto kPrefixTimeout = std::chrono::minutes(10);
// Deadline for the box's first frame, which readFrame also prints when it is missed.
constexpr auto kBoxTimeout = std::chrono::seconds(60);

const char* const kInstallWine = "Debian package wine32:i386; scripts/install-deps.sh installs it";

// What probeWine settles: the emulator if one is needed, and a name from which engineName later
// takes everything after the first space.
struct Wine {
    fs::path qemu;           // empty: Wine runs on the processor
    std::string engineName;  // "Wine under qemu-i386 10.0"
};

// Reads errno, so it must run right after the failing call; prefixFor saves its text in `why`
// before remove_all can change errno.
std::string systemError() {
    return std::strerror(errno);
}

// With the error_code overload a missing or unreadable path gives false instead of throwing, and
// so does a folder at that path.
Result<void> checkFile(const fs::path& file, const std::string& what, const std::string& how) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        return fail("Windows engine unavailable: no " + what + " at " + printable(file.string()) +
                    " (" + how + ")");
    }
    return {};
}

// The four files are checked in order and only the first one missing is reported; running on the
// processor is preferred, and QEMU is looked for only when no processor launcher is found.
Result<Wine> probeWine(const panel::RunnerOptions& options) {
    if (auto found = checkFile(kWineLoader, "Wine loader", kInstallWine); !found) {
        return passOn(found);
    }
    if (auto found = checkFile(kWineServer, "Wine server", kInstallWine); !found) {
        return passOn(found);
    }
    if (auto found = checkFile(options.windowsRunner, "Windows runner",
                               "build the windows_runner "
                               "target");
        !found) {
        return passOn(found);
    }
    if (auto found = checkFile(options.wineConfiner, "Wine confining program",
                               "build the gauge_wine_confine target");
        !found) {
        return passOn(found);
    }
    if (native::findLauncher(options, panel::Engine::processor)) {
        return Wine{{}, "Wine on this processor"};
    }
    auto qemu = native::findQemu();
    if (!qemu) {
        return fail(
            "Windows engine unavailable: this kernel runs no 32-bit programs and no statically "
            "linked qemu-i386 is on PATH (Debian package qemu-user from bookworm-backports)");
    }
    const std::string name = native::qemuName(*qemu);
    std::smatch match;
    // Takes the first "digits.digits" in QEMU's name and compares its major part: "qemu-i386 10.0"
    // gives 10 and passes, "qemu-i386 7.2" gives 7 and fails, and a name with no version fails
    // too.
    if (!std::regex_search(name, match, std::regex(R"((\d+)\.\d+)")) ||
        std::stoi(match[1].str()) < kOldestQemuForWine) {
        return fail("Windows engine unavailable: this kernel runs no 32-bit programs, and " + name +
                    " cannot carry Wine; it needs qemu-i386 " + std::to_string(kOldestQemuForWine) +
                    " or later (Debian package qemu-user from bookworm-backports)");
    }
    return Wine{*qemu, "Wine under " + name};
}

// The returned reference points into a std::map, whose nodes never move on insertion, so it stays
// valid for the process's life; the mutex makes concurrent first callers share one probe.
const Result<Wine>& findWine(const panel::RunnerOptions& options) {
    static std::mutex mutex;
    static std::map<std::string, Result<Wine>> found;
    const std::lock_guard lock(mutex);
    // Newlines separate the three paths, so different option sets produce different keys.
    const std::string key = options.runner.string() + "\n" + options.windowsRunner.string() + "\n" +
                            options.wineConfiner.string();
    auto known = found.find(key);
    if (known == found.end()) known = found.emplace(key, probeWine(options)).first;
    return known->second;
}

// What a child said on its standard error, its first line.
std::string firstLine(const std::string& said) {
    // With no newline, find gives npos and substr keeps the whole text.
    return printable(said.substr(0, said.find('\n')));
}

// Runs `command` to its end within `timeout`, its standard input empty; its first line on
// standard error when it fails.
Result<void> runToEnd(const std::vector<std::string>& command, std::chrono::seconds timeout) {
    // Only standard error is kept for the message; standard output is read and dropped, so a child
    // that writes a lot never blocks on a full pipe.
    native::ChildPipes pipes;
    if (auto opened = pipes.open(); !opened) return opened;
    auto pid = native::spawn(command, pipes);
    if (!pid) {
        return fail("cannot start " + printable(command.front()) + ": " +
                    std::strerror(pid.error()));
    }
    pipes.closeChildEnds();
    close(native::ChildPipes::take(pipes.toChild[0]));
    std::string said;
    const auto deadline = Clock::now() + timeout;
    bool open = true;
    // Polls once a second so the deadline is checked even while the child says nothing; the loop
    // ends only at end of file on standard error.
    while (open && Clock::now() < deadline) {
        pollfd fds[2] = {{pipes.errors[0], POLLIN, 0}, {pipes.fromChild[0], POLLIN, 0}};
        // A failing poll also leaves `open` true, so the child is killed and reported as too slow.
        if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        for (pollfd& fd : fds) {
            if ((fd.revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[4096];
            const ssize_t got = read(fd.fd, buffer, sizeof buffer);
            // Text is kept only while under 65536 bytes, so at most one more 4096-byte read goes
            // past that.
            if (got > 0 && fd.fd == pipes.errors[0] && said.size() < 65536)
                said.append(buffer, got);
            if (got <= 0 && fd.fd == pipes.errors[0]) open = false;
        }
    }
    // Killing first makes sure the waitpid below cannot block on a child that is past its
    // deadline.
    if (open) kill(*pid, SIGKILL);
    int status = 0;
    waitpid(*pid, &status, 0);
    if (open) {
        return fail(printable(command.front()) + " took longer than " +
                    std::to_string(timeout.count()) + " s");
    }
    // With no standard error the raw wait status is shown, not the exit code: on Linux, exit code
    // 1 shows as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail(said.empty() ? "it ended with status " + std::to_string(status)
                                 : firstLine(said));
    }
    return {};
}

// The time of Wine's own file, as Wine writes it into a prefix it made or brought up to date.
std::string wineStamp() {
    // The modification time in whole seconds, as decimal text; "none" when Wine's file is missing.
    struct stat info {};
    if (stat(kWineStamp, &info) != 0) return "none";
    return std::to_string(info.st_mtime);
}

// Reads the first word of the prefix's stamp file; a missing file, which a half-made prefix also
// lacks, counts as out of date.
bool prefixIsCurrent(const fs::path& prefix) {
    std::ifstream file(prefix / ".update-timestamp");
    std::string stamp;
    return file >> stamp && stamp == wineStamp();
}

// A file lock held for the object's life: one process at a time makes the prefix.
class FileLock {
  public:
    // O_CLOEXEC keeps the lock's descriptor out of spawned children, which would otherwise share
    // the lock. If the open fails, fd_ is -1 and lock() returns false.
    explicit FileLock(const fs::path& path)
        : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Blocks until the other holder closes its descriptor; the lock is released only by the
    // destructor.
    bool lock() { return fd_ >= 0 && flock(fd_, LOCK_EX) == 0; }

  private:
    int fd_;
};

// The lock stays held to the end of this function, so a prefix is checked, made and renamed by one
// process at a time.
Result<fs::path> prefixFor(const Wine& wine, const panel::RunnerOptions& options) {
    auto prefix = prefixFolder();
    if (!prefix) return prefix;
    const fs::path folder = prefix->parent_path();
    std::error_code error;
    // Errors here are ignored; if the folder cannot be made, the lock file's open fails and is
    // reported below.
    fs::create_directories(folder, error);
    FileLock lock(folder / "wine-prefix.lock");
    if (!lock.lock()) {
        return fail("Windows engine: cannot lock " +
                    printable((folder / "wine-prefix.lock").string()) + ": " + systemError());
    }
    // Checked only after the lock is taken, so a process that waited while another made the prefix
    // uses it and does not make it again.
    if (prefixIsCurrent(*prefix)) return prefix;

    // Any leftover of this name, from an earlier process with the same pid, is cleared first.
    const fs::path fresh = folder / ("wine-prefix.new-" + std::to_string(getpid()));
    fs::remove_all(fresh, error);
    std::vector<std::string> command{options.wineConfiner.string(), "make-prefix", "--prefix",
                                     fresh.string()};
    if (!wine.qemu.empty()) command.insert(command.end(), {"--qemu", wine.qemu.string()});
    command.insert(command.end(), {"--wine", kWineLoader, "--wineserver", kWineServer});
    // Ten minutes becomes 600 s, the figure a timeout message prints.
    auto made = runToEnd(command, std::chrono::duration_cast<std::chrono::seconds>(kPrefixTimeout));
    // A zero exit still fails unless the new prefix carries Wine's current stamp.
    if (made && !prefixIsCurrent(fresh)) made = fail("Wine did not finish it");
    if (!made) {
        fs::remove_all(fresh, error);
        return fail("Windows engine: cannot make Wine's prefix " + printable(prefix->string()) +
                    ": " + made.error().message);
    }
    // rename does not replace a folder that is not empty, so the old prefix is removed first.
    fs::remove_all(*prefix, error);
    if (rename(fresh.c_str(), prefix->c_str()) != 0) {
        const std::string why = systemError();
        fs::remove_all(fresh, error);
        return fail("Windows engine: cannot put Wine's prefix in place at " +
                    printable(prefix->string()) + ": " + why);
    }
    return prefix;
}

// One frame from `fd` before `deadline`: its kind and fields; or why none came.
Result<std::pair<contract::MessageKind, std::vector<std::uint8_t>>> readFrame(
    int fd, Clock::time_point deadline) {
    // A frame is a little-endian length word counting the kind byte and the fields, then the kind
    // byte, then the fields: a length of 3 puts the kind at byte 4 and fields at bytes 5 and 6.
    // Any bytes past the first frame are dropped.
    std::vector<std::uint8_t> bytes;
    const std::uint32_t limit = contract::replyLimit(contract::MessageKind::confined);
    while (Clock::now() < deadline) {
        if (bytes.size() >= 4) {
            const std::uint32_t length = le32(bytes, 0);
            // Length 0 would leave no kind byte, and anything above the limit for a `confined`
            // reply is refused before it is buffered.
            if (length == 0 || length > limit) {
                return fail("it sent a frame of " + std::to_string(length) + " bytes");
            }
            if (bytes.size() >= 4 + std::size_t{length}) {
                return std::pair{
                    static_cast<contract::MessageKind>(bytes[4]),
                    std::vector<std::uint8_t>(bytes.begin() + 5, bytes.begin() + 4 + length)};
            }
        }
        pollfd ready{fd, POLLIN, 0};
        // The 200 ms wait lets the deadline be checked while nothing arrives.
        if (poll(&ready, 1, 200) < 0 && errno != EINTR) return fail("poll: " + systemError());
        if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
        std::uint8_t buffer[1024];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return fail("it ended before it was ready");
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return fail(
        "it was not ready within " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kBoxTimeout).count()) +
        " s");
}

// This process's box: Wine's server in namespaces of its own, which every Windows runner of the
// process joins. It ends when its standard input does, so when the object goes, or the process.
class Box {
  public:
    // Spawns the confining program with the same Wine and QEMU arguments that made the prefix,
    // then waits for its first frame: `confined` means ready, and `failed` carries the program's
    // own reason.
    static Result<std::unique_ptr<Box>> start(const Wine& wine, const fs::path& prefix,
                                              const panel::RunnerOptions& options) {
        native::ChildPipes pipes;
        if (auto opened = pipes.open(); !opened) return passOn(opened);
        std::vector<std::string> command{
            options.wineConfiner.string(), "box", "--prefix", prefix.string(), "--runner",
            options.windowsRunner.string()};
        if (!wine.qemu.empty()) command.insert(command.end(), {"--qemu", wine.qemu.string()});
        command.insert(command.end(), {"--wine", kWineLoader, "--wineserver", kWineServer});
        if (options.withoutLandlock) command.push_back("--without-landlock");
        auto pid = native::spawn(command, pipes);
        if (!pid) {
            return fail("Windows engine: cannot start " + printable(command.front()) + ": " +
                        std::strerror(pid.error()));
        }
        pipes.closeChildEnds();
        // Owned from here, so every early return below runs ~Box, which ends the child and reaps
        // it.
        std::unique_ptr<Box> box(new Box(*pid, native::ChildPipes::take(pipes.toChild[0])));
        auto frame = readFrame(pipes.fromChild[0], Clock::now() + kBoxTimeout);
        if (frame && frame->first == contract::MessageKind::failed) {
            return fail("Windows engine: " + contract::failureText(frame->second));
        }
        // Any kind other than `failed` or `confined` is turned into an error, so both failures
        // take the path below.
        if (frame && frame->first != contract::MessageKind::confined) {
            frame = fail("it sent message " + std::to_string(static_cast<unsigned>(frame->first)));
        }
        if (!frame) {
            char said[512] = {};
            // Non-blocking, so a child that is still running and has written nothing on standard
            // error does not hold up the report.
            fcntl(pipes.errors[0], F_SETFL, O_NONBLOCK);
            const ssize_t got = read(pipes.errors[0], said, sizeof said - 1);
            return fail("Windows engine: Wine's box did not start: " + frame.error().message +
                        (got > 0 ? ": " + firstLine(std::string(said, got)) : ""));
        }
        return box;
    }

    // Closing its standard input tells the box to end; it gets about a second (100 waits of 10
    // ms), then SIGKILL. kill fails once waitpid has reaped it, so the blocking waitpid runs only
    // for a child still present.
    ~Box() {
        close(control_);
        for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    }
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    pid_t pid() const { return pid_; }
    // waitpid returns 0 while the child lives; once it has ended, this call reaps it.
    bool running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    Box(pid_t pid, int control) : pid_(pid), control_(control) {}

    pid_t pid_;
    int control_;  // its standard input, never written
};

// The process's box, started at its first use and again if it ended.
Result<pid_t> sharedBox(const Wine& wine, const panel::RunnerOptions& options) {
    // Held while the prefix is made and the box starts, so concurrent first callers wait for one
    // box and do not start several.
    static std::mutex mutex;
    static std::unique_ptr<Box> box;
    const std::lock_guard lock(mutex);
    if (box && box->running()) return box->pid();
    // Destroys an ended box before a new prefix check and start.
    box.reset();
    auto prefix = prefixFor(wine, options);
    if (!prefix) return passOn(prefix);
    auto started = Box::start(wine, *prefix, options);
    if (!started) return passOn(started);
    box = std::move(*started);
    return box->pid();
}

}  // namespace

Result<fs::path> prefixFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // Only absolute paths count, so a relative XDG_CACHE_HOME is ignored: XDG_CACHE_HOME=/tmp/c
    // gives /tmp/c/gaugehost/wine-prefix.
    if (cache != nullptr && cache[0] == '/') return fs::path(cache) / "gaugehost" / "wine-prefix";
    const char* home = std::getenv("HOME");
    // A missing or relative HOME falls back to the home folder in the password entry.
    if (home == nullptr || home[0] != '/') {
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        return fail(
            "Windows engine: no folder for Wine's prefix (neither XDG_CACHE_HOME nor HOME "
            "is set)");
    }
    return fs::path(home) / ".cache" / "gaugehost" / "wine-prefix";
}

// Makes the prefix without starting a box.
Result<fs::path> preparedPrefix(const panel::RunnerOptions& options) {
    const Result<Wine>& wine = findWine(options);
    if (!wine) return passOn(wine);
    return prefixFor(*wine, options);
}

// Uses findWine's cached probe only; no prefix and no box.
Result<void> available(const panel::RunnerOptions& options) {
    const Result<Wine>& wine = findWine(options);
    if (!wine) return passOn(wine);
    return {};
}

Result<native::Launch> runnerLaunch(const panel::RunnerOptions& options) {
    const Result<Wine>& wine = findWine(options);
    if (!wine) return passOn(wine);
    auto box = sharedBox(*wine, options);
    if (!box) return passOn(box);
    // The box is named by its pid; the runner's path goes separately in `runner`.
    native::Launch launch{.command = {options.wineConfiner.string(), "run", "--box",
                                      std::to_string(*box), "--wine", kWineLoader},
                          .engineName = wine->engineName,
                          .enginePath = {},
                          .runner = options.windowsRunner,
                          .label = "Windows engine"};
    // Matches the flag the box was started with.
    if (options.withoutLandlock) launch.command.push_back("--without-landlock");
    return launch;
}

std::string engineName(const native::Launch& launch, const contract::Hello& hello) {
    // Both names probeWine builds contain a space: "Wine under qemu-i386 10.0" gives " under
    // qemu-i386 10.0". If the runner reports "Wine 8.0", the result is "Wine 8.0 under qemu-i386
    // 10.0"; if it reports anything not starting with "Wine", the launch's name is kept.
    const std::string where = launch.engineName.substr(launch.engineName.find(' '));
    return hello.machine.starts_with("Wine") ? hello.machine + where : launch.engineName;
}

}  // namespace gaugehost::windows
