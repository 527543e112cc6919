#pragma once
// Limits on untrusted images: anything beyond them is refused with an error naming the limit.

#include <cstdint>

namespace gaugehost::pe {

inline constexpr uint32_t kMaxFileSize = 64u << 20;   // bytes of the file on disk
inline constexpr uint32_t kMaxImageSize = 64u << 20;  // SizeOfImage
inline constexpr uint32_t kMaxSections = 96;
inline constexpr uint32_t kMaxDataDirectories = 16;  // what the PE32 optional header defines
inline constexpr uint32_t kMaxExports = 16384;  // a C++ runtime DLL has about 6000
inline constexpr uint32_t kMaxImportedDlls = 1024;
inline constexpr uint32_t kMaxImportedFunctions = 4096;   // over all imported DLLs
inline constexpr uint32_t kMaxRelocations = 65536;        // entries, padding included
inline constexpr uint32_t kMaxResources = 4096;           // leaves of the resource tree
inline constexpr uint32_t kMaxResourceEntries = 16384;    // directory entries visited, all levels
inline constexpr uint32_t kMaxResourceBytes = 64u << 20;  // resource data copied, in all
inline constexpr uint32_t kMaxResourceDepth = 3;          // type / name / language
inline constexpr uint32_t kMaxVersionNesting = 8;         // version-information block depth
inline constexpr uint32_t kMaxStringBytes = 4096;         // any one string, as stored in the file

}  // namespace gaugehost::pe
