/*
 * Turns numeric header fields into names for display. directoryName indexes a fixed table of the
 * 16 directory slots. machineName knows only i386, and subsystemName knows three subsystems; every
 * other value is reported as unknown. The two characteristics functions pass a table of known bits
 * to flagNames, which lists the name of each set bit in table order and then any unnamed bits as
 * one hex word.
 */
#include "pe/vocabulary.h"

#include <initializer_list>
#include <iterator>
#include <utility>

#include "common/hex.h"

namespace gaugehost::pe {

namespace {

// The names of the bits set, then the bits without a name as one padded hex word.
template <class Word>
std::vector<std::string> flagNames(Word value,
                                   std::initializer_list<std::pair<Word, const char*>> names) {
    std::vector<std::string> out;
    // known collects every listed bit, so rest holds only bits no entry covers. Example: 0x2102
    // with a table naming 0x2 and 0x100 yields those two names, then hex of 0x2000.
    Word known = 0;
    for (const auto& [bit, name] : names) {
        known |= bit;
        if (value & bit) out.emplace_back(name);
    }
    if (const Word rest = value & ~known; rest != 0) out.push_back(gaugehost::hex(rest));
    return out;
}

}  // namespace

const char* directoryName(unsigned index) {
    static constexpr const char* names[] = {"exports",
                                            "imports",
                                            "resources",
                                            "exceptions",
                                            "certificates",
                                            "base relocations",
                                            "debug",
                                            "architecture",
                                            "global pointer",
                                            "TLS",
                                            "load configuration",
                                            "bound imports",
                                            "import address table",
                                            "delay imports",
                                            "CLR runtime",
                                            "reserved"};
    // An index of 16 or more returns "unknown" instead of reading past the array.
    return index < std::size(names) ? names[index] : "unknown";
}

std::string machineName(uint16_t machine) {
    return machine == kMachineI386 ? "i386" : "unknown";
}

std::string subsystemName(uint16_t subsystem) {
    switch (subsystem) {
        case kSubsystemNative:
            return "native";
        case kSubsystemWindowsGui:
            return "Windows GUI";
        case kSubsystemWindowsConsole:
            return "Windows console";
        default:
            return "unknown";
    }
}

std::vector<std::string> fileCharacteristicNames(uint16_t characteristics) {
    // The order of this list fixes the order of names in the result, independent of the bit
    // values.
    return flagNames<uint16_t>(characteristics,
                               {{kFileRelocsStripped, "relocations stripped"},
                                {kFileExecutable, "executable"},
                                {kFileLineNumbersStripped, "line numbers stripped"},
                                {kFileLocalSymbolsStripped, "local symbols stripped"},
                                {kFileLargeAddressAware, "large address aware"},
                                {kFile32BitMachine, "32-bit"},
                                {kFileDebugStripped, "debug stripped"},
                                {kFileSystem, "system"},
                                {kFileDll, "DLL"}});
}

std::vector<std::string> sectionCharacteristicNames(uint32_t characteristics) {
    // Unlisted section bits, such as alignment fields, end up in the trailing hex word rather than
    // being dropped.
    return flagNames<uint32_t>(characteristics, {{kSectionCode, "code"},
                                                 {kSectionInitializedData, "initialized data"},
                                                 {kSectionUninitializedData, "uninitialized data"},
                                                 {kSectionDiscardable, "discardable"},
                                                 {kSectionShared, "shared"},
                                                 {kSectionExecute, "execute"},
                                                 {kSectionRead, "read"},
                                                 {kSectionWrite, "write"}});
}

}  // namespace gaugehost::pe
