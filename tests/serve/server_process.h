#pragma once
// `gaugehost serve` run as a subprocess for the length of a test: started, asked over HTTP at
// the address it prints, then stopped by a signal.

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace gaugehost::cli::testing {

class ServerProcess {
  public:
    // `gaugehost serve MODULE --port 0` and `extra`; waits for the line naming the address.
    explicit ServerProcess(const std::filesystem::path& module,
                           const std::vector<std::string>& extra = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    // What it printed so far, and on standard error once it has stopped.
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    // Reads what it prints until that holds `text`, up to `timeoutMs`; whether it does.
    bool waitForOut(const std::string& text, int timeoutMs);

    // A client for the server, sending targets as they are written (no encoding of its own).
    httplib::Client client() const;

    // Sends `signal` and waits up to 10 s for the exit status (-1: no normal exit in time).
    int stop(int signal);

  private:
    void readOutput(int timeoutMs);

    pid_t pid_ = -1;
    int outPipe_ = -1;
    std::filesystem::path errPath_;
    int port_ = 0;
    std::string out_, err_;
};

// One request over a raw socket, as written (request line and headers), with
// "Connection: close" and then `body` as it is; the response's status, or -1 when none came.
struct RawResponse {
    int status = -1;
    std::string body;
};
RawResponse rawRequest(int port, const std::string& head, const std::string& body = "");

}  // namespace gaugehost::cli::testing
