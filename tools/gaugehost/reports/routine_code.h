#pragma once
// A module's routines decoded, for `gaugehost inspect --disassemble` and `gaugehost diff`: each
// routine the records, the entry point and the exports name, and each routine they call, found
// by following the code from its start (jumps and calls whose target is written in the
// instruction) until it returns or jumps away. What an instruction refers to is named: the
// panel service a call through the services table reaches, an import's slot, a record's field
// (and the host variable a binding holds), another routine, a string.
//
// Decoding is bounded: only the bytes of the image's executable sections, at most
// kMaxRoutineInstructions per routine and kMaxRoutines routines; what lies past a bound is said.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "reports/inspect_report.h"

namespace gaugehost::cli {

// AT&T is what objdump -d prints by default; Intel is what Windows tools print.
enum class AsmSyntax { att, intel };

inline constexpr std::size_t kMaxRoutineInstructions = 4096;
inline constexpr std::size_t kMaxRoutines = 256;

struct DecodedInstruction {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
    std::string mnemonic;
    std::string operands;
    // The operands with every address that names something written as its name
    // ("<corvan.binding>"), branch targets inside the routine as "<+0x1e>": the instruction as
    // it reads wherever the module's build placed its code and data.
    std::string symbolic;
    // What the instruction refers to: "service 40 variableLookup", "USER32.dll!wsprintfA",
    // "corvan.binding (variable 2 ground elevation (1/256 m))", "\"%.5d\"".
    std::vector<std::string> names;
};

struct RoutineCode {
    std::string name;  // "corvan.gaugeQuery", "entry routine", "sub_10101100"
    // Where it was found: "corvan.header.gaugeQuery", "entry point", "called from
    // corvan.textRoutine".
    std::vector<std::string> foundBy;
    // The same routine in another build of the module has the same key: its name where the
    // module names it, else its caller's key and which of the caller's calls reached it.
    std::string key;
    std::uint32_t address = 0;
    std::uint32_t end = 0;                         // past the last byte decoded
    std::vector<DecodedInstruction> instructions;  // by address
    std::optional<std::string> stopped;            // why decoding ended before every path returned
};

struct Disassembly {
    AsmSyntax syntax = AsmSyntax::att;
    std::vector<RoutineCode> routines;       // by address
    std::size_t notFollowed = 0;             // routines called beyond kMaxRoutines
    std::optional<std::string> unavailable;  // why nothing could be decoded
};

// `report` as gather() made it. Fails only when the decoder cannot be set up.
Result<Disassembly> disassemble(const InspectReport& report, AsmSyntax syntax);

const char* syntaxName(AsmSyntax syntax);  // "att", "intel"

// The disassembly as objdump -d prints it, routine by routine, with what each instruction
// refers to after a '#'.
void printDisassembly(const Disassembly& disassembly, std::ostream& out);
nlohmann::ordered_json disassemblyJson(const Disassembly& disassembly);

}  // namespace gaugehost::cli
