#pragma once
// The HTTP server under `gaugehost serve`: Debian's cpp-httplib, with connections that cannot
// hold it up. Each connection has a thread of a pool sized for many clients at once, and lets it
// go when it idles between requests for kKeepAliveTime or when the server stops; a request must
// arrive whole within kRequestReadTime of its first byte, so that a client that trickles one in
// is cut off; and the listening socket's backlog takes a burst of new connections.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace gaugehost::cli {

inline constexpr auto kRequestReadTime = std::chrono::seconds(5);
inline constexpr auto kKeepAliveTime = std::chrono::seconds(5);
inline constexpr auto kResponseWriteTime = std::chrono::seconds(5);  // for each write
inline constexpr std::size_t kConnectionThreads = 256;
inline constexpr std::size_t kRequestsPerConnection = 100;

class HttpServer : public httplib::Server {
  public:
    HttpServer();

    // Binds `host` and `port` (0: any free port) as bind_to_port does; the port bound, or -1
    // with errno set.
    int bind(const std::string& host, int port);

  private:
    bool process_and_close_socket(socket_t socket) override;
};

}  // namespace gaugehost::cli
