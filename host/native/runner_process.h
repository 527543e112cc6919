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
#include "native/runner_protocol.h"

namespace gaugehost::native {

// Where the runner may run: on this processor where the kernel runs 32-bit programs, else under
// QEMU (any); on the processor only; or under QEMU even where the processor could.
enum class RunnerPath { any, processor, qemu };

struct RunnerOptions {
    std::filesystem::path runner;    // the gauge_runner program
    std::filesystem::path confiner;  // the gauge_confine program, which starts it
    RunnerPath path = RunnerPath::any;
    // Under QEMU on a kernel without Landlock, run anyway, with files and TCP open to the module.
    bool withoutLandlock = false;
    // Silence after which a call counts as hung and the runner is ended.
    std::chrono::milliseconds callTimeout{5000};
};

// How the runner starts here, and the name of the engine it then is.
struct Launcher {
    std::filesystem::path qemu;  // empty, or QEMU's user-mode emulator
    std::string engineName;      // "this processor", "qemu-i386 7.2"
};

// Whether this machine can run the runner: on the processor where the kernel runs 32-bit
// programs (unless the options ask for QEMU), else under qemu-i386-static (or qemu-i386) from
// PATH. The answer is kept for the process's lifetime.
Result<Launcher> findLauncher(const RunnerOptions& options);

class RunnerProcess {
  public:
    static Result<std::unique_ptr<RunnerProcess>> start(const RunnerOptions& options);
    ~RunnerProcess();
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;

    const std::string& engineName() const { return engineName_; }
    // What confines the process, as gauge_confine reported it before the runner started.
    const Confinement& confinement() const { return confinement_; }

    // Writes `outgoing` while reading replies; `onReply` gets each frame as it arrives and says
    // whether more are expected. Fails when the runner falls silent for the call timeout (it is
    // then ended), ends, or breaks the framing.
    Result<void> exchange(std::span<const std::uint8_t> outgoing,
                          const std::function<bool(Frame&)>& onReply);
    // Sends one request (or none, to hear what the runner says first) and takes its one answer,
    // which must be of kind `answer`, decoded; a failed frame gives the runner's words.
    template <class T>
    Result<T> ask(std::span<const std::uint8_t> request, MessageKind answer,
                  Result<T> (*decode)(std::span<const std::uint8_t>));

  private:
    RunnerProcess() = default;
    std::string endedHow();  // how the process ended, after it did, with what it said on stderr
    void end();

    pid_t pid_ = -1;
    int toRunner_ = -1;
    int fromRunner_ = -1;
    int errors_ = -1;
    std::chrono::milliseconds timeout_{};
    std::vector<std::uint8_t> received_;
    std::string engineName_;
    Confinement confinement_;
};

template <class T>
Result<T> RunnerProcess::ask(std::span<const std::uint8_t> request, MessageKind answer,
                             Result<T> (*decode)(std::span<const std::uint8_t>)) {
    Result<T> reply = fail("native engine: the runner did not answer");
    auto done = exchange(request, [&](Frame& frame) {
        if (frame.kind == answer) {
            reply = decode(frame.fields);
            if (!reply) reply = fail("native engine: " + reply.error().message);
        } else if (frame.kind == MessageKind::failed) {
            reply = fail("native engine: " + failureText(frame.fields));
        } else {
            reply = fail("native engine: the runner sent message " +
                         std::to_string(static_cast<unsigned>(frame.kind)) + " where " +
                         std::to_string(static_cast<unsigned>(answer)) + " belongs");
        }
        return false;
    });
    if (!done) return passOn(done);
    return reply;
}

}  // namespace gaugehost::native
