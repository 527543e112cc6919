#pragma once
// What the addresses of a module's image are, for the instructions that name them: import slots,
// routines, exports, records and their fields (with the variable a binding holds), strings, and
// where in its sections the rest lies.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/module_records.h"
#include "reports/inspect_report.h"
#include "variables/known_variables.h"

namespace gaugehost::cli {

// "0x1e": as few hex digits as the value needs.
std::string shortHex(std::uint32_t value);

// What the image's addresses are: import slots, routines, records and their fields, strings.
class AddressNames {
  public:
    // `image` is the image as placed at `bounds.base`; all three must outlive the names.
    AddressNames(const InspectReport& report, std::span<const std::uint8_t> image,
                 const records::ImageBounds& bounds);

    void addRoutine(std::uint32_t address, const std::string& name);
    void renameRoutine(std::uint32_t address, const std::string& name);
    const std::string* routine(std::uint32_t address) const;
    const std::string* import(std::uint32_t address) const;
    std::optional<std::uint32_t> servicePointer() const;

    // What the image holds at `address` for an operand of `size` bytes: a float or double where an
    // x87 instruction reads it (`real`), else the word in hex; none for other sizes or outside.
    std::optional<std::string> valueAt(std::uint32_t address, std::uint8_t size, bool real) const;

    // "<.rdata+0x8>": where in the image's sections an address the module names nothing at lies,
    // which reads the same in a build whose sections moved.
    std::optional<std::string> place(std::uint32_t address) const;

    // The name of what lies at `address`, if the module names it.
    std::optional<std::string> name(std::uint32_t address) const;

  private:
    // The first ImportTable entry's servicePointer: where the host leaves its services table.
    std::optional<std::uint32_t> findServicePointer() const;

    // "corvan.text.sources[1].value (variable 335 unit selector ...)", "corvan.binding (...)".
    std::optional<std::string> recordField(std::uint32_t address) const;

    // A NUL-ended string of printable bytes in the image's data, quoted.
    std::optional<std::string> stringAt(std::uint32_t address) const;

    const InspectReport& report_;
    std::span<const std::uint8_t> image_;
    const records::ImageBounds& bounds_;
    std::map<std::uint32_t, std::string> imports_;
    std::map<std::uint32_t, std::string> routines_;
    std::map<std::uint32_t, std::string> exports_;  // and the ImportTable's servicePointer
    // The records by address, each with the furthest end of it and those before it.
    struct RecordSpan {
        const records::Record* record;
        std::uint64_t furthestEnd;
    };
    std::vector<RecordSpan> byAddress_;
    // The variable names of each record's gauge, looked up once.
    mutable std::map<const records::Record*, variables::VariableNames> variableNames_;
    std::optional<std::uint32_t> servicePointer_;
};

}  // namespace gaugehost::cli
