// What gaugehost serve takes from a request, on every kind of address it may listen on.
#include <gtest/gtest.h>

#include <string>

#include "serve/serve_request.h"

namespace gaugehost::cli {
namespace {

TEST(ServeListenAddress, IsAnAddressLiteralOrLocalhost) {
    struct Case {
        const char* host;
        const char* bound;  // nullptr: refused
        // The host:port expected once the port is set; unused for refused hosts.
        const char* authority;
        bool loopback, wildcard;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", "127.0.0.1:8098", true, false},
        {"localhost", "127.0.0.1", "127.0.0.1:8098", true, false},
        {"127.9.8.7", "127.9.8.7", "127.9.8.7:8098", true, false},
        {"::1", "::1", "[::1]:8098", true, false},
        {"0:0:0:0:0:0:0:1", "::1", "[::1]:8098", true, false},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0:8098", false, true},
        {"::", "::", "[::]:8098", false, true},
        {"192.168.1.20", "192.168.1.20", "192.168.1.20:8098", false, false},
        {"example.com", nullptr, "", false, false},
        {"localhost.", nullptr, "", false, false},
        {"127.1", nullptr, "", false, false},
        {"[::1]", nullptr, "", false, false},
        {"", nullptr, "", false, false},
    };
    for (const Case& c : cases) {
        auto listen = parseListenAddress(c.host);
        if (!c.bound) {
            ASSERT_FALSE(listen) << c.host;
            // Every refusal message begins by quoting the --host value as given.
            EXPECT_TRUE(listen.error().message.starts_with("--host '" + std::string(c.host) + "'"));
            continue;
        }
        ASSERT_TRUE(listen) << c.host << ": " << listen.error().message;
        // Parsing takes no port, so it is set on the result before authority() is checked.
        listen->port = 8098;
        EXPECT_EQ(listen->host, c.bound) << c.host;
        EXPECT_EQ(listen->authority(), c.authority) << c.host;
        EXPECT_EQ(listen->loopback(), c.loopback) << c.host;
        EXPECT_EQ(listen->wildcard(), c.wildcard) << c.host;
    }
}

// hostHeaderNamesServer accepts a Host naming the listened address in any equal spelling, or
// localhost when listening on loopback, with the exact port and no leading zero; port 80 may be
// left out. A wildcard listener takes any address literal but no name, and IPv6 literals need
// brackets.
TEST(ServeHostHeader, NamesTheAddressListenedOnAndItsPort) {
    struct Case {
        const char* listen;
        int port;
        const char* header;
        bool answered;
    };
    const Case cases[] = {
        {"127.0.0.1", 8098, "127.0.0.1:8098", true},
        {"127.0.0.1", 8098, "localhost:8098", true},
        {"127.0.0.1", 8098, "127.0.0.1:08098", false},
        {"127.0.0.1", 8098, "127.0.0.1:", false},
        {"127.0.0.1", 8098, "127.0.0.1:8098:8098", false},
        {"127.0.0.1", 8098, "attacker.example:8098", false},
        {"127.0.0.1", 8098, "[::ffff:127.0.0.1]:8098", false},
        {"127.0.0.1", 8098, "[127.0.0.1]:8098", false},
        {"127.0.0.1", 80, "127.0.0.1", true},  // the default port goes unsaid
        {"127.0.0.1", 80, "localhost", true},
        {"::1", 8098, "[::1]:8098", true},
        {"::1", 8098, "[0::1]:8098", true},
        {"::1", 8098, "localhost:8098", true},
        {"::1", 8098, "::1:8098", false},  // an IPv6 address needs its brackets
        {"::1", 8098, "[::1:8098", false},
        {"::1", 8098, "[::1]8098", false},
        {"::1", 8098, "127.0.0.1:8098", false},
        {"192.168.1.20", 8098, "192.168.1.20:8098", true},
        {"192.168.1.20", 8098, "localhost:8098", false},  // not where localhost leads
        {"192.168.1.20", 8098, "192.168.1.21:8098", false},
        {"0.0.0.0", 8098, "10.1.2.3:8098", true},  // any address of the machine
        {"0.0.0.0", 8098, "[fe80::1]:8098", true},
        {"0.0.0.0", 8098, "gauges.example:8098", false},
        {"0.0.0.0", 8098, "localhost:8098", false},
        {"0.0.0.0", 8098, "10.1.2.3:8099", false},
    };
    for (const Case& c : cases) {
        auto listen = parseListenAddress(c.listen);
        ASSERT_TRUE(listen) << c.listen;
        listen->port = c.port;
        EXPECT_EQ(hostHeaderNamesServer(c.header, *listen), c.answered)
            << c.listen << " port " << c.port << ", Host " << c.header;
    }
}

TEST(ServeBase64, EncodesEveryTailLength) {
    const std::vector<std::uint8_t> bytes{'M', 'a', 'n', 0xFF, 0x00};
    // Base64 pads each 3-byte group: a 1-byte tail gives two characters and ==, a 2-byte tail
    // three and =, a full group four; the last case is one full group and a 2-byte tail.
    EXPECT_EQ(base64(std::span(bytes).first(0)), "");
    EXPECT_EQ(base64(std::span(bytes).first(1)), "TQ==");
    EXPECT_EQ(base64(std::span(bytes).first(2)), "TWE=");
    EXPECT_EQ(base64(std::span(bytes).first(3)), "TWFu");
    EXPECT_EQ(base64(bytes), "TWFu/wA=");
}

}  // namespace
}  // namespace gaugehost::cli
