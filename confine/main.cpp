// gauge_confine: starts the native engine's runner confined. The host starts this program with
// the runner's pipes as its standard streams:
//
//     gauge_confine [--qemu QEMU] [--without-landlock] RUNNER
//
// It takes a session of its own, limits the process's resources, drops every privilege,
// restricts it with Landlock to reading and executing RUNNER (and QEMU) and, on the QEMU path,
// loads the seccomp allowlist; then it tells the host what is in force (a `confined` frame) and
// executes RUNNER, directly or under QEMU, with an empty environment. Whatever stops it is a
// `failed` frame with one line, and exit status 1. Without Landlock it refuses the QEMU path,
// where the runner's own strict mode cannot apply, unless --without-landlock says to go on.
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "contract/runner_protocol.h"
#include "landlock.h"
#include "process_limits.h"
#include "syscall_filter.h"

namespace {

using namespace gaugehost;
using contract::MessageKind;

// A page no process that QEMU or the runner makes has anything at, below every address the
// kernel hands out unasked and below the guest's window: the path of the one execve the
// allowlist permits lies here.
constexpr std::uintptr_t kExecPathPage = 0x0800'0000'0000;
constexpr std::size_t kExecPathPageSize = 4096;

void send(MessageKind kind, contract::WireWriter fields) {
    const auto bytes = contract::frame(kind, std::move(fields));
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t put = write(1, data, left);
        if (put <= 0) _exit(3);  // the host has gone
        data += put;
        left -= static_cast<std::size_t>(put);
    }
}

[[noreturn]] void refuse(const std::string& message) {
    send(MessageKind::failed, contract::encodeFailed("gauge_confine: " + message));
    _exit(1);
}

template <class T>
void orRefuse(const Result<T>& result) {
    if (!result) refuse(result.error().message);
}

struct Arguments {
    std::filesystem::path runner;
    std::filesystem::path qemu;  // empty: the runner runs on the processor
    bool withoutLandlock = false;
};

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--qemu" && i + 1 < argc) {
            arguments.qemu = argv[++i];
        } else if (argument == "--without-landlock") {
            arguments.withoutLandlock = true;
        } else if (arguments.runner.empty() && !argument.starts_with("-")) {
            arguments.runner = argument;
        } else {
            refuse("unexpected argument '" + std::string(argument) + "'");
        }
    }
    if (arguments.runner.empty()) {
        refuse("usage: gauge_confine [--qemu QEMU] [--without-landlock] RUNNER");
    }
    return arguments;
}

// `path` copied to kExecPathPage, where the allowlist's execve rule expects it.
const char* atExecPathPage(const std::string& path) {
    if (path.size() >= kExecPathPageSize) refuse("the program's path is too long");
    void* page =
        mmap(reinterpret_cast<void*>(kExecPathPage), kExecPathPageSize, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page != reinterpret_cast<void*>(kExecPathPage)) {
        refuse("cannot map the page for the program's path: " + std::string(std::strerror(errno)));
    }
    std::memcpy(page, path.c_str(), path.size() + 1);
    return static_cast<const char*>(page);
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments arguments = parse(argc, argv);
    const bool underQemu = !arguments.qemu.empty();

    orRefuse(confine::detachFromTheHost());
    orRefuse(confine::setResourceLimits());
    orRefuse(confine::dropPrivileges());

    contract::Confinement confinement;
    confinement.landlockAbi = static_cast<std::uint32_t>(confine::landlockAbi());
    if (confinement.landlockAbi == 0 && underQemu && !arguments.withoutLandlock) {
        refuse(
            "this kernel has no Landlock, so under QEMU a module's code could reach every file "
            "the user can; run the native engine unconfined with --without-landlock, or on a "
            "kernel with Landlock");
    }
    if (confinement.landlockAbi != 0) {
        std::vector<std::filesystem::path> files{arguments.runner};
        if (underQemu) files.push_back(arguments.qemu);
        orRefuse(confine::restrictToFiles(static_cast<int>(confinement.landlockAbi), files));
    }

    const std::string program = underQemu ? arguments.qemu.string() : arguments.runner.string();
    const char* path = atExecPathPage(program);
    char digits[20];
    const char* digitsEnd =
        std::to_chars(digits, digits + sizeof digits, confine::kGuestWindowBase, 16).ptr;
    const std::string guestBase = "0x" + std::string(static_cast<const char*>(digits), digitsEnd);
    std::vector<std::string> command{program};
    if (underQemu) {
        command.insert(command.end(), {"-B", guestBase, arguments.runner.string()});
        confinement.syscallAllowlist = true;
        orRefuse(confine::loadQemuAllowlist({.execPath = path, .self = getpid()}));
    }
    send(MessageKind::confined, contract::encode(confinement));

    std::vector<char*> commandLine;
    for (std::string& part : command) commandLine.push_back(part.data());
    commandLine.push_back(nullptr);
    char* noEnvironment[] = {nullptr};
    execve(path, commandLine.data(), noEnvironment);
    refuse("cannot start " + program + ": " + std::strerror(errno));
}
