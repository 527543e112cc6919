#pragma once
// The HTTP server under `gaugehost serve`: Debian's cpp-httplib's request handling, behind a
// gatekeeper of its own that no connection can hold up. One thread waits on every connection at
// once (epoll) until a request's head has arrived whole, and only then hands the connection to a
// thread of the pool, which serves that request and hands it back: idle and slow clients, however
// many, hold no thread. A connection idle between requests for kKeepAliveTime is closed, and a
// request must arrive whole within kRequestReadTime of its first byte (else 408), so that a
// client that trickles one in is cut off; the listening socket's backlog takes a burst of new
// connections. A request with a large body is read whole by the gatekeeper too, within a bound
// on what all such requests hold at once.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace gaugehost::cli {

inline constexpr auto kRequestReadTime = std::chrono::seconds(5);
inline constexpr auto kKeepAliveTime = std::chrono::seconds(5);
inline constexpr auto kResponseWriteTime = std::chrono::seconds(5);  // for each write
inline constexpr std::size_t kConnectionThreads = 64;
inline constexpr std::size_t kRequestsPerConnection = 100;
inline constexpr std::size_t kMaxConnections = 4096;  // waited on at once; more are closed

class HttpServer : public httplib::Server {
  public:
    HttpServer();
    ~HttpServer() override;

    // Binds `host` and `port` (0: any free port) as bind_to_port does; the port bound, or -1
    // with errno set.
    int bind(const std::string& host, int port);

    // Serves the bound socket until halt(); false when it cannot.
    bool serve();
    // Makes serve() return, whether it has begun yet or not; from any thread.
    void halt();

  private:
    // A connection waited on by the gatekeeper: how many requests it has had, until when it may
    // wait, whether its next request has begun to arrive, and for a request with a large body,
    // its size (head and body) and what of it has been read.
    struct Waiting {
        std::size_t served = 0;
        std::chrono::steady_clock::time_point deadline;
        bool begun = false;
        std::size_t expected = 0;
        std::string received;
    };
    void await(socket_t socket, std::size_t served);
    // The connection's next request, if it is whole: handed to the pool.
    void look(socket_t socket);
    // Reads what has come of a large request into its Waiting; handed on once whole.
    void receiveBody(socket_t socket, Waiting& waiting);
    void handOver(socket_t socket);
    void drop(socket_t socket);  // closed, its buffered bytes given back
    void expire();
    // In a thread of the pool: the request that has come (begun by `received`), then any that
    // follow in what was read; then the connection goes back to the gatekeeper, or is closed.
    void serveConnection(socket_t socket, std::size_t served, std::string received);
    void handBack(socket_t socket, std::size_t served);

    int epoll_ = -1;
    int wake_ = -1;  // an eventfd: halt() and handed-back connections
    std::atomic<bool> halting_ = false;
    std::map<socket_t, Waiting> waiting_;
    std::atomic<std::size_t> bufferedBytes_ = 0;  // held by large requests until served
    std::mutex handedBackMutex_;
    std::vector<std::pair<socket_t, std::size_t>> handedBack_;
    std::unique_ptr<httplib::TaskQueue> pool_;
};

}  // namespace gaugehost::cli
