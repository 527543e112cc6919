#pragma once
// The fuzz harnesses as plain functions: libFuzzer's entry point calls one per input, and the
// regression tests replay kept inputs through the same ones. Each returns the invariants the
// input broke, empty when the host behaved; crashes, hangs, leaks and undefined behaviour are
// for the sanitizers and libFuzzer to catch.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gaugehost::fuzz {

using Violations = std::vector<std::string>;

// Every message about a fuzzed file names it with this.
inline constexpr char kFileName[] = "fuzz.gau";

// The input is a PE file. Parses it, runs every directory reader, maps it at its preferred
// base and at another one, and reads at the RVA its last 12 bytes name (rva, size, maxLength;
// trailing bytes of a PE file belong to no section).
Violations fuzzPeReader(std::span<const std::uint8_t> input);

// The input is a header of six little-endian words followed by a module's memory image, which
// lies at kRecordImageBase:
//   +0  Linkage offset        +4  MouseArea list offset   +8  module VarBinding offset
//   +12 code range begin      +16 code range end (offsets; none when begin >= end)
//   +20 bytes at the image's end that cannot be read
// Reads the record tree, the two records learnt from service calls, and checks box sizes.
inline constexpr std::uint32_t kRecordImageBase = 0x1000'0000;
inline constexpr std::uint32_t kRecordHeaderSize = 24;
Violations fuzzRecordReader(std::span<const std::uint8_t> input);

// The input is a PE file, loaded into the emulated host (entry routine included, at its
// preferred base or, when the input's byte sum is odd, at another), linked, its records read,
// then every gauge routine and the text routine called with a small instruction budget.
inline constexpr std::uint64_t kModuleInstructionBudget = 20000;
Violations fuzzModuleHost(std::span<const std::uint8_t> input);

}  // namespace gaugehost::fuzz
