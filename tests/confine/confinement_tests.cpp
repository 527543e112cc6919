// gauge_confine on its own: it starts a probe in the runner's place on the processor path (no
// seccomp allowlist, so every layer below it shows), and the probe reports what it could do.
// What Landlock refuses depends on the kernel's ABI: files from 1, TCP from 4, signals and
// abstract sockets from 6.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "common/little_endian.h"
#include "contract/runner_protocol.h"
#include "probe_targets.h"

namespace {

using namespace confinetest;

// With LANDLOCK_CREATE_RULESET_VERSION and no attributes, the call returns the highest ABI the
// kernel supports. Any failure, as on a kernel without Landlock, becomes 0, which the expectations
// treat as no Landlock at all.
int landlockAbi() {
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

// A listening socket the probe must not reach.
int listening(int family) {
    // A real listener is needed so that a refused connect shows confinement rather than nobody
    // listening. SO_REUSEADDR lets a rerun bind the fixed port while an earlier connection still
    // lingers.
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET) {
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kListenerPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << "port " << kListenerPort << ": " << std::strerror(errno);
    } else {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, kAbstractSocket, sizeof kAbstractSocket - 1);
        // This uses the same length rule as the probe: the leading NUL marks the name as abstract
        // and the length stops at its last character, so both sides name the same socket.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kAbstractSocket - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0)
            << std::strerror(errno);
    }
    listen(fd, 4);
    return fd;
}

struct ProbeRun {
    std::vector<std::uint8_t> confinedFrame;
    std::map<std::string, std::string> findings;  // name: what the probe saw
    int status = -1;
};

ProbeRun runProbe() {
    int pipe[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe), 0);
    // A descriptor the probe must not inherit.
    const int extra = open("/dev/null", O_RDONLY);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    // extra is opened without O_CLOEXEC and copied to kInheritedDescriptor, so it reaches
    // gauge_confine open. The probe finds it closed only if the layers between them close it.
    posix_spawn_file_actions_adddup2(&actions, extra, kInheritedDescriptor);
    char* argv[] = {const_cast<char*>(GAUGE_CONFINE_PATH), const_cast<char*>(PROBE_PATH), nullptr};
    pid_t child = -1;
    EXPECT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The test's copy of the writing end must close before reading, or read never sees end of
    // file.
    close(pipe[1]);
    close(extra);
    std::string output;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
    close(pipe[0]);
    ProbeRun run;
    waitpid(child, &run.status, 0);
    // The confined frame first, then the probe's lines.
    if (output.size() < 4) return run;
    // The output starts with a frame: a 4-byte little-endian length, then that many bytes
    // beginning with the kind. A length of 9 gives a 13-byte frame, and the lines start at offset
    // 13. min keeps a short output from reaching past its end.
    const std::size_t frameSize =
        4 + gaugehost::le32(std::span(reinterpret_cast<const std::uint8_t*>(output.data()), 4), 0);
    run.confinedFrame.assign(output.begin(), output.begin() + std::min(frameSize, output.size()));
    std::size_t at = std::min(frameSize, output.size());
    // Each line is split at its first ": ", and lines without one are skipped. A last line with no
    // newline is still read, and a repeated name keeps its later value.
    while (at < output.size()) {
        const std::size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end - at);
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos)
            run.findings[line.substr(0, colon)] = line.substr(colon + 2);
        at = end == std::string::npos ? output.size() : end + 1;
    }
    return run;
}

TEST(Confinement, EveryLayerHoldsForTheProgramItStarts) {
    const int abi = landlockAbi();
    // Both listeners exist before the probe runs and close only after it has ended.
    const int tcp = listening(AF_INET);
    const int abstract = listening(AF_UNIX);
    const ProbeRun run = runProbe();
    close(tcp);
    close(abstract);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;

    // The frame names what is in force.
    ASSERT_GE(run.confinedFrame.size(), 5u);
    // Byte 4 is the kind, and the fields start at byte 5, right after the length.
    ASSERT_EQ(run.confinedFrame[4],
              static_cast<std::uint8_t>(gaugehost::contract::MessageKind::confined));
    auto confinement = gaugehost::contract::decodeConfined(std::span(run.confinedFrame).subspan(5));
    ASSERT_TRUE(confinement) << confinement.error().message;
    EXPECT_EQ(confinement->landlockAbi, static_cast<std::uint32_t>(abi));
    // The processor path runs without the seccomp allowlist, so the frame must report none.
    EXPECT_FALSE(confinement->syscallAllowlist);

    const std::string refusedByAccess = "refused (EACCES)";
    const std::string refusedByScope = "refused (EPERM)";
    // Without Landlock (ABI 0), some refusals still come from other layers. Creating a file fails
    // with EFBIG, alongside the zero file size limit, and the host's memory stays EACCES. Raising
    // the limit is refused at every ABI.
    const std::map<std::string, std::string> expected{
        {"read a file", abi >= 1 ? refusedByAccess : "allowed"},
        {"create a file", abi >= 1 ? refusedByAccess : "refused (EFBIG)"},
        {"read its own program", "allowed"},
        {"execute a program", abi >= 1 ? refusedByAccess : "allowed"},
        {"connect over TCP", abi >= 4 ? refusedByAccess : "allowed"},
        {"bind a TCP port", abi >= 4 ? refusedByAccess : "allowed"},
        {"signal the host", abi >= 6 ? refusedByScope : "allowed"},
        {"reach an abstract socket", abi >= 6 ? refusedByScope : "allowed"},
        {"open the host's memory", abi >= 1 ? refusedByAccess : "refused (EACCES)"},
        {"raise the file size limit", refusedByScope},
        {"file size limit", "0"},
        {"core size limit", "0"},
        {"own session", "1"},
        {"capabilities", "0"},
        {"no new privileges", "1"},
        {"signal when the host ends", std::to_string(SIGKILL)},
        {"inherited descriptor open", "0"},
    };
    // Every expected name must be reported; findings not listed here are ignored.
    for (const auto& [name, outcome] : expected) {
        const auto found = run.findings.find(name);
        ASSERT_NE(found, run.findings.end()) << "the probe did not report " << name;
        EXPECT_EQ(found->second, outcome) << name << ", Landlock ABI " << abi;
    }
    // This checks that no refused create left the file behind.
    EXPECT_FALSE(std::filesystem::exists(kCreatedFile));
}

}  // namespace
