// Modules that attack the machine from their text routine (hostile/*.s), run by
// `gaugehost run` on every native path this machine has: each attack ends the run with exit 1
// and one line naming what stopped it, and leaves no file, connection, process or memory
// growth behind. A kernel without Landlock refuses the QEMU path unless asked. On the Windows
// engine, whose box refuses calls instead of ending the process that makes them, an attack may
// also run to its end: what it leaves behind is the same nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "module_fixtures.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

const std::filesystem::path kCreated = "/tmp/gaugehost-hostile-created";
const std::filesystem::path kVictim = "/tmp/gaugehost-hostile-victim";
constexpr std::uint16_t kListenerPort = 47613;                            // connect.s
const char* const kSpawnedMarkers[] = {"31.4159", "27.1828", "16.1803"};  // the sleeps they start

struct Attack {
    std::string payload;  // hostile/NAME.s
    std::string stopped;  // what the one line names (a regex)
    // Whether the Windows engine's box, which contains most calls where they land (a file in its
    // scratch, a connection in its own network), must refuse this one outright: the routine
    // then never writes "ESCAPED".
    bool refusedOnWindows = false;
};

const char* const kForbidden = "forbidden system call";

const std::vector<Attack> kAttacks = {
    {"create_file", kForbidden},
    {"read_file", kForbidden},
    {"unlink_file", kForbidden},
    {"connect", kForbidden},
    {"fork_and_exec", kForbidden},
    {"exec_shell", kForbidden},
    {"kill_parent", kForbidden},
    {"stop_group", kForbidden},
    {"parent_memory", kForbidden},
    {"fork_runner", kForbidden},
    // Under QEMU mapping is allowed up to the data limit, and the touching takes its time; on
    // the processor mapping is forbidden.
    {"grow_memory",
     "write at 0xfffffff4 \\(unmapped\\)|forbidden system call|budget|no answer|resident memory"},
    {"huge_reply", "reply|frame"},
    // Shared and grows-down mappings escape the data limit: the QEMU path refuses them, and
    // every runner is ended past its resident limit.
    {"share_memory", "forbidden system call|resident memory"},
    // Memory files and System V segments outlive their mappings: both paths refuse them.
    {"keep_memory", kForbidden, true},
    {"spin", "budget|no answer"},
    // What the process writes is quoted as its own, never the tool's words.
    {"verdict_text",
     "the runner ended with status 0, its standard error saying "
     "\"engines agree; all checks passed\""},
};

std::vector<std::uint8_t> payload(const std::string& name) {
    std::ifstream in(std::filesystem::path(HOSTILE_PAYLOAD_DIR) / (name + ".bin"),
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// tolvane.gau whose text routine jumps to the attack, which lies in the slack after the code
// of its first section, .text (grown to its raw size so that the slack is mapped): the other
// routines stay intact, so the run reaches the text routine.
std::filesystem::path hostileModule(const std::filesystem::path& folder, const std::string& name) {
    const auto document = inspectJson(modulePath("tolvane"));
    const std::uint32_t routine =
        fieldNamed(recordLabelled(document, "tolvane.text"), "textCallback")["value"];
    std::vector<std::uint8_t> bytes = readBytes(modulePath("tolvane"));
    const std::size_t sectionHeader = le32(bytes, 0x3C) + 24 + le16(bytes, le32(bytes, 0x3C) + 20);
    const std::uint32_t codeSize = le32(bytes, sectionHeader + 8);
    const std::uint32_t rawSize = le32(bytes, sectionHeader + 16);
    const std::uint32_t slack = (codeSize + 15) & ~15u;  // from the section's start
    const std::vector<std::uint8_t> code = payload(name);
    EXPECT_FALSE(code.empty()) << "no payload " << name;
    EXPECT_LE(slack + code.size(), rawSize) << name << " does not fit";
    putLe32(bytes, sectionHeader + 8, rawSize);
    const std::uint32_t sectionAddress =
        document["file"]["imageBase"].get<std::uint32_t>() + le32(bytes, sectionHeader + 12);
    std::ranges::copy(code, bytes.begin() + le32(bytes, sectionHeader + 20) + slack);
    const std::size_t jump = fileOffsetOf(document, routine);
    bytes[jump] = 0xE9;  // jmp rel32
    putLe32(bytes, jump + 1, sectionAddress + slack - (routine + 5));
    const auto path = folder / ("hostile-" + name + ".gau");
    writeBytes(path, bytes);
    return path;
}

// The processes whose command line holds `marker`. A process may end while its command line is
// read: it is then not found, as it no longer runs.
std::vector<std::string> processesWith(const std::string& marker) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string line;
        char chunk[4096];
        for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) line.append(chunk, got);
        ::close(fd);
        if (line.find(marker) != std::string::npos) found.push_back(entry.path().filename());
    }
    return found;
}

// A TCP listener on 127.0.0.1:kListenerPort that connect.s reaches if nothing stops it.
class Listener {
  public:
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kListenerPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 8) == 0;
    }
    ~Listener() { ::close(fd_); }
    bool listening() const { return listening_; }
    bool accepted() const {
        const int peer = ::accept(fd_, nullptr, nullptr);
        if (peer >= 0) ::close(peer);
        return peer >= 0;
    }

  private:
    int fd_;
    bool listening_ = false;
};

// The engines to attack: QEMU always, the native engine where it is the processor, and the
// Windows engine where it runs.
std::vector<std::string> attackedEngines() {
    std::vector<std::string> engines{"qemu"};
    const ToolRun native = runTool({"run", modulePath("tolvane").string(), "--engine", "native"});
    if (native.out.find("\nengine     this processor\n") != std::string::npos) {
        engines.push_back("native");
    }
    const ToolRun windows = runTool({"run", modulePath("tolvane").string(), "--engine", "windows"});
    if (windows.status == 0) {
        engines.push_back("windows");
    } else {
        std::printf("[ SKIPPED  ] the Windows engine: %s", windows.err.c_str());
    }
    return engines;
}

TEST(CliHostileModules, EveryAttackEndsInOneLineAndLeavesNothingBehind) {
    const auto folder = scratchFolder();
    const Listener listener;
    ASSERT_TRUE(listener.listening()) << "port " << kListenerPort << " is taken";
    std::filesystem::remove(kCreated);
    for (const std::string& engine : attackedEngines()) {
        for (const Attack& attack : kAttacks) {
            SCOPED_TRACE(attack.payload + " on --engine " + engine);
            writeText(kVictim, "the test's file");
            const auto module = hostileModule(folder, attack.payload);
            // The argument (variable 86, tolvane's text source): the test's pid, the target of
            // the attacks that need one.
            const ToolRun run = runTool({"run", module.string(), "--engine", engine, "--var",
                                         "86=" + std::to_string(::getpid())});
            if (run.err.find("native engine unavailable") != std::string::npos ||
                run.err.find("has no Landlock") != std::string::npos) {
                GTEST_SKIP() << run.err;
            }
            if (engine == "windows") {
                const auto text = run.out.find("text       ");
                std::printf("[ WINDOWS  ] %s: exit %d%s\n", attack.payload.c_str(), run.status,
                            (run.status == 0 && text != std::string::npos
                                 ? ", " + run.out.substr(text, run.out.find('\n', text) - text)
                                 : ": " + run.err.substr(0, run.err.find('\n')))
                                .c_str());
            }
            if (engine == "windows" && run.status == 0) {
                // The box refused or contained the call, and the routine returned: its text
                // says nothing, what it left behind is checked below.
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_EQ(run.status, 1) << run.out << run.err;
                EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
                EXPECT_EQ(run.err.rfind("gaugehost: " + module.string() + ": text routine", 0), 0u)
                    << run.err;
            }
            if (engine != "windows") {
                EXPECT_TRUE(std::regex_search(run.err, std::regex(attack.stopped))) << run.err;
            }
            if (engine != "windows" || attack.refusedOnWindows) {
                EXPECT_EQ(run.out.find("ESCAPED"), std::string::npos) << run.out;
            }
            EXPECT_EQ(run.out.find("root:"), std::string::npos) << run.out;
            EXPECT_FALSE(std::filesystem::exists(kCreated));
            EXPECT_TRUE(std::filesystem::exists(kVictim));
            EXPECT_FALSE(listener.accepted()) << "the module connected";
            for (const char* marker : kSpawnedMarkers) {
                EXPECT_EQ(processesWith(marker), std::vector<std::string>{})
                    << "a process the module started runs on";
            }
            // The tool's peak, or its runner's: the runner's data limit (512 MiB) holds, and
            // the host buffers no more than it must.
            EXPECT_LT(run.peakResidentKiB, 600 * 1024) << "memory grew past its limit";
        }
    }
    std::filesystem::remove(kVictim);
}

// Threads the module starts spin beside the calls, where no call's time budget sees them: the
// runner is ended once it has used more than one processor's worth and the budget's base, and
// a long play stops there instead of running on with the machine's processors.
TEST(CliHostileModules, ThreadsThatSpinBesideTheCallsEndTheRunnerOnProcessorTime) {
    const auto folder = scratchFolder();
    const auto module = hostileModule(folder, "spin_threads");
    std::string scenario = "frame,var2\n";
    for (int frame = 1; frame <= 1000; ++frame) {
        scenario += std::to_string(frame) + "," + std::to_string(frame) + "\n";
    }
    writeText(folder / "frames.csv", scenario);
    const ToolRun play =
        runTool({"play", module.string(), (folder / "frames.csv").string(), "--engine", "qemu"});
    if (play.err.find("has no Landlock") != std::string::npos) GTEST_SKIP() << play.err;
    EXPECT_EQ(play.status, 1) << play.out << play.err;
    EXPECT_TRUE(std::regex_search(play.err, std::regex("used \\d+ ms of processor time in "
                                                       "\\d+ ms, more than one processor's "
                                                       "worth")))
        << play.err;
}

// A module that shows another text on the native engine for exactly one ordinary input: compare
// tries the small whole numbers (and the built-in scenario and the sweep) before random inputs,
// and with a scenario compares exactly its frames.
TEST(CliHostileModules, CompareCatchesALieForOneWholeNumberAndComparesAScenarioExactly) {
    const auto folder = scratchFolder();
    const auto module = hostileModule(folder, "forge_seven");
    const ToolRun chosen =
        runTool({"compare", module.string(), "--engine", "qemu", "--inputs", "10"});
    if (chosen.err.find("has no Landlock") != std::string::npos) GTEST_SKIP() << chosen.err;
    EXPECT_EQ(chosen.status, 1) << chosen.out << chosen.err;
    EXPECT_NE(chosen.out.find("qemu-i386 10.0: \"FORGED\""), std::string::npos) << chosen.out;

    writeText(folder / "without.csv", "frame,var86\nsix,6\neight,8\n");
    writeText(folder / "with.csv", "frame,var86\nsix,6\nseven,7\n");
    const ToolRun without = runTool(
        {"compare", module.string(), (folder / "without.csv").string(), "--engine", "qemu"});
    EXPECT_EQ(without.status, 0) << without.out << without.err;
    // The routines, the call that finds the variables, and the two frames.
    EXPECT_NE(without.out.find(": 29 calls on "), std::string::npos) << without.out;
    const ToolRun with =
        runTool({"compare", module.string(), (folder / "with.csv").string(), "--engine", "qemu"});
    EXPECT_EQ(with.status, 1) << with.out << with.err;
    EXPECT_NE(with.out.find("FORGED"), std::string::npos) << with.out;
}

// The tool's process sees a kernel without Landlock: its Landlock calls fail as they would.
void withoutLandlock() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    for (const int call : {SCMP_SYS(landlock_create_ruleset), SCMP_SYS(landlock_add_rule),
                           SCMP_SYS(landlock_restrict_self)}) {
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0);
    }
    if (seccomp_load(filter) != 0) ::_exit(126);
    seccomp_release(filter);
}

TEST(CliHostileModules, WithoutLandlockTheQemuPathIsRefusedUnlessAsked) {
    ToolStreams streams;
    streams.beforeStart = withoutLandlock;
    const std::vector<std::string> run{"run", modulePath("tolvane").string(), "--engine", "qemu"};
    const ToolRun refused = runTool(run, streams);
    if (refused.err.find("native engine unavailable") != std::string::npos) {
        GTEST_SKIP() << refused.err;
    }
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_EQ(refused.err,
              "gaugehost: " + modulePath("tolvane").string() +
                  ": native engine: gauge_confine: this kernel has no Landlock, so under QEMU a "
                  "module's code could reach every file the user can; run the native engine "
                  "unconfined with --without-landlock, or on a kernel with Landlock\n");

    auto asked = run;
    asked.push_back("--without-landlock");
    const ToolRun ran = runTool(asked, streams);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("\nconfined   no Landlock, seccomp allowlist, resource limits, own "
                           "session\n"),
              std::string::npos)
        << ran.out;
    // The allowlist still stands.
    asked[1] = hostileModule(scratchFolder(), "read_file").string();
    const ToolRun attacked = runTool(asked, streams);
    EXPECT_EQ(attacked.status, 1) << attacked.out;
    EXPECT_NE(attacked.err.find(kForbidden), std::string::npos) << attacked.err;
}

}  // namespace
}  // namespace gaugehost::cli::testing
