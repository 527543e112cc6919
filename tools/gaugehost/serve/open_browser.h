#pragma once
// `serve --open`: the page opened in the user's default browser by xdg-open, found on PATH, as
// the desktop's own programs open an address.

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/result.h"

namespace gaugehost::cli {

class BrowserOpener {
  public:
    // Starts `xdg-open ADDRESS` without waiting for it; the error says why it could not start.
    static Result<BrowserOpener> start(const std::string& address);

    BrowserOpener(BrowserOpener&& other) noexcept;
    BrowserOpener& operator=(BrowserOpener&&) = delete;
    ~BrowserOpener();  // reaps it if it has ended; one still running is left to run

    // Once it has ended, what went wrong if it failed, said once; nothing while it runs.
    std::optional<std::string> failure();

  private:
    BrowserOpener(pid_t pid, std::string address) : pid_(pid), address_(std::move(address)) {}

    pid_t pid_;
    std::string address_;
};

}  // namespace gaugehost::cli
