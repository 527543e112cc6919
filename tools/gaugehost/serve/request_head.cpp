/*
 * Feeds bytes one at a time into a line buffer, and each newline hands the line to line(), which
 * counts lines and notes the framing headers. The first blank line after the request line ends the
 * head and checks the framing. A refusal also ends the head, so take() ignores all bytes after it.
 */
#include "serve/request_head.h"

#include "common/lower_case.h"

namespace gaugehost::cli {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string statusLine(int status) {
    switch (status) {
        case 400:
            return "400 Bad Request";
        case 403:
            return "403 Forbidden";
        case 411:
            return "411 Length Required";
        case 415:
            return "415 Unsupported Media Type";
        case 431:
            return "431 Request Header Fields Too Large";
        default:
            return std::to_string(status) + " Refused";
    }
}

void RequestHeadCheck::refuse(int status, std::string reason) {
    if (!refusal_) refusal_ = Refusal{status, std::move(reason)};
    complete_ = true;
}

void RequestHeadCheck::take(std::string_view bytes) {
    for (const char byte : bytes) {
        if (complete_) return;
        // Every byte counts, newlines and carriage returns included, so the 16385th byte is
        // refused with 431.
        if (++bytes_ > kMaxRequestHeadBytes) {
            return refuse(431, "a request's head may be " + std::to_string(kMaxRequestHeadBytes) +
                                   " bytes at most");
        }
        // A CRLF's '\r' stays in line_ and trimmed() strips it, so lines may end in CRLF or bare
        // LF.
        if (byte != '\n') {
            line_ += byte;
            continue;
        }
        line();
        line_.clear();
    }
}

void RequestHeadCheck::line() {
    const std::string_view text = trimmed(line_);
    if (text.empty()) {
        if (lines_ == 0) return;  // blank lines before a request line are skipped
        complete_ = true;
        // Checked in this order, and the first that holds is the refusal: two lengths, both
        // framings, chunking alone, then an encoding.
        if (contentLengths_ > 1) {
            return refuse(400, "a request may have one Content-Length header, not " +
                                   std::to_string(contentLengths_));
        }
        if (transferEncoding_ && contentLengths_ > 0) {
            return refuse(400,
                          "a request with both Content-Length and Transfer-Encoding has no "
                          "one length");
        }
        if (transferEncoding_) {
            return refuse(411,
                          "a request's body must come with a Content-Length, not a "
                          "Transfer-Encoding");
        }
        if (contentEncoding_) {
            return refuse(415, "a request's body must not be encoded (Content-Encoding)");
        }
        return;
    }
    // The request line counts among the 100, which is why the message names 99 header lines; the
    // 101st non-blank line is refused.
    if (++lines_ > kMaxRequestHeaderLines) {
        return refuse(431, "a request may have " + std::to_string(kMaxRequestHeaderLines - 1) +
                               " header lines at most");
    }
    if (lines_ == 1) return;  // the request line
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return;  // the library refuses it
    const std::string name = lowerCase(std::string(trimmed(text.substr(0, colon))));
    const std::string value = lowerCase(std::string(trimmed(text.substr(colon + 1))));
    if (name == "content-length") {
        ++contentLengths_;
        // Digits only, and no more of them than any size takes; anything else is no length.
        const bool digits = !value.empty() && value.size() <= 18 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        // Eighteen digits stay below 10^18, so stoull cannot overflow; a malformed length still
        // counts as a header and gives 0.
        contentLength_ = digits ? std::stoull(value) : 0;
    }
    if (name == "transfer-encoding") transferEncoding_ = true;
    // Any Transfer-Encoding value counts, but a Content-Encoding of identity, in any case since
    // the value is lowercased, is let through.
    if (name == "content-encoding" && value != "identity") contentEncoding_ = true;
}

}  // namespace gaugehost::cli
