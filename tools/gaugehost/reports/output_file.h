#pragma once
// Where the tool writes a picture: a file, or standard output for "-". A path that cannot be
// written is found before any work is done.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <streambuf>

#include "session/outcome.h"

namespace gaugehost::cli {

// "-" as a file name: standard input or output.
inline constexpr const char* kStandardStream = "-";

// Fails when the file could not be created there: its folder missing or not writable, or the
// path a folder itself.
Outcome<void> checkOutputPath(const std::filesystem::path& path);

Outcome<void> writeOutput(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Replaces a file whole: the bytes go to a new file beside it, renamed over it once written, so
// that a failed write leaves the old file as it was.
Outcome<void> replaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// A stream onto a file descriptor that remembers why a write failed (a full disk, a closed pipe),
// so that a report that could not be written is an error, not a silent loss.
class DescriptorStream : public std::ostream {
  public:
    explicit DescriptorStream(int fd);
    // Writes what is buffered; the first failure's system error, or 0.
    int flushAndError();

  private:
    class Buffer : public std::streambuf {
      public:
        explicit Buffer(int fd);
        int error() const { return error_; }
        int sync() override;

      protected:
        int_type overflow(int_type c) override;

      private:
        bool drain();
        int fd_;
        int error_ = 0;
        char data_[1 << 16];
    };
    Buffer buffer_;
};

}  // namespace gaugehost::cli
