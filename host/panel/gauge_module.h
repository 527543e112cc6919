#pragma once
// One gauge module loaded into an emulated machine of its own, playing the panel host: the
// image mapped and linked, the services table in place, the module's routines called the way
// the host calls them, and every service call recorded.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "machine/call.h"
#include "machine/machine.h"
#include "panel/panel_services.h"
#include "pe/image.h"
#include "records/module_records.h"

namespace gaugehost::panel {

struct LoadOptions {
    std::optional<std::uint32_t> base;         // default: the image's preferred base
    std::uint64_t instructionBudget = 100000;  // per call of a module routine
    bool callEntry = true;                     // run the entry routine for process attach
    // A wall-clock backstop per call, beside the instruction budget. Zero: none. Unicorn starts
    // a timer thread for every call that has one, which costs about 0.1 ms a call.
    std::chrono::microseconds timeout{0};
};

// Windows' notifications to a library entry routine.
enum EntryReason : std::uint32_t {
    processDetach = 0,
    processAttach = 1,
    threadAttach = 2,
    threadDetach = 3,
};

enum class GaugeRoutine : unsigned { query, install, initialize, update, generate, draw, release };

struct TextCallOptions {
    std::optional<double> argument;  // default: the current value of the element's first source
    std::uint16_t fpuControlWord = 0x027F;
    unsigned gauge = 0;
    std::uint16_t fpuStatusWord = 0;  // exception flags the caller has already raised
};

struct TextCall {
    double argument = 0;
    std::string text;            // up to the first NUL in the host's buffer
    bool terminated = false;     // a NUL was found inside the buffer
    bool guardsIntact = false;   // the bytes around the buffer are untouched
    double result = 0;           // ST(0) as a double
    machine::Float80 resultRaw;  // ST(0) as the routine left it
    machine::CallResult call;
};

inline constexpr std::uint32_t kTextBufferCapacity = 32;
inline constexpr std::uint32_t kTextBufferGuard = 32;
inline constexpr std::uint8_t kGuardByte = 0xA5;
inline constexpr std::uint8_t kUnwrittenByte = 0xCD;

class GaugeModule {
  public:
    static Result<std::unique_ptr<GaugeModule>> load(const std::filesystem::path& path,
                                                     const LoadOptions& options = {});
    static Result<std::unique_ptr<GaugeModule>> load(pe::Image image,
                                                     const LoadOptions& options = {});
    GaugeModule(const GaugeModule&) = delete;
    GaugeModule& operator=(const GaugeModule&) = delete;

    // A fresh services table in host memory, every slot a trap; returns its address.
    Result<std::uint32_t> addServicesTable();
    // Stores a table's address into the ImportTable entry for the panel services (0x0F);
    // without an argument, the first table (made on first use).
    Result<void> link(std::optional<std::uint32_t> table = std::nullopt);

    Result<machine::CallResult> callEntry(std::uint32_t reason, std::uint32_t instance,
                                          std::uint32_t reserved);
    Result<machine::CallResult> callModuleStart();
    Result<machine::CallResult> callModuleStop();
    // `value` is the one argument of install and generate, ignored by the others.
    Result<machine::CallResult> callGaugeRoutine(GaugeRoutine routine, std::uint32_t value = 0,
                                                 unsigned gauge = 0,
                                                 std::uint16_t fpuControlWord = 0x027F);
    // Stores the host's text buffer into the element, brings its sources up to date from the
    // variables, then calls the element's text routine.
    Result<TextCall> callText(const TextCallOptions& options = {});

    // The host's variables, by number; unknown ones read 0.0.
    std::map<std::uint32_t, double>& variables() { return variables_; }
    double variable(std::uint32_t id) const;

    void setServiceResult(std::uint32_t slot, std::uint32_t value) { results_[slot] = value; }
    // Called inside each service call, after the host has done its part, before it returns.
    void setServiceObserver(std::function<void(const ServiceCall&)> observer) {
        observer_ = std::move(observer);
    }
    std::vector<ServiceCall> takeServiceCalls();
    const std::vector<ServiceCall>& serviceCalls() const { return serviceCalls_; }

    // The records as they are in memory now (host-filled fields included).
    Result<records::ModuleView> readRecords() const;
    const records::ModuleView& recordsAtLoad() const { return recordsAtLoad_; }
    records::ImageBounds bounds() const;
    records::MemoryReader memoryReader() const;

    machine::Machine& machine() { return *machine_; }
    const pe::Image& image() const { return image_; }
    const std::string& fileName() const { return image_.fileName(); }
    std::uint32_t base() const { return base_; }
    std::uint32_t imageSize() const { return image_.optionalHeader().sizeOfImage; }
    std::uint32_t linkageAddress() const { return linkage_; }
    std::uint32_t importTableAddress() const { return importTable_; }
    std::uint32_t servicesEntryAddress() const { return servicesEntry_; }
    std::uint32_t textBufferAddress() const { return textBuffer_; }
    const std::vector<std::uint32_t>& servicesTables() const { return tables_; }

  private:
    explicit GaugeModule(pe::Image image) : image_(std::move(image)) {}

    Result<void> mapImage(std::uint32_t base);
    Result<void> linkImports();
    Result<void> findExports();
    Result<std::uint32_t> serve(machine::TrapContext& context, std::uint32_t table,
                                const ServiceSlot& service);
    Result<machine::CallResult> callChecked(std::uint32_t routine, const std::string& name,
                                            std::span<const std::uint32_t> arguments,
                                            std::uint32_t argumentBytes,
                                            std::uint16_t fpuControlWord = 0x027F,
                                            std::uint16_t fpuStatusWord = 0);
    Result<const records::GaugeView*> gaugeAt(unsigned gauge) const;
    std::string message(const std::string& detail) const;

    pe::Image image_;
    std::unique_ptr<machine::Machine> machine_;
    std::uint64_t budget_ = 100000;
    std::chrono::microseconds timeout_{0};
    std::uint32_t base_ = 0;
    std::uint32_t linkage_ = 0;
    std::uint32_t importTable_ = 0;
    std::uint32_t servicesEntry_ = 0;  // the servicePointer word of the 0x0F entry
    std::uint32_t textBuffer_ = 0;
    std::uint32_t imageInfoRecords_[2] = {};
    unsigned installs_ = 0;
    std::vector<std::uint32_t> tables_;
    records::ModuleView recordsAtLoad_;
    std::map<std::uint32_t, double> variables_;
    std::map<std::uint32_t, std::uint32_t> results_;
    std::vector<ServiceCall> serviceCalls_;
    std::string during_;
    std::function<void(const ServiceCall&)> observer_;
};

}  // namespace gaugehost::panel
