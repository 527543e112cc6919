#pragma once
// Page permissions of a mapped region.

#include <cstdint>

namespace gaugehost::contract {

enum class Access : std::uint8_t { none = 0, read = 1, write = 2, execute = 4 };

constexpr Access operator|(Access a, Access b) {
    return static_cast<Access>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

constexpr bool allows(Access set, Access wanted) {
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(wanted)) ==
           static_cast<std::uint8_t>(wanted);
}

// "r-x", "rw-", "---": the permissions as a listing shows them.
constexpr const char* accessName(Access access) {
    constexpr const char* kNames[] = {"---", "r--", "-w-", "rw-", "--x", "r-x", "-wx", "rwx"};
    return kNames[static_cast<std::uint8_t>(access) & 7];
}

inline constexpr Access kReadWrite = Access::read | Access::write;
inline constexpr Access kReadExecute = Access::read | Access::execute;

}  // namespace gaugehost::contract
