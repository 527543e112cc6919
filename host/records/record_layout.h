#pragma once
// The records of a gauge module as the host knows them: their sizes, the byte offsets of the
// fields the host reads or fills, the element kinds, the resource types, and the values a module
// of this kind carries. One home for every part of the host that reads or writes records; the
// tests keep literal offsets of their own, as an independent check.

#include <cstdint>

namespace gaugehost::records::layout {

inline constexpr std::uint32_t kModuleId = 0x13;         // LinkageRecord.moduleId
inline constexpr std::uint32_t kHeaderVersion = 610;     // GaugeHeader.headerVersion
inline constexpr std::uint32_t kPanelServicesId = 0x0F;  // ImportEntry.serviceId of the services

// Record sizes in bytes.
inline constexpr std::uint32_t kLinkageHeadSize = 24;  // before the gauges list
inline constexpr std::uint32_t kImportEntrySize = 8;
inline constexpr std::uint32_t kHeaderSize = 88;
inline constexpr std::uint32_t kElementBaseSize = 60;
inline constexpr std::uint32_t kBitmapSize = 80;
inline constexpr std::uint32_t kTextSize = 312;
inline constexpr std::uint32_t kBindingSize = 28;
inline constexpr std::uint32_t kFailureRuleSize = 8;
inline constexpr std::uint32_t kMouseAreaSize = 44;
inline constexpr std::uint32_t kFontNameSize = 32;

// ElementBase.elementKind.
inline constexpr std::uint32_t kBitmapKind = 0;
inline constexpr std::uint32_t kTextKind = 2;

// MouseArea.areaKind.
inline constexpr std::uint32_t kAreaKindEnd = 0;
inline constexpr std::uint32_t kAreaKindParent = 1;
inline constexpr std::uint32_t kAreaKindChild = 3;

// Resource types.
inline constexpr std::uint32_t kBitmapResource = 2;
inline constexpr std::uint32_t kVersionResource = 16;

// Field offsets the host reads and fills.
inline constexpr std::uint32_t kElementKind = 0;       // ElementBase
inline constexpr std::uint32_t kBitmapImageInfo = 60;  // BitmapElement.imageInfo
inline constexpr std::uint32_t kTextSources = 60;      // TextElement.sources[0]
inline constexpr std::uint32_t kTextSourceCount = 3;
inline constexpr std::uint32_t kTextCallback = 180;     // TextElement.textCallback
inline constexpr std::uint32_t kTextBufferField = 184;  // TextElement.textBuffer
inline constexpr std::uint32_t kBindingVarId = 0;       // VarBinding
inline constexpr std::uint32_t kBindingValue = 12;      // VarBinding.value, a 64-bit float

}  // namespace gaugehost::records::layout
