#pragma once
// The numbers of the PE format that this reader and its users speak of, and their names as
// reports give them.

#include <cstdint>
#include <string>
#include <vector>

namespace gaugehost::pe {

inline constexpr uint16_t kMachineI386 = 0x14C;
inline constexpr uint16_t kOptionalHeaderMagicPe32 = 0x10B;

// FileHeader::characteristics bits.
inline constexpr uint16_t kFileRelocsStripped = 0x0001;
inline constexpr uint16_t kFileExecutable = 0x0002;
inline constexpr uint16_t kFileLineNumbersStripped = 0x0004;
inline constexpr uint16_t kFileLocalSymbolsStripped = 0x0008;
inline constexpr uint16_t kFileLargeAddressAware = 0x0020;
inline constexpr uint16_t kFile32BitMachine = 0x0100;
inline constexpr uint16_t kFileDebugStripped = 0x0200;
inline constexpr uint16_t kFileSystem = 0x1000;
inline constexpr uint16_t kFileDll = 0x2000;

// OptionalHeader::subsystem.
inline constexpr uint16_t kSubsystemNative = 1;
inline constexpr uint16_t kSubsystemWindowsGui = 2;
inline constexpr uint16_t kSubsystemWindowsConsole = 3;

// Section::characteristics bits.
inline constexpr uint32_t kSectionCode = 0x00000020;
inline constexpr uint32_t kSectionInitializedData = 0x00000040;
inline constexpr uint32_t kSectionUninitializedData = 0x00000080;
inline constexpr uint32_t kSectionDiscardable = 0x02000000;
inline constexpr uint32_t kSectionShared = 0x10000000;
inline constexpr uint32_t kSectionExecute = 0x20000000;
inline constexpr uint32_t kSectionRead = 0x40000000;
inline constexpr uint32_t kSectionWrite = 0x80000000;

// Indices into OptionalHeader::dataDirectories.
enum DirectoryIndex : unsigned {
    kExportDirectory = 0,
    kImportDirectory = 1,
    kResourceDirectory = 2,
    kExceptionDirectory = 3,
    kCertificateDirectory = 4,  // holds a file offset, not an RVA
    kRelocationDirectory = 5,
    kDebugDirectory = 6,
    kArchitectureDirectory = 7,
    kGlobalPointerDirectory = 8,
    kTlsDirectory = 9,
    kLoadConfigDirectory = 10,
    kBoundImportDirectory = 11,
    kImportAddressTableDirectory = 12,
    kDelayImportDirectory = 13,
    kClrRuntimeDirectory = 14,
};

// Base relocation types.
inline constexpr uint8_t kRelocationAbsolute = 0;  // padding, no effect
inline constexpr uint8_t kRelocationHighLow = 3;   // add the load delta to a 32-bit word

// Resource types.
inline constexpr uint32_t kBitmapResource = 2;
inline constexpr uint32_t kVersionResource = 16;

inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// Readable name of a data directory, for messages ("resources", "TLS", ...).
const char* directoryName(unsigned index);
// "i386", else "unknown".
std::string machineName(uint16_t machine);
// "Windows GUI", ..., else "unknown".
std::string subsystemName(uint16_t subsystem);
// The names of the bits set, in bit order; bits without a name as one hex number at the end.
std::vector<std::string> fileCharacteristicNames(uint16_t characteristics);
std::vector<std::string> sectionCharacteristicNames(uint32_t characteristics);

}  // namespace gaugehost::pe
