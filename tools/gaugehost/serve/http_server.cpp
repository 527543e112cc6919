#include "serve/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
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
    "the request did not arrive whole within " + std::to_string(kRequestReadTime.count()) + " s";

// A plain-text answer the server gives itself, outside httplib, as it ends the connection:
// `status` as a status line gives it ("408 Request Timeout"), `text` one line.
void answerPlainly(socket_t socket, const std::string& status, const std::string& text) {
    const std::string body = text + "\n";
    const std::string response = "HTTP/1.1 " + status +
                                 "\r\nConnection: close\r\nContent-Type: text/plain; "
                                 "charset=utf-8\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)::send(socket, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// A connection as httplib reads requests from it and writes responses to it. Reads are buffered
// (httplib reads a request's head a byte at a time) and end at the request's deadline; each
// response must be written within kResponseWriteTime. Every wait ends when the server stops.
class ConnectionStream final : public httplib::Stream {
  public:
    // `received`: what the gatekeeper has already read of the connection (a request with a
    // large body, whole), served before anything more is read from the socket.
    ConnectionStream(socket_t socket, const std::atomic<socket_t>& listening, std::string received)
        : socket_(socket), listening_(listening), received_(std::move(received)) {}

    // A request begins (the gatekeeper has seen its head, or it came with the last): its
    // clocks start.
    void startRequest() {
        readDeadline_ = Clock::now() + kRequestReadTime;
        writeDeadline_.reset();
        head_.start();
    }

    // The request did not arrive whole in time: what httplib wrote of a response was dropped.
    bool timedOut() const { return timedOut_; }
    // Bytes read from the socket that no request has taken yet (a request sent before the
    // answer to the last): served here, since the gatekeeper cannot see them.
    bool holdsMore() const { return start_ < end_ || receivedTaken_ < received_.size(); }
    // The request's head was refused before httplib took its end: nothing of it was served.
    const std::optional<Refusal>& refusal() const { return head_.refusal(); }

    bool is_readable() const override {
        return holdsMore() || waitFor(POLLIN, readDeadline_, &timedOut_);
    }

    bool is_writable() const override {
        return !timedOut_ && !head_.refusal() && waitFor(POLLOUT, writeDeadline());
    }

    ssize_t read(char* into, std::size_t size) override {
        if (head_.refusal()) return -1;
        if (receivedTaken_ < received_.size()) {
            const std::size_t taken = std::min(size, received_.size() - receivedTaken_);
            head_.take({received_.data() + receivedTaken_, taken});
            if (head_.refusal()) return -1;
            std::memcpy(into, received_.data() + receivedTaken_, taken);
            receivedTaken_ += taken;
            if (receivedTaken_ == received_.size()) std::string().swap(received_);
            return static_cast<ssize_t>(taken);
        }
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
    std::string received_;
    std::size_t receivedTaken_ = 0;
    std::array<char, 16384> buffer_{};
    std::size_t start_ = 0, end_ = 0;  // what is buffered and not yet read
    Clock::time_point readDeadline_{};
    mutable std::optional<Clock::time_point> writeDeadline_;
    mutable bool timedOut_ = false;
    RequestHeadCheck head_;
};

// A body up to this size the gatekeeper waits for in the socket's own buffer; a larger one it
// reads into memory of its own (kMaxBufferedBytes for all connections together) before a thread
// serves the request.
constexpr std::size_t kAwaitedBody = 64 * 1024;
constexpr std::size_t kMaxBufferedBytes = 64u << 20;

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

HttpServer::~HttpServer() {
    for (const auto& [socket, waiting] : waiting_) ::close(socket);
    for (const int fd : {epoll_, wake_}) {
        if (fd >= 0) ::close(fd);
    }
}

void HttpServer::halt() {
    halting_ = true;
    if (wake_ >= 0) (void)::eventfd_write(wake_, 1);
}

bool HttpServer::serve() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const socket_t listening = svr_sock_;
    if (epoll_ < 0 || wake_ < 0 || listening == INVALID_SOCKET) return false;
    ::fcntl(listening, F_SETFL, ::fcntl(listening, F_GETFL) | O_NONBLOCK);
    for (const int fd : {static_cast<int>(listening), wake_}) {
        epoll_event event{.events = EPOLLIN, .data = {.fd = fd}};
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    }
    pool_.reset(new httplib::ThreadPool(kConnectionThreads));
    std::array<epoll_event, 256> events{};
    while (!halting_) {
        const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                       static_cast<int>(kStopCheck.count()));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < std::max(ready, 0); ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == static_cast<int>(listening)) {
                for (socket_t accepted;
                     (accepted = ::accept4(listening, nullptr, nullptr,
                                           SOCK_NONBLOCK | SOCK_CLOEXEC)) != INVALID_SOCKET;) {
                    if (waiting_.size() >= kMaxConnections) {
                        ::close(accepted);
                        continue;
                    }
                    const int yes = 1;
                    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                    await(accepted, 0);
                }
            } else if (fd == wake_) {
                eventfd_t count = 0;
                (void)::eventfd_read(wake_, &count);
                std::vector<std::pair<socket_t, std::size_t>> back;
                {
                    std::lock_guard lock(handedBackMutex_);
                    back.swap(handedBack_);
                }
                for (const auto& [socket, served] : back) await(socket, served);
            } else {
                look(fd);
            }
        }
        expire();
    }
    // The listening socket goes first, so that every stream's wait ends; then the pool, whose
    // threads finish what they serve.
    svr_sock_ = INVALID_SOCKET;
    ::shutdown(listening, SHUT_RDWR);
    ::close(listening);
    pool_->shutdown();
    for (const auto& [socket, served] : handedBack_) ::close(socket);
    handedBack_.clear();
    return true;
}

void HttpServer::await(socket_t socket, std::size_t served) {
    epoll_event event{.events = EPOLLIN | EPOLLRDHUP | EPOLLET, .data = {.fd = socket}};
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) != 0) {
        ::close(socket);
        return;
    }
    waiting_[socket] = {.served = served,
                        .deadline = Clock::now() + kKeepAliveTime,
                        .begun = false,
                        .expected = 0,
                        .received = {}};
    look(socket);  // what came before it was waited on again
}

void HttpServer::look(socket_t socket) {
    const auto found = waiting_.find(socket);
    if (found == waiting_.end()) return;
    Waiting& waiting = found->second;
    if (waiting.expected > 0) return receiveBody(socket, waiting);
    std::array<char, kMaxRequestHeadBytes + 1> head{};
    const ssize_t got = ::recv(socket, head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) return drop(socket);  // closed, or broken
    RequestHeadCheck check;
    check.take({head.data(), static_cast<std::size_t>(got)});
    if (!waiting.begun) {
        waiting.begun = true;
        waiting.deadline = Clock::now() + kRequestReadTime;
    }
    // A head whole (or refused: the worker answers it), and its body whole too: a client that
    // trickles either holds no thread. A small body is waited for in the socket's buffer, a
    // large one read here; one past the library's limit is the worker's to refuse unread.
    if (!check.complete()) return;
    const std::size_t whole = check.headBytes() + check.bodyBytes();
    if (!check.refusal() && check.bodyBytes() > kAwaitedBody &&
        check.bodyBytes() <= static_cast<std::size_t>(payload_max_length_)) {
        waiting.expected = whole;
        return receiveBody(socket, waiting);
    }
    int available = 0;
    if (!check.refusal() && check.bodyBytes() > 0 && ::ioctl(socket, FIONREAD, &available) == 0 &&
        static_cast<std::size_t>(available) < whole) {
        return;
    }
    handOver(socket);
}

void HttpServer::receiveBody(socket_t socket, Waiting& waiting) {
    while (waiting.received.size() < waiting.expected) {
        std::array<char, 65536> chunk{};
        const std::size_t wanted =
            std::min(chunk.size(), waiting.expected - waiting.received.size());
        if (bufferedBytes_ + wanted > kMaxBufferedBytes) {
            answerPlainly(socket, "503 Service Unavailable",
                          "too many large requests are arriving at once; send it again");
            return drop(socket);
        }
        const ssize_t got = ::recv(socket, chunk.data(), wanted, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (got <= 0) return drop(socket);
        waiting.received.append(chunk.data(), static_cast<std::size_t>(got));
        bufferedBytes_ += static_cast<std::size_t>(got);
    }
    handOver(socket);
}

void HttpServer::handOver(socket_t socket) {
    const auto found = waiting_.find(socket);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
    const std::size_t served = found->second.served;
    auto received = std::make_shared<std::string>(std::move(found->second.received));
    waiting_.erase(found);
    pool_->enqueue([this, socket, served, received] {
        const std::size_t held = received->size();
        serveConnection(socket, served, std::move(*received));
        bufferedBytes_ -= held;
    });
}

void HttpServer::drop(socket_t socket) {
    const auto found = waiting_.find(socket);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
    ::close(socket);
    bufferedBytes_ -= found->second.received.size();
    waiting_.erase(found);
}

void HttpServer::expire() {
    const auto now = Clock::now();
    std::vector<socket_t> expired;
    for (const auto& [socket, waiting] : waiting_) {
        if (waiting.deadline > now) continue;
        if (waiting.begun) answerPlainly(socket, "408 Request Timeout", kTimedOut);
        expired.push_back(socket);
    }
    for (const socket_t socket : expired) drop(socket);
}

void HttpServer::handBack(socket_t socket, std::size_t served) {
    {
        std::lock_guard lock(handedBackMutex_);
        handedBack_.emplace_back(socket, served);
    }
    (void)::eventfd_write(wake_, 1);
}

void HttpServer::serveConnection(socket_t socket, std::size_t served, std::string received) {
    ConnectionStream stream(socket, svr_sock_, std::move(received));
    for (;;) {
        stream.startRequest();
        bool closed = false;
        ++served;
        const bool ok = process_request(stream, served == kRequestsPerConnection, closed, {});
        if (const auto& refusal = stream.refusal()) {
            answerPlainly(socket, statusLine(refusal->status), refusal->reason);
            lingerBeforeClosing(socket);
            break;
        }
        if (stream.timedOut()) {
            answerPlainly(socket, "408 Request Timeout", kTimedOut);
            break;
        }
        if (!ok || closed || served >= kRequestsPerConnection || halting_) break;
        // The next request: the gatekeeper waits for it, unless it came already.
        if (!stream.holdsMore()) return handBack(socket, served);
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

}  // namespace gaugehost::cli
