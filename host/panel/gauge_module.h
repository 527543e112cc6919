#pragma once
// A gauge module loaded into an emulated machine of its own: the panel host whose engine is the
// instrumented x86 emulator. Besides what every host offers, it lets tests into the machine:
// more services tables, an observer inside each service call, memory as the module sees it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "machine/machine.h"
#include "panel/module_host.h"
#include "panel/service_effects.h"

namespace gaugehost::panel {

struct LoadOptions {
    std::optional<std::uint32_t> base;         // default: the first of candidateBases
    std::uint64_t instructionBudget = 100000;  // per call of a module routine
    bool callEntry = true;                     // run the entry routine for process attach
    // A wall-clock backstop per call, beside the instruction budget. Zero: none. Unicorn starts
    // a timer thread for every call that has one, which costs about 0.1 ms a call.
    std::chrono::microseconds timeout{0};
};

class GaugeModule : public ModuleHost {
  public:
    static Result<std::unique_ptr<GaugeModule>> load(const std::filesystem::path& path,
                                                     const LoadOptions& options = {});
    static Result<std::unique_ptr<GaugeModule>> load(pe::Image image,
                                                     const LoadOptions& options = {});

    std::string engineName() const override { return machine::emulatorName(); }
    bool countsInstructions() const override { return true; }

    // A fresh services table in host memory, every slot a trap; returns its address.
    Result<std::uint32_t> addServicesTable();
    const std::vector<std::uint32_t>& servicesTables() const { return tables_; }

    // Called inside each service call, after the host has done its part, before it returns.
    void setServiceObserver(std::function<void(const ServiceCall&)> observer) {
        observer_ = std::move(observer);
    }

    // The records as they are in memory now (host-filled fields included).
    Result<records::ModuleView> readRecords() const;
    records::MemoryReader memoryReader() const;

    machine::Machine& machine() { return *machine_; }

  protected:
    std::vector<Result<ModuleCallReply>> execute(std::span<const ModuleCall> calls) override;
    void executeTexts(const TextBatch& batch, std::vector<Result<TextCall>>& texts) override;
    Result<std::uint32_t> firstServicesTable() override;

  private:
    explicit GaugeModule(pe::Image image) : ModuleHost(std::move(image)) {}

    Result<void> mapImage();
    Result<void> allocateHostRecords();
    Result<ModuleCallReply> executeCall(const ModuleCall& call);
    Result<TextCall> executeText(const TextBatch& batch, std::size_t index);
    // Calls the routine with the call's values in force for its services; its service calls go
    // to `services`.
    Result<machine::CallResult> callRoutine(std::uint32_t routine, std::string_view name,
                                            std::span<const std::uint32_t> arguments,
                                            std::uint16_t fpuControlWord,
                                            std::uint16_t fpuStatusWord, const CallValues& values,
                                            std::vector<ServiceCall>& services);
    Result<std::uint32_t> serve(machine::TrapContext& context, std::uint32_t table,
                                const ServiceSlot& service);

    std::unique_ptr<machine::Machine> machine_;
    std::uint64_t budget_ = 100000;
    std::chrono::microseconds timeout_{0};
    std::vector<std::uint32_t> tables_;
    ServiceState serviceState_;
    // The call in progress, for its services: its name, values and the service calls it made.
    std::string_view currentName_;
    CallValues currentValues_;
    std::vector<ServiceCall>* currentServices_ = nullptr;
    std::function<void(const ServiceCall&)> observer_;
};

}  // namespace gaugehost::panel
