#pragma once
// The native runner as a child process: found, started confined (gauge_confine) on this
// processor or under QEMU, fed frames on its standard input and read on its standard output,
// and ended past a time budget. Every error is one line; the process never outlives the object.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "contract/runner_protocol.h"
#include "panel/load_options.h"

namespace gaugehost::native {

using panel::Engine;
using panel::RunnerOptions;
using panel::TimeBudget;

// How the runner starts here, and the name of the engine it then is.
struct Launcher {
    std::filesystem::path qemu;  // empty, or QEMU's user-mode emulator
    std::string engineName;      // "this processor", "qemu-i386 10.0"
    std::string enginePath;      // for --engine native, why this path: "this kernel runs ..."
};

// Whether this machine can run the runner on the path `engine` names (native, processor or
// qemu): on the processor where the kernel runs 32-bit programs, else under a static qemu-i386
// from PATH. The answer is kept for the process's lifetime.
Result<Launcher> findLauncher(const RunnerOptions& options, Engine engine);

// A static qemu-i386 on PATH, or why there is none.
Result<std::filesystem::path> findQemu();
// "qemu-i386 10.0", from what `qemu --version` says.
std::string qemuName(const std::filesystem::path& qemu);

// How a runner process starts: the command, its confining program first, which speaks first
// (a confined frame) and then runs the runner; the engine's name; and the runner, for messages.
struct Launch {
    std::vector<std::string> command;
    std::string engineName;
    std::string enginePath;  // why the engine runs where it does, where it had a choice
    std::filesystem::path runner;
    std::string label = "native engine";  // what messages call the engine
};

// The Linux runner's launch on the path `engine` names, confined by gauge_confine.
Result<Launch> runnerLaunch(const RunnerOptions& options, Engine engine);

class RunnerProcess {
  public:
    static Result<std::unique_ptr<RunnerProcess>> start(const Launch& launch, TimeBudget budget);
    ~RunnerProcess();
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;

    const std::string& engineName() const { return engineName_; }
    const std::string& enginePath() const { return enginePath_; }
    // "native engine", "Windows engine": what messages call it.
    const std::string& label() const { return label_; }
    // What confines the process, as its confining program reported it before the runner started.
    const contract::Confinement& confinement() const { return confinement_; }
    // What the runner said first.
    const contract::Hello& hello() const { return hello_; }
    // The time budget of the exchanges that follow.
    void setBudget(TimeBudget budget) { budget_ = budget; }

    // Writes `outgoing` while reading one reply for each of `replyLimits` (the longest frame
    // each may be, by its length word), in order; `onReply` gets each frame as it arrives, where
    // it was received (valid until it returns), and says whether to go on. Fails, with one line
    // that callers put after what was asked, when the runner ends or breaks the framing; ends
    // the runner when a reply is longer than its limit or late for the time budget
    // (Cause::outOfTime).
    Result<void> exchange(std::span<const std::uint8_t> outgoing,
                          std::span<const std::uint32_t> replyLimits,
                          const std::function<bool(const contract::FrameView&)>& onReply);
    // Sends one request (or none, to hear what the runner says first) and takes its one answer,
    // which must be of kind `answer`, decoded; a failed frame gives the runner's words.
    template <class T>
    Result<T> ask(std::span<const std::uint8_t> request, contract::MessageKind answer,
                  Result<T> (*decode)(std::span<const std::uint8_t>));

  private:
    RunnerProcess() = default;
    std::string endedHow();  // how the process ended, after it did, with what it said on stderr
    void end();
    // The error for a reply that did not come in time, the runner then ended.
    Error late(std::size_t reply, std::size_t replies);
    // The time a request of `bytes` may take besides the budget's base: the runner copies it
    // and maps what it carries (an image of 64 MiB takes seconds under QEMU on a busy machine).
    static std::chrono::milliseconds requestTime(std::size_t bytes);
    // Ends the runner when it has used more processor time, all its threads and processes
    // together, than one processor's worth since it started and the budget's base (what a
    // module's own threads use beside the calls), or holds more resident memory than
    // kResidentLimitBytes (what shared mappings take, which the data limit does not count).
    // Looked at every kUseCheck at most.
    Result<void> checkUse();

    // How often the use is looked at: each look reads the runner's /proc entries.
    static constexpr std::chrono::milliseconds kUseCheck{20};
    // A runner's processes together, whatever their mappings: the QEMU path's data limit, which
    // a Wine runner holding a 64 MiB module three times over (~260 MiB) stays well inside.
    static constexpr std::uint64_t kResidentLimitBytes = 512ULL << 20;

    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point startedAt_;
    std::chrono::steady_clock::time_point lastUseCheck_;
    int toRunner_ = -1;
    int fromRunner_ = -1;
    int errors_ = -1;
    TimeBudget budget_;
    bool requesting_ = false;  // an ask() in progress, not a batch of calls
    // What has come in of replies not yet taken: [receivedBegin_, receivedEnd_).
    std::vector<std::uint8_t> received_;
    std::size_t receivedBegin_ = 0;
    std::size_t receivedEnd_ = 0;
    std::string engineName_;
    std::string enginePath_;
    std::string label_;
    contract::Confinement confinement_;
    contract::Hello hello_;
};

template <class T>
Result<T> RunnerProcess::ask(std::span<const std::uint8_t> request, contract::MessageKind answer,
                             Result<T> (*decode)(std::span<const std::uint8_t>)) {
    Result<T> reply = fail(label_ + ": the runner did not answer");
    const std::uint32_t limit = contract::replyLimit(answer);
    // A request runs none of the module's code, and takes longer the more it carries.
    const TimeBudget calls = budget_;
    budget_ = {.base = budget_.base + requestTime(request.size()), .perCall = {}};
    requesting_ = true;
    auto done = exchange(request, std::span(&limit, 1), [&](const contract::FrameView& frame) {
        if (frame.kind == answer) {
            reply = decode(frame.fields);
            if (!reply) reply = fail(label_ + ": " + reply.error().message);
        } else if (frame.kind == contract::MessageKind::failed) {
            reply = fail(label_ + ": " + contract::failureText(frame.fields));
        } else {
            reply = fail(label_ + ": the runner sent message " +
                         std::to_string(static_cast<unsigned>(frame.kind)) + " where " +
                         std::to_string(static_cast<unsigned>(answer)) + " belongs");
        }
        return false;
    });
    budget_ = calls;
    requesting_ = false;
    if (!done) return fail(label_ + ": " + done.error().message, done.error().cause);
    return reply;
}

}  // namespace gaugehost::native
