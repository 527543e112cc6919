#pragma once
// A module image made by hand: one small gauge laid out word by word at known offsets, so
// tests can read it and break it one field at a time.

#include <cstdint>
#include <string_view>
#include <vector>

#include "records/module_records.h"

namespace records_test {

// Offsets from the image base. Code fills the first 0x400 bytes.
namespace at {
inline constexpr std::uint32_t kCodeEnd = 0x400;
inline constexpr std::uint32_t kModuleStart = 0x10, kModuleStop = 0x20;
inline constexpr std::uint32_t kGaugeRoutines = 0x30;  // routine i at + 0x10 * i
inline constexpr std::uint32_t kTextCallback = 0x100;
inline constexpr std::uint32_t kMouseHandler = 0x200;

inline constexpr std::uint32_t kLinkage = 0x400;   // 32 bytes: one gauge, then null
inline constexpr std::uint32_t kHeader = 0x440;    // 88 bytes
inline constexpr std::uint32_t kName = 0x4A0;      // "tolvane"
inline constexpr std::uint32_t kRoots = 0x4B0;     // one entry: the bitmap
inline constexpr std::uint32_t kBitmap = 0x500;    // 80 bytes
inline constexpr std::uint32_t kChildren = 0x560;  // the text element, then null
inline constexpr std::uint32_t kText = 0x580;      // 312 bytes
inline constexpr std::uint32_t kRules = 0x6C0;     // {1, 3}, then {0, 0}
inline constexpr std::uint32_t kAreas = 0x700;     // two areas, then the end entry
inline constexpr std::uint32_t kBinding = 0x800;   // module-level VarBinding
inline constexpr std::uint32_t kImageSize = 0x1000;
}  // namespace at

class GaugeImage {
  public:
    static constexpr std::uint32_t kBase = 0x10000000;

    // The valid gauge; every test starts from it.
    GaugeImage();

    void word(std::uint32_t offset, std::uint32_t value);
    // A pointer into the image: base + `target`.
    void pointer(std::uint32_t offset, std::uint32_t target) { word(offset, kBase + target); }
    void number(std::uint32_t offset, double value);
    void string(std::uint32_t offset, std::string_view text);  // and its NUL

    // Reads from a copy of the image as it is now; fails outside the first `readable` bytes.
    gaugehost::records::MemoryReader reader(std::uint32_t readable = at::kImageSize) const;
    gaugehost::records::ImageBounds bounds() const;

  private:
    std::vector<std::uint8_t> bytes_;
};

// What the host learns of the fixture: the record tree from the Linkage record, the mouse
// areas and module binding as service calls name them, and box sizes against a 60 x 30
// bitmap 0x1000. Fails only where the readers fail.
gaugehost::Result<gaugehost::records::ModuleView> readGauge(
    const GaugeImage& image, const gaugehost::records::ReaderLimits& limits = {},
    std::uint32_t readable = at::kImageSize);

}  // namespace records_test
