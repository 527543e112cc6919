#include "serve/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "serve/request_head.h"

namespace gaugehost::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a wait looks whether the server is stopping.
constexpr auto kStopCheck = 50ms;

const std::string kTimedOut =
    "the request did not arrive whole within " + std::to_string(kRequestReadTime.count()) + " s\n";

// A connection as httplib reads requests from it and writes responses to it. Reads are buffered
// (httplib reads a request's head a byte at a time) and end at the request's deadline; each
// response must be written within kResponseWriteTime. Every wait ends when the server stops.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(socket_t socket, const std::atomic<socket_t>& listening)
        : socket_(socket), listening_(listening) {}

    // Waits up to kKeepAliveTime for the next request to begin, and starts its clocks; false
    // when none begins or the server is stopping.
    bool awaitRequest() {
        if (start_ == end_ && !waitFor(POLLIN, Clock::now() + kKeepAliveTime)) return false;
        readDeadline_ = Clock::now() + kRequestReadTime;
        writeDeadline_.reset();
        head_.start();
        return true;
    }

    // The request did not arrive whole in time: what httplib wrote of a response was dropped.
    bool timedOut() const { return timedOut_; }
    // The request's head was refused before httplib took its end: nothing of it was served.
    const std::optional<Refusal>& refusal() const { return head_.refusal(); }

    bool is_readable() const override {
        return start_ < end_ || waitFor(POLLIN, readDeadline_, &timedOut_);
    }

    bool is_writable() const override {
        return !timedOut_ && !head_.refusal() && waitFor(POLLOUT, writeDeadline());
    }

    ssize_t read(char* into, std::size_t size) override {
        if (head_.refusal()) return -1;
        if (start_ == end_) {
            if (!waitFor(POLLIN, readDeadline_, &timedOut_)) return -1;
            // A large read (a request's body) goes straight where it is wanted.
            if (size >= buffer_.size() && head_.complete()) return receive(into, size);
            const ssize_t got = receive(buffer_.data(), buffer_.size());
            if (got <= 0) return got;
            start_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const std::size_t taken = std::min(size, end_ - start_);
        // The head is checked before httplib gets any of it (it reads it a byte at a time): a
        // refused one ends at the byte that refuses it.
        head_.take({buffer_.data() + start_, taken});
        if (head_.refusal()) return -1;
        std::memcpy(into, buffer_.data() + start_, taken);
        start_ += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* from, std::size_t size) override {
        while (is_writable()) {
            const ssize_t sent = ::send(socket_, from, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) return sent;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        }
        return -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return socket_; }

  private:
    // Until `events` are ready on the socket (or it is closed or broken: the read or write then
    // says so), `until` passes (noted in `passed`) or the server stops.
    bool waitFor(short events, Clock::time_point until, bool* passed = nullptr) const {
        while (listening_ != INVALID_SOCKET) {
            const auto left = until - Clock::now();
            if (left <= 0ns) {
                if (passed) *passed = true;
                return false;
            }
            pollfd ready{.fd = socket_, .events = events, .revents = 0};
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                std::min<Clock::duration>(left, kStopCheck));
            const int got = ::poll(&ready, 1, static_cast<int>(wait.count()));
            if (got > 0) return true;
            if (got < 0 && errno != EINTR) return false;
        }
        return false;
    }

    ssize_t receive(char* into, std::size_t size) {
        while (true) {
            const ssize_t got = ::recv(socket_, into, size, MSG_DONTWAIT);
            if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return got;
            if (!waitFor(POLLIN, readDeadline_, &timedOut_)) return -1;
        }
    }

    // The response's deadline, from its first write.
    Clock::time_point writeDeadline() const {
        if (!writeDeadline_) writeDeadline_ = Clock::now() + kResponseWriteTime;
        return *writeDeadline_;
    }

    template <class Query>
    void address(Query query, std::string& ip, int& port) const {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        ip.clear();
        port = -1;
        if (query(socket_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (storage.ss_family == AF_INET) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
            ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            port = ntohs(v4.sin_port);
        } else if (storage.ss_family == AF_INET6) {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            port = ntohs(v6.sin6_port);
        }
        ip = text;
    }

    const socket_t socket_;
    const std::atomic<socket_t>& listening_;
    std::array<char, 16384> buffer_{};
    std::size_t start_ = 0, end_ = 0;  // what is buffered and not yet read
    Clock::time_point readDeadline_{};
    mutable std::optional<Clock::time_point> writeDeadline_;
    mutable bool timedOut_ = false;
    RequestHeadCheck head_;
};

// What the client still sends after a refusal is read and dropped, briefly, before the socket
// closes: closed with unread data, it would reset the connection, and the client could lose the
// refusal it has not read yet.
void lingerBeforeClosing(socket_t socket) {
    constexpr auto kLinger = 200ms;
    constexpr std::size_t kMostDropped = 1 << 20;
    ::shutdown(socket, SHUT_WR);
    const auto until = Clock::now() + kLinger;
    std::array<char, 4096> dropped{};
    for (std::size_t total = 0; total < kMostDropped;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        pollfd ready{.fd = socket, .events = POLLIN, .revents = 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return;
        const ssize_t got = ::recv(socket, dropped.data(), dropped.size(), MSG_DONTWAIT);
        if (got <= 0) return;
        total += static_cast<std::size_t>(got);
    }
}

}  // namespace

HttpServer::HttpServer() {
    new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
    // What the responses' Keep-Alive header says; the connections are served as it says.
    set_keep_alive_max_count(kRequestsPerConnection);
    set_keep_alive_timeout(kKeepAliveTime.count());
    // The library's default, SO_REUSEPORT, would let a second server share the port and take
    // some of this one's requests; SO_REUSEADDR only lets it be bound again at once after a stop.
    set_socket_options([](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

int HttpServer::bind(const std::string& host, int port) {
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    if (bound < 0) return -1;
    // The library listens with a backlog of 5: a burst of clients past it would wait for their
    // connections to be tried again, a second or more. Listening again sets a new backlog.
    ::listen(svr_sock_, SOMAXCONN);
    return bound;
}

bool HttpServer::process_and_close_socket(socket_t socket) {
    // A response goes out as headers, then body: without this, the body of a small one waits
    // for the client's delayed acknowledgement of the headers (40 ms on Linux).
    const int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ConnectionStream stream(socket, svr_sock_);
    bool served = false;
    for (std::size_t count = 1; count <= kRequestsPerConnection && stream.awaitRequest(); ++count) {
        bool closed = false;
        served = process_request(stream, count == kRequestsPerConnection, closed, {});
        if (const auto& refusal = stream.refusal()) {
            const std::string body = refusal->reason + "\n";
            const std::string response =
                "HTTP/1.1 " + statusLine(refusal->status) +
                "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            (void)::send(socket, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            lingerBeforeClosing(socket);
            break;
        }
        if (stream.timedOut()) {
            const std::string response =
                "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Type: text/plain; "
                "charset=utf-8\r\nContent-Length: " +
                std::to_string(kTimedOut.size()) + "\r\n\r\n" + kTimedOut;
            (void)::send(socket, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            break;
        }
        if (!served || closed) break;
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
}

}  // namespace gaugehost::cli
