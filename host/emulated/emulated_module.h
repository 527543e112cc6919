#pragma once
// The emulated engine: a gauge module loaded into an emulated machine of its own, the panel host
// whose engine is the instrumented x86 emulator. Besides what every host offers, it lets tests
// into the machine: more services tables, an observer inside each service call, memory as the
// module sees it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "contract/service_effects.h"
#include "machine/machine.h"
#include "panel/load_options.h"
#include "panel/module_host.h"

namespace gaugehost::emulated {

class EmulatedModule : public panel::ModuleHost {
  public:
    // The options' engine is not read: this is the emulated one.
    static Result<std::unique_ptr<EmulatedModule>> load(const std::filesystem::path& path,
                                                        const panel::LoadOptions& options = {});
    static Result<std::unique_ptr<EmulatedModule>> load(pe::Image image,
                                                        const panel::LoadOptions& options = {});

    std::string engineName() const override { return machine::emulatorName(); }
    bool countsInstructions() const override { return true; }

    // A fresh services table in host memory, every slot a trap; returns its address.
    Result<std::uint32_t> addServicesTable();
    const std::vector<std::uint32_t>& servicesTables() const { return tables_; }

    // Called inside each service call, after the host has done its part, before it returns.
    void setServiceObserver(std::function<void(const contract::ServiceCall&)> observer) {
        observer_ = std::move(observer);
    }

    // The records as they are in memory now (host-filled fields included).
    Result<records::ModuleView> readRecords() const;
    records::MemoryReader memoryReader() const;

    machine::Machine& machine() { return *machine_; }

    // Whether each text call keeps its wsprintfA calls (TextCall::formats); off by default,
    // for speed.
    void recordFormatCalls(bool on) { recordingFormats_ = on; }

  protected:
    std::vector<Result<contract::ModuleCallReply>> execute(
        std::span<const contract::ModuleCall> calls) override;
    void executeTexts(const contract::TextBatch& batch,
                      std::vector<Result<panel::TextCall>>& texts) override;
    Result<std::uint32_t> firstServicesTable() override;

  private:
    explicit EmulatedModule(pe::Image image) : ModuleHost(std::move(image)) {}

    Result<void> mapImage();
    Result<void> linkHostFunctions();
    Result<std::uint32_t> hostFunctionTrap(contract::HostFunction function);
    Result<void> allocateHostRecords();
    Result<contract::ModuleCallReply> executeCall(const contract::ModuleCall& call);
    Result<panel::TextCall> executeText(const contract::TextBatch& batch, std::size_t index);
    // Calls the routine with the call's values in force for its services; its service calls go
    // to `services`.
    Result<contract::CallResult> callRoutine(std::uint32_t routine, std::string_view name,
                                             std::span<const std::uint32_t> arguments,
                                             contract::CallerX87 x87,
                                             const contract::CallValues& values,
                                             std::vector<contract::ServiceCall>& services);
    Result<std::uint32_t> serve(machine::TrapContext& context, std::uint32_t table,
                                const contract::ServiceSlot& service);

    std::unique_ptr<machine::Machine> machine_;
    std::uint64_t budget_ = 100000;
    std::chrono::microseconds timeout_{0};
    std::vector<std::uint32_t> tables_;
    contract::ServiceState serviceState_;
    // The call in progress, for its services: its name, values and the service calls it made.
    std::string_view currentName_;
    contract::CallValues currentValues_;
    std::vector<contract::ServiceCall>* currentServices_ = nullptr;
    // Where the text call in progress keeps its wsprintfA calls, while they are recorded.
    bool recordingFormats_ = false;
    std::vector<contract::FormatCall>* formatCalls_ = nullptr;
    // Where the call in progress keeps its debug output.
    std::vector<std::string>* currentOutput_ = nullptr;
    std::function<void(const contract::ServiceCall&)> observer_;
};

}  // namespace gaugehost::emulated
