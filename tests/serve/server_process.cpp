/*
 * Runs the server binary as a forked child, with its standard output on a pipe and its standard
 * error in a scratch file, then reads its port from the first line it prints. readOutput is the
 * only reader of the pipe; the constructor, waitForOut and stop all call it, and out_ only grows.
 * stop signals and reaps the child, drains the pipe a last time and loads the error file into
 * err_. The destructor kills a child still running, and rawRequest sends one hand-written request
 * to the loopback port without httplib.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "scratch_folder.h"

namespace gaugehost::cli::testing {

ServerProcess::ServerProcess(const std::filesystem::path& module,
                             const std::vector<std::string>& extra) {
    // Shared by every server in the test program, so each gets its own error file: the first is
    // serve.1.err, the second serve.2.err.
    static int servers = 0;
    errPath_ = testsupport::scratchRoot() / ("serve." + std::to_string(++servers) + ".err");
    // The port actually used is read back from what the server prints.
    std::vector<std::string> argv{GAUGEHOST_BINARY, "serve", module.string(), "--port", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> pointers;
    // execv wants mutable char*, so these point into argv's strings, which stay alive until the
    // exec.
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    int pipe[2];
    // On failure pid_ stays -1 and port_ 0, so started() is false and stop does nothing.
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    // Taken before the fork so the child can check that its parent is still this process once
    // prctl has taken effect.
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The server ends with the test, however the test ends (a crash, CTest's timeout).
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test) ::_exit(127);
        const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Any failure here ends the child with 127, and the parent sees it exit without printing
        // the line.
        if (err < 0 || ::dup2(pipe[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    // The parent has closed its write end, so a read sees end of file once the server has closed
    // standard output.
    outPipe_ = pipe[0];
    const std::string marker = " at http://";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const auto before = out_.size();
        readOutput(100);
        // Nothing new arrived and waitpid has reaped the child. Setting pid_ to -1 keeps stop and
        // the destructor from waiting on it again.
        if (out_.size() == before && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;  // it ended without serving
            return;
        }
    }
    // "serving NAME at http://ADDRESS:PORT/"
    const auto at = out_.find(marker);
    const auto end = out_.find("/\n", at);
    const auto colon = out_.rfind(':', end);
    if (at != std::string::npos && end != std::string::npos && colon > at) {
        port_ = std::stoi(out_.substr(colon + 1));
    }
}

ServerProcess::~ServerProcess() {
    // stop also reaps the child, so no zombie is left.
    if (pid_ > 0) stop(SIGKILL);
    if (outPipe_ >= 0) ::close(outPipe_);
}

void ServerProcess::readOutput(int timeoutMs) {
    // Only the first poll waits up to timeoutMs. After a read it is set to zero, so the loop only
    // drains what is already there; end of file or an error returns.
    pollfd ready{.fd = outPipe_, .events = POLLIN, .revents = 0};
    while (::poll(&ready, 1, timeoutMs) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(outPipe_, buffer, sizeof buffer);
        if (got <= 0) return;
        out_.append(buffer, static_cast<std::size_t>(got));
        timeoutMs = 0;
    }
}

bool ServerProcess::waitForOut(const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        readOutput(50);
    }
    return out_.find(text) != std::string::npos;
}

httplib::Client ServerProcess::client() const {
    httplib::Client client("127.0.0.1", port_);
    // Keeps a test's malformed or pre-encoded targets exactly as written.
    client.set_url_encode(false);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    return client;
}

int ServerProcess::stop(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    // Polls every 10 ms for up to 10 s.
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Not reaped in time: it is killed and waited on without limit, and status -1 makes the result
    // -1.
    if (done != pid_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        status = -1;
    }
    pid_ = -1;
    // Takes what the server wrote before it exited.
    readOutput(0);
    // Read only once the child is gone, so the file is complete.
    std::ifstream err(errPath_);
    err_.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    // A death by signal also gives -1.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RawResponse rawRequest(int port, const std::string& head, const std::string& body) {
    RawResponse response;
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return response;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds each recv, so a server that stays silent for 10 s ends the read loop.
    const timeval timeout{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string text;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // head must end with its last header's CRLF. "Connection: close" makes the server close
        // after its response, which ends the recv loop at 0.
        const std::string request = head + "Connection: close\r\n\r\n" + body;
        if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::recv(socket, buffer, sizeof buffer, 0)) > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    ::close(socket);
    // Bytes 9 to 11 of "HTTP/1.1 200 OK" give 200; any other status line leaves -1.
    if (text.starts_with("HTTP/1.1 ") && text.size() >= 12)
        response.status = std::stoi(text.substr(9, 3));
    // The body is everything after the first blank line, as received, with no decoding.
    if (const auto end = text.find("\r\n\r\n"); end != std::string::npos) {
        response.body = text.substr(end + 4);
    }
    return response;
}

}  // namespace gaugehost::cli::testing
