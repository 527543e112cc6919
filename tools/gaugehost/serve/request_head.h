#pragma once
// A request's head checked as it arrives, before the HTTP library acts on any of it: bounded in
// size and in header lines, and framed one way only. The server's API takes no body but one of
// a known length, so a body framed otherwise (chunked, or with two lengths that disagree on
// where the next request begins) or encoded is refused, never read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gaugehost::cli {

inline constexpr std::size_t kMaxRequestHeadBytes = 16384;
inline constexpr std::size_t kMaxRequestHeaderLines = 100;

// An answer to a request that is not served: its status and why, for the client.
struct Refusal {
    int status = 400;
    std::string reason;
};

// "431 Request Header Fields Too Large": the status line's code and text.
std::string statusLine(int status);

class RequestHeadCheck {
  public:
    // A new request begins.
    void start() { *this = {}; }
    // The next bytes of the request as read; after the head's blank line it takes no more.
    void take(std::string_view bytes);
    bool complete() const { return complete_; }
    const std::optional<Refusal>& refusal() const { return refusal_; }
    // Once complete: the head's bytes, its blank line included, and the body's length its one
    // Content-Length gives (0 without one).
    std::size_t headBytes() const { return bytes_; }
    std::size_t bodyBytes() const { return contentLength_; }

  private:
    void line();  // a whole line of the head is in line_
    void refuse(int status, std::string reason);

    std::string line_;
    std::size_t bytes_ = 0;
    std::size_t lines_ = 0;
    int contentLengths_ = 0;
    std::size_t contentLength_ = 0;
    bool transferEncoding_ = false;
    bool contentEncoding_ = false;
    bool complete_ = false;
    std::optional<Refusal> refusal_;
};

}  // namespace gaugehost::cli
