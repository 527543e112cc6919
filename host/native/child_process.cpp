/*
 * Gives a child process its own standard streams and starts it. ChildPipes::open makes two
 * close-on-exec socket pairs and a close-on-exec pipe. spawn uses posix_spawn file actions to dup2
 * index 1 of each onto descriptors 0, 1 and 2, which the copies keep across exec while the
 * originals close. The call order is open, spawn, then closeChildEnds, after which the host holds
 * only index 0 of each. The destructor closes any descriptor that is still non-negative.
 */
#include "native/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace gaugehost::native {

ChildPipes::~ChildPipes() {
    for (int* pair : {toChild, fromChild, errors}) {
        for (int i = 0; i < 2; ++i) {
            if (pair[i] >= 0) close(pair[i]);
        }
    }
}

Result<void> ChildPipes::open() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromChild) != 0 ||
        pipe2(errors, O_CLOEXEC) != 0) {
        return fail(std::string("cannot make pipes: ") + std::strerror(errno));
    }
    return {};
}

void ChildPipes::closeChildEnds() {
    for (int* child : {&toChild[1], &fromChild[1], &errors[1]}) {
        if (*child >= 0) close(take(*child));
    }
}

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
    // Runs argv[0] as a path, not searched on PATH, with the host's environment. A failure returns
    // posix_spawn's error number rather than setting errno.
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return std::unexpected(error);
    return pid;
}

}  // namespace gaugehost::native
