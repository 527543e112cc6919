#pragma once
// Errors as values: every layer of the host returns Result<T>; only front ends print.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace gaugehost {

// What ended a failed call of module code, where a caller acts on more than the message.
enum class Cause : std::uint8_t {
    other,
    outOfTime,  // the emulated instruction budget or the native engine's time budget ran out
};

struct Error {
    std::string message;  // one line: names the file or routine, the structure and what is wrong
    Cause cause = Cause::other;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, Cause cause = Cause::other) {
    return std::unexpected(Error{std::move(message), cause});
}

// The error of a failed result, passed on unchanged to the caller: the one way errors travel up.
template <class T, class E>
std::unexpected<E> passOn(const std::expected<T, E>& failed) {
    return std::unexpected(failed.error());
}

}  // namespace gaugehost
