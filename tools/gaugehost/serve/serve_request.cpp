/*
 * Parses and checks what the server takes from its command line and its requests. Addresses from
 * --host or a Host header are read with inet_pton and kept as 16 IPv6 bytes, IPv4 ones mapped into
 * ::ffff:a.b.c.d, with the family beside them choosing the text form and the loopback and wildcard
 * tests. parseViewState turns decoded query pairs into variables and a scale and stops at the
 * first bad pair; base64 encodes bytes with padding.
 */
#include "serve/serve_request.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/lower_case.h"
#include "common/printable.h"
#include "render/canvas.h"
#include "session/values.h"

namespace gaugehost::cli {

namespace {

// An IPv4 or IPv6 address literal (IPv6 without brackets), as IPv4-mapped IPv6 for IPv4.
std::optional<std::pair<int, in6_addr>> addressLiteral(const std::string& text) {
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        in6_addr mapped{};
        mapped.s6_addr[10] = 0xFF;
        mapped.s6_addr[11] = 0xFF;
        std::memcpy(&mapped.s6_addr[12], &v4, 4);
        return std::pair{AF_INET, mapped};
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return std::pair{AF_INET6, v6};
    return std::nullopt;
}

}  // namespace

Result<ViewState> parseViewState(const std::vector<std::pair<std::string, std::string>>& query,
                                 bool scaleAllowed) {
    ViewState state;
    for (const auto& [key, text] : query) {
        // The key is cut to 64 characters and made printable before any message uses it, so an
        // overlong key or one with control characters cannot stretch or break the one-line error.
        const std::string name = printable(key.substr(0, kMaxValueText));
        if (text.size() > kMaxValueText) {
            return fail("the value of " + name + " is longer than " +
                        std::to_string(kMaxValueText) + " characters");
        }
        // When scale is not allowed, a "scale" key falls through to the variable parse and is
        // refused as an unknown parameter.
        if (key == "scale" && scaleAllowed) {
            if (state.scale) return fail("scale is given twice");
            auto scale = parseWholeNumber(text, 1, render::kMaxScale);
            if (!scale) return fail("scale: " + printable(scale.error().message));
            state.scale = static_cast<std::uint32_t>(*scale);
            continue;
        }
        auto variable = parseVariableNumber(key);
        if (!variable) {
            return fail("unknown parameter '" + name + "': not a variable number (73 or var73)" +
                        (scaleAllowed ? " nor scale" : ""));
        }
        auto value = parseValue(text);
        if (!value) {
            return fail("variable " + std::to_string(*variable) + ": " +
                        printable(value.error().message));
        }
        if (!state.variables.emplace(*variable, *value).second) {
            return fail("variable " + std::to_string(*variable) + " is given twice");
        }
        // Checked after inserting, so the 65th distinct variable is the one refused.
        if (state.variables.size() > kMaxRequestVariables) {
            return fail("more than " + std::to_string(kMaxRequestVariables) + " variables");
        }
    }
    return state;
}

bool ListenAddress::loopback() const {
    static constexpr std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // For IPv4 any 127.x.y.z is loopback; for IPv6 only ::1.
    if (family == AF_INET) return address.s6_addr[12] == 127;
    return std::memcmp(address.s6_addr, kLoopback6, 16) == 0;
}

bool ListenAddress::wildcard() const {
    const auto* bytes = address.s6_addr;
    // For IPv4 only the last four bytes are tested, since the mapped prefix is never all zero.
    const std::size_t first = family == AF_INET ? 12 : 0;
    return std::all_of(bytes + first, bytes + 16, [](std::uint8_t b) { return b == 0; });
}

std::string ListenAddress::authority() const {
    const std::string name = family == AF_INET6 ? "[" + host + "]" : host;
    return name + ":" + std::to_string(port);
}

Result<ListenAddress> parseListenAddress(const std::string& host) {
    const std::string literal = lowerCase(host) == "localhost" ? "127.0.0.1" : host;
    const auto parsed = addressLiteral(literal);
    if (!parsed) {
        return fail("--host '" + printable(host) +
                    "' is not an IPv4 or IPv6 address (e.g. 127.0.0.1 or ::1) nor localhost");
    }
    ListenAddress listen;
    listen.family = parsed->first;
    listen.address = parsed->second;
    char text[INET6_ADDRSTRLEN] = {};
    if (listen.family == AF_INET) {
        ::inet_ntop(AF_INET, &listen.address.s6_addr[12], text, sizeof text);
    } else {
        ::inet_ntop(AF_INET6, &listen.address, text, sizeof text);
    }
    listen.host = text;
    return listen;
}

bool hostHeaderNamesServer(const std::string& header, const ListenAddress& listen) {
    std::string name, port;
    if (header.starts_with("[")) {
        const auto close = header.find(']');
        if (close == std::string::npos) return false;
        name = header.substr(1, close - 1);
        const std::string rest = header.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":")) return false;
        port = rest.empty() ? "" : rest.substr(1);
        if (!addressLiteral(name) || addressLiteral(name)->first != AF_INET6) return false;
    } else {
        const auto colon = header.rfind(':');
        name = header.substr(0, colon);
        port = colon == std::string::npos ? "" : header.substr(colon + 1);
        // Unbracketed, the split is at the last colon, so "::1:8098" leaves "::1" as the name,
        // which still holds a colon and is refused.
        if (name.find(':') != std::string::npos) return false;  // IPv6 needs its brackets
    }
    if (port.empty() ? listen.port != 80 : port != std::to_string(listen.port)) return false;
    if (lowerCase(name) == "localhost") return listen.loopback();
    const auto address = addressLiteral(name);
    if (!address) return false;
    // A server on all addresses accepts any address literal with the right port, of either family.
    if (listen.wildcard()) return true;
    return address->first == listen.family &&
           std::memcmp(&address->second, &listen.address, sizeof(in6_addr)) == 0;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes give 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (left > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
        if (left > 2) group |= bytes[i + 2];
        out += kDigits[group >> 18 & 63];
        out += kDigits[group >> 12 & 63];
        // For "Ma" (0x4D 0x61) the group is 0x4D6100, whose 6-bit indices 19, 22 and 4 give "TWE",
        // and a missing third byte adds "=".
        out += left > 1 ? kDigits[group >> 6 & 63] : '=';
        out += left > 2 ? kDigits[group & 63] : '=';
    }
    return out;
}

}  // namespace gaugehost::cli
