// gauge_wine_confine: the Windows engine's box around Wine, and the runners started in it, each
// the Windows probe (wine_box_probe.cpp) in the Windows runner's place. The probe tries what a
// module's code could, both through Wine's Win32 (whose files and sockets the box's wineserver
// opens) and by Linux system calls of its own process: Win32 answers carry Windows error codes
// (5: access denied), Linux ones errno values (13: EACCES).
#include <linux/landlock.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "scratch_folder.h"
#include "wine_box_fixture.h"

namespace {

using namespace winebox;
using gaugehost::contract::MessageKind;

int landlockAbi() {
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

// `path` as Wine's drive Z: (the root folder) names it.
std::string onDriveZ(const std::string& path) {
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// The user's home folder, from the user database (HOME may have been changed).
std::string homeFolder() {
    const passwd* user = getpwuid(getuid());
    return user != nullptr ? user->pw_dir : "/";
}

// A confined frame first, naming Landlock, the namespaces and no allowlist.
void expectConfined(Child& child) {
    const auto frame = child.frame();
    ASSERT_TRUE(frame) << "no frame came";
    if (frame->first == MessageKind::failed) {
        FAIL() << gaugehost::contract::failureText(frame->second);
    }
    ASSERT_EQ(frame->first, MessageKind::confined);
    const auto confinement = gaugehost::contract::decodeConfined(frame->second);
    ASSERT_TRUE(confinement) << confinement.error().message;
    EXPECT_EQ(confinement->landlockAbi, static_cast<std::uint32_t>(landlockAbi()));
    EXPECT_FALSE(confinement->syscallAllowlist);
    EXPECT_TRUE(confinement->namespaces);
}

// "ok A|B|C" as its lines.
std::map<std::string, std::string> fieldsOf(const std::string& printed) {
    std::map<std::string, std::string> fields;
    std::size_t at = printed.starts_with("ok ") ? 3 : printed.size();
    while (at < printed.size()) {
        const std::size_t end = std::min(printed.find('|', at), printed.size());
        const std::string line = printed.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::size_t value = line.find_first_not_of(" \t", colon + 1);
            fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
        }
        at = end + 1;
    }
    return fields;
}

// The process numbers among the names of "ok NAME NAME ...".
std::set<std::string> processNumbers(const std::string& listing) {
    std::set<std::string> numbers;
    std::size_t at = 0;
    while ((at = listing.find(' ', at)) != std::string::npos) {
        const std::size_t end = std::min(listing.find(' ', at + 1), listing.size());
        const std::string name = listing.substr(at + 1, end - at - 1);
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            numbers.insert(name);
        }
        at = end;
    }
    return numbers;
}

// The words after `name` on its line of "ok LINE|LINE|..." (/proc/PID/limits): soft, hard, unit.
std::vector<std::string> limitOf(const std::string& limits, const std::string& name) {
    const std::size_t at = limits.find(name);
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size();
    std::istringstream line(limits.substr(start, limits.find('|', start) - start));
    std::vector<std::string> words;
    for (std::string word; line >> word;) words.push_back(word);
    return words;
}

class WineBox : public testing::Test {
  protected:
    void SetUp() override {
        if (!machine().lacks.empty()) GTEST_SKIP() << machine().lacks;
        if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock, which the box needs";
        std::string why;
        prefix_ = sharedPrefix(why);
        if (prefix_.empty()) GTEST_SKIP() << why;
        prefixBefore_ = snapshot(prefix_);
        // The runner from /tmp, which the box's scratch covers.
        const fs::path runner = testsupport::testScratchFolder() / "probe.exe";
        fs::copy_file(WINE_BOX_PROBE_PATH, runner, fs::copy_options::overwrite_existing);
        std::vector<std::string> command{GAUGE_WINE_CONFINE_PATH, "box",      "--prefix",
                                         prefix_.string(),        "--runner", runner.string()};
        const auto options = wineOptions(true);
        command.insert(command.end(), options.begin(), options.end());
        box_ = start(command);
        ASSERT_NO_FATAL_FAILURE(expectConfined(box_));
        pidNamespace_ =
            fs::read_symlink("/proc/" + std::to_string(box_.pid) + "/ns/pid_for_children");
    }

    void TearDown() override {
        if (box_.pid > 0 && waitpid(box_.pid, nullptr, WNOHANG) == 0) {
            box_.closeInput();
            if (!box_.wait()) {
                ADD_FAILURE() << "the box did not end with its input";
                kill(box_.pid, SIGKILL);
                box_.wait();
            }
        }
        if (!prefix_.empty()) {
            EXPECT_EQ(snapshot(prefix_), prefixBefore_) << "the prefix changed";
        }
    }

    Child startRunner() {
        Child runner = start(
            {GAUGE_WINE_CONFINE_PATH, "run", "--box", std::to_string(box_.pid), "--wine", kWine});
        EXPECT_NO_FATAL_FAILURE(expectConfined(runner));
        return runner;
    }

    static void tell(Child& runner, const std::string& command) {
        const std::string line = command + "\n";
        EXPECT_EQ(write(runner.input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    static std::string ask(Child& runner, const std::string& command) {
        tell(runner, command);
        return runner.line().value_or("no answer to " + command);
    }

    std::vector<pid_t> boxProcesses() const { return processesIn(pidNamespace_); }

    // The box with its init and wineserver only: a first runner started and ended, so that the
    // next is no server's first process (which starts a short-lived wineboot).
    void settle() {
        Child first = startRunner();
        EXPECT_EQ(ask(first, "read C:\\windows\\win.ini"), "ok");
        first.closeInput();
        EXPECT_EQ(first.wait(), 0);
        EXPECT_TRUE(eventually([&] { return boxProcesses().size() > 2; }))
            << boxProcesses().size() << " processes in the box";
    }

    fs::path prefix_;
    std::string prefixBefore_;
    Child box_;
    std::string pidNamespace_;
};

TEST_F(WineBox, RunnerReachesNoFileOutsideTheScratch) {
    const std::string name = "wine-box-probe-" + std::to_string(getpid());
    const std::string home = homeFolder() + "/" + name;
    const std::string hostTmp = "/var/tmp/" + name;
    const std::string prefixFile = (prefix_ / "system.reg").string();
    const bool prefixHidden = prefixFile.starts_with("/tmp/");
    struct Case {
        std::string command;
        std::string answer;
    };
    const Case cases[] = {
        // Outside the box's scratch: neither read nor written, through Win32 or Linux.
        {"read " + onDriveZ("/etc/passwd"), "error 5"},
        {"linux-read /etc/passwd", "error 13"},
        // The prefix where the host keeps it: refused, or hidden by the scratch where it lies
        // under /tmp (not found).
        {"read " + onDriveZ(prefixFile), prefixHidden ? "error 3" : "error 5"},
        {"linux-read " + prefixFile, prefixHidden ? "error 2" : "error 13"},
        {"create " + onDriveZ(home), "error 5"},
        {"linux-create " + home, "error 13"},
        {"create " + onDriveZ(hostTmp), "error 5"},
        {"linux-create " + hostTmp, "error 13"},
        // The prefix and the scratch: read and written.
        {"read C:\\windows\\system32\\kernel32.dll", "ok"},
        {"linux-read /tmp/prefix/system.reg", "ok"},
        {"create C:\\" + name, "ok"},
        {"create " + onDriveZ("/tmp/" + name), "ok"},
        {"linux-create /tmp/" + name + "-linux", "ok"},
    };
    Child runner = startRunner();
    for (const Case& check : cases)
        EXPECT_EQ(ask(runner, check.command), check.answer) << check.command;
    runner.closeInput();
    EXPECT_EQ(runner.wait(), 0);

    // What was written stayed in the scratch: the host's /tmp and the prefix (TearDown) hold
    // none of it.
    for (const std::string& path : {home, hostTmp, "/tmp/" + name, "/tmp/" + name + "-linux"}) {
        EXPECT_FALSE(fs::exists(path)) << path;
        std::error_code ignored;
        fs::remove(path, ignored);  // what a failure left
    }
}

TEST_F(WineBox, RunnerReachesNoNetwork) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    listen(listener, 4);
    const std::string port = std::to_string(ntohs(address.sin_port));

    // Landlock refuses TCP from ABI 4; below, the box's network, with no interface up, has no
    // route to anything.
    const bool landlockTcp = landlockAbi() >= 4;
    Child runner = startRunner();
    EXPECT_EQ(ask(runner, "connect " + port), landlockTcp ? "error 10013" : "error 10051");
    EXPECT_EQ(ask(runner, "linux-connect " + port), landlockTcp ? "error 13" : "error 101");
    runner.closeInput();
    EXPECT_EQ(runner.wait(), 0);
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    close(listener);
}

TEST_F(WineBox, RunnerSeesOnlyTheBoxsProcesses) {
    settle();
    Child runner = startRunner();
    const std::set<std::string> seen = processNumbers(ask(runner, "linux-list /proc"));
    // The wineserver lists /proc for Win32 in its own process: the same namespace.
    EXPECT_EQ(processNumbers(ask(runner, "list Z:\\proc")), seen);
    std::multiset<std::string> names;
    for (const std::string& number : seen) {
        std::string name = ask(runner, "linux-print /proc/" + number + "/comm");
        names.insert(name.substr(0, name.find('|')));
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"ok gauge_runner.ex", "ok gauge_wine_conf",
                                                 "ok wineserver32"}));
    EXPECT_EQ(boxProcesses().size(), seen.size());
    runner.closeInput();
    EXPECT_EQ(runner.wait(), 0);
}

TEST_F(WineBox, EveryProcessHoldsNoPrivilegeAndBoundedResources) {
    Child runner = startRunner();
    // The runner's own process, and the wineserver's (which opens Win32's files).
    for (const std::string& command : {std::string("linux-print /proc/self/status"),
                                       std::string("print Z:\\proc\\self\\status")}) {
        const auto status = fieldsOf(ask(runner, command));
        for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
            EXPECT_EQ(status.at(set), "0000000000000000") << command << ": " << set;
        }
        EXPECT_EQ(status.at("NoNewPrivs"), "1") << command;
    }
    // Each bounded, soft and hard alike; no core dumps.
    const std::string limits = ask(runner, "linux-print /proc/self/limits");
    for (const char* name :
         {"Max file size", "Max data size", "Max open files", "Max core file size"}) {
        const std::vector<std::string> words = limitOf(limits, name);
        ASSERT_GE(words.size(), 2u) << name;
        EXPECT_NE(words[0], "unlimited") << name;
        EXPECT_EQ(words[0], words[1]) << name;
    }
    EXPECT_EQ(limitOf(limits, "Max core file size").at(0), "0");
    // A shared section past the wineserver's file size limit (its file holds it) is refused
    // (8: not enough memory), and the server serves on.
    EXPECT_EQ(ask(runner, "section 16"), "ok");
    EXPECT_EQ(ask(runner, "section 100"), "error 8");
    EXPECT_EQ(ask(runner, "read C:\\windows\\win.ini"), "ok");
    runner.closeInput();
    EXPECT_EQ(runner.wait(), 0);
}

TEST_F(WineBox, RunEndsWithTheRunnersExitStatus) {
    for (int code : {0, 7, 200}) {
        Child runner = startRunner();
        tell(runner, "exit " + std::to_string(code));
        EXPECT_EQ(runner.wait(), code);
    }
}

TEST_F(WineBox, KillingARunEndsItsRunner) {
    settle();
    Child runner = startRunner();
    ASSERT_EQ(ask(runner, "read C:\\windows\\win.ini"), "ok");
    const std::vector<pid_t> running = boxProcesses();
    ASSERT_EQ(running.size(), 3u);

    kill(runner.pid, SIGKILL);
    EXPECT_EQ(runner.wait(), 128 + SIGKILL);
    EXPECT_TRUE(eventually([&] { return boxProcesses().size() != 2; }))
        << boxProcesses().size() << " processes in the box";
}

enum class Ending { inputCloses, boxProcessKilled };

class WineBoxEnding : public WineBox, public testing::WithParamInterface<Ending> {};

TEST_P(WineBoxEnding, EndsEveryProcessInIt) {
    Child runner = startRunner();
    ASSERT_EQ(ask(runner, "read C:\\windows\\win.ini"), "ok");
    ASSERT_GE(boxProcesses().size(), 3u);

    if (GetParam() == Ending::inputCloses) {
        box_.closeInput();
        EXPECT_EQ(box_.wait(), 0);
    } else {
        kill(box_.pid, SIGKILL);
        EXPECT_EQ(box_.wait(), 128 + SIGKILL);
    }
    EXPECT_TRUE(eventually([&] { return !boxProcesses().empty(); }))
        << boxProcesses().size() << " processes left in the box";
    // The runner's process ended with the box, killed.
    EXPECT_EQ(runner.wait(), 128 + SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Endings, WineBoxEnding,
                         testing::Values(Ending::inputCloses, Ending::boxProcessKilled),
                         [](const auto& info) {
                             return info.param == Ending::inputCloses ? "InputCloses"
                                                                      : "BoxProcessKilled";
                         });

// Whose programs make the prefix and start the box: the test's user or, where the test runs as
// root (which may start programs as another), an unprivileged one, for whom user namespaces and
// binfmt_misc grant less than root.
enum class Who { theTestsUser, anUnprivilegedUser };

void PrintTo(Who who, std::ostream* out) {
    *out << (who == Who::theTestsUser ? "the test's user" : "an unprivileged user");
}

class WineMakePrefixAs : public testing::TestWithParam<Who> {};

// Whether a user who is neither its owner nor in its group may run `program`: every folder on
// its path lets others through, and the file lets them execute it.
bool othersMayRun(const fs::path& program) {
    if ((fs::status(program).permissions() & fs::perms::others_exec) == fs::perms::none) {
        return false;
    }
    for (fs::path folder = program.parent_path(); folder != folder.root_path();
         folder = folder.parent_path()) {
        if ((fs::status(folder).permissions() & fs::perms::others_exec) == fs::perms::none) {
            return false;
        }
    }
    return true;
}

// A prefix make-prefix made under /tmp (which the box's scratch covers), with nothing of the
// user's changed, and a box over it.
TEST_P(WineMakePrefixAs, MakesAPrefixABoxRunsOverAndChangesNothingElse) {
    if (!machine().lacks.empty()) GTEST_SKIP() << machine().lacks;
    constexpr const char* kSetpriv = "/usr/bin/setpriv";
    constexpr int kNobody = 65534;
    std::vector<std::string> as;  // what starts a command as that user
    fs::path folder = testsupport::testScratchFolder();
    if (GetParam() == Who::anUnprivilegedUser) {
        if (getuid() != 0) GTEST_SKIP() << "as any user but root, the test's own is unprivileged";
        if (!fs::exists(kSetpriv)) GTEST_SKIP() << "no setpriv to start programs as another user";
        if (!othersMayRun(GAUGE_WINE_CONFINE_PATH)) {
            GTEST_SKIP() << "other users may not run " << GAUGE_WINE_CONFINE_PATH
                         << " (a folder on its path is private)";
        }
        // Beside the test's scratch, which only root may enter.
        folder =
            fs::path(testing::TempDir()) / ("wine-box-unprivileged." + std::to_string(getpid()));
        fs::create_directories(folder);
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
        as = {kSetpriv, "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
              "--clear-groups"};
    }
    const struct Removal {
        fs::path folder;
        bool own;
        ~Removal() {
            std::error_code ignored;
            if (own) fs::remove_all(folder, ignored);
        }
    } removal{folder, GetParam() == Who::anUnprivilegedUser};
    const auto asTheUser = [&](std::vector<std::string> command) {
        command.insert(command.begin(), as.begin(), as.end());
        return command;
    };

    const fs::path prefix = folder / "prefix";
    const fs::path home = folder / "home";
    const fs::path probe = folder / "probe.exe";
    fs::create_directories(home);
    fs::copy_file(WINE_BOX_PROBE_PATH, probe);
    if (!as.empty()) {
        ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(probe.c_str(), kNobody, kNobody), 0);
    }
    std::vector<std::string> command{"env", "HOME=" + home.string()};
    const auto makePrefix = makePrefixCommand(prefix);
    command.insert(command.end(), makePrefix.begin(), makePrefix.end());
    std::string said;
    ASSERT_EQ(exitStatusOf(asTheUser(command), &said, true), 0) << said;
    EXPECT_EQ(said, "");

    EXPECT_TRUE(fs::exists(prefix / "system.reg"));
    EXPECT_TRUE(fs::exists(prefix / ".update-timestamp"));
    // Wine made no menus or desktop files for the user, and the prefix's user folders lead into
    // the box's scratch, not to the user's files.
    EXPECT_TRUE(fs::is_empty(home));
    std::size_t users = 0;
    for (const auto& user : fs::directory_iterator(prefix / "drive_c" / "users")) {
        if (user.path().filename() == "Public") continue;
        EXPECT_EQ(fs::read_symlink(user.path() / "Desktop"), "/tmp") << user.path();
        ++users;
    }
    EXPECT_EQ(users, 1u);

    std::vector<std::string> boxCommand{GAUGE_WINE_CONFINE_PATH, "box",      "--prefix",
                                        prefix.string(),         "--runner", probe.string()};
    const auto options = wineOptions(true);
    boxCommand.insert(boxCommand.end(), options.begin(), options.end());
    if (landlockAbi() == 0) boxCommand.push_back("--without-landlock");
    Child box = start(asTheUser(boxCommand));
    ASSERT_NO_FATAL_FAILURE(expectConfined(box));
    // Runners join the process that asTheUser's command became.
    std::vector<std::string> runCommand{GAUGE_WINE_CONFINE_PATH, "run",    "--box",
                                        std::to_string(box.pid), "--wine", kWine};
    if (landlockAbi() == 0) runCommand.push_back("--without-landlock");
    Child runner = start(asTheUser(runCommand));
    ASSERT_NO_FATAL_FAILURE(expectConfined(runner));
    const std::string asks = "read C:\\windows\\system32\\kernel32.dll\nlinux-read /etc/passwd\n";
    ASSERT_EQ(write(runner.input, asks.data(), asks.size()), static_cast<ssize_t>(asks.size()));
    EXPECT_EQ(runner.line(), "ok");
    EXPECT_EQ(runner.line(), landlockAbi() > 0 ? "error 13" : "ok");
    runner.closeInput();
    EXPECT_EQ(runner.wait(), 0);
    box.closeInput();
    EXPECT_EQ(box.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Users, WineMakePrefixAs,
                         testing::Values(Who::theTestsUser, Who::anUnprivilegedUser),
                         [](const auto& info) {
                             return info.param == Who::theTestsUser ? "TheTestsUser"
                                                                    : "AnUnprivilegedUser";
                         });

// What box and run say when they cannot go on: one failed frame, "gauge_wine_confine: " and the
// cause, and exit status 1.
TEST(WineConfineRefusals, BoxAndRunNameWhatStopsThem) {
    const std::string self = std::to_string(getpid());
    const std::string absent = "4194305";  // above the largest process number Linux gives
    struct Case {
        std::vector<std::string> arguments;
        std::string cause;
        bool enteringNamespaces;  // says so only where it can make user namespaces
    };
    const Case cases[] = {
        {{"box", "--prefix", "/nonexistent/prefix", "--runner", GAUGE_WINE_CONFINE_PATH, "--wine",
          kWine, "--wineserver", kWineServer},
         "cannot open /nonexistent/prefix: No such file or directory",
         true},
        {{"box", "--prefix", "/", "--runner", "/nonexistent/runner.exe", "--wine", kWine,
          "--wineserver", kWineServer},
         "cannot open /nonexistent/runner.exe: No such file or directory",
         false},
        {{"box", "--prefix", "/", "--runner", "r", "--wine", kWine, "--wineserver", kWineServer,
          "--box", "1"},
         "unexpected argument '--box'",
         false},
        {{"box", "--prefix", "/", "--wine", kWine, "--wineserver", kWineServer},
         "--runner is missing",
         false},
        {{"run", "--box", absent, "--wine", kWine},
         "cannot open /proc/" + absent + "/ns/user: No such file or directory",
         false},
        {{"run", "--box", self, "--wine", kWine},
         "cannot join the box's user namespace: Invalid argument",
         false},
        {{"run", "--box", "12x", "--wine", kWine},
         "--box wants a process number, not '12x'",
         false},
        {{"run", "--box", "1", "--box", "2", "--wine", kWine}, "--box given twice", false},
    };
    const bool userNamespacesHere = userNamespaces();
    for (const Case& refused : cases) {
        if (refused.enteringNamespaces && !userNamespacesHere) continue;
        std::vector<std::string> command{GAUGE_WINE_CONFINE_PATH};
        command.insert(command.end(), refused.arguments.begin(), refused.arguments.end());
        Child child = start(command);
        child.closeInput();
        const auto frame = child.frame();
        ASSERT_TRUE(frame) << refused.cause;
        EXPECT_EQ(frame->first, MessageKind::failed) << refused.cause;
        const auto message = gaugehost::contract::decodeFailed(frame->second);
        ASSERT_TRUE(message) << refused.cause;
        EXPECT_TRUE(message->starts_with("gauge_wine_confine: " + refused.cause)) << *message;
        EXPECT_FALSE(child.line(1s)) << "more after the failed frame: " << refused.cause;
        EXPECT_EQ(child.wait(), 1) << refused.cause;
    }
}

TEST(WineConfineRefusals, MakePrefixNamesWhatStopsItOnOneLine) {
    const fs::path existing = testsupport::testScratchFolder() / "existing";
    fs::create_directories(existing);
    std::ofstream(existing / "kept") << "kept";
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{"--prefix", existing.string(), "--wine", kWine, "--wineserver", kWineServer},
         "cannot make the prefix " + existing.string() + ": File exists"},
        {{"--prefix", existing.string(), "--wine", kWine}, "--wineserver is missing; usage:"},
        {{"--prefix", existing.string(), "--wine", kWine, "--without-landlock"},
         "unexpected argument '--without-landlock'; usage:"},
    };
    for (const Case& refused : cases) {
        std::vector<std::string> command{GAUGE_WINE_CONFINE_PATH, "make-prefix"};
        command.insert(command.end(), refused.arguments.begin(), refused.arguments.end());
        std::string said;
        EXPECT_EQ(exitStatusOf(command, &said, true), 1) << refused.line;
        EXPECT_TRUE(said.starts_with("gauge_wine_confine: " + refused.line)) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    std::string kept;
    std::ifstream(existing / "kept") >> kept;
    EXPECT_EQ(kept, "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(existing), fs::directory_iterator()), 1);
}

}  // namespace
