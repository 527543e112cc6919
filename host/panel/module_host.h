#pragma once
// A gauge module loaded into a panel host, on whichever engine runs its code: the image placed
// and mapped, the services table in place, the module's routines called the way the host calls
// them, and every service call recorded. Each call is described once, as a ModuleCall, and the
// engine makes it: EmulatedModule emulates the module's code, NativeModule runs it on an x87 of
// its own.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "contract/host_memory.h"
#include "contract/module_call.h"
#include "contract/panel_services.h"
#include "contract/registers.h"
#include "contract/wsprintf.h"
#include "panel/placed_image.h"
#include "pe/image.h"
#include "records/module_records.h"

namespace gaugehost::panel {

// Windows' notifications to a library entry routine.
enum EntryReason : std::uint32_t {
    processDetach = 0,
    processAttach = 1,
    threadAttach = 2,
    threadDetach = 3,
};

// A gauge's routines, in the order of its records and of the host's calls.
enum class GaugeRoutine : unsigned { query, install, initialize, update, generate, draw, release };

// Whether the routine takes a value: install and generate do, the others take nothing.
constexpr bool takesValue(GaugeRoutine routine) {
    return routine == GaugeRoutine::install || routine == GaugeRoutine::generate;
}

struct TextCallOptions {
    std::optional<double> argument;  // default: the current value of the element's first source
    contract::CallerX87 x87{};
    unsigned gauge = 0;
};

// One text call of a batch: its options and the host's variables at that moment.
struct TextCallInput {
    TextCallOptions options;
    std::map<std::uint32_t, double> variables;
};

struct TextCall {
    double argument = 0;
    std::string text;             // up to the first NUL in the host's buffer
    bool terminated = false;      // a NUL was found inside the buffer
    bool guardsIntact = false;    // the bytes around the buffer are untouched
    double result = 0;            // ST(0) as a double
    contract::Float80 resultRaw;  // ST(0) as the routine left it
    // Guard, buffer, guard, as the call left them.
    std::array<std::uint8_t, contract::kTextBufferRegionSize> bufferRegion{};
    std::vector<contract::ServiceCall> services;  // the service calls it made
    contract::CallResult call;
    // Its wsprintfA calls, where the engine records them (EmulatedModule::recordFormatCalls).
    std::vector<contract::FormatCall> formats;
    std::vector<std::string> debugOutput;  // what it wrote as debug output, in order
};

// A text the module's code wrote as debug output (OutputDebugStringA, its C runtime's standard
// streams), with the call that wrote it.
struct DebugOutput {
    std::string during;
    std::string text;
};

class ModuleHost {
  public:
    virtual ~ModuleHost() = default;
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    // "Unicorn 2.0.1", "this processor", "qemu-i386 10.0".
    virtual std::string engineName() const = 0;
    // Why the engine runs where it does, where it had a choice ("this kernel runs no 32-bit
    // programs on the processor, so ..."); empty otherwise.
    virtual std::string enginePath() const { return {}; }
    // What keeps the module's code from the machine where it runs natively ("Landlock ABI 7
    // (files, TCP, signals, abstract sockets), seccomp allowlist, resource limits, own
    // session"); empty on an engine that emulates it.
    virtual std::string confinement() const { return {}; }
    // Whether CallResult::instructions counts what ran.
    virtual bool countsInstructions() const = 0;
    // Where the system's loader mapped the image otherwise than the host places it, one line
    // each; empty on an engine whose image the host places itself.
    virtual std::vector<std::string> loaderDifferences() const { return {}; }

    // Stores a table's address into the ImportTable entry for the panel services (0x0F);
    // without an argument, the first table.
    Result<void> link(std::optional<std::uint32_t> table = std::nullopt);

    Result<contract::CallResult> callEntry(std::uint32_t reason, std::uint32_t instance,
                                           std::uint32_t reserved);
    // The entry routine for process attach, as the loader calls it; an error unless it accepts.
    Result<void> attachProcess();
    Result<contract::CallResult> callModuleStart();
    Result<contract::CallResult> callModuleStop();
    // `value` is the one argument of install and generate, ignored by the others.
    Result<contract::CallResult> callGaugeRoutine(GaugeRoutine routine, std::uint32_t value = 0,
                                                  unsigned gauge = 0, contract::CallerX87 x87 = {});
    // Stores the host's text buffer into the element, brings its sources up to date from the
    // variables, then calls the element's text routine.
    Result<TextCall> callText(const TextCallOptions& options = {});
    // Many text calls, each with variables of its own (which stay set afterwards), made in
    // order; cheaper than one by one on an engine in another process.
    std::vector<Result<TextCall>> callTexts(std::span<const TextCallInput> inputs);

    // Module memory as it is now, read and written as the host does (not as the module's code).
    Result<std::vector<std::uint8_t>> readMemory(std::uint32_t address, std::uint32_t size);
    Result<std::uint32_t> readU32(std::uint32_t address);
    Result<void> writeMemory(std::uint32_t address, std::vector<std::uint8_t> bytes);

    // The host's variables, by number; unknown ones read 0.0.
    std::map<std::uint32_t, double>& variables() { return variables_; }
    double variable(std::uint32_t id) const;

    void setServiceResult(std::uint32_t slot, std::uint32_t value) {
        results_[slot] = value;
        batchResultsStale_ = true;
    }
    std::vector<contract::ServiceCall> takeServiceCalls() {
        return std::exchange(serviceCalls_, {});
    }
    const std::vector<contract::ServiceCall>& serviceCalls() const { return serviceCalls_; }
    // The debug output written since last taken, in order.
    std::vector<DebugOutput> takeDebugOutput() { return std::exchange(debugOutput_, {}); }

    // The records as the image holds them at load, before any of the module's code ran.
    const records::ModuleView& recordsAtLoad() const { return recordsAtLoad_; }
    const records::ImageBounds& bounds() const { return placed_.bounds; }

    const pe::Image& image() const { return image_; }
    const std::string& fileName() const { return image_.fileName(); }
    std::uint32_t base() const { return placed_.base; }
    std::uint32_t imageSize() const { return image_.optionalHeader().sizeOfImage; }
    std::uint32_t linkageAddress() const { return placed_.linkage; }
    std::uint32_t importTableAddress() const { return placed_.importTable; }
    std::uint32_t servicesEntryAddress() const { return placed_.servicesEntry; }
    std::uint32_t textBufferAddress() const { return contract::kTextBufferAddress; }

  protected:
    explicit ModuleHost(pe::Image image) : image_(std::move(image)) {}

    // What the loader calls once the engine has mapped everything, before any of the module's
    // routines: the libraries' TLS callbacks and entry routines for process attach, each after
    // those of the libraries it imports, then the module's TLS callbacks. An error unless each
    // entry routine accepts.
    Result<void> startLibraries();

    // Places the image and reads its records; the engine then maps it.
    Result<void> place(std::uint32_t base, ImportLinking linking = ImportLinking::byTheHost);
    const PlacedImage& placed() const { return placed_; }

    // The engine: makes the calls in order, each reply or its error in the same order.
    virtual std::vector<Result<contract::ModuleCallReply>> execute(
        std::span<const contract::ModuleCall> calls) = 0;
    // Makes the batch's text calls in order: for each, what the call left (its result, the
    // buffer region and the service calls) or its error, appended to `texts` in the same order.
    virtual void executeTexts(const contract::TextBatch& batch,
                              std::vector<Result<TextCall>>& texts) = 0;
    // The services table to link when none is named.
    virtual Result<std::uint32_t> firstServicesTable() = 0;

    std::string message(const std::string& detail) const;

  private:
    contract::ModuleCall routineCall(std::uint32_t routine, std::string name,
                                     std::vector<std::uint32_t> arguments,
                                     contract::CallerX87 x87 = {}) const;
    // Records the call's service calls, then checks that the routine removed its arguments
    // and gave back the callee-saved registers as it found them.
    Result<void> accept(const std::string& name, std::uint32_t argumentBytes,
                        const contract::CallResult& result,
                        std::span<const contract::ServiceCall> services);
    Result<contract::CallResult> callChecked(const contract::ModuleCall& call);
    Result<contract::ModuleCallReply> executeOne(const contract::ModuleCall& call);
    Result<const records::GaugeView*> gaugeAt(unsigned gauge) const;
    // The text call `options` ask for with these variables, added to the batch.
    Result<void> addTextCall(const TextCallOptions& options,
                             const std::map<std::uint32_t, double>& variables,
                             contract::TextBatch& batch, double& argument) const;
    Result<TextCall> finishTextCall(double argument, Result<TextCall> made);

    pe::Image image_;
    PlacedImage placed_;
    records::ModuleView recordsAtLoad_;
    std::map<std::uint32_t, double> variables_;
    std::map<std::uint32_t, std::uint32_t> results_;
    bool batchResultsStale_ = true;  // batch_.serviceResults does not yet list results_
    std::vector<contract::ServiceCall> serviceCalls_;
    std::vector<DebugOutput> debugOutput_;
    // The last text calls described and made, kept for their memory.
    contract::TextBatch batch_;
    std::vector<Result<TextCall>> made_;
};

}  // namespace gaugehost::panel
