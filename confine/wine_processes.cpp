/*
 * Starts the box's programs, waits for them, and carries one report from a tied child to its
 * parent. runToSuccess spawns a program and waits through waitForExit, keeping its standard error
 * in the scratch so that a failure can quote its last line. forkTiedChild makes a socket pair: the
 * child waits for letGoAhead through awaitGoAhead, then reportToParent sends a '+' and its note or
 * a '-' and its message, which awaitReport reads to end of file. startWineServer runs the
 * wineserver through runToSuccess, then looks for its socket.
 */
#include "wine_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/printable.h"
#include "process_limits.h"
#include "system_files.h"
#include "wine_confinement.h"
#include "wine_scratch.h"

namespace gaugehost::confine {

namespace {

// The null-terminated arrays execve takes, pointing into `strings`.
std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
    // Each pointer aims into a string of `strings`, so the array is good only while those strings
    // live unchanged; the null at the end is the terminator execve and posix_spawn need.
    std::vector<char*> pointers;
    for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

std::string named(const std::vector<std::string>& command) {
    return printable(command.front());
}

// ": LINE", the last line of the file `path`; empty where there is none.
std::string lastLineOf(const std::string& path) {
    auto text = readWholeFile(path);
    if (!text) return "";
    std::string said(text->begin(), text->end());
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (said.empty()) return "";
    // With one line only, find_last_of gives npos and npos + 1 wraps to 0, so the whole text is
    // taken; for "a\nb" it finds 1 and takes "b".
    return ": " + printable(said.substr(said.find_last_of('\n') + 1));
}

// The wineserver's socket: in a folder server-DEV-INODE of the scratch's .wine-UID (Wine's own
// place) or wine-XXXXXX (Debian's, named in the prefix's file wineserver).
bool wineServerListens() {
    std::error_code error;
    // The error_code overload throws nothing: a scratch that cannot be read sets `error`, the loop
    // runs empty and the answer is false.
    for (const auto& user : std::filesystem::directory_iterator(kScratch, error)) {
        const std::string name = user.path().filename().string();
        if (!name.starts_with(".wine-") && !name.starts_with("wine-")) continue;
        for (const auto& server : std::filesystem::directory_iterator(user.path(), error)) {
            if (server.path().filename().string().starts_with("server-") &&
                std::filesystem::is_socket(server.path() / "socket", error)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

Result<void> becomeProgram(const std::vector<std::string>& command,
                           const std::vector<std::string>& environment) {
    // The signal mask survives execve, so it is emptied first: the program starts with no signal
    // blocked, whatever this process had blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const std::vector<char*> arguments = pointersTo(command);
    const std::vector<char*> variables = pointersTo(environment);
    execve(arguments[0], arguments.data(), variables.data());
    return fail("cannot start " + named(command) + ": " + std::strerror(errno));
}

Result<int> waitForExit(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(std::string("cannot wait for a child: ") + std::strerror(errno));
        }
    }
    // With no options waitpid reports only an end, so the status is either exited or signaled; a
    // child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result<void> runToSuccess(const std::vector<std::string>& command,
                          const std::vector<std::string>& environment) {
    const std::string messages = std::string(kScratch) + "/.wine-messages";
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // The mask and default-action sets take effect only with both flags; the child starts with
    // nothing blocked and every signal at its default action.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const std::vector<char*> arguments = pointersTo(command);
    const std::vector<char*> variables = pointersTo(environment);
    pid_t child = -1;
    // posix_spawn returns its error number instead of setting errno, hence strerror(error) below.
    const int error = posix_spawn(&child, arguments[0], &actions, &attributes, arguments.data(),
                                  variables.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    const std::string what = named(command) + (command.size() > 1 ? " " + command[1] : "");
    if (error != 0) return fail("cannot start " + what + ": " + std::strerror(error));
    auto status = waitForExit(child);
    if (!status) return passOn(status);
    if (*status == 0) return {};
    return fail(what + " ended with status " + std::to_string(*status) + lastLineOf(messages));
}

Result<TiedChild> forkTiedChild() {
    int ends[2];
    // SOCK_CLOEXEC closes each end on exec, which is how a child that runs a program ends its
    // report with no word.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return fail(std::string("cannot make a report channel: ") + std::strerror(errno));
    }
    const pid_t pid = fork();
    if (pid < 0) {
        const std::string message = std::string("cannot fork: ") + std::strerror(errno);
        close(ends[0]);
        close(ends[1]);
        return fail(message);
    }
    if (pid == 0) {
        close(ends[0]);
        // The parent's end closes only when the parent ends.
        if (!endWithTheParent(ends[1])) _exit(1);
        return TiedChild{0, ends[1]};
    }
    // The parent drops the child's end so that its reads meet end of file once the child's own
    // copy closes; kept open here, awaitReport would never return.
    close(ends[1]);
    return TiedChild{pid, ends[0]};
}

void letGoAhead(const TiedChild& child) {
    const char go = '!';
    [[maybe_unused]] const ssize_t sent = send(child.report, &go, 1, MSG_NOSIGNAL);
}

Result<void> awaitGoAhead(const TiedChild& child) {
    char go = 0;
    ssize_t got = 0;
    // Retried only on EINTR; end of file (0) or any other error both count as the parent having
    // ended first.
    while ((got = read(child.report, &go, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1) return fail("its parent ended before it let it go ahead");
    return {};
}

void reportToParent(const TiedChild& child, const Result<std::string>& outcome) {
    // Success with an empty note sends "+" alone, which awaitReport still tells apart from an
    // empty report.
    const std::string report = outcome ? "+" + *outcome : "-" + outcome.error().message;
    std::size_t sent = 0;
    while (sent < report.size()) {
        const ssize_t put =
            send(child.report, report.data() + sent, report.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
    }
    close(child.report);
}

Result<std::optional<std::string>> awaitReport(const TiedChild& child) {
    std::string report;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(child.report, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        report.append(buffer, static_cast<std::size_t>(got));
    }
    // Nothing read: the child closed its end with no word, by exec or by ending.
    if (report.empty()) return std::nullopt;
    if (report.front() == '+') return report.substr(1);
    return fail(report.substr(1));
}

Result<void> startWineServer(const std::filesystem::path& wineserver) {
    // Started so, the wineserver forks itself away and its first process exits once the server
    // takes connections.
    if (auto started = runToSuccess({wineserver.string(), "-p"}, wineEnvironment()); !started) {
        return started;
    }
    // Checked only after the first process has exited 0, by which time the server takes
    // connections.
    if (!wineServerListens()) {
        return fail("the wineserver started but its socket is nowhere in the scratch");
    }
    return {};
}

}  // namespace gaugehost::confine
