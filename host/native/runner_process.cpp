#include "native/runner_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "common/little_endian.h"
#include "common/printable.h"

extern char** environ;

namespace gaugehost::native {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(20);  // QEMU's first start can be slow

std::string systemError(int error) {
    return std::strerror(error);
}

// The file descriptors a child gets as 0, 1 and 2, and the ends the host keeps.
struct ChildPipes {
    int toChild[2] = {-1, -1};    // socket pair: writes fail without SIGPIPE
    int fromChild[2] = {-1, -1};  // socket pair
    int errors[2] = {-1, -1};     // pipe

    ~ChildPipes() {
        for (int* pair : {toChild, fromChild, errors}) {
            for (int i = 0; i < 2; ++i) {
                if (pair[i] >= 0) close(pair[i]);
            }
        }
    }
    Result<void> open() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0 ||
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromChild) != 0 ||
            pipe2(errors, O_CLOEXEC) != 0) {
            return fail("native engine: cannot make pipes: " + systemError(errno));
        }
        return {};
    }
    static int take(int& fd) { return std::exchange(fd, -1); }
};

// Starts `command` with the pipes as its standard streams; returns its pid, or the errno of
// the failed start.
std::expected<pid_t, int> spawn(const std::vector<std::string>& command, ChildPipes& pipes) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes.toChild[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pipes.fromChild[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes.errors[1], 2);
    std::vector<char*> argv;
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return std::unexpected(error);
    return pid;
}

std::optional<std::string> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// "qemu-i386 7.2" from the first line of `qemu-i386-static --version`.
std::string qemuName(const std::string& qemu) {
    ChildPipes pipes;
    if (!pipes.open()) return "qemu-i386";
    auto pid = spawn({qemu, "--version"}, pipes);
    if (!pid) return "qemu-i386";
    close(ChildPipes::take(pipes.fromChild[1]));
    std::string output;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(pipes.fromChild[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
    waitpid(*pid, nullptr, 0);
    std::smatch match;
    if (std::regex_search(output, match, std::regex(R"(version (\d+)\.(\d+))"))) {
        return "qemu-i386 " + match[1].str() + "." + match[2].str();
    }
    return "qemu-i386";
}

Result<Launcher> probeLauncher(const RunnerOptions& options) {
    struct stat info {};
    if (stat(options.runner.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail("native engine unavailable: no runner program at " +
                    printable(options.runner.string()) + " (build the gauge_runner target)");
    }
    // A kernel without 32-bit support refuses the program itself.
    ChildPipes pipes;
    if (auto opened = pipes.open(); !opened) return passOn(opened);
    auto pid = spawn({options.runner.string()}, pipes);
    if (pid) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
        return Launcher{{}, "this processor"};
    }
    if (pid.error() != ENOEXEC) {
        return fail("native engine unavailable: cannot start " +
                    printable(options.runner.string()) + ": " + systemError(pid.error()));
    }
    for (const char* name : {"qemu-i386-static", "qemu-i386"}) {
        if (auto qemu = onPath(name)) return Launcher{{*qemu}, qemuName(*qemu)};
    }
    return fail(
        "native engine unavailable: this kernel runs no 32-bit programs and neither "
        "qemu-i386-static nor qemu-i386 is on PATH (Debian package qemu-user-static)");
}

}  // namespace

Result<Launcher> findLauncher(const RunnerOptions& options) {
    static std::mutex mutex;
    static std::map<std::string, Result<Launcher>> found;
    const std::lock_guard lock(mutex);
    const std::string key = options.runner.string();
    auto known = found.find(key);
    if (known == found.end()) known = found.emplace(key, probeLauncher(options)).first;
    return known->second;
}

Result<std::unique_ptr<RunnerProcess>> RunnerProcess::start(const RunnerOptions& options) {
    auto launcher = findLauncher(options);
    if (!launcher) return passOn(launcher);
    ChildPipes pipes;
    if (auto opened = pipes.open(); !opened) return passOn(opened);
    std::vector<std::string> command = launcher->prefix;
    command.push_back(options.runner.string());
    auto pid = spawn(command, pipes);
    if (!pid) {
        return fail("native engine: cannot start " + printable(command.front()) + ": " +
                    systemError(pid.error()));
    }
    std::unique_ptr<RunnerProcess> process(new RunnerProcess());
    process->pid_ = *pid;
    process->toRunner_ = ChildPipes::take(pipes.toChild[0]);
    process->fromRunner_ = ChildPipes::take(pipes.fromChild[0]);
    process->errors_ = ChildPipes::take(pipes.errors[0]);
    process->timeout_ = options.callTimeout;
    process->engineName_ = launcher->engineName;
    for (const int fd : {process->toRunner_, process->fromRunner_, process->errors_}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    // The runner speaks first; QEMU may take a while to start.
    const auto callTimeout = process->timeout_;
    process->timeout_ = std::max<std::chrono::milliseconds>(
        callTimeout, std::chrono::duration_cast<std::chrono::milliseconds>(kStartTimeout));
    auto hello = process->ask<Hello>({}, MessageKind::hello, decodeHello);
    process->timeout_ = callTimeout;
    if (!hello) return passOn(hello);
    if (hello->version != kProtocolVersion) {
        return fail("native engine: the runner speaks version " + std::to_string(hello->version) +
                    ", not " + std::to_string(kProtocolVersion) + " (rebuild gauge_runner)");
    }
    // Started directly yet emulated: the kernel hands 32-bit programs to QEMU (binfmt_misc).
    if (launcher->prefix.empty() && hello->cpu.find("QEMU") != std::string::npos) {
        process->engineName_ = "qemu-i386 (through binfmt_misc)";
    }
    return process;
}

RunnerProcess::~RunnerProcess() {
    end();
}

void RunnerProcess::end() {
    for (int* fd : {&toRunner_, &fromRunner_, &errors_}) {
        if (*fd >= 0) close(std::exchange(*fd, -1));
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string RunnerProcess::endedHow() {
    std::string how = "the runner ended";
    if (pid_ > 0) {
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 100 && (done = waitpid(pid_, &status, WNOHANG)) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (done == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) {
                how += " with status " + std::to_string(WEXITSTATUS(status));
            } else if (WIFSIGNALED(status)) {
                const int signal = WTERMSIG(status);
                how += " by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
                if (signal == SIGKILL) how += ", as the sandbox ends a forbidden system call";
            }
        }
    }
    char buffer[512];
    const ssize_t got = errors_ >= 0 ? read(errors_, buffer, sizeof buffer) : -1;
    if (got > 0) {
        std::string said(buffer, static_cast<std::size_t>(got));
        said = said.substr(0, said.find('\n'));
        if (!said.empty()) how += ": " + printable(said);
    }
    return how;
}

Result<void> RunnerProcess::exchange(std::span<const std::uint8_t> outgoing,
                                     const std::function<bool(Frame&)>& onReply) {
    if (pid_ < 0) return fail("native engine: the runner is no longer running");
    auto deadline = Clock::now() + timeout_;
    while (true) {
        // Every whole frame received so far.
        while (received_.size() >= 5) {
            const std::uint32_t length = le32(received_, 0);
            if (!frameLengthFits(length)) {
                end();
                return fail("native engine: the runner sent a broken frame of " +
                            std::to_string(length) + " bytes");
            }
            if (received_.size() < 4 + std::size_t{length}) break;
            Frame frame{static_cast<MessageKind>(received_[4]),
                        {received_.begin() + 5, received_.begin() + 4 + length}};
            received_.erase(received_.begin(), received_.begin() + 4 + length);
            deadline = Clock::now() + timeout_;
            if (!onReply(frame)) return {};
        }

        pollfd fds[2] = {{fromRunner_, POLLIN, 0}, {toRunner_, POLLOUT, 0}};
        const nfds_t count = outgoing.empty() ? 1 : 2;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            end();
            return std::unexpected(Error{"native engine: no answer within " +
                                             std::to_string(timeout_.count()) +
                                             " ms, so the runner was ended (the module's code "
                                             "may loop)",
                                         Cause::outOfTime});
        }
        const int ready = poll(fds, count, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno != EINTR) {
            end();
            return fail("native engine: poll: " + systemError(errno));
        }
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put =
                send(toRunner_, outgoing.data(), outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0) {
                outgoing = outgoing.subspan(static_cast<std::size_t>(put));
            } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                const std::string how = endedHow();
                end();
                return fail("native engine: " + how);
            }
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            std::uint8_t buffer[65536];
            const ssize_t got = read(fromRunner_, buffer, sizeof buffer);
            if (got > 0) {
                received_.insert(received_.end(), buffer, buffer + got);
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                const std::string how = endedHow();
                end();
                return fail("native engine: " + how);
            }
        }
    }
}

}  // namespace gaugehost::native
