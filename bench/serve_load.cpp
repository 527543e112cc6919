// `gaugehost serve` under load: many clients at once, each asking for a frame now and then on
// one kept-alive connection, idle between, as a page does, while other connections trickle a
// request in; how long each frame took to come.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"

namespace bench {

namespace {

constexpr int kRequestsEach = 10;
constexpr auto kBetweenRequests = std::chrono::milliseconds(100);
constexpr int kTrickling = 50;

// A connection that sends the start of a request and no more; -1 when it cannot connect.
int trickle(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string start = "GET /api/gauge HTTP/1.1\r\nHost: 127.0.0.1:";
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    (void)::send(socket, start.data(), start.size(), MSG_NOSIGNAL);
    return socket;
}

std::string milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", ms);
    return text;
}

// `gaugehost serve` of corvan on a port of its own, stopped when this goes.
class ServerUnderLoad {
  public:
    ServerUnderLoad() {
        // The shell's pid first: it becomes the server's by exec.
        const std::string command = "echo $$; exec '" + std::string(GAUGEHOST_BINARY) +
                                    "' serve '" + distFile("corvan").string() +
                                    "' --port 0 2>/dev/null";
        server_ = ::popen(command.c_str(), "r");
        char line[256] = {};
        if (server_ && std::fgets(line, sizeof line, server_)) pid_ = std::atoi(line);
        if (server_ && std::fgets(line, sizeof line, server_)) {
            const std::string text = line;
            const auto colon = text.rfind(':');
            if (colon != std::string::npos) port_ = std::atoi(text.c_str() + colon + 1);
        }
        // The first frame loads the font and translates the module's code: not what is measured.
        if (started()) (void)httplib::Client("127.0.0.1", port_).Get("/api/frame");
    }
    ~ServerUnderLoad() {
        if (pid_ > 0) ::kill(pid_, SIGINT);
        if (server_) ::pclose(server_);
    }
    ServerUnderLoad(const ServerUnderLoad&) = delete;
    ServerUnderLoad& operator=(const ServerUnderLoad&) = delete;

    bool started() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }

  private:
    FILE* server_ = nullptr;
    int pid_ = 0, port_ = 0;
};

// `clients` at once, each asking for kRequestsEach frames on one connection.
std::vector<Row> serveLoad(int clients) {
    const std::string what = "gaugehost serve: " + std::to_string(clients) + " clients at once";
    const ServerUnderLoad server;
    if (!server.started()) return {{what, "failed: the server did not start", "", ""}};
    const int port = server.port();

    std::vector<int> slow;
    for (int i = 0; i < kTrickling; ++i) slow.push_back(trickle(port));
    std::mutex held;
    std::vector<double> times;
    int failed = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_read_timeout(30);
            for (int request = 0; request < kRequestsEach; ++request) {
                const auto start = std::chrono::steady_clock::now();
                const auto response = client.Get(
                    "/api/frame?73=" + std::to_string(i * kRequestsEach + request) + "&2=12800");
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count();
                {
                    std::lock_guard lock(held);
                    if (response && response->status == 200) {
                        times.push_back(ms);
                    } else {
                        ++failed;
                    }
                }
                std::this_thread::sleep_for(kBetweenRequests);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const int socket : slow) {
        if (socket >= 0) ::close(socket);
    }

    if (times.empty()) return {{what, "failed: no frame came", "", ""}};
    std::ranges::sort(times);
    const auto at = [&](double share) {
        return times[static_cast<std::size_t>(share * static_cast<double>(times.size() - 1))];
    };
    const std::string note = std::to_string(kRequestsEach) + " frames each on one connection, " +
                             std::to_string(kBetweenRequests.count()) + " ms apart, " +
                             std::to_string(kTrickling) + " more connections trickling; " +
                             std::to_string(failed) + " failed";
    return {{what + ", a frame's median", milliseconds(at(0.5)), "", note},
            {what + ", a frame's 99th percentile", milliseconds(at(0.99)),
             clients >= 200 ? "under 50 ms" : "", ""},
            {what + ", a frame's longest", milliseconds(times.back()), "under 1 s",
             "a connection waiting for a thread would wait a second or more"}};
}

// kConnections clients asking back to back for kThroughputTime, each on one connection: the
// requests answered a second. `target(client, request)` is what each asks for.
constexpr int kConnections = 16;
constexpr auto kThroughputTime = std::chrono::seconds(2);

template <class Target>
Row serveThroughput(const std::string& what, const std::string& goal, const std::string& note,
                    Target target) {
    const ServerUnderLoad server;
    if (!server.started()) return {what, "failed: the server did not start", "", ""};
    std::atomic<long> answered = 0, failed = 0;
    const auto until = std::chrono::steady_clock::now() + kThroughputTime;
    std::vector<std::thread> threads;
    for (int i = 0; i < kConnections; ++i) {
        threads.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", server.port());
            client.set_keep_alive(true);
            client.set_read_timeout(30);
            for (int request = 0; std::chrono::steady_clock::now() < until; ++request) {
                const auto response = client.Get(target(i, request));
                ++(response && response->status == 200 ? answered : failed);
            }
        });
    }
    const auto began = std::chrono::steady_clock::now();
    for (std::thread& thread : threads) thread.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f /s", static_cast<double>(answered) / seconds);
    return {what, rate, goal, note + "; " + std::to_string(failed.load()) + " failed"};
}

}  // namespace

std::vector<Row> serveLoadRows() {
    std::vector<Row> rows;
    // A page's picture at scale 4 as a slider goes to and fro over twenty heights.
    rows.push_back(serveThroughput(
        "gaugehost serve: pictures on " + std::to_string(kConnections) + " connections",
        ">= 3000 /s", "/api/picture at scale 4, each connection over 20 states and back to back",
        [](int client, int request) {
            return "/api/picture?scale=4&2=12800&73=" +
                   std::to_string(60 + (client + request) % 20);
        }));
    // A state never asked before each time, a foot higher than the last: the module's cycle, and
    // a text never drawn before, drawn and encoded.
    rows.push_back(serveThroughput(
        "gaugehost serve: state changes on " + std::to_string(kConnections) + " connections",
        ">= 5000 /s", "/api/frame, every request a height and a text not asked before",
        [](int client, int request) {
            return "/api/frame?2=12800&73=" +
                   std::to_string(50 + 0.3048 * (20000 * client + request));
        }));
    for (const int clients : {16, 200}) {
        for (Row& row : serveLoad(clients)) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace bench
