#pragma once
// A child process of the host's with three streams of its own: its standard input and output
// on socket pairs (a write to a child that has gone fails instead of raising SIGPIPE), its
// standard error on a pipe.

#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace gaugehost::native {

// The file descriptors a child gets as 0, 1 and 2, and the ends the host keeps; every one is
// closed on exec, so that no other child holds them.
struct ChildPipes {
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    int errors[2] = {-1, -1};

    ChildPipes() = default;
    ~ChildPipes();
    ChildPipes(const ChildPipes&) = delete;
    ChildPipes& operator=(const ChildPipes&) = delete;

    Result<void> open();
    // Closes the child's ends, once it has them, so that its output ends when it does.
    void closeChildEnds();
    static int take(int& fd) { return std::exchange(fd, -1); }
};

// Starts `command` with the pipes as its standard streams and the host's environment; returns
// its pid, or the errno of the failed start.
std::expected<pid_t, int> spawn(const std::vector<std::string>& command, ChildPipes& pipes);

}  // namespace gaugehost::native
