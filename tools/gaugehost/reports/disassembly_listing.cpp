// A module's routines decoded, as objdump -d lists them and as JSON.
#include <nlohmann/json.hpp>

#include "common/hex.h"
#include "common/printable.h"
#include "reports/routine_code.h"

namespace gaugehost::cli {

namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kBytesPerLine = 7;  // as objdump shows them
// This is the column where routine names begin after the code, with at least one space before
// their '#'.
constexpr std::size_t kCommentColumn = 40;

std::string address8(std::uint32_t address) {
    // Keeps hex's text from its third character on.
    return hex(address).substr(2);
}

void printInstruction(const DecodedInstruction& instruction, std::ostream& out) {
    const std::span<const std::uint8_t> bytes(instruction.bytes);
    const std::size_t first = std::min(bytes.size(), kBytesPerLine);
    std::string code = instruction.mnemonic;
    if (!instruction.operands.empty()) {
        // Pads the mnemonic to 7 columns, or one space past it if it is longer: 'mov' gains four
        // spaces and 'cmpxchg' one, so the operands line up.
        code.resize(std::max<std::size_t>(code.size() + 1, 7), ' ');
        code += instruction.operands;
    }
    std::string names;
    for (const std::string& name : instruction.names) names += (names.empty() ? "" : ", ") + name;
    if (!names.empty()) {
        code.resize(std::max(code.size() + 1, kCommentColumn), ' ');
        code += "# " + names;
    }
    // The first line holds at most 7 bytes, each two hex digits with a separator, padded to 21
    // characters so the code column lines up after short instructions.
    std::string column = hexBytes(bytes.first(first), " ");
    column.resize(kBytesPerLine * 3, ' ');
    out << address8(instruction.address) << ":\t" << column << "\t" << printable(code) << "\n";
    // The rest of a long instruction's bytes on lines of their own, as objdump does.
    for (std::size_t at = first; at < bytes.size(); at += kBytesPerLine) {
        // Example: a 10-byte instruction at 401000 prints 7 bytes on its own line and its other 3
        // on a line at 401007.
        const auto rest = bytes.subspan(at, std::min(kBytesPerLine, bytes.size() - at));
        out << address8(instruction.address + static_cast<std::uint32_t>(at)) << ":\t"
            << hexBytes(rest, " ") << "\n";
    }
}

}  // namespace

void printDisassembly(const Disassembly& disassembly, std::ostream& out) {
    out << "\ndisassembly (" << (disassembly.syntax == AsmSyntax::att ? "AT&T" : "Intel")
        << " syntax)";
    // When there is no disassembly, a single line gives the reason and nothing else is printed.
    if (disassembly.unavailable) {
        out << ": none, " << printable(*disassembly.unavailable) << "\n";
        return;
    }
    out << "\n";
    if (disassembly.routines.empty()) out << "\nno routine lies in the executable sections\n";
    for (const RoutineCode& routine : disassembly.routines) {
        std::string found;
        for (const std::string& by : routine.foundBy) found += (found.empty() ? "" : "; ") + by;
        out << "\n"
            << address8(routine.address) << " <" << printable(routine.name) << ">:  # "
            << printable(found) << "; " << byteCount(routine.end - routine.address) << "\n";
        // Tracks where the next instruction should start; a gap between decoded instructions is
        // shown as '...'.
        std::uint32_t next = routine.address;
        for (const DecodedInstruction& instruction : routine.instructions) {
            if (instruction.address != next) out << "\t...\n";
            printInstruction(instruction, out);
            next = instruction.address + static_cast<std::uint32_t>(instruction.bytes.size());
        }
        if (routine.stopped) out << "\t(decoding stopped: " << printable(*routine.stopped) << ")\n";
    }
    // Routines reached by calls beyond kMaxRoutines are only counted here, never decoded.
    if (disassembly.notFollowed > 0) {
        out << "\n"
            << disassembly.notFollowed
            << (disassembly.notFollowed == 1 ? " more routine" : " more routines")
            << " called, not decoded (at most " << kMaxRoutines << ")\n";
    }
}

json disassemblyJson(const Disassembly& disassembly) {
    json routines = json::array();
    for (const RoutineCode& routine : disassembly.routines) {
        json instructions = json::array();
        for (const DecodedInstruction& instruction : routine.instructions) {
            // The bytes are one hex string here, not split over lines as in the text listing.
            instructions.push_back({{"address", instruction.address},
                                    {"bytes", hexBytes(instruction.bytes)},
                                    {"mnemonic", instruction.mnemonic},
                                    {"operands", instruction.operands},
                                    {"symbolic", instruction.symbolic},
                                    {"names", instruction.names}});
        }
        routines.push_back({{"name", routine.name},
                            {"key", routine.key},
                            {"foundBy", routine.foundBy},
                            {"address", routine.address},
                            {"size", routine.end - routine.address},
                            {"instructions", std::move(instructions)},
                            {"stopped", routine.stopped ? json(*routine.stopped) : json()}});
    }
    return {{"syntax", syntaxName(disassembly.syntax)},
            {"unavailable", disassembly.unavailable ? json(*disassembly.unavailable) : json()},
            {"routines", std::move(routines)},
            {"notFollowed", disassembly.notFollowed}};
}

}  // namespace gaugehost::cli
