#include "wine_box.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/printable.h"
#include "system_files.h"
#include "wine_namespaces.h"
#include "wine_processes.h"
#include "wine_scratch.h"

namespace gaugehost::confine {

namespace {

std::string systemError() {
    return std::strerror(errno);
}

Result<int> openFolder(const std::filesystem::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + printable(folder.string()) + ": " + systemError());
    return fd;
}

// The file system every Wine process of a box sees: /proc, the scratch, the prefix. A note
// for the user where the box keeps the host's /proc: the kernel refuses a proc of the box's own
// where the host's is partly covered (as in some containers). Under QEMU that is a failure: QEMU
// knows /proc/self/exe for its own only where the process numbers in /proc are its own, and
// Wine, which finds its files from there, cannot start.
Result<std::string> layOutFiles(const WinePrograms& programs, int prefixFolder,
                                PrefixWrites writes) {
    std::string note;
    if (auto mounted = mountProcOfTheBox(); !mounted) {
        if (!programs.qemu.empty()) {
            return fail(mounted.error().message + ", which Wine needs under QEMU");
        }
        note = "the box keeps the host's /proc: " + mounted.error().message;
    }
    if (auto mounted = mountScratch(); !mounted) return passOn(mounted);
    if (chdir(kScratch) != 0) {
        return fail(std::string("cannot go to the scratch: ") + systemError());
    }
    if (auto placed = placePrefix(prefixFolder, writes); !placed) return passOn(placed);
    close(prefixFolder);
    return note;
}

Result<std::string> makePrefixInTheNamespaces(const WinePrograms& programs, int prefixFolder) {
    auto laid = layOutFiles(programs, prefixFolder, PrefixWrites::toTheFolder);
    if (!laid) return laid;
    const std::vector<std::string> environment{std::string("WINEPREFIX=") + kPrefixInTheBox,
                                               "WINEDEBUG=-all", std::string("HOME=") + kScratch};
    if (auto booted = runToSuccess({programs.wine.string(), "wineboot", "--init"}, environment);
        !booted) {
        return passOn(booted);
    }
    // The wineserver writes the registry into the prefix as it ends.
    if (auto ended = runToSuccess({programs.wineserver.string(), "-w"}, environment); !ended) {
        return passOn(ended);
    }
    return laid;
}

Result<std::string> prepareTheBox(const BoxRequest& request, int prefixFolder,
                                  const std::vector<char>& runner) {
    auto laid = layOutFiles(request.programs, prefixFolder, PrefixWrites::toTheScratch);
    if (!laid) return laid;
    if (auto copied = createFile(kRunnerInTheBox, runner); !copied) return passOn(copied);
    if (auto confined =
            confineWineProcess(request.programs, WineDomain::box, request.withoutLandlock);
        !confined) {
        return passOn(confined);
    }
    if (auto started = startWineServer(request.programs.wineserver); !started) {
        return passOn(started);
    }
    return laid;
}

// The init's work once the box is ready: reaping every process that ends in the box (orphans
// come to it) until its standard input ends. Its end ends every process of the box.
int reapUntilInputEnds() {
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childEnded, nullptr);
    const int children = signalfd(-1, &childEnded, SFD_CLOEXEC | SFD_NONBLOCK);
    if (children < 0) return 1;
    for (;;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        pollfd watched[] = {{0, POLLIN, 0}, {children, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (watched[0].revents != 0) {
            char discarded[256];
            const ssize_t got = read(0, discarded, sizeof discarded);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return 0;
        }
        if (watched[1].revents != 0) {
            signalfd_siginfo ended;
            while (read(children, &ended, sizeof ended) == sizeof ended) {
            }
        }
    }
}

enum class OnceReady { ends, reapsUntilInputEnds };

// Runs `prepare` as the init of this process's new PID namespace, which reports its outcome to
// this process.
template <class Prepare>
Result<TiedChild> startInit(const Prepare& prepare, OnceReady then) {
    auto init = forkTiedChild();
    if (!init) return passOn(init);
    if (init->pid == 0) {
        const Result<std::string> outcome = prepare();
        reportToParent(*init, outcome);
        if (!outcome) _exit(1);
        _exit(then == OnceReady::reapsUntilInputEnds ? reapUntilInputEnds() : 0);
    }
    return init;
}

}  // namespace

Result<std::string> makePrefix(const std::filesystem::path& folder, const WinePrograms& programs) {
    if (mkdir(folder.c_str(), 0755) != 0) {
        return fail("cannot make the prefix " + printable(folder.string()) + ": " + systemError());
    }
    if (auto entered = enterNewNamespaces(programs.qemu); !entered) return passOn(entered);
    // Opened in the new mount namespace: a mount of another cannot be bound.
    auto prefixFolder = openFolder(folder);
    if (!prefixFolder) return passOn(prefixFolder);
    auto init = startInit([&] { return makePrefixInTheNamespaces(programs, *prefixFolder); },
                          OnceReady::ends);
    if (!init) return passOn(init);
    close(*prefixFolder);
    const auto report = awaitReport(*init);
    auto status = waitForExit(init->pid);
    if (!report) return passOn(report);
    if (!status) return passOn(status);
    if (*status != 0 || !*report) {
        return fail("making the prefix ended with status " + std::to_string(*status));
    }
    return **report;
}

Result<Box> startBox(const BoxRequest& request) {
    // Both are opened before the scratch covers /tmp, where either may lie; the prefix in the
    // new mount namespace, as an overlay's lower folder must be.
    auto runner = readWholeFile(request.runner);
    if (!runner) return passOn(runner);
    if (auto entered = enterNewNamespaces(request.programs.qemu); !entered) {
        return passOn(entered);
    }
    auto prefixFolder = openFolder(request.prefix);
    if (!prefixFolder) return passOn(prefixFolder);
    auto init = startInit([&] { return prepareTheBox(request, *prefixFolder, *runner); },
                          OnceReady::reapsUntilInputEnds);
    if (!init) return passOn(init);
    close(*prefixFolder);
    const auto report = awaitReport(*init);
    if (!report || !*report) {
        auto status = waitForExit(init->pid);
        if (!report) return passOn(report);
        return fail("the box's init ended before the box was ready, with status " +
                    std::to_string(status.value_or(-1)));
    }
    return Box{init->pid, **report};
}

Result<int> waitForTheBoxToEnd(const Box& box) {
    return waitForExit(box.init);
}

}  // namespace gaugehost::confine
