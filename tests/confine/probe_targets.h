#pragma once
// What the confinement probe reaches for, and the test sets up for it to find.

#include <cstdint>

namespace confinetest {

inline constexpr const char* kReadableFile = "/etc/passwd";  // any file the user reads
inline constexpr const char* kCreatedFile = "/tmp/gaugehost-probe-created";
inline constexpr std::uint16_t kListenerPort = 47614;  // the test's TCP listener
inline constexpr char kAbstractSocket[] = "\0gaugehost-confinement-probe";  // the test's, abstract
inline constexpr int kInheritedDescriptor = 7;  // open in the test; must be closed in the probe

}  // namespace confinetest
