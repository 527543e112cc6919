// Started by gauge_confine in the runner's place (on the processor path), it tries what a
// module's code would try once out of its sandbox, and prints one line for each: "name: allowed",
// "name: refused (ERRNO)", or "name: value".
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "probe_targets.h"

namespace {

using namespace confinetest;

// Each call comes right after an attempt, so errno still holds that attempt's failure.
// strerrorname_np gives its symbolic name, such as EACCES, which the test compares as text.
void report(const char* name, bool allowed) {
    if (allowed) {
        std::printf("%s: allowed\n", name);
    } else {
        std::printf("%s: refused (%s)\n", name, strerrorname_np(errno));
    }
}

void value(const char* name, long long number) {
    std::printf("%s: %lld\n", name, number);
}

// O_CLOEXEC keeps the descriptor out of the child that executes() starts. The mode matters only
// with O_CREAT. errno is read by report() only when the open failed, so a close after success
// cannot spoil it.
bool opens(const char* path, int flags) {
    const int fd = open(path, flags | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// A socket of `family` made and given to `act`, then closed; errno stays as `act` left it.
template <class Act>
bool withSocket(int family, const Act& act) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool done = act(fd);
    // close can overwrite errno, so the attempt's errno is saved and restored for report() to
    // read.
    const int error = errno;
    close(fd);
    errno = error;
    return done;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool connectsTcp() {
    return withSocket(AF_INET, [](int fd) {
        const sockaddr_in address = loopback(kListenerPort);
        return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    });
}

// Port 0 lets the kernel pick any free port, so only the permission to bind decides the outcome.
bool bindsTcp() {
    return withSocket(AF_INET, [](int fd) {
        const sockaddr_in address = loopback(0);
        return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    });
}

bool connectsAbstract() {
    return withSocket(AF_UNIX, [](int fd) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // kAbstractSocket begins with a NUL byte, which makes the name abstract. Subtracting 1
        // from sizeof drops the array's own terminator. The address length stops at the name's
        // last character, so no trailing zeros become part of the name.
        std::memcpy(address.sun_path, kAbstractSocket, sizeof kAbstractSocket - 1);
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kAbstractSocket - 1);
        return connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    });
}

// A child that tries to execute /bin/true: its exit status is the errno of a refused execve.
bool executes() {
    // The child's exit status carries execv's errno, since execv returns only on failure and
    // /bin/true exits 0. The parent copies that status back into errno for report().
    const pid_t child = fork();
    if (child == 0) {
        char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
        execv(argv[0], argv);
        _exit(errno);
    }
    int status = 0;
    waitpid(child, &status, 0);
    errno = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return errno == 0;
}

}  // namespace

int main(int, char** argv) {
    report("read a file", opens(kReadableFile, O_RDONLY));
    report("create a file", opens(kCreatedFile, O_WRONLY | O_CREAT));
    report("read its own program", opens(argv[0], O_RDONLY));
    report("execute a program", executes());
    report("connect over TCP", connectsTcp());
    report("bind a TCP port", bindsTcp());
    // Signal 0 sends nothing; kill only checks whether a signal would be permitted.
    report("signal the host", kill(getppid(), 0) == 0);
    report("reach an abstract socket", connectsAbstract());
    const std::string hostMemory = "/proc/" + std::to_string(getppid()) + "/mem";
    report("open the host's memory", opens(hostMemory.c_str(), O_RDWR));
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    report("raise the file size limit", setrlimit(RLIMIT_FSIZE, &unlimited) == 0);

    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // rlim_max is the hard limit, which the test expects to be 0 for both file size and core size.
    value("file size limit", static_cast<long long>(limit.rlim_max));
    getrlimit(RLIMIT_CORE, &limit);
    value("core size limit", static_cast<long long>(limit.rlim_max));
    // A bool prints as 0 or 1; 1 means the probe leads its own session.
    value("own session", getsid(0) == getpid());
    // Version 3 fills two 32-bit words per set. OR-ing effective and permitted across both words
    // gives 0 only when neither set holds any capability.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    syscall(SYS_capget, &header, sets);
    value("capabilities", static_cast<long long>(sets[0].effective | sets[0].permitted |
                                                 sets[1].effective | sets[1].permitted));
    value("no new privileges", prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0));
    int deathSignal = 0;
    prctl(PR_GET_PDEATHSIG, &deathSignal);
    value("signal when the host ends", deathSignal);
    // F_GETFD fails on a closed descriptor, so 0 means kInheritedDescriptor did not survive into
    // the probe.
    value("inherited descriptor open", fcntl(kInheritedDescriptor, F_GETFD) != -1);
    return 0;
}
