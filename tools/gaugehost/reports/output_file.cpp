/*
 * Checks and writes the tool's output files. A path of "-" goes to standard output through
 * DescriptorStream, and any other path goes through an ofstream. checkOutputPath runs before any
 * work and tests that the path is not a folder and that its folder exists and is writable.
 * replaceFile writes the bytes to the path with ".gaugehost-new" appended, through writeOutput,
 * and then renames that file over the target. DescriptorStream's Buffer collects up to 64 KiB and
 * passes it to write(2) on overflow and on sync, keeping the first error for flushAndError.
 */
#include "reports/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/printable.h"

namespace gaugehost::cli {

namespace {

// The whole path text must equal "-", so "./-" is an ordinary file named "-".
bool isStandardOutput(const std::filesystem::path& path) {
    return path.string() == kStandardStream;
}

}  // namespace

Outcome<void> checkOutputPath(const std::filesystem::path& path) {
    if (isStandardOutput(path)) return {};
    const std::string shown = printable(path.string());
    std::error_code error;
    // The error_code overloads do not throw. A path that does not exist reads as not a folder and
    // goes on to the folder checks.
    if (std::filesystem::is_directory(path, error)) {
        return usageFailure(shown + ": cannot write: it is a folder");
    }
    // A bare file name such as "out.png" has an empty parent, so its folder is the working
    // directory.
    const std::filesystem::path folder =
        path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    if (!std::filesystem::is_directory(folder, error)) {
        return usageFailure(shown + ": cannot write: no folder " + printable(folder.string()));
    }
    // Only the folder's permission is tested, because the file itself may not exist yet.
    if (::access(folder.c_str(), W_OK) != 0) {
        return usageFailure(shown + ": cannot write: " + std::strerror(errno));
    }
    return {};
}

Outcome<void> replaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::filesystem::path fresh = path;
    fresh += ".gaugehost-new";
    if (auto written = writeOutput(fresh, bytes); !written) return written;
    std::error_code error;
    std::filesystem::rename(fresh, path, error);
    if (error) {
        // The message is kept before remove, because remove reuses `error` and would overwrite it.
        const std::string why = error.message();
        std::filesystem::remove(fresh, error);
        return usageFailure(printable(path.string()) + ": cannot replace: " + why);
    }
    return {};
}

Outcome<void> writeOutput(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (isStandardOutput(path)) {
        // Written through DescriptorStream rather than std::cout, so that a full disk or a closed
        // pipe comes back as an errno value.
        DescriptorStream out(STDOUT_FILENO);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (const int error = out.flushAndError(); error != 0) {
            return usageFailure(std::string("cannot write the picture to standard output: ") +
                                std::strerror(error));
        }
        return {};
    }
    const std::string shown = printable(path.string());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return usageFailure(shown + ": cannot open for writing: " + std::strerror(errno));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the ofstream's buffer, so a write error may only show after close; the check
    // comes after it.
    file.close();
    if (!file) {
        return usageFailure(shown + ": writing " + std::to_string(bytes.size()) +
                            " bytes failed: " + std::strerror(errno != 0 ? errno : EIO));
    }
    return {};
}

DescriptorStream::Buffer::Buffer(int fd) : fd_(fd) {
    // The put area is the whole 65536-byte array, so overflow runs only when all of it is full.
    setp(data_, data_ + sizeof data_);
}

bool DescriptorStream::Buffer::drain() {
    const char* next = pbase();
    // Loops because write may take fewer bytes than asked. For example, with 65536 bytes buffered
    // and 40000 written, next moves 40000 past pbase and the rest is written on the next turn.
    while (next < pptr() && error_ == 0) {
        const ssize_t written = ::write(fd_, next, static_cast<std::size_t>(pptr() - next));
        // An interrupted call wrote nothing, so it is tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A zero return with bytes still left is taken as EIO, so the loop cannot spin.
            error_ = written < 0 ? errno : EIO;
            break;
        }
        next += written;
    }
    setp(data_, data_ + sizeof data_);  // after a failure, later text is dropped
    return error_ == 0;
}

DescriptorStream::Buffer::int_type DescriptorStream::Buffer::overflow(int_type c) {
    // Returning eof makes the ostream set badbit.
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int DescriptorStream::Buffer::sync() {
    return drain() ? 0 : -1;
}

// The base is built with no buffer because buffer_ is constructed after the base; rdbuf attaches
// it once it exists.
DescriptorStream::DescriptorStream(int fd) : std::ostream(nullptr), buffer_(fd) {
    rdbuf(&buffer_);
}

int DescriptorStream::flushAndError() {
    // flush calls sync, which drains. The error returned is the first one seen, which may be from
    // an earlier overflow.
    flush();
    return buffer_.error();
}

}  // namespace gaugehost::cli
