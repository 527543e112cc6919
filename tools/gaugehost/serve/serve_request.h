#pragma once
// What `gaugehost serve` takes from a request, checked and bounded: the view's state from the
// query (variables and scale), and whether the Host header names the server. Messages are one
// line, fit to send back with a 400.

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace gaugehost::cli {

inline constexpr std::size_t kMaxRequestVariables = 64;
inline constexpr std::size_t kMaxValueText = 64;

// The state a view's address carries: /?73=150&2=12800&335=0&scale=4.
struct ViewState {
    std::map<std::uint32_t, double> variables;
    std::optional<std::uint32_t> scale;
};

// The query's parameters as decoded, in any order. Each key is a variable number (73 or var73)
// with a value in any form --var takes, or, when `scaleAllowed`, "scale" with 1 to
// render::kMaxScale. Anything else, a key given twice, a value too long or more than
// kMaxRequestVariables variables is an error.
Result<ViewState> parseViewState(const std::vector<std::pair<std::string, std::string>>& query,
                                 bool scaleAllowed);

// The address the server listens on, as --host gives it: an IPv4 or IPv6 address, or
// "localhost" for 127.0.0.1.
struct ListenAddress {
    std::string host;  // as the server binds it: "127.0.0.1", "::1"
    int family = AF_INET;
    in6_addr address{};  // IPv4 addresses as IPv4-mapped IPv6
    int port = 0;

    bool loopback() const;
    bool wildcard() const;  // 0.0.0.0 or ::
    // "127.0.0.1:8098", "[::1]:8098".
    std::string authority() const;
};

Result<ListenAddress> parseListenAddress(const std::string& host);

// Whether a Host header names the address the server listens on, with its port: the address
// itself, "localhost" when it is a loopback address, any address when it listens on all of
// them. A name that DNS could answer for (the way in for a rebinding attack) never does.
bool hostHeaderNamesServer(const std::string& header, const ListenAddress& listen);

std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace gaugehost::cli
