/*
 * Finds how to start the 32-bit gauge runner and then drives its process. probeLauncher checks
 * that the runner and confining programs exist, starts the runner directly and reads its hello to
 * learn whether the processor runs it, and otherwise looks for a statically linked qemu-i386;
 * findLauncher caches each probe, and runnerLaunch turns the result into the confining program's
 * command line. RunnerProcess::start spawns that command and reads the confining program's message
 * and then the runner's hello before the caller's time budget applies. exchange then sends a batch
 * and reads length-prefixed reply frames against per-reply size limits and deadlines, checking the
 * process tree's processor time and memory; each failure it reports ends the process, and every
 * later exchange fails.
 */
#include "native/runner_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "common/little_endian.h"
#include "common/printable.h"
#include "native/child_process.h"
#include "native/process_tree_use.h"

namespace gaugehost::native {

using namespace contract;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kStartTimeout{20000};  // QEMU's first start can be slow

// The C library's text for an errno value, as used in the messages below.
std::string systemError(int error) {
    return std::strerror(error);
}

// Searches PATH left to right for an executable file named `name` and returns the first one
// access(X_OK) accepts. An unset PATH counts as "/usr/bin:/bin", and an empty entry (as in "a::b")
// means the current directory.
std::optional<std::string> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

// Runs `qemu --version`, reads its output to the end and turns the first "version X.Y" into
// "qemu-i386 X.Y", so "qemu-i386 version 9.1.2" gives "qemu-i386 9.1". When the pipes won't open,
// the program won't start or nothing matches, the answer is plain "qemu-i386".
std::string qemuName(const std::filesystem::path& qemu) {
    ChildPipes pipes;
    if (!pipes.open()) return "qemu-i386";
    auto pid = spawn({qemu.string(), "--version"}, pipes);
    if (!pid) return "qemu-i386";
    // Closing the parent's copy of the child's write end lets read see end of file once QEMU
    // exits; with it open the loop below would never end.
    close(ChildPipes::take(pipes.fromChild[1]));
    std::string output;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(pipes.fromChild[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
    waitpid(*pid, nullptr, 0);
    std::smatch match;
    if (std::regex_search(output, match, std::regex(R"(version (\d+)\.(\d+))"))) {
        return "qemu-i386 " + match[1].str() + "." + match[2].str();
    }
    return "qemu-i386";
}

namespace {

// "1500 ms", "0.25 ms".
std::string milliseconds(std::chrono::microseconds duration) {
    const auto micros = duration.count();
    std::string text = std::to_string(micros / 1000);
    if (micros % 1000 != 0) {
        // Adding 1000 and dropping the first digit pads the remainder to three digits, so 1005 µs
        // gives "005" and reads "1.005 ms"; trailing zeros then go, so 250 µs reads "0.25 ms".
        std::string fraction = std::to_string(1000 + micros % 1000).substr(1);
        text += "." + fraction.substr(0, fraction.find_last_not_of('0') + 1);
    }
    return text + " ms";
}

// Whether the ELF program at `path` names no interpreter, so that it needs no shared library.
bool staticallyLinked(const std::string& path) {
    // A file that won't open, has a short header or is not ELFCLASS64 counts as having an
    // interpreter, so it is never taken as static.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t header[64] = {};
    bool interpreter = true;
    if (pread(fd, header, sizeof header, 0) == sizeof header && header[4] == 2 /* ELFCLASS64 */) {
        // The ELF64 header's program header table offset, entry size and entry count.
        const std::uint64_t tableOffset = le64(header, 32);
        const std::uint16_t entrySize = le16(header, 54);
        const std::uint16_t entries = le16(header, 56);
        interpreter = false;
        for (std::uint16_t i = 0; i < entries && entrySize >= 4; ++i) {
            std::uint8_t type[4] = {};
            // A program header that can't be read counts as an interpreter, like a PT_INTERP
            // entry.
            if (pread(fd, type, 4,
                      static_cast<off_t>(tableOffset + std::uint64_t{i} * entrySize)) != 4 ||
                le32(type, 0) == 3 /* PT_INTERP */) {
                interpreter = true;
                break;
            }
        }
    }
    close(fd);
    return !interpreter;
}

}  // namespace

// QEMU's static build only: Landlock lets the confined process read no shared library. Debian
// ships it as qemu-i386-static (qemu-user-static, up to QEMU 9.0) or qemu-i386 (qemu-user, from
// QEMU 9.1; before, that one was linked dynamically).
Result<std::filesystem::path> findQemu() {
    // The -static name is tried first; either name is accepted only when staticallyLinked confirms
    // it.
    for (const char* name : {"qemu-i386-static", "qemu-i386"}) {
        if (auto qemu = onPath(name); qemu && staticallyLinked(*qemu)) {
            return std::filesystem::path(*qemu);
        }
    }
    return fail(
        "native engine unavailable: no statically linked qemu-i386 on PATH (Debian package "
        "qemu-user from bookworm-backports, or qemu-user-static)");
}

namespace {

// Whether the runner, started directly, runs on the processor itself: a kernel that hands
// 32-bit programs to QEMU (binfmt_misc) runs it there instead, outside the QEMU path's
// confinement. The runner's hello names the processor.
bool helloNamesAProcessor(int fromRunner) {
    // Collects the runner's output for up to 5 s, polling 100 ms at a time, until one whole frame
    // is there: a 4-byte little-endian length, a kind byte and length - 1 bytes of fields. That
    // first frame is decoded as a hello without checking its kind; end of file, a poll error or
    // the deadline give false.
    std::vector<std::uint8_t> bytes;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (bytes.size() >= 4 && frameLengthFits(le32(bytes, 0)) &&
            bytes.size() >= 4 + std::size_t{le32(bytes, 0)}) {
            auto hello = decodeHello(std::span(bytes).subspan(5, le32(bytes, 0) - 1));
            return hello && hello->cpu.find("QEMU") == std::string::npos;
        }
        pollfd ready{fromRunner, POLLIN, 0};
        if (poll(&ready, 1, 100) < 0 && errno != EINTR) return false;
        std::uint8_t buffer[512];
        // When poll timed out no read is tried: got stays -1 and the loop only checks the deadline
        // again.
        const ssize_t got = (ready.revents & (POLLIN | POLLHUP)) != 0
                                ? read(fromRunner, buffer, sizeof buffer)
                                : -1;
        if (got == 0) return false;
        if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return false;
}

// `what`: "runner", "confining"; `target`: the build target that makes the program.
Result<void> checkProgram(const std::filesystem::path& program, const char* what,
                          const char* target) {
    // stat follows links, so a link to a regular file passes; only existence and file type are
    // checked here.
    struct stat info {};
    if (stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail("native engine unavailable: no " + std::string(what) + " program at " +
                    printable(program.string()) + " (build the " + target + " target)");
    }
    return {};
}

// Both programs must exist first. For the native and processor engines the runner is started
// directly: a hello naming a real processor gives a launcher without QEMU. A hello from QEMU
// (binfmt_misc) or ENOEXEC from the kernel fails the processor engine and sends native on to QEMU;
// any other start error fails both. The qemu engine goes straight to findQemu.
Result<Launcher> probeLauncher(const RunnerOptions& options, Engine engine) {
    if (auto found = checkProgram(options.runner, "runner", "gauge_runner"); !found) {
        return passOn(found);
    }
    if (auto found = checkProgram(options.confiner, "confining", "gauge_confine"); !found) {
        return passOn(found);
    }
    if (engine != Engine::qemu) {
        // A kernel without 32-bit support refuses the program itself.
        ChildPipes pipes;
        if (auto opened = pipes.open(); !opened) {
            return fail("native engine: " + opened.error().message);
        }
        auto pid = spawn({options.runner.string()}, pipes);
        if (pid) {
            close(ChildPipes::take(pipes.fromChild[1]));
            const bool processor = helloNamesAProcessor(pipes.fromChild[0]);
            // This runner was only asked for its hello; it is killed and reaped here, and the real
            // one starts later under the confining program.
            kill(*pid, SIGKILL);
            waitpid(*pid, nullptr, 0);
            if (processor) {
                // An empty QEMU path: runnerLaunch then adds no --qemu, so the confining program
                // starts the runner itself.
                return Launcher{{}, "this processor", "this kernel runs 32-bit programs"};
            }
            if (engine == Engine::processor) {
                return fail(
                    "native engine unavailable on the processor: this kernel runs 32-bit "
                    "programs only through QEMU (binfmt_misc)");
            }
        } else if (pid.error() != ENOEXEC) {
            return fail("native engine unavailable: cannot start " +
                        printable(options.runner.string()) + ": " + systemError(pid.error()));
        } else if (engine == Engine::processor) {
            return fail(
                "native engine unavailable on the processor: this kernel runs no 32-bit "
                "programs");
        }
    }
    auto qemu = findQemu();
    if (!qemu) {
        // The qemu engine passes findQemu's message on; native says that both ways failed.
        if (engine == Engine::qemu) return passOn(qemu);
        return fail(
            "native engine unavailable: this kernel runs no 32-bit programs on the processor and "
            "no statically linked qemu-i386 is on PATH (Debian package qemu-user from "
            "bookworm-backports, or qemu-user-static)");
    }
    std::string enginePath;
    // Only the native engine's fallback explains itself; the qemu engine, which asked for QEMU,
    // gets an empty engine path.
    if (engine == Engine::native) {
        enginePath =
            "this kernel runs no 32-bit programs on the processor, so the native engine runs "
            "under QEMU, whose x87 is emulated";
    }
    return Launcher{*qemu, qemuName(*qemu), enginePath};
}

// The runner's first words, a hello. A program that ends, says anything else or nothing is no
// gauge runner, whatever the module; a runner that fails to start says why in a failed frame.
Result<Hello> awaitHello(RunnerProcess& process, const std::filesystem::path& runner) {
    // Sends nothing and waits for one frame within a hello's reply limit; the callback records the
    // outcome and returns false, so exchange stops after that frame.
    const auto notARunner = [&](const std::string& why) {
        return fail(process.label() + ": " + printable(runner.string()) +
                    " is not a working gauge runner (" + why + ")");
    };
    // A placeholder only: a successful exchange has taken its one frame, so the callback has
    // overwritten it.
    Result<Hello> hello = fail("no hello");
    const std::uint32_t limit = replyLimit(MessageKind::hello);
    auto heard = process.exchange({}, std::span(&limit, 1), [&](const FrameView& frame) {
        if (frame.kind == MessageKind::failed) {
            hello = fail(process.label() + ": " + failureText(frame.fields));
        } else if (frame.kind != MessageKind::hello) {
            hello = notARunner("its first message is of kind " +
                               std::to_string(static_cast<unsigned>(frame.kind)) + ", not a hello");
        } else if (hello = decodeHello(frame.fields); !hello) {
            hello = notARunner(hello.error().message);
        }
        return false;
    });
    // An exchange that ran out of time is reported against kStartTimeout, the budget start sets
    // while the hello is awaited.
    if (!heard && heard.error().cause == Cause::outOfTime) {
        return notARunner("no hello within " + milliseconds(kStartTimeout));
    }
    if (!heard) return notARunner(heard.error().message);
    return hello;
}

}  // namespace

// Each combination of runner, confining program and engine is probed once for the life of the
// process, failures included, and the mutex keeps loads that race from probing twice. The three
// parts are joined with newlines to make one key.
Result<Launcher> findLauncher(const RunnerOptions& options, Engine engine) {
    static std::mutex mutex;
    static std::map<std::string, Result<Launcher>> found;
    const std::lock_guard lock(mutex);
    const std::string key =
        options.runner.string() + "\n" + options.confiner.string() + "\n" + engineLabel(engine);
    auto known = found.find(key);
    if (known == found.end()) known = found.emplace(key, probeLauncher(options, engine)).first;
    return known->second;
}

// Builds confining program, then optionally "--qemu" and QEMU's path, then optionally
// "--without-landlock", then the runner; the confining program starts whatever follows its
// options.
Result<Launch> runnerLaunch(const RunnerOptions& options, Engine engine) {
    auto launcher = findLauncher(options, engine);
    if (!launcher) return passOn(launcher);
    Launch launch{.command = {options.confiner.string()},
                  .engineName = launcher->engineName,
                  .enginePath = launcher->enginePath,
                  .runner = options.runner};
    if (!launcher->qemu.empty()) {
        launch.command.insert(launch.command.end(), {"--qemu", launcher->qemu.string()});
    }
    if (options.withoutLandlock) launch.command.push_back("--without-landlock");
    launch.command.push_back(options.runner.string());
    return launch;
}

// On any failed return after the spawn, the unique_ptr's destructor runs end(), which kills and
// reaps the child.
Result<std::unique_ptr<RunnerProcess>> RunnerProcess::start(const Launch& launch,
                                                            TimeBudget budget) {
    ChildPipes pipes;
    if (auto opened = pipes.open(); !opened)
        return fail(launch.label + ": " + opened.error().message);
    auto pid = spawn(launch.command, pipes);
    if (!pid) {
        return fail(launch.label + ": cannot start " + printable(launch.command.front()) + ": " +
                    systemError(pid.error()));
    }
    // The parent must hold none of the child's ends, or a read would never see end of file and a
    // send would never fail once the runner exits.
    pipes.closeChildEnds();
    std::unique_ptr<RunnerProcess> process(new RunnerProcess());
    process->pid_ = *pid;
    process->startedAt_ = Clock::now();
    process->toRunner_ = ChildPipes::take(pipes.toChild[0]);
    process->fromRunner_ = ChildPipes::take(pipes.fromChild[0]);
    process->errors_ = ChildPipes::take(pipes.errors[0]);
    process->engineName_ = launch.engineName;
    process->enginePath_ = launch.enginePath;
    process->label_ = launch.label;
    // Non-blocking ends let exchange's send and read return at once, so only poll waits, and only
    // until the deadline.
    for (const int fd : {process->toRunner_, process->fromRunner_, process->errors_}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    // The confining program speaks first, then the runner; QEMU may take a while to start.
    process->budget_ = {.base = kStartTimeout, .perCall = {}};
    auto confined = process->ask<Confinement>({}, MessageKind::confined, decodeConfined);
    if (!confined) return passOn(confined);
    process->confinement_ = *confined;
    auto hello = awaitHello(*process, launch.runner);
    process->budget_ = budget;
    if (!hello) return passOn(hello);
    // A runner built for another protocol version is refused even though its hello decoded.
    if (hello->version != kProtocolVersion) {
        return fail(launch.label + ": the runner speaks version " + std::to_string(hello->version) +
                    ", not " + std::to_string(kProtocolVersion) + " (rebuild " +
                    printable(launch.runner.filename().string()) + ")");
    }
    process->hello_ = std::move(*hello);
    return process;
}

RunnerProcess::~RunnerProcess() {
    end();
}

// Can be called again: each end becomes -1 once closed and pid_ -1 once reaped, so the destructor
// after a failure does nothing more.
void RunnerProcess::end() {
    for (int* fd : {&toRunner_, &fromRunner_, &errors_}) {
        if (*fd >= 0) close(std::exchange(*fd, -1));
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

// Waits up to about a second (100 × 10 ms) for the runner to exit so that its status or signal can
// be named; if it has not exited, only "the runner ended" is said.
std::string RunnerProcess::endedHow() {
    std::string how = "the runner ended";
    if (pid_ > 0) {
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 100 && (done = waitpid(pid_, &status, WNOHANG)) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (done == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) {
                how += " with status " + std::to_string(WEXITSTATUS(status));
            } else if (WIFSIGNALED(status)) {
                const int signal = WTERMSIG(status);
                how += " by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
                // The Windows engine's box refuses calls instead: a kill there is the module's own.
                if ((signal == SIGKILL || signal == SIGSYS) && !confinement_.namespaces) {
                    how += ", as the sandbox ends a forbidden system call";
                }
            }
        }
    }
    char buffer[512];
    // A single non-blocking read: at most 512 bytes already written to standard error, of which
    // the first line is kept.
    const ssize_t got = errors_ >= 0 ? read(errors_, buffer, sizeof buffer) : -1;
    if (got > 0) {
        std::string said(buffer, static_cast<std::size_t>(got));
        said = said.substr(0, said.find('\n'));
        // Quoted: what the runner's process wrote may be the module's, and must not read as
        // the tool's own words.
        if (!said.empty()) how += ", its standard error saying \"" + printable(said, "\"") + "\"";
    }
    return how;
}

// Allows 16 MiB a second for sending a request, truncated to whole milliseconds: 8 MiB gives 500
// ms, 1 MiB 62 ms, anything under about 16 KiB 0 ms.
std::chrono::milliseconds RunnerProcess::requestTime(std::size_t bytes) {
    constexpr std::size_t kBytesPerSecond = 16u << 20;
    return std::chrono::milliseconds(bytes * 1000 / kBytesPerSecond);
}

// `reply` counts from 1: the budget for reply n is base + n × perCall, so with 1000 ms and 50 ms
// the third reply has 1150 ms. Both wordings end the runner first and carry Cause::outOfTime.
Error RunnerProcess::late(std::size_t reply, std::size_t replies) {
    end();
    if (requesting_) {
        return Error{"no answer to the host's request within " + milliseconds(budget_.base) +
                         ", so the runner was ended (no module code had run: the machine may "
                         "be busy)",
                     Cause::outOfTime};
    }
    const auto budget = budget_.base + static_cast<long>(reply) * budget_.perCall;
    return Error{"no reply to call " + std::to_string(reply) + " of " + std::to_string(replies) +
                     " within the time budget of " + milliseconds(budget) + " (" +
                     milliseconds(budget_.base) + " and " + milliseconds(budget_.perCall) +
                     " a call), so the runner was ended (the module's code may loop)",
                 Cause::outOfTime};
}

// Reads /proc at most once each kUseCheck. Processor time above the wall time lived plus the
// budget's base means more than one processor busy: lived 2000 ms with base 1000 ms is ended at
// 3100 ms of processor time.
Result<void> RunnerProcess::checkUse() {
    const auto now = Clock::now();
    if (now - lastUseCheck_ < kUseCheck) return {};
    lastUseCheck_ = now;
    const ProcessTreeUse use = processTreeUse(pid_);
    const auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(now - startedAt_);
    if (use.processorTime > lived + budget_.base) {
        end();
        return fail("used " + milliseconds(use.processorTime) + " of processor time in " +
                        milliseconds(lived) +
                        ", more than one processor's worth and the budget's " +
                        milliseconds(budget_.base) +
                        ", so the runner was ended (the module's code may run threads)",
                    Cause::outOfTime);
    }
    if (use.residentBytes > kResidentLimitBytes) {
        end();
        return fail("held " + std::to_string(use.residentBytes >> 20) +
                    " MiB of resident memory, more than the " +
                    std::to_string(kResidentLimitBytes >> 20) +
                    " MiB a runner may, so the runner was ended (the module's code may map "
                    "memory)");
    }
    return {};
}

// Sends while it reads, both paced by poll, so a runner that replies before it has read the whole
// batch does not stall it. With no reply limits nothing is sent or read.
Result<void> RunnerProcess::exchange(std::span<const std::uint8_t> outgoing,
                                     std::span<const std::uint32_t> replyLimits,
                                     const std::function<bool(const FrameView&)>& onReply) {
    if (pid_ < 0) return fail("the runner is no longer running");
    constexpr std::size_t kChunk = 64 * 1024;
    const auto started = Clock::now();
    if (auto kept = checkUse(); !kept) return kept;
    // The most that the replies not yet taken may hold, length words included: never more
    // than that is read.
    std::uint64_t due = 0;
    // Two replies limited to 100 and 20 bytes give due = 128.
    for (const std::uint32_t limit : replyLimits) due += 4 + std::uint64_t{limit};
    std::size_t taken = 0;
    while (taken < replyLimits.size()) {
        // Every whole frame received so far, each checked by its length word before the rest
        // is waited for, and handed on where it lies.
        bool goOn = true;
        while (goOn && taken < replyLimits.size() && receivedEnd_ - receivedBegin_ >= 4) {
            const std::uint32_t length = le32(received_, receivedBegin_);
            // Zero is refused because each frame has at least its kind byte; the length is checked
            // before the rest of the frame is waited for.
            if (length == 0 || length > replyLimits[taken]) {
                end();
                return fail("the runner sent a frame of " + std::to_string(length) +
                            " bytes where at most " + std::to_string(replyLimits[taken]) +
                            " fit, so it was ended");
            }
            // Part of a frame: more bytes are waited for.
            if (receivedEnd_ - receivedBegin_ < 4 + std::size_t{length}) break;
            const FrameView frame{static_cast<MessageKind>(received_[receivedBegin_ + 4]),
                                  std::span(received_).subspan(receivedBegin_ + 5, length - 1)};
            receivedBegin_ += 4 + std::size_t{length};
            // The whole allowance goes, not the frame's actual length, so `due` stays the most
            // that the replies still owed may hold.
            due -= 4 + std::uint64_t{replyLimits[taken]};
            ++taken;
            goOn = onReply(frame);
        }
        // When onReply returns false, frames already read after that one stay in received_ for the
        // next exchange.
        if (!goOn || taken == replyLimits.size()) return {};

        // Reply n (taken + 1) is due base + n × perCall after this exchange began, the same budget
        // late() reports.
        const auto deadline =
            started + budget_.base + static_cast<long>(taken + 1) * budget_.perCall;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(late(taken + 1, replyLimits.size()));
        if (auto kept = checkUse(); !kept) return kept;
        pollfd fds[2] = {{fromRunner_, POLLIN, 0}, {toRunner_, POLLOUT, 0}};
        // Once the whole batch is sent, only the reading end is polled.
        const nfds_t count = outgoing.empty() ? 1 : 2;
        // Waiting at most kUseCheck makes checkUse run regularly while a long call runs.
        const int ready =
            poll(fds, count, static_cast<int>(std::min<long>(left.count(), kUseCheck.count())));
        if (ready < 0 && errno != EINTR) {
            end();
            return fail("poll: " + systemError(errno));
        }
        // An error or hangup also leads to a send, so a closed socket shows as send's error;
        // MSG_NOSIGNAL keeps that from raising SIGPIPE in the host.
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put =
                send(toRunner_, outgoing.data(), outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0) {
                outgoing = outgoing.subspan(static_cast<std::size_t>(put));
            } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // Asked before end(), which would kill the runner and lose its status and its last
                // words.
                const std::string how = endedHow();
                end();
                return fail(how);
            }
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            // What is left of a frame moves to the front, once a read; the buffer grows only
            // for a frame longer than it, never past what the replies may hold.
            const std::size_t held = receivedEnd_ - receivedBegin_;
            std::memmove(received_.data(), received_.data() + receivedBegin_, held);
            receivedBegin_ = 0;
            receivedEnd_ = held;
            // Reads at most 64 KiB and never past `due`, so bytes beyond what the owed replies may
            // hold are left unread.
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(kChunk, due > held ? due - held : 0));
            if (received_.size() < held + want) received_.resize(held + want);
            const ssize_t got = want > 0 ? read(fromRunner_, received_.data() + held, want) : -1;
            if (got > 0) receivedEnd_ += static_cast<std::size_t>(got);
            // End of file, or a read error other than "try again", means the runner is gone.
            if (got == 0 || (got < 0 && want > 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
                             errno != EINTR)) {
                const std::string how = endedHow();
                end();
                return fail(how);
            }
        }
    }
    return {};
}

}  // namespace gaugehost::native
