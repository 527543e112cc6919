/*
 * Starts the opener in the background and keeps its pid so that serve can later ask, without
 * blocking, whether it failed; a pid of -1 marks a child already reaped or a moved-from object,
 * and every later call skips it.
 */
#include "serve/open_browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <utility>

extern char** environ;

namespace gaugehost::cli {

namespace {
constexpr const char* kOpener = "xdg-open";
}

Result<BrowserOpener> BrowserOpener::start(const std::string& address) {
    std::string program = kOpener;
    std::string argument = address;
    char* argv[] = {program.data(), argument.data(), nullptr};
    // With no signal held back (serve holds back Ctrl-C's from its own threads), and in a
    // process group of its own, so that the Ctrl-C that stops the server leaves the browser be.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    // The p variant looks the opener up on PATH; the result is an error number returned directly,
    // not errno, which is why strerror is given it.
    const int error = ::posix_spawnp(&pid, kOpener, nullptr, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return fail(std::string("cannot start ") + kOpener + ": " + std::strerror(error));
    return BrowserOpener(pid, address);
}

BrowserOpener::BrowserOpener(BrowserOpener&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), address_(std::move(other.address_)) {}

BrowserOpener::~BrowserOpener() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, WNOHANG);
}

std::optional<std::string> BrowserOpener::failure() {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    // waitpid returns 0 while the child still runs and -1 on error; in both cases nothing is
    // reported and the pid stays for the next call.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    // Cleared before the status is read, so an outcome is reported at most once.
    pid_ = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    const std::string how = WIFEXITED(status)
                                ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                : "was ended by signal " + std::to_string(WTERMSIG(status));
    return std::string(kOpener) + " " + address_ + " " + how;
}

}  // namespace gaugehost::cli
