#pragma once
// A gauge module whose code runs natively: in the 32-bit runner, on this processor's own x87
// or on QEMU's, outside the emulator. The host's side of every call is the one every engine
// shares (ModuleHost), and the runner keeps the host's records at the same addresses, so the two
// engines' answers can be compared field by field. After a failed call the runner is gone and
// the module must be loaded again.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "native/runner_process.h"
#include "panel/load_options.h"
#include "panel/module_host.h"

namespace gaugehost::native {

// The load request that gives the runner a placed image, its libraries and process records.
contract::LoadRequest loadRequest(const panel::PlacedImage& placed);

class NativeModule : public panel::ModuleHost {
  public:
    // The options' engine names the runner's path: native, processor or qemu.
    static Result<std::unique_ptr<NativeModule>> load(const std::filesystem::path& path,
                                                      const panel::LoadOptions& options);
    static Result<std::unique_ptr<NativeModule>> load(pe::Image image,
                                                      const panel::LoadOptions& options);

    std::string engineName() const override { return engineName_; }
    std::string enginePath() const override { return enginePath_; }
    std::string confinement() const override { return confinement_; }
    bool countsInstructions() const override { return false; }
    // Whether the runner runs under seccomp's strict mode (on the processor; QEMU refuses it).
    bool sandboxed() const { return sandboxed_; }

  protected:
    std::vector<Result<contract::ModuleCallReply>> execute(
        std::span<const contract::ModuleCall> calls) override;
    void executeTexts(const contract::TextBatch& batch,
                      std::vector<Result<panel::TextCall>>& texts) override;
    Result<std::uint32_t> firstServicesTable() override;

  protected:
    explicit NativeModule(pe::Image image) : ModuleHost(std::move(image)) {}

    // Starts the runner `launch` describes, which then waits for the image.
    Result<void> startRunner(const Launch& launch, TimeBudget budget);
    // The runner, while it runs: after a failed call it is gone.
    RunnerProcess* process() { return process_.get(); }

    std::string engineName_;
    std::string enginePath_;
    std::string confinement_;
    std::string label_ = "native engine";  // what messages call the engine

  private:
    // Starts the Linux runner, then places the image and has the runner map it.
    Result<void> start(const panel::LoadOptions& options);
    Result<contract::ModuleCallReply> reply(const contract::ModuleCall& call,
                                            const contract::FrameView& frame);
    Result<panel::TextCall> textReply(const contract::CallValues& values,
                                      const contract::FrameView& frame);
    // Sends outgoing_ and takes a reply for each of limits_, one for each call, in order; `reply`
    // makes each frame a Result, appended to `replies`. After a failure, the runner is gone:
    // every call not answered gets why. `name(i)` names call i.
    template <class Reply, class MakeReply, class Name>
    void exchange(std::size_t calls, const MakeReply& reply, const Name& name,
                  std::vector<Result<Reply>>& replies);

    std::unique_ptr<RunnerProcess> process_;
    // A batch's frames and reply limits, and a text reply as read, kept between batches.
    std::vector<std::uint8_t> outgoing_;
    std::vector<std::uint32_t> limits_;
    contract::TextDone textDone_;
    bool sandboxed_ = false;
    std::optional<Error> ended_;  // why the runner is gone
};

}  // namespace gaugehost::native
